// ---- The pixel under the mouse ----

function pixelAt(state, ev) {
  const c = ev.target;
  if (!(c instanceof HTMLCanvasElement) || c.dataset.frame === undefined) return null;
  const rect = c.getBoundingClientRect();
  const x = Math.floor(((ev.clientX - rect.left) / rect.width) * c.width);
  const y = Math.floor(((ev.clientY - rect.top) / rect.height) * c.height);
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return null;
  const f = state.frames[Number(c.dataset.frame)];
  return { f, orb: c.dataset.orb, kind: c.dataset.kind, x, y, canvas: c };
}

function showPixel(state, p) {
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
}

function onPixelClick(state, ev) {
  const p = pixelAt(state, ev);
  if (!p) return;
  if (ev.shiftKey) {
    const reg = regionOf(state, p.f, p.orb, p.kind);
    const i = p.y * reg.w + p.x;
    setRange(state, p.orb, widened(state.range[p.orb], reg.H[i], reg.S[i], reg.V[i]));
    flush(state);
    ev.preventDefault();
    return;
  }
  if (p.kind === 'strip') {
    // The clicked row is the liquid's top row: it and every row below it are liquid.
    p.f.userTruth[p.orb] = (p.canvas.height - p.y) / p.canvas.height;
    afterTruth(state);
    return;
  }
  if (p.kind === 'globe' && !state.large) openLarge(state, p.f);
}

function afterTruth(state) {
  for (const f of state.ok) {
    if (!f.visible) continue;
    ORBS.forEach((o) => writeNumbers(state, f, o.key));
    writeFlags(state, f);
  }
  summarize(state);
  applyFilter(state);
  resort(state);
  syncExport(state);
}
