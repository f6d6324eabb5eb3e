// The frame cards: built once, their pixels drawn while they are on screen.

const GLOBE_CACHE = 48;  // frames whose decoded globes stay in memory

const decodeGlobesOf = (state, f) =>
  decodeGlobes(f, $(`g${f.i}`).textContent, state.data.sample);

function ensureGlobes(state, f) {
  if (f.globes) return f.globes;
  f.globes = decodeGlobesOf(state, f);
  state.cache.push(f);
  while (state.cache.length > GLOBE_CACHE) {
    const k = state.cache.findIndex((g) => !g.visible && g !== state.large);
    if (k < 0) break;
    state.cache[k].globes = null;
    state.cache.splice(k, 1);
  }
  return f.globes;
}

// ---- Frame cards ----

function markTop(fraction) {
  return `${((1 - fraction) * 100).toFixed(3)}%`;
}

function buildCard(state, f) {
  const card = el('article', 'card');
  card.tabIndex = 0;
  card.setAttribute('aria-label', `frame ${f.meta.file}`);
  const title = el('h3');
  f.name = el('span', 'file', f.meta.file);
  title.appendChild(f.name);
  // A name that is not UTF-8 shows U+FFFD; the tooltip gives its bytes.
  title.title = f.meta.fileBytes ? `${f.meta.file} (bytes: ${f.meta.fileBytes})` : f.meta.file;
  card.appendChild(title);
  f.card = card;
  if (!f.ok) {
    f.errorEl = el('p', 'error', `could not be read: ${f.meta.error}`);
    card.appendChild(f.errorEl);
    return card;
  }
  const full = f.meta.width === 1920 && f.meta.height === 1080;
  const size = `${f.meta.width}×${f.meta.height}`;
  title.appendChild(el('span', 'size', full ? size : `${size}, regions clipped`));
  f.flagEl = el('span');
  title.appendChild(f.flagEl);
  const orbs = el('div', 'card-orbs');
  f.els = {};
  for (const orb of ORBS) {
    const box = el('div', 'card-orb');
    const pics = el('div', 'pics');
    const g = f.meta.regions[`${orb.key}_globe`];
    const s = f.meta.regions[`${orb.key}_slice`];
    const e = { globe: null, strip: null, marks: {}, nums: null };
    if (area(g) > 0) {
      e.globe = pixelCanvas(f, orb.key, 'globe', 'g', regionShape(g));
      e.globe.setAttribute('aria-label', `${orb.title} globe of ${f.meta.file}: opens it large`);
      pics.appendChild(e.globe);
    } else {
      pics.appendChild(el('span', 'muted', `${orb.title} globe outside the frame`));
    }
    if (area(s) > 0) {
      const wrap = el('div', 'strip-wrap');
      e.strip = pixelCanvas(f, orb.key, 'strip', 's', regionShape(s));
      e.strip.setAttribute('aria-label',
        `${orb.title} strip of ${f.meta.file}: a click records the liquid's level as truth`);
      wrap.appendChild(e.strip);
      for (const kind of ['fill', 'truth']) {
        const m = el('div', `mark ${kind}`);
        m.hidden = true;
        wrap.appendChild(m);
        e.marks[kind] = m;
      }
      pics.appendChild(wrap);
    }
    box.appendChild(pics);
    e.nums = el('div', 'nums');
    box.appendChild(e.nums);
    orbs.appendChild(box);
    f.els[orb.key] = e;
  }
  card.appendChild(orbs);
  card.addEventListener('keydown', (ev) => {
    // Taken here, so that the same key's press does not go on to click the large view's
    // close button, focused as it opens.
    if (ev.key === 'Enter' && ev.target === card) {
      ev.preventDefault();
      openLarge(state, f);
    }
  });
  return card;
}

function pixelCanvas(f, orb, kind, cls, shape) {
  const c = el('canvas', `pixels ${cls}`);
  c.width = shape.w;
  c.height = shape.h;
  c.dataset.frame = String(f.i);
  c.dataset.orb = orb;
  c.dataset.kind = kind;
  return c;
}

function regionOf(state, f, orb, kind) {
  return kind === 'strip' ? f.strips[orb] : ensureGlobes(state, f)[orb];
}

