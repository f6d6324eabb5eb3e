// Drawing: elements, a region's pixels through a range, the hue circle, the S and V histograms.

const $ = (id) => document.getElementById(id);

// A name as shown: tabs and line breaks made visible, not turned into spaces.
const shownName = (name) => name.replace(/\t/g, '\\t').replace(/\n/g, '\\n').replace(/\r/g, '\\r');

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

const WHITE = packRGBA(255, 255, 255);
const DARK = packRGBA(24, 24, 28);

// Draws region into canvas with range r in the given mode; returns the accepted share, %.
function paint(canvas, reg, r, mode) {
  let p = canvas._paint;
  if (!p) {
    const ctx = canvas.getContext('2d');
    const img = ctx.createImageData(reg.w, reg.h);
    p = canvas._paint = { ctx, img, px: new Uint32Array(img.data.buffer) };
  }
  const { H, S, V, base, tinted, n } = reg;
  const px = p.px;
  let filled = 0;
  const wrap = r[3] > 360;
  const hw = r[3] - 360;
  for (let i = 0; i < n; ++i) {
    const h = H[i];
    const s = S[i];
    const v = V[i];
    const ok = s >= r[1] && s <= r[4] && v >= r[2] && v <= r[5] &&
      (wrap ? h >= r[0] || h <= hw : r[0] <= h && h <= r[3]);
    if (ok) ++filled;
    px[i] = mode === 'mask' ? (ok ? WHITE : DARK) : ok && mode === 'tint' ? tinted[i] : base[i];
  }
  p.ctx.putImageData(p.img, 0, 0);
  return percent(filled, n);
}


const viewMode = () => $('view').value;

const histOf = (state, orb) => ($('unconditioned').checked ? state.hist[orb].all : state.hist[orb].cond);

function drawControls(state, orb) {
  drawWheel(state, orb);
  for (const ch of ['S', 'V']) drawHist(state, orb, ch);
}

// The hue circle: 0 at the top, clockwise; the range one band, across 0 when it wraps; the
// H histogram as bars outside the ring.
const WHEEL = { c: 66, ring0: 40, ring1: 48, bar0: 50, bar1: 65, band0: 30 };
const angleOf = (h) => ((h - 90) * Math.PI) / 180;

