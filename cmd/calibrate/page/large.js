// ---- One frame large: original and mask side by side ----

function openLarge(state, f) {
  if (!f.ok) return;
  state.large = f;
  ensureGlobes(state, f);
  $('large-title').textContent = f.meta.file;
  const body = $('large-body');
  body.textContent = '';
  const s = window.innerWidth >= 1700 ? 2 : window.innerWidth >= 1250 ? 1.5 : 1;
  f.largeEls = {};
  for (const orb of ORBS) {
    const row = el('div', 'large-row');
    const e = {};
    const add = (kind, mode, caption) => {
      const reg = regionOf(state, f, orb.key, kind);
      if (reg.n === 0) return;
      const fig = el('figure');
      const c = pixelCanvas(f, orb.key, kind, '', reg);
      c.classList.add('pixels');
      c.style.width = `${reg.w * s * (kind === 'strip' ? 2 : 1)}px`;
      c.style.height = `${reg.h * s * (kind === 'strip' ? 2 : 1)}px`;
      c.setAttribute('aria-label', `${orb.title} ${kind}, ${caption}`);
      fig.append(c, el('figcaption', '', `${orb.title} ${kind}: ${caption}`));
      row.appendChild(fig);
      e[`${kind}-${mode}`] = c;
    };
    add('globe', 'original', 'original');
    add('globe', 'mask', 'accepted pixels white');
    add('strip', 'original', 'original');
    add('strip', 'mask', 'mask');
    e.nums = el('div', 'nums');
    row.appendChild(e.nums);
    body.appendChild(row);
    f.largeEls[orb.key] = e;
  }
  $('large').hidden = false;
  drawLarge(state);
  $('large-close').focus();
}

function closeLarge(state) {
  if (!state.large) return;
  const f = state.large;
  state.large = null;
  $('large').hidden = true;
  if (f.card) f.card.focus();
}

function drawLarge(state) {
  const f = state.large;
  for (const orb of ORBS) {
    const r = state.range[orb.key];
    const e = f.largeEls[orb.key];
    for (const [key, c] of Object.entries(e)) {
      if (key === 'nums') continue;
      const [kind, mode] = key.split('-');
      paint(c, regionOf(state, f, orb.key, kind), r, mode === 'mask' ? 'mask' : 'original');
    }
    const g = globeShare(f.globes[orb.key], r);
    e.nums.textContent = hasReading(f, orb.key)
      ? `strip reading ${oneDecimal(state.now[orb.key][f.i])} % · globe match ${oneDecimal(g)} %`
      : 'no reading: the strip is outside the frame';
  }
}
