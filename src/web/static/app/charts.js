// Server pages: the overview's population line (canvas) and the server page's 24-hour chart (SVG)

/** The computed colour of a custom property, as the canvas needs it. */
function cssColor(name) {
  const probe = h('span', { class: 'visually-hidden' });
  probe.style.color = 'var(' + name + ')';
  document.body.appendChild(probe);
  const color = getComputedStyle(probe).color;
  probe.remove();
  return color;
}

/** Draws the 24-hour population line of a server on its canvas. */
function spark(canvas, samples) {
  const width = canvas.clientWidth;
  if (!width) return;
  const height = 48;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const list = Array.isArray(samples) ? samples : [];
  const t0 = Date.now() / 1000 - 86400;
  const x = (t) => ((t - t0) / 86400) * width;
  let top = 4;
  for (const s of list) top = Math.max(top, s.n || 0);
  const y = (n) => height - 3 - (n / top) * (height - 6);

  ctx.fillStyle = cssColor('--border');
  ctx.fillRect(0, height - 1, width, 1);

  ctx.fillStyle = cssColor('--danger');
  const markWidth = Math.max(2, width / 1440);
  for (const s of list) if (!s.up) ctx.fillRect(x(s.t), height - 4, markWidth, 4);

  ctx.strokeStyle = cssColor('--accent-text');
  ctx.lineWidth = 1.6;
  ctx.lineJoin = 'round';
  ctx.beginPath();
  let pen = false;
  for (const s of list) {
    if (!s.up) {
      pen = false;
      continue;
    }
    if (pen) ctx.lineTo(x(s.t), y(s.n || 0));
    else ctx.moveTo(x(s.t), y(s.n || 0));
    pen = true;
  }
  ctx.stroke();
}

/** Sizes of the server page's population chart, in pixels. */
const CHART = { height: 200, top: 14, right: 14, bottom: 26, left: 34, minWidth: 240 };
const DAY_SECONDS = 86400;

/** One SVG element with its attributes and children (texts become text nodes). */
function svg(tag, attrs, ...kids) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) if (v !== null && v !== undefined) el.setAttribute(k, String(v));
  for (const kid of kids.flat()) {
    if (kid === null || kid === undefined || kid === false) continue;
    el.appendChild(kid instanceof Node ? kid : document.createTextNode(String(kid)));
  }
  return el;
}

