// One frame large: original and mask side by side, the strips with their truth and fill marks,
// over the frames only, so that the range controls beside it stay in use.

// The largest scale at which both orbs' rows fit the frames' area (strips drawn twice over).
function largeScale(f) {
  const dialog = $('large');
  const wide = dialog.clientWidth - 24;
  const high = dialog.clientHeight - 60;
  let rowW = 0;
  let rowsH = 0;
  for (const orb of ORBS) {
    const g = regionShape(f.meta.regions[`${orb.key}_globe`]);
    const s = regionShape(f.meta.regions[`${orb.key}_slice`]);
    rowW = Math.max(rowW, 2 * g.w + 4 * s.w);
    rowsH += Math.max(g.h, 2 * s.h);
  }
  // Gaps, and the numbers' column beside the pictures (below them in a narrow window).
  const narrow = window.innerWidth <= 860;
  const fixedW = 4 * 10 + (narrow ? 0 : 190);
  const fixedH = ORBS.length * (narrow ? 130 : 40);  // captions, margins (and the numbers)
  const s = Math.min((wide - fixedW) / Math.max(1, rowW), (high - fixedH) / Math.max(1, rowsH), 3);
  return Math.max(0.5, Math.floor(s * 4) / 4);
}

function openLarge(state, f) {
  if (!f.ok) return;
  if (!globesLoaded(f)) {
    whenParsed(() => openLarge(state, f));  // opened in the page's first moments
    return;
  }
  state.large = f;
  state.largeFocus = null;
  ensureGlobes(state, f);
  $('large-title').textContent = f.meta.file;
  const body = $('large-body');
  body.textContent = '';
  $('large').hidden = false;
  const s = largeScale(f);
  f.largeEls = {};
  for (const orb of ORBS) {
    const row = el('div', 'large-row');
    const e = { canvases: {}, marks: [] };
    const add = (kind, mode, caption) => {
      const reg = regionOf(state, f, orb.key, kind);
      if (reg.n === 0) return;
      const fig = el('figure');
      const c = pixelCanvas(f, orb.key, kind, '', reg);
      c.classList.add('pixels');
      c.tabIndex = 0;
      const k = kind === 'strip' ? 2 : 1;
      c.style.width = `${reg.w * s * k}px`;
      c.style.height = `${reg.h * s * k}px`;
      c.setAttribute('aria-label', `${orb.title} ${kind}, ${caption}: arrows move the cursor, ` +
        (kind === 'strip' ? 'Enter records its row as truth, ' : '') +
        'shift+Enter widens the range to take its pixel in');
      let pic = c;
      if (kind === 'strip') {
        pic = el('div', 'strip-wrap');
        pic.appendChild(c);
        for (const m of ['fill', 'truth']) {
          const mark = el('div', `mark ${m}`);
          mark.hidden = true;
          pic.appendChild(mark);
          e.marks.push([m, mark]);
        }
      }
      fig.append(pic, el('figcaption', '', `${orb.title} ${kind}: ${caption}`));
      row.appendChild(fig);
      e.canvases[`${kind}-${mode}`] = c;
    };
    add('globe', 'original', 'original');
    add('globe', 'mask', 'accepted pixels white');
    add('strip', 'original', 'original');
    add('strip', 'mask', 'mask');
    const side = el('div', 'large-side');
    e.nums = el('div', 'nums');
    side.appendChild(e.nums);
    if (f.strips[orb.key].n > 0) {
      const buttons = el('div', 'buttons');
      for (const [label, value] of [['empty', 0], ['full', 1], ['clear', undefined]]) {
        const b = el('button', '', label === 'clear' ? 'clear truth' : `truth: ${label}`);
        b.type = 'button';
        b.id = `large-${orb.key}-${label}`;
        b.setAttribute('aria-label', label === 'clear'
          ? `${orb.title}: clear the truth set here` : `${orb.title}: truth ${value * 100} %, ${label}`);
        b.addEventListener('click', () => setTruth(state, f, orb.key, value));
        buttons.appendChild(b);
      }
      side.appendChild(buttons);
    }
    row.appendChild(side);
    body.appendChild(row);
    f.largeEls[orb.key] = e;
  }
  drawLarge(state);
  $('large-close').focus();
}

function closeLarge(state) {
  if (!state.large) return;
  const f = state.large;
  state.large = null;
  $('large').hidden = true;
  if (state.hover && state.hover.f === f) hidePixel(state);
  if (f.card) f.card.focus();
}

// The large view is not modal: the range controls beside it stay in use. Tab and shift+Tab
// go round its own controls and the panel's; F6 moves between the two and back to where it was.
function focusables(root) {
  return [...root.querySelectorAll('button, input, select, [tabindex="0"]')]
    .filter((e) => !e.disabled && e.offsetParent !== null);
}

function trapTab(ev) {
  const items = [...focusables($('large')), ...focusables($('panel'))];
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  const next = ev.shiftKey ? (at <= 0 ? items.length - 1 : at - 1)
    : (at < 0 || at === items.length - 1 ? 0 : at + 1);
  ev.preventDefault();
  items[next].focus();
}

function switchFocus(state, ev) {
  ev.preventDefault();
  const inLarge = $('large').contains(document.activeElement);
  if (inLarge) {
    state.largeFocus = document.activeElement;
    const back = state.panelFocus && state.panelFocus.isConnected ? state.panelFocus : null;
    (back || focusables($('orbs'))[0] || $('undo')).focus();
  } else {
    if ($('panel').contains(document.activeElement)) state.panelFocus = document.activeElement;
    const back = state.largeFocus && $('large').contains(state.largeFocus) ? state.largeFocus : null;
    (back || $('large-close')).focus();
  }
}

function drawLarge(state) {
  const f = state.large;
  for (const orb of ORBS) {
    const r = state.range[orb.key];
    const e = f.largeEls[orb.key];
    for (const [key, c] of Object.entries(e.canvases)) {
      const [kind, mode] = key.split('-');
      paint(c, regionOf(state, f, orb.key, kind), r, mode === 'mask' ? 'mask' : 'original');
    }
    const g = globeShare(f.globes[orb.key], r);
    const ref = reference(f, orb.key);
    const m = f.meta[orb.key] || {};
    e.nums.textContent = '';
    if (!hasReading(f, orb.key)) {
      e.nums.textContent = 'no reading: the strip is outside the frame';
      continue;
    }
    const lines = [`strip reading ${oneDecimal(state.now[orb.key][f.i])} %`,
      `globe match ${oneDecimal(g)} %`];
    if (m.fillLine !== undefined) lines.push(`fill line ${oneDecimal(m.fillLine * 100)} %`);
    if (ref && ref.kind === 'truth') {
      const given = ref.given !== undefined ? `, given ${oneDecimal(ref.given * 100)}` : '';
      lines.push(`truth ${oneDecimal(ref.value * 100)} % (${ref.source}${given})`);
    } else {
      lines.push('no truth');
    }
    for (const l of lines) e.nums.appendChild(el('div', '', l));
    for (const [kind, mark] of e.marks) {
      if (kind === 'truth') {
        setTruthMark(mark, ref);
      } else {
        mark.hidden = m.fillLine === undefined;
        if (!mark.hidden) mark.style.top = markTop(m.fillLine);
      }
    }
  }
}
