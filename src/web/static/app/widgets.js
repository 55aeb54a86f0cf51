// Toolkit: widgets

let uid = 0;

/** A fresh id for linking labels, hints and controls. */
function nextId(prefix) {
  uid += 1;
  return prefix + '-' + uid;
}

/**
 * A label holding its text, the control and an optional hint line. The
 * control is named by the text alone and described by the hint, so that a
 * screen reader does not read the hint as part of the name.
 */
function field(label, control, hint) {
  const labelId = nextId('label');
  if (!control.hasAttribute('aria-label') && !control.hasAttribute('aria-labelledby')) {
    control.setAttribute('aria-labelledby', labelId);
  }
  let hintEl = null;
  if (hint) {
    const id = nextId('hint');
    hintEl = h('span', { class: 'hint', id }, hint);
    control.setAttribute('aria-describedby', id);
  }
  return h('label', { class: 'field' }, h('span', { class: 'field-label', id: labelId }, label), control, hintEl);
}

/** A checkbox with its label; the box itself is at `.input`. */
function chk(label, ticked) {
  const input = h('input', { type: 'checkbox', checked: !!ticked });
  const el = h('label', { class: 'check' }, input, h('span', null, label));
  el.input = input;
  return el;
}

/** A pill-shaped label that always carries text; tone success, warning, danger, accent, admin or tribe. */
function badge(text, tone) {
  return h('span', { class: tone ? 'badge badge-' + tone : 'badge' }, text);
}

/** A centred note for an empty list, with an optional action button. */
function emptyState(iconName, title, text, action) {
  return h('div', { class: 'empty' },
    iconName ? h('span', { class: 'empty-icon' }, icon(iconName, 22)) : null,
    h('p', { class: 'empty-title' }, title),
    text ? h('p', { class: 'empty-text' }, text) : null,
    action || null);
}

/** A loading card: five grey bars, marked busy. */
function skeleton() {
  return h('div', { class: 'skeleton', 'aria-busy': 'true' },
    h('span', { class: 'visually-hidden' }, 'Loading'),
    ['w60', 'w100', 'w90', 'w100', 'w75'].map((w) => h('span', { class: 'bar ' + w, 'aria-hidden': 'true' })));
}

/** A card with an optional title. */
function card(title, ...kids) {
  return h('section', { class: 'card' }, title ? h('h2', { class: 'card-title' }, title) : null, kids);
}

/**
 * A button; `variant` primary, danger, ghost or plain. Options: icon, focus
 * (its key for keeping focus across redraws), ariaLabel, and `disabled` with
 * the reason as its hint (`why`, the id of the text that explains it).
 */
function button(label, onclick, variant, opts) {
  const o = opts || {};
  return h('button', {
    type: 'button',
    class: 'btn' + (variant ? ' btn-' + variant : ''),
    onclick,
    'data-focus': o.focus || null,
    'aria-label': o.ariaLabel || null,
    disabled: o.disabled || null,
    title: o.disabled && o.title ? o.title : null,
    'aria-describedby': o.disabled && o.why ? o.why : null,
  }, o.icon ? icon(o.icon, 16) : null, label);
}

/** A page heading with its description line and an optional primary button. */
function pageHeader(title, description, primary) {
  return h('header', { class: 'page-header' },
    h('div', { class: 'page-heading' },
      h('h1', null, title),
      description ? h('p', { class: 'page-description' }, description) : null),
    primary ? button(primary.label, primary.onclick, 'primary', { icon: primary.icon || 'add' }) : null);
}

/** The Steam ID in monospace, linked to the player's public profile in a new tab. */
function steamLink(id) {
  return h('a', {
    class: 'mono',
    href: 'https://steamcommunity.com/profiles/' + enc(id),
    target: '_blank',
    rel: 'noopener noreferrer',
    referrerpolicy: 'no-referrer',
  }, id);
}

/** What a player's id is called by its kind (`id_kind`): "EOS ID" for ARK: Survival Ascended's, else "Steam ID". */
function idLabel(kind) {
  return kind === 'eos' ? 'EOS ID' : 'Steam ID';
}

/**
 * A player's id (`steam_id`, of the kind `id_kind`) in monospace: a Steam ID
 * linked to the Steam profile, an EOS ID as text (Epic has no public profile page).
 */
function playerId(p) {
  return p.id_kind === 'eos' ? h('span', { class: 'mono' }, p.steam_id) : steamLink(p.steam_id);
}

/** The table cell of a player's id, named by its kind where rows are drawn as cards. */
function idCell(p) {
  return h('td', { 'data-label': idLabel(p.id_kind) }, playerId(p));
}

/** The heading of a column of players' ids: the one kind they share, or both kinds' names. */
function idHeading(players) {
  const kinds = new Set(players.map((p) => idLabel(p.id_kind)));
  if (kinds.size > 1) return 'Steam ID or EOS ID';
  return kinds.size ? kinds.values().next().value : 'Steam ID';
}

/** A player's platform (Steam, PS5, Xbox, WinGDK, None) as a plain badge; null when it is not known. */
function platformBadge(p) {
  if (!p.platform) return null;
  return h('span', { class: 'badge' }, h('span', { class: 'visually-hidden' }, 'Platform '), p.platform);
}

/** The hidden heading of a table's column of row buttons. */
function actionsHeading() {
  return h('span', { class: 'visually-hidden' }, 'Actions');
}

/**
 * A table with its headings and rows of cells. Each cell carries its
 * column's heading as data-label, so that below 600 pixels, where every row
 * is drawn as a card, the figures keep their names.
 */
function table(headings, rows) {
  const labels = headings.map((t) => (typeof t === 'string' ? t : (t.getAttribute && t.getAttribute('data-label')) || ''));
  for (const row of rows) {
    Array.from(row.children).forEach((cell, i) => {
      if (labels[i] && !cell.hasAttribute('data-label')) cell.setAttribute('data-label', labels[i]);
    });
  }
  return h('div', { class: 'table-wrap' },
    h('table', { class: 'table' },
      h('thead', null, h('tr', null, headings.map((t) => (t.tagName === 'TH' ? t : h('th', { scope: 'col' }, t))))),
      h('tbody', null, rows)));
}

/** A row of buttons at the end of a table row. */
function rowActions(...buttons) {
  return h('td', { class: 'cell-actions' }, h('div', { class: 'row-actions' }, buttons));
}

/** A notice strip in a tone (danger or warning). */
function notice(tone, ...kids) {
  return h('div', { class: 'notice notice-' + tone, role: 'status' }, icon('alert', 18), h('p', null, kids));
}
