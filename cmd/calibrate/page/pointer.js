// The pixel under the pointer (or the keyboard's cursor): its readout beside it, a widening
// to take it in, and the truth a strip's row records.

// The pixel of canvas c at client point (x, y): the one mapping for hover, click and keys.
function pixelOf(state, c, x, y) {
  if (!(c instanceof HTMLCanvasElement) || c.dataset.frame === undefined) return null;
  const rect = c.getBoundingClientRect();
  const px = Math.floor(((x - rect.left) / rect.width) * c.width);
  const py = Math.floor(((y - rect.top) / rect.height) * c.height);
  if (px < 0 || py < 0 || px >= c.width || py >= c.height) return null;
  const f = state.frames[Number(c.dataset.frame)];
  if (c.dataset.kind === 'globe' && !globesLoaded(f)) return null;
  return { f, orb: c.dataset.orb, kind: c.dataset.kind, x: px, y: py, canvas: c };
}
const pixelAt = (state, ev) => pixelOf(state, ev.target, ev.clientX, ev.clientY);

// The client point at the centre of p's pixel.
function pixelCentre(p) {
  const rect = p.canvas.getBoundingClientRect();
  return {
    x: rect.left + ((p.x + 0.5) / p.canvas.width) * rect.width,
    y: rect.top + ((p.y + 0.5) / p.canvas.height) * rect.height,
  };
}

// The readout sits beside the point (below and right of it, turned back where the window
// ends), never under it.
function placeReadout(at) {
  const box = $('pixel');
  box.hidden = false;
  const w = box.offsetWidth;
  const h = box.offsetHeight;
  const gap = 18;
  let x = at.x + gap;
  let y = at.y + gap;
  if (x + w > window.innerWidth - 4) x = Math.max(4, at.x - gap - w);
  if (y + h > window.innerHeight - 4) y = Math.max(4, at.y - gap - h);
  box.style.left = `${Math.round(x)}px`;
  box.style.top = `${Math.round(y)}px`;
}

function hidePixel(state) {
  state.hover = null;
  $('pixel').hidden = true;
}

// The truth a strip's row y records: it and every row below it are liquid.
const rowTruth = (h, y) => (h - y) / h;

function showPixel(state, p, at) {
  state.hover = p;
  const reg = regionOf(state, p.f, p.orb, p.kind);
  const i = p.y * reg.w + p.x;
  const [r, g, b] = [reg.R[i], reg.G[i], reg.B[i]];
  const [h, s, v] = [reg.H[i], reg.S[i], reg.V[i]];
  const range = state.range[p.orb];
  const why = rejections(h, s, v, range);
  const title = ORBS.find((o) => o.key === p.orb).title;
  const out = $('pixel-text');
  out.textContent = '';
  out.append(el('div', '', `${p.f.meta.file}: ${title} ${p.kind}`),
    el('div', 'pos', `x ${reg.rect[0] + p.x}, y ${reg.rect[1] + p.y} in the frame`),
    el('div', 'rgb', `RGB ${r}, ${g}, ${b}`),
    el('div', 'hsv', `H ${h}  S ${s}  V ${v}`),
    why.length ? el('div', 'reject', `rejected: ${why.join('; ')}`)
      : el('div', 'accept', `accepted by the ${title.toLowerCase()} range`));
  if (p.kind === 'strip') {
    const t = oneDecimal(rowTruth(reg.h, p.y) * 100);
    out.appendChild(el('div', 'muted', state.truthMode || state.large
      ? `truth here: ${t} % (${state.truthMode ? 'click' : 'Enter'} records it)`
      : `truth here: ${t} % (turn on “record truth” to click it)`));
  }
  out.dataset.hsv = `${h},${s},${v}`;
  // The loupe: 11 x 11 pixels around it, 12 times over, the pixel itself outlined.
  const ctx = $('loupe').getContext('2d');
  ctx.fillStyle = '#16181c';
  ctx.fillRect(0, 0, 132, 132);
  for (let dy = -5; dy <= 5; ++dy) {
    for (let dx = -5; dx <= 5; ++dx) {
      const x = p.x + dx;
      const y = p.y + dy;
      if (x < 0 || y < 0 || x >= reg.w || y >= reg.h) continue;
      const k = y * reg.w + x;
      ctx.fillStyle = `rgb(${reg.R[k]},${reg.G[k]},${reg.B[k]})`;
      ctx.fillRect((dx + 5) * 12, (dy + 5) * 12, 12, 12);
    }
  }
  ctx.strokeStyle = '#ffffff';
  ctx.lineWidth = 2;
  ctx.strokeRect(60, 60, 12, 12);
  ctx.strokeStyle = '#000000';
  ctx.lineWidth = 1;
  ctx.strokeRect(58.5, 58.5, 15, 15);
  placeReadout(at || pixelCentre(p));
}

function widenTo(state, p) {
  const reg = regionOf(state, p.f, p.orb, p.kind);
  const i = p.y * reg.w + p.x;
  setRange(state, p.orb, widened(state.range[p.orb], reg.H[i], reg.S[i], reg.V[i]));
  flush(state);
}

// A click acts on the pixel its press was on, found from the press's own (fractional)
// position as the hover's is: a click's integer position can be a row away at 125 %.
function onPixelClick(state, ev, press) {
  const p = press && press.canvas === ev.target ? press : pixelAt(state, ev);
  if (!p) return;
  if (ev.shiftKey) {
    widenTo(state, p);
    ev.preventDefault();
    return;
  }
  if (p.kind === 'strip' && state.truthMode) {
    setTruth(state, p.f, p.orb, rowTruth(p.canvas.height, p.y));
    showPixel(state, p, { x: ev.clientX, y: ev.clientY });
    return;
  }
  if (!state.large) openLarge(state, p.f);
}

// The keyboard's cursor on a canvas of the large view: arrows move it a pixel (with shift, ten),
// Enter on a strip records its row as truth, shift+Enter widens the range to take it in.
function onPixelKey(state, ev) {
  const c = ev.target;
  const moves = { ArrowUp: [0, -1], ArrowDown: [0, 1], ArrowLeft: [-1, 0], ArrowRight: [1, 0] };
  const mid = centreOf(c);
  const p0 = state.hover && state.hover.canvas === c ? state.hover : pixelOf(state, c, mid.x, mid.y);
  if (!p0) return false;
  if (moves[ev.key]) {
    const [dx, dy] = moves[ev.key];
    const k = ev.shiftKey ? 10 : 1;
    const p = { ...p0, x: Math.min(c.width - 1, Math.max(0, p0.x + dx * k)),
      y: Math.min(c.height - 1, Math.max(0, p0.y + dy * k)) };
    showPixel(state, p);
    return true;
  }
  if (ev.key === 'Enter') {
    if (ev.shiftKey) widenTo(state, p0);
    else if (p0.kind === 'strip') setTruth(state, p0.f, p0.orb, rowTruth(c.height, p0.y));
    else return false;
    showPixel(state, p0);
    return true;
  }
  return false;
}
function centreOf(c) {
  const rect = c.getBoundingClientRect();
  return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
}

function afterTruth(state) {
  for (const f of state.ok) {
    if (!f.visible) continue;
    ORBS.forEach((o) => writeNumbers(state, f, o.key));
    writeFlags(state, f);
  }
  if (state.large) drawLarge(state);
  summarize(state);
  applyFilter(state);
  resort(state);
  syncExport(state);
}
