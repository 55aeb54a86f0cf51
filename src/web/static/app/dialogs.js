// Toolkit: dialogs
//
// Dialogs are the browser's own <dialog> elements opened with showModal():
// the browser dims the page behind them, keeps focus and the pointer inside,
// and closes the topmost one on Escape. Tidewatch adds the title, the focus
// on the first field, the focus return and the list of open dialogs that
// tells the poll not to redraw the page underneath.

/** Open dialogs, the topmost last. */
const dialogs = [];
let dialogCount = 0;

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), ' +
  'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The visible focusable elements inside an element, in order. */
function focusables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
}

/** True while a dialog is open. */
function dialogOpen() {
  return dialogs.length > 0;
}

/** Closes every open dialog, topmost first: a new start of the application leaves none behind. */
function closeAllDialogs() {
  for (const entry of dialogs.slice().reverse()) if (entry.box.open) entry.box.close();
}

/** True when a pointer event lies outside the dialog's box, on its backdrop. */
function onBackdrop(box, e) {
  if (e.target !== box) return false;
  const r = box.getBoundingClientRect();
  return e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom;
}

/** Moves focus to the first field of a dialog, else its first control, else the dialog. */
function focusFirst(box) {
  const firstInput = Array.from(box.querySelectorAll('input, select, textarea'))
    .find((el) => !el.disabled && el.type !== 'hidden' && el.getClientRects().length > 0);
  (firstInput || focusables(box)[0] || box).focus();
}

/**
 * Shows a modal dialog and answers its close operation.
 * Options: wide, sticky (a press on the backdrop does not close it), onClose.
 */
function modal(title, body, options) {
  const opts = options || {};
  dialogCount += 1;
  const titleId = 'dialog-title-' + dialogCount;
  const opener = document.activeElement;
  const box = h('dialog', {
    class: opts.wide ? 'dialog dialog-wide' : 'dialog', 'aria-labelledby': titleId, tabindex: '-1',
  }, h('div', { class: 'dialog-inner' },
    h('h2', { class: 'dialog-title', id: titleId }, title), h('div', { class: 'dialog-body' }, body)));
  const entry = { box };
  const close = () => {
    if (box.open) box.close();
  };

  box.addEventListener('close', () => {
    box.remove();
    const i = dialogs.indexOf(entry);
    if (i >= 0) dialogs.splice(i, 1);
    if (opts.onClose) opts.onClose();
    if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') {
      opener.focus();
    }
  });
  box.addEventListener('mousedown', (e) => {
    if (!onBackdrop(box, e)) return;
    // The press must not move focus: it goes back to the opener on closing.
    e.preventDefault();
    if (!opts.sticky) close();
  });
  document.body.appendChild(box);
  dialogs.push(entry);
  box.showModal();
  focusFirst(box);
  return close;
}

/** Asks a yes-or-no question; resolves true only when the confirm button is pressed. */
function confirmDialog({ title, body, confirm = 'Confirm', cancel = 'Cancel', danger = true }) {
  return new Promise((resolve) => {
    let answer = false;
    const close = modal(title, [
      body ? h('p', { class: 'dialog-text' }, body) : null,
      h('div', { class: 'dialog-actions' },
        button(cancel, () => close()),
        button(confirm, () => {
          answer = true;
          close();
        }, danger ? 'danger' : 'primary')),
    ], { onClose: () => resolve(answer) });
  });
}