// The cards waiting in state.toDraw, a few a frame, those in the window first; the time the
// last of the first window's cards is painted is what a user waits for at the opening.
const DRAW_BUDGET_MS = 8;
function drawSoon(state) {
  if (state.drawing || state.toDraw.size === 0) return;
  state.drawing = requestAnimationFrame(() => {
    state.drawing = 0;
    const t0 = performance.now();
    const inView = (f) => {
      const r = f.card.getBoundingClientRect();
      return r.bottom > 0 && r.top < window.innerHeight;
    };
    const order = [...state.toDraw].sort((a, b) => inView(b) - inView(a));
    for (const f of order) {
      if (performance.now() - t0 > DRAW_BUDGET_MS) break;
      state.toDraw.delete(f);
      if (f.visible) drawCard(state, f, ORBS.map((o) => o.key));
    }
    if (state.firstCardsMs === null && !order.some((f) => state.toDraw.has(f) && inView(f))) {
      // Painted in the frame that follows this one's work.
      requestAnimationFrame(() => (state.firstCardsMs = performance.now()));
    }
    drawSoon(state);
  });
}

// Every card waiting drawn at once (for the self-test, which reads what the cards show).
function drawWaiting(state) {
  for (const f of state.toDraw) if (f.visible) drawCard(state, f, ORBS.map((o) => o.key));
  state.toDraw.clear();
}

function drawCard(state, f, orbs) {
  state.toDraw.delete(f);
  const mode = viewMode();
  for (const orb of orbs) {
    const r = state.range[orb];
    const e = f.els[orb];
    if (e.strip) paint(e.strip, f.strips[orb], r, mode);
    if (e.globe) {
      f.globe[orb] = paint(e.globe, ensureGlobes(state, f)[orb], r, mode);
      f.globeKey[orb] = r.join();
    }
    writeNumbers(state, f, orb);
  }
  writeFlags(state, f);
}

function writeNumbers(state, f, orb) {
  const e = f.els[orb];
  const title = ORBS.find((o) => o.key === orb).title;
  e.nums.textContent = '';
  const l1 = el('div');
  e.nums.setAttribute('aria-label', `${title} readings`);
  if (hasReading(f, orb)) {
    l1.append(el('span', 'k', 'now '), el('b', 'now', `${oneDecimal(state.now[orb][f.i])} %`),
      el('span', 'k', ' · configured '), el('span', 'conf', `${oneDecimal(state.conf[orb][f.i])} %`));
  } else {
    l1.appendChild(el('span', 'k now', 'no reading: the strip is outside the frame'));
  }
  const l2 = el('div');
  const m = f.meta[orb] || {};
  const bits = [];
  if (m.fillLine !== undefined) bits.push(`fill ${oneDecimal(m.fillLine * 100)}`);
  const ref = reference(f, orb);
  if (ref && ref.kind === 'truth') {
    const given = ref.given !== undefined ? `, given ${oneDecimal(ref.given * 100)}` : '';
    bits.push(`truth ${oneDecimal(ref.value * 100)} (${ref.source}${given})`);
  }
  l2.appendChild(el('span', 'k', bits.length ? `${bits.join(' · ')} · ` : 'no fill line or truth'));
  const d = difference(state, f, orb);
  if (d !== null) l2.appendChild(el('span', `diff ${diffClass(state, d)}`, `Δ ${fmtD(d)}`));
  e.nums.append(l1, l2);
  if (e.strip) {
    const fill = m.fillLine;
    e.marks.fill.hidden = fill === undefined;
    if (fill !== undefined) e.marks.fill.style.top = markTop(fill);
    setTruthMark(e.marks.truth, ref);
  }
}



// The truth's mark on a strip, drawn as its source: set here or given.
function setTruthMark(mark, ref) {
  const truth = ref && ref.kind === 'truth';
  mark.hidden = !truth;
  if (!truth) return;
  mark.style.top = markTop(ref.value);
  mark.classList.toggle('given', ref.source === 'given');
}

// What is known, said as such: a reading off its truth is misread; one that only differs from
// its fill line may be right, and the line wrong.
function writeFlags(state, f) {
  f.flagEl.textContent = '';
  if (isFlagged(f)) f.flagEl.appendChild(el('span', 'flag static', 'flagged by the calibrator'));
  if (offBy(state, f, 'truth')) {
    f.flagEl.appendChild(el('span', 'flag', 'misread'));
  } else if (offBy(state, f, 'fill line')) {
    const ds = ORBS.map((o) => difference(state, f, o.key)).filter((d) => d !== null);
    const worst = Math.max(...ds.map(Math.abs));
    f.flagEl.appendChild(el('span', 'flag', `reading and fill line differ by ${oneDecimal(worst)}`));
  }
}
