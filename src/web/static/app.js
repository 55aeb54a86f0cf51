'use strict';

/** Marks the page as loaded; the dashboard itself replaces this file. */
function start() {
  const status = document.getElementById('status');
  if (status) status.textContent = 'Tidewatch is running.';
}

document.addEventListener('DOMContentLoaded', start);