function drawWheel(state, orb) {
  const ctx = state.ctl[orb].wheel.getContext('2d');
  const { c, ring0, ring1, bar0, bar1, band0 } = WHEEL;
  const r = state.range[orb];
  ctx.clearRect(0, 0, 132, 132);
  const st = hueState(r);
  if (st !== 'none') {
    ctx.fillStyle = 'rgba(255, 255, 255, 0.22)';
    ctx.beginPath();
    const a0 = st === 'all' ? 0 : angleOf(hueFrom(r));
    const a1 = st === 'all' ? 2 * Math.PI : angleOf(hueTo(r) + 1);
    ctx.arc(c, c, bar1, a0, a1, false);
    ctx.arc(c, c, band0, a1, a0, true);
    ctx.closePath();
    ctx.fill();
  }
  for (let h = 0; h < 360; ++h) {
    ctx.strokeStyle = `hsl(${h}, 90%, 55%)`;
    ctx.lineWidth = ring1 - ring0;
    ctx.beginPath();
    ctx.arc(c, c, (ring0 + ring1) / 2, angleOf(h), angleOf(h + 1.2));
    ctx.stroke();
  }
  const counts = histOf(state, orb).H;
  let max = 0;
  for (const v of counts) max = Math.max(max, v);
  ctx.strokeStyle = '#d8dce4';
  ctx.lineWidth = 1.2;
  for (let h = 0; h < 360; ++h) {
    if (!counts[h]) continue;
    const len = Math.max(1, (Math.sqrt(counts[h]) / Math.sqrt(max)) * (bar1 - bar0));
    const a = angleOf(h + 0.5);
    ctx.beginPath();
    ctx.moveTo(c + Math.cos(a) * bar0, c + Math.sin(a) * bar0);
    ctx.lineTo(c + Math.cos(a) * (bar0 + len), c + Math.sin(a) * (bar0 + len));
    ctx.stroke();
  }
  if (st !== 'all' && st !== 'none') {
    for (const [h, fill] of [[hueFrom(r), '#ffffff'], [hueTo(r) + 1, '#16181c']]) {
      const a = angleOf(h);
      ctx.strokeStyle = '#ffffff';
      ctx.lineWidth = 2;
      ctx.beginPath();
      ctx.moveTo(c + Math.cos(a) * band0, c + Math.sin(a) * band0);
      ctx.lineTo(c + Math.cos(a) * bar1, c + Math.sin(a) * bar1);
      ctx.stroke();
      ctx.fillStyle = fill;
      ctx.beginPath();
      ctx.arc(c + Math.cos(a) * (ring0 + ring1) / 2, c + Math.sin(a) * (ring0 + ring1) / 2, 5,
        0, 2 * Math.PI);
      ctx.fill();
      ctx.stroke();
    }
  }
  ctx.fillStyle = '#e8eaee';
  // Narrower for a long range ("196–272"), so that it stays inside the ring.
  ctx.font = `600 ${hueText(r).length > 6 ? 11 : 13}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.fillText(hueText(r), c, c + 1);
  ctx.font = '11px system-ui, sans-serif';
  ctx.fillStyle = '#a9afb9';
  ctx.fillText(st === 'wrap' ? 'across 0' : 'hue', c, c + 14);
}

function hueAt(canvas, ev) {
  const rect = canvas.getBoundingClientRect();
  const x = ((ev.clientX - rect.left) / rect.width) * 132 - WHEEL.c;
  const y = ((ev.clientY - rect.top) / rect.height) * 132 - WHEEL.c;
  return ((Math.round((Math.atan2(y, x) * 180) / Math.PI + 90) % 360) + 360) % 360;
}

function wheelEvents(state, orb, canvas) {
  let end = null;
  canvas.addEventListener('pointerdown', (ev) => {
    const h = hueAt(canvas, ev);
    const r = state.range[orb];
    const dist = (a, b) => Math.min((a - b + 360) % 360, (b - a + 360) % 360);
    end = dist(h, hueFrom(r)) <= dist(h, hueTo(r)) ? 'from' : 'to';
    canvas.setPointerCapture(ev.pointerId);
    beginGesture(state, orb);
    move(ev);
  });
  const move = (ev) => {
    if (!end) return;
    const h = hueAt(canvas, ev);
    const r = state.range[orb].slice();
    if (end === 'from') setHue(r, h, hueTo(r));
    else setHue(r, hueFrom(r), h);
    if (!same(r, state.range[orb])) setLive(state, orb, r);
  };
  canvas.addEventListener('pointermove', move);
  const up = () => {
    if (!end) return;
    end = null;
    flush(state);
    endGesture(state);
  };
  canvas.addEventListener('pointerup', up);
  canvas.addEventListener('pointercancel', up);
}

// S or V: the histogram is the control, one bin a value, the range shaded between handles.
function drawHist(state, orb, ch) {
  const c = state.ctl[orb].hists[ch];
  const ctx = c.getContext('2d');
  const W = c.width;
  const Hh = c.height;
  const r = state.range[orb];
  const [lo, hi] = ch === 'S' ? [r[1], r[4]] : [r[2], r[5]];
  const bw = W / 256;
  ctx.clearRect(0, 0, W, Hh);
  if (hi >= lo) {
    ctx.fillStyle = 'rgba(255, 255, 255, 0.16)';
    ctx.fillRect(Math.max(0, lo) * bw, 0, (Math.min(255, hi) - Math.max(0, lo) + 1) * bw, Hh);
  }
  const counts = histOf(state, orb)[ch];
  let max = 0;
  for (const v of counts) max = Math.max(max, v);
  ctx.fillStyle = '#d8dce4';
  for (let i = 0; i < 256; ++i) {
    if (!counts[i]) continue;
    const h = Math.max(2, (Math.sqrt(counts[i]) / Math.sqrt(max)) * (Hh - 6));
    ctx.fillRect(i * bw, Hh - h, Math.max(1, bw - 0.5), h);
  }
  ctx.fillStyle = '#ffd166';
  ctx.fillRect(Math.max(0, lo) * bw - 1, 0, 3, Hh);
  ctx.fillRect((Math.min(255, hi) + 1) * bw - 2, 0, 3, Hh);
}

function histEvents(state, orb, ch, canvas) {
  let bound = null;
  const valueAt = (ev) => {
    const rect = canvas.getBoundingClientRect();
    return Math.min(255, Math.max(0, Math.floor(((ev.clientX - rect.left) / rect.width) * 256)));
  };
  const [li, ui] = ch === 'S' ? [1, 4] : [2, 5];
  canvas.addEventListener('pointerdown', (ev) => {
    const v = valueAt(ev);
    const r = state.range[orb];
    bound = Math.abs(v - r[li]) <= Math.abs(v - r[ui]) ? li : ui;
    canvas.setPointerCapture(ev.pointerId);
    beginGesture(state, orb);
    move(ev);
  });
  const move = (ev) => {
    if (bound === null) return;
    const v = valueAt(ev);
    const r = state.range[orb].slice();
    r[bound] = bound === li ? Math.min(v, r[ui]) : Math.max(v, r[li]);
    if (!same(r, state.range[orb])) setLive(state, orb, r);
  };
  canvas.addEventListener('pointermove', move);
  const up = () => {
    if (bound === null) return;
    bound = null;
    flush(state);
    endGesture(state);
  };
  canvas.addEventListener('pointerup', up);
  canvas.addEventListener('pointercancel', up);
}
