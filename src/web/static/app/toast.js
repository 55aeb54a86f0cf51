// Toolkit: toasts

/**
 * Shows a short message at the bottom right; `bad` makes it an error, and
 * `detail` adds a smaller line under it (Tidewatch's own words of an error).
 */
function toast(message, bad, detail) {
  let box = document.getElementById('toasts');
  if (!box) {
    box = h('div', { id: 'toasts', class: 'toasts', 'aria-live': 'polite' });
    document.body.appendChild(box);
  }
  const t = h('div', { class: bad ? 'toast toast-bad' : 'toast', role: bad ? 'alert' : 'status' },
    bad ? icon('alert', 16) : icon('check', 16), h('span', { class: 'toast-text' }, message,
      detail ? h('span', { class: 'toast-detail' }, detail) : null));
  box.appendChild(t);
  setTimeout(() => t.remove(), bad ? 7000 : 3000);
}

/** Removes every toast, for example after a successful sign-in. */
function clearToasts() {
  const box = document.getElementById('toasts');
  if (box) box.replaceChildren();
}
