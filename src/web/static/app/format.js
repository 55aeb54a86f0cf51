// Toolkit: formatters

/** Two digits with a leading zero. */
function pad2(n) {
  return String(n).padStart(2, '0');
}

/** Local time of day as HH:MM:SS. */
function clock(time) {
  const d = new Date(time);
  if (isNaN(d.getTime())) return '';
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

/** Local time of day as HH:MM. */
function clockMinute(time) {
  return clock(time).slice(0, 5);
}

/** Local date and time with the short month name. */
function fmtTime(time) {
  const d = new Date(time);
  if (isNaN(d.getTime())) return '';
  return d.toLocaleString(undefined, {
    month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit',
  });
}

/** A length of time in words: 2 d 5 h, 3 h 12 min, 7 min or 42 s. */
function fmtDur(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  if (s >= 86400) return Math.floor(s / 86400) + ' d ' + Math.floor((s % 86400) / 3600) + ' h';
  if (s >= 3600) return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min';
  if (s >= 60) return Math.floor(s / 60) + ' min';
  return s + ' s';
}

/** The time passed since then, in words; empty without a time. */
function since(time) {
  if (!time) return '';
  const t = Date.parse(time);
  if (isNaN(t)) return '';
  return fmtDur((Date.now() - t) / 1000);
}

/** Seconds from now until then (negative when past). */
function secondsUntil(time) {
  return (Date.parse(time) - Date.now()) / 1000;
}
