// Toolkit: forms in dialogs

/** The value or label of a select or multi option given as text or as {value, label}. */
function optValue(o) {
  return typeof o === 'object' && o !== null ? String(o.value) : String(o);
}
function optLabel(o) {
  return typeof o === 'object' && o !== null ? String(o.label) : String(o);
}

/** A hint line with its id, linked to the control it describes; null without a hint. */
function hintFor(control, hint) {
  if (!hint) return null;
  const id = nextId('hint');
  control.setAttribute('aria-describedby', id);
  return h('span', { class: 'hint', id }, hint);
}

/** A checkbox field. */
function checkboxControl(f) {
  const box = chk(f.label || '', !!f.value);
  return {
    el: h('div', { class: 'field field-check' }, box, hintFor(box.input, f.hint)),
    read: () => box.input.checked,
    focusEl: box.input,
    mark: () => box.input.setAttribute('aria-invalid', 'true'),
  };
}

/** A group of checkboxes with a legend; reads the ticked values. */
function multiControl(f) {
  const picked = new Set((f.value || []).map(String));
  const boxes = (f.options || []).map((o) => {
    const c = chk(optLabel(o), picked.has(optValue(o)));
    c.input.value = optValue(o);
    return c;
  });
  const set = h('fieldset', { class: 'field multi' },
    h('legend', { class: 'field-label' }, f.label || ''),
    h('div', { class: 'multi-options' }, boxes),
    f.hint ? h('span', { class: 'hint' }, f.hint) : null);
  return {
    el: set,
    read: () => boxes.filter((c) => c.input.checked).map((c) => c.input.value),
    focusEl: boxes.length ? boxes[0].input : set,
    mark: () => set.classList.add('invalid'),
  };
}

/** A select of options given as texts or as {value, label}; the first option when no value is given. */
function selectInput(f, required) {
  const options = f.options || [];
  const values = options.map(optValue);
  const chosen = f.value !== undefined && f.value !== null && values.includes(String(f.value)) ? String(f.value) : null;
  const control = h('select', { name: f.name, 'aria-required': required, value: chosen },
    options.map((o) => h('option', { value: optValue(o) }, optLabel(o))));
  return { control, read: () => control.value };
}

/** A five-row text area; `lines` reads it as a list of the non-empty lines. */
function textareaInput(f, required, lines) {
  const text = Array.isArray(f.value) ? f.value.join('\n') : (f.value ?? '');
  const control = h('textarea', {
    name: f.name, rows: 5, placeholder: f.placeholder || null, 'aria-required': required, value: String(text),
  });
  const read = lines
    ? () => control.value.split('\n').map((s) => s.trim()).filter((s) => s !== '')
    : () => control.value.trim();
  return { control, read };
}

/** A number input; reads null when empty. */
function numberInput(f, required) {
  const control = h('input', {
    type: 'number', step: 'any', name: f.name, placeholder: f.placeholder || null, 'aria-required': required,
    value: f.value === null || f.value === undefined ? '' : String(f.value),
  });
  return { control, read: () => (control.value === '' ? null : Number(control.value)) };
}

/** A one-line text or password input; reads the trimmed text. */
function textInput(f, required, password) {
  const control = h('input', {
    type: password ? 'password' : 'text',
    name: f.name,
    autocomplete: password ? 'new-password' : 'off',
    placeholder: f.placeholder || null,
    'aria-required': required,
    readonly: f.readonly || null,
    class: f.mono ? 'mono' : null,
    value: f.value === null || f.value === undefined ? '' : String(f.value),
  });
  if (f.readonly) control.addEventListener('focus', () => control.select());
  return { control, read: () => control.value.trim() };
}

/** The input of a labelled field kind. */
function labelledInput(f, required) {
  const kind = f.kind || 'text';
  if (kind === 'select') return selectInput(f, required);
  if (kind === 'textarea' || kind === 'lines') return textareaInput(f, required, kind === 'lines');
  if (kind === 'number') return numberInput(f, required);
  return textInput(f, required, kind === 'password');
}

/** Builds the control of one form field; answers {el, read, focusEl, mark}. */
function formControl(f) {
  const kind = f.kind || 'text';
  if (kind === 'note') return { el: h('p', { class: 'dialog-text form-note' }, f.label || ''), read: null };
  if (kind === 'checkbox') return checkboxControl(f);
  if (kind === 'multi') return multiControl(f);
  const { control, read } = labelledInput(f, f.required ? 'true' : null);
  return {
    el: field(f.label || '', control, f.hint),
    read,
    focusEl: control,
    mark: () => control.setAttribute('aria-invalid', 'true'),
  };
}

/** True for a value that a required field may not have. */
function isEmptyValue(v) {
  return v === '' || v === null || v === undefined || (Array.isArray(v) && v.length === 0);
}

/**
 * Shows and hides the fields that name `shownWhen: { name, values }`: such a
 * field is shown only while the field `name` (a select) holds one of
 * `values`, and follows each change of it.
 */
function followConditions(controls) {
  for (const c of controls) {
    const when = c.f.shownWhen;
    if (!when) continue;
    const source = controls.find((s) => s.f.name === when.name);
    const sync = () => { c.el.hidden = !when.values.includes(source.read()); };
    source.focusEl.addEventListener('change', sync);
    sync();
  }
}

/**
 * Shows a form; resolves with the field values by name, or null when
 * cancelled. A hidden field (see followConditions) is neither checked nor
 * answered.
 */
function formDialog({ title, intro, fields, submit = 'Save', wide }) {
  return new Promise((resolve) => {
    let result = null;
    const controls = (fields || []).map((f) => ({ f, ...formControl(f) }));
    followConditions(controls);
    const error = h('p', { class: 'form-error', role: 'alert' });

    /** Checks the required fields in order and closes with the values. */
    function trySubmit() {
      const values = {};
      for (const c of controls) if (c.read && !c.el.hidden) values[c.f.name] = c.read();
      for (const c of controls) {
        if (c.focusEl) c.focusEl.removeAttribute('aria-invalid');
        if (c.el.classList) c.el.classList.remove('invalid');
      }
      for (const c of controls) {
        if (c.read && !c.el.hidden && c.f.required && isEmptyValue(values[c.f.name])) {
          error.textContent = c.f.label + ' is required.';
          c.mark();
          c.focusEl.focus();
          return;
        }
      }
      result = values;
      close();
    }

    const form = h('form', {
      class: 'form',
      novalidate: true,
      onsubmit: (e) => {
        e.preventDefault();
        trySubmit();
      },
    },
    intro ? h('p', { class: 'dialog-text' }, intro) : null,
    controls.map((c) => c.el),
    error,
    h('div', { class: 'dialog-actions' },
      button('Cancel', () => close()),
      h('button', { type: 'submit', class: 'btn btn-primary' }, submit)));
    const close = modal(title, form, { wide, sticky: true, onClose: () => resolve(result) });
  });
}
