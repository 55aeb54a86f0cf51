// Toolkit: elements

/** Appends kids to an element: flattened, null and false skipped, non-elements as text. */
function addKids(el, kids) {
  for (const kid of kids) {
    if (kid === null || kid === undefined || kid === false) continue;
    if (Array.isArray(kid)) addKids(el, kid);
    else if (kid instanceof Node) el.appendChild(kid);
    else el.appendChild(document.createTextNode(String(kid)));
  }
}

/** Builds one element with its properties and children. */
function h(tag, props, ...kids) {
  const el = document.createElement(tag);
  let value;
  for (const [key, v] of Object.entries(props || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (key.startsWith('on')) el.addEventListener(key.slice(2), v);
    else if (key === 'class') el.className = v;
    else if (key === 'checked') el.checked = true;
    else if (key === 'value') value = v;
    else el.setAttribute(key, v === true ? '' : String(v));
  }
  addKids(el, kids);
  if (value !== undefined) el.value = value;
  return el;
}

/** Flattens kids into nodes, the way h() adds them. */
function nodes(...kids) {
  const frag = document.createDocumentFragment();
  addKids(frag, kids);
  return frag;
}

/**
 * Replaces a container's children. When focus was on an element inside it
 * that carries data-focus, the new element with the same key gets focus back,
 * so redraws by the poll do not throw keyboard users out.
 */
function swap(container, ...kids) {
  const active = document.activeElement;
  const key = active && container.contains(active) ? active.getAttribute('data-focus') : null;
  container.replaceChildren(nodes(kids));
  if (key) {
    const again = container.querySelector('[data-focus="' + CSS.escape(key) + '"]');
    if (again) again.focus();
  }
}

/** The text with its first character in upper case. */
function cap(text) {
  const s = String(text || '');
  if (!s) return '';
  const first = String.fromCodePoint(s.codePointAt(0));
  return first.toUpperCase() + s.slice(first.length);
}

/** Short for encodeURIComponent, used in every address with an id or name. */
function enc(text) {
  return encodeURIComponent(text);
}