/** Local time of day as HH:MM, from Unix seconds. */
function hhmm(seconds) {
  const d = new Date(seconds * 1000);
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

/** The scales of a chart this wide over the last 24 hours, with `top` players at the top. */
function chartScale(width, top) {
  const t1 = Date.now() / 1000;
  const t0 = t1 - DAY_SECONDS;
  const plotW = width - CHART.left - CHART.right;
  const plotH = CHART.height - CHART.top - CHART.bottom;
  return {
    t0, t1, top, width, plotW, plotH,
    x: (t) => CHART.left + ((t - t0) / DAY_SECONDS) * plotW,
    y: (n) => CHART.top + plotH - (n / top) * plotH,
  };
}

/** The player axis: lines and labels at 0, half way and the top. */
function playerAxis(sc) {
  const marks = [...new Set([0, Math.round(sc.top / 2), sc.top])];
  return marks.map((n) => svg('g', { class: 'chart-grid' },
    svg('line', { x1: CHART.left, x2: sc.width - CHART.right, y1: sc.y(n), y2: sc.y(n) }),
    svg('text', { x: CHART.left - 6, y: sc.y(n) + 4, 'text-anchor': 'end' }, String(n))));
}

/** The time axis: a tick and the hour at every full 3 hours (6 on narrow charts). */
function timeAxis(sc) {
  const step = (sc.plotW < 420 ? 6 : 3) * 3600;
  const first = new Date(sc.t0 * 1000);
  first.setMinutes(0, 0, 0);
  const out = [];
  for (let t = first.getTime() / 1000 + 3600; t <= sc.t1; t += 3600) {
    if (new Date(t * 1000).getHours() % (step / 3600) !== 0) continue;
    const x = sc.x(t);
    out.push(svg('g', { class: 'chart-tick' },
      svg('line', { x1: x, x2: x, y1: CHART.top + sc.plotH, y2: CHART.top + sc.plotH + 4 }),
      svg('text', { x, y: CHART.height - 6, 'text-anchor': 'middle' }, hhmm(t))));
  }
  return out;
}

/** The line through the samples of a running server, lifted where it was down. */
function chartPath(sc, samples) {
  let d = '';
  let pen = false;
  for (const s of samples) {
    if (!s.up || s.t < sc.t0) {
      pen = false;
      continue;
    }
    d += (pen ? 'L' : 'M') + sc.x(s.t).toFixed(1) + ' ' + sc.y(s.n || 0).toFixed(1);
    pen = true;
  }
  return d ? svg('path', { class: 'chart-line', d }) : null;
}

/** Red marks along the bottom where the server was down. */
function downMarks(sc, samples) {
  const w = Math.max(2, sc.plotW / 1440);
  return samples.filter((s) => !s.up && s.t >= sc.t0).map((s) =>
    svg('rect', { class: 'chart-down', x: sc.x(s.t), y: CHART.top + sc.plotH - 4, width: w, height: 4 }));
}

/** The sample with the most players while up, or null. */
function peakSample(samples) {
  let peak = null;
  for (const s of samples) if (s.up && (!peak || (s.n || 0) > (peak.n || 0))) peak = s;
  return peak && peak.n ? peak : null;
}

/** The peak's dot and label. */
function peakMark(sc, peak) {
  if (!peak) return null;
  const x = sc.x(peak.t);
  const y = sc.y(peak.n);
  const anchor = x > sc.width - 90 ? 'end' : x < CHART.left + 60 ? 'start' : 'middle';
  return svg('g', { class: 'chart-peak' },
    svg('circle', { cx: x, cy: y, r: 3.5 }),
    svg('text', { x, y: Math.max(CHART.top - 2, y - 8), 'text-anchor': anchor }, 'Peak ' + peak.n));
}

/** The sample nearest to a time, or null. */
function nearestSample(samples, t) {
  let best = null;
  for (const s of samples) if (!best || Math.abs(s.t - t) < Math.abs(best.t - t)) best = s;
  return best;
}

/** What the readout says about one sample. */
function sampleText(s) {
  return hhmm(s.t) + ' \u00b7 ' + (s.up ? (s.n || 0) + ((s.n || 0) === 1 ? ' player' : ' players') : 'down');
}

/**
 * Draws the 24-hour population chart into an SVG element: both axes, the
 * line with its gaps, the down marks and the peak. Answers the scale, or
 * null while the chart has no width.
 */
function drawChart(el, samples, slots) {
  const width = Math.max(CHART.minWidth, Math.round(el.parentNode ? el.parentNode.clientWidth : 0));
  if (!el.parentNode || !el.parentNode.clientWidth) return null;
  const list = samples.filter((s) => s && typeof s.t === 'number');
  const peak = peakSample(list);
  const top = Math.max(slots || 0, peak ? peak.n : 0, slots ? 1 : 4);
  const sc = chartScale(width, top);
  el.setAttribute('viewBox', '0 0 ' + width + ' ' + CHART.height);
  el.setAttribute('width', String(width));
  el.setAttribute('height', String(CHART.height));
  el.replaceChildren(...playerAxis(sc), ...timeAxis(sc), ...downMarks(sc, list),
    chartPath(sc, list) || svg('g'), peakMark(sc, peak) || svg('g'),
    svg('line', { class: 'chart-cursor', x1: 0, x2: 0, y1: CHART.top, y2: CHART.top + sc.plotH, visibility: 'hidden' }),
    svg('circle', { class: 'chart-cursor-dot', r: 4, cx: 0, cy: 0, visibility: 'hidden' }));
  return sc;
}

/** Puts the chart's cursor on one sample and says its time and value in the readout. */
function pointAt(el, state, readout, s) {
  const line = el.querySelector('.chart-cursor');
  const dot = el.querySelector('.chart-cursor-dot');
  line.setAttribute('x1', state.sc.x(s.t));
  line.setAttribute('x2', state.sc.x(s.t));
  line.setAttribute('visibility', 'visible');
  dot.setAttribute('cx', state.sc.x(s.t));
  dot.setAttribute('cy', state.sc.y(s.up ? s.n || 0 : 0));
  dot.setAttribute('visibility', 'visible');
  readout.textContent = sampleText(s);
  state.at = state.samples.indexOf(s);
}

/** The keys that move the cursor from sample to sample: an hour with Page Up and Page Down. */
function chartKeyStep(key, at, count) {
  const steps = { ArrowLeft: -1, ArrowRight: 1, PageUp: -6, PageDown: 6 };
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (!(key in steps)) return null;
  const from = at < 0 ? count - 1 : at;
  return Math.min(count - 1, Math.max(0, from + steps[key]));
}

/**
 * Follows the pointer or finger over the chart, and the arrow keys when it
 * has focus: the cursor and the readout of the nearest sample.
 */
function chartPointer(el, wrap, state, readout) {
  const show = (e) => {
    if (!state.sc || !state.samples.length) return;
    const box = el.getBoundingClientRect();
    const x = ((e.clientX - box.left) / box.width) * state.sc.width;
    const s = nearestSample(state.samples, state.sc.t0 + ((x - CHART.left) / state.sc.plotW) * DAY_SECONDS);
    if (s) pointAt(el, state, readout, s);
  };
  const hide = () => {
    for (const part of el.querySelectorAll('.chart-cursor, .chart-cursor-dot')) part.setAttribute('visibility', 'hidden');
    readout.textContent = state.rest;
    state.at = -1;
  };
  el.addEventListener('pointermove', show);
  el.addEventListener('pointerdown', show);
  el.addEventListener('pointerleave', hide);
  wrap.addEventListener('blur', hide);
  wrap.addEventListener('keydown', (e) => {
    if (!state.sc || !state.samples.length) return;
    const next = chartKeyStep(e.key, state.at, state.samples.length);
    if (next === null) return;
    e.preventDefault();
    pointAt(el, state, readout, state.samples[next]);
  });
}

/** The readout's text when the pointer is away: the peak, or that there are no samples. */
function chartRest(samples) {
  const peak = peakSample(samples);
  if (peak) return 'Peak ' + peak.n + (peak.n === 1 ? ' player' : ' players') + ' at ' + hhmm(peak.t);
  return samples.length ? 'Nobody played in the last 24 hours' : 'No samples yet';
}

/**
 * The server page's card with the 24-hour population chart. Its update()
 * fetches the samples at most once a minute and draws them; the chart is
 * drawn again when its width changes.
 */
function populationCard(id) {
  const v0 = findServer(id) || {};
  const el = svg('svg', {
    class: 'chart', role: 'img', 'aria-label': 'Players on ' + (v0.name || id) + ' over the last 24 hours',
  });
  const readout = h('p', { class: 'chart-readout', id: nextId('readout'), 'aria-live': 'polite' }, 'Loading');
  const state = { samples: [], slots: 0, sc: null, rest: 'Loading', fetchedAt: 0, at: -1 };
  const redraw = () => {
    state.at = -1;
    state.sc = drawChart(el, state.samples, state.slots);
    state.rest = chartRest(state.samples);
    readout.textContent = state.rest;
  };
  const wrap = h('div', {
    class: 'chart-wrap', tabindex: '0', role: 'group', 'aria-describedby': readout.id,
    'aria-label': 'Players over the last 24 hours: the arrow keys move through the samples',
  }, el);
  chartPointer(el, wrap, state, readout);
  new ResizeObserver(() => {
    if (state.sc && Math.round(wrap.clientWidth) !== state.sc.width) redraw();
  }).observe(wrap);

  /** Fetches the samples when a minute has passed, and redraws when the slots change. */
  function update(v) {
    const slots = (v.info && v.info.max_players) || 0;
    if (slots !== state.slots) {
      state.slots = slots;
      if (state.fetchedAt) redraw();
    }
    if (Date.now() - state.fetchedAt <= SAMPLES_MS) return;
    state.fetchedAt = Date.now();
    api('GET', '/api/servers/' + enc(id) + '/samples').then((list) => {
      state.samples = Array.isArray(list) ? list : [];
      redraw();
    }).catch(() => {
      // Samples are a nicety: the next minute tries again.
      state.fetchedAt = 0;
    });
  }

  const card = h('section', { class: 'card chart-card' },
    h('h2', { class: 'card-title' }, icon('activity', 18), 'Players over the last 24 hours'), wrap, readout);
  return { el: card, update };
}
