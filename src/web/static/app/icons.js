// Toolkit: icons

/** Line drawings on a 24-unit square: each is a list of [tag, attributes]. */
const ICONS = {
  fin: [
    ['path', { d: 'M5 15.5C7 10 10.5 5.5 17 4c-1.6 3.4-2 7.2-.8 11.5' }],
    ['path', { d: 'M2.5 19.5c1.6 0 2.6-1.3 4.4-1.3s2.8 1.3 4.6 1.3 2.8-1.3 4.6-1.3 2.9 1.3 5.4 1.3' }],
  ],
  servers: [
    ['rect', { x: 3.5, y: 4, width: 17, height: 7, rx: 2 }],
    ['rect', { x: 3.5, y: 13, width: 17, height: 7, rx: 2 }],
    ['path', { d: 'M7.5 7.5h.01M7.5 16.5h.01M11 7.5h5.5M11 16.5h5.5' }],
  ],
  players: [
    ['circle', { cx: 9, cy: 8, r: 3.5 }],
    ['path', { d: 'M2.5 20c0-3.6 2.9-6.5 6.5-6.5s6.5 2.9 6.5 6.5' }],
    ['path', { d: 'M15.5 4.7a3.5 3.5 0 0 1 0 6.6M18 14.2c2.1.9 3.5 3 3.5 5.8' }],
  ],
  bans: [
    ['circle', { cx: 12, cy: 12, r: 8.5 }],
    ['path', { d: 'M6 6l12 12' }],
  ],
  schedules: [
    ['circle', { cx: 12, cy: 12, r: 8.5 }],
    ['path', { d: 'M12 7.5V12l3 2' }],
  ],
  settings: [
    ['path', { d: 'M4 7h9M17 7h3M4 17h3M11 17h9' }],
    ['circle', { cx: 15, cy: 7, r: 2 }],
    ['circle', { cx: 9, cy: 17, r: 2 }],
  ],
  activity: [['path', { d: 'M3 12h4l3-7.5 4 15 3-7.5h4' }]],
  out: [
    ['path', { d: 'M14 4h4.5A1.5 1.5 0 0 1 20 5.5v13a1.5 1.5 0 0 1-1.5 1.5H14' }],
    ['path', { d: 'M10 8l-4 4 4 4M6 12h10' }],
  ],
  menu: [['path', { d: 'M4 6.5h16M4 12h16M4 17.5h16' }]],
  close: [['path', { d: 'M6 6l12 12M18 6L6 18' }]],
  add: [['path', { d: 'M12 5v14M5 12h14' }]],
  check: [['path', { d: 'M5 12.5l4.5 4.5L19 7' }]],
  light: [
    ['circle', { cx: 12, cy: 12, r: 4 }],
    ['path', { d: 'M12 2.5v2M12 19.5v2M4.6 4.6 6 6M18 18l1.4 1.4M2.5 12h2M19.5 12h2M4.6 19.4 6 18M18 6l1.4-1.4' }],
  ],
  dark: [['path', { d: 'M19.5 14.5A7.5 7.5 0 0 1 9.5 4.5a7.5 7.5 0 1 0 10 10z' }]],
  alert: [
    ['path', { d: 'M10.3 4.2 2.8 17.5A2 2 0 0 0 4.5 20.5h15a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z' }],
    ['path', { d: 'M12 9.5v4M12 17h.01' }],
  ],
};

const SVG_NS = 'http://www.w3.org/2000/svg';

/** One icon at 16, 18 (default) or 22 pixels, hidden from screen readers. */
function icon(name, size) {
  const px = String(size || 18);
  const svg = document.createElementNS(SVG_NS, 'svg');
  const attrs = {
    viewBox: '0 0 24 24', width: px, height: px, fill: 'none', stroke: 'currentColor',
    'stroke-width': '1.75', 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
    'aria-hidden': 'true', focusable: 'false', class: 'icon',
  };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
  for (const [tag, shape] of ICONS[name] || []) {
    const part = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(shape)) part.setAttribute(k, String(v));
    svg.appendChild(part);
  }
  return svg;
}

/** The fin mark and the word "Tidewatch". */
function brand() {
  return h('span', { class: 'brand' }, icon('fin', 22), h('span', { class: 'brand-word' }, 'Tidewatch'));
}
