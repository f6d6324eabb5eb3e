// The frame cards: built once, their pixels drawn while they are on screen.

const GLOBE_CACHE = 48;  // frames whose decoded globes stay in memory

// The globes past the first window's come after the page's script, so that the page starts
// while they load: a globe's text is whole once the parser has gone past its element. null
// until then.
function globeText(f) {
  const e = $(`g${f.i}`);
  return e && (e.nextSibling || document.readyState !== 'loading') ? e.textContent : null;
}
const globesLoaded = (f) => !!f.globes || globeText(f) !== null;

const decodeGlobesOf = (state, f) => decodeGlobes(f, globeText(f), state.data.sample);

// f's globes, decoded here if need be; null while their text is still loading.
function ensureGlobes(state, f) {
  if (f.globes) return f.globes;
  if (!globesLoaded(f)) return null;
  keepGlobes(state, f, decodeGlobesOf(state, f));
  return f.globes;
}

// What runs once the whole page is parsed, every frame's globes there.
function whenParsed(run) {
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', run, { once: true });
  } else {
    run();
  }
}

// Decoded globes kept for f, the least recently decoded ones off screen let go past the cache.
function keepGlobes(state, f, globes) {
  f.globes = globes;
  state.cache.push(f);
  while (state.cache.length > GLOBE_CACHE) {
    const k = state.cache.findIndex((g) => !g.visible && g !== state.large);
    if (k < 0) break;
    state.cache[k].globes = null;
    state.cache.splice(k, 1);
  }
}

// Globes decoded off the main thread, by a few workers running this same script: a card
// comes on screen with its strips, and its globes follow without holding up a scroll. Where
// workers cannot start, the cards decode their own globes.
function startDecoders(state, script) {
  state.decoders = [];
  state.asked = new Set();  // the frames whose globes a decoder is decoding
  if (!script || typeof Worker === 'undefined') return;
  try {
    const url = URL.createObjectURL(new Blob([script], { type: 'text/javascript' }));
    const n = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
    for (let k = 0; k < n; ++k) {
      const w = new Worker(url);
      w.onmessage = (ev) => globesArrived(state, ev.data);
      // A decoder that fails: every decoder stops, and what they were asked is decoded here.
      w.onerror = () => {
        state.decoders.forEach((d) => d.terminate());
        state.decoders = [];
        const asked = [...state.asked.keys()];
        state.asked.clear();
        for (const i of asked) {
          const f = state.frames[i];
          if (f.visible) drawCard(state, f, ORBS.map((o) => o.key));
        }
      };
      state.decoders.push(w);
    }
  } catch (err) {
    state.decoders = [];
  }
}

// Asks for f's globes; false when no decoder runs (the caller then decodes them itself).
function askGlobes(state, f) {
  if (!state.decoders.length) return false;
  if (state.asked.has(f.i)) return true;
  const w = state.decoders[state.asked.size % state.decoders.length];
  state.asked.add(f.i);
  w.postMessage({ i: f.i, meta: f.meta, text: globeText(f), sample: state.data.sample });
  return true;
}

function globesArrived(state, msg) {
  const f = state.frames[msg.i];
  state.asked.delete(msg.i);
  if (!f.globes) keepGlobes(state, f, msg.globes);
  if (f.visible) drawCard(state, f, ORBS.map((o) => o.key));
  if (!state.ok.some((g) => inWindow(g) && !g.globes)) cardsPainted(state);
}

// On screen now (not only within the margin the cards are drawn ahead in).
function inWindow(f) {
  if (!f.visible) return false;
  const r = f.card.getBoundingClientRect();
  return r.bottom > 0 && r.top < window.innerHeight;
}

// The decoder's side: globes for the page, their planes handed over, not copied.
function decoderMain() {
  self.onmessage = (ev) => {
    const { i, meta, text, sample } = ev.data;
    const globes = decodeGlobes({ i, meta }, text, sample);
    const planes = [];
    for (const g of Object.values(globes)) {
      for (const k of ['R', 'G', 'B', 'H', 'S', 'V', 'base', 'tinted']) planes.push(g[k].buffer);
    }
    self.postMessage({ i, globes }, planes);
  };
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
  f.name = el('span', 'file', shownName(f.meta.file));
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
    const inView = inWindow;
    const order = [...state.toDraw].sort((a, b) => inView(b) - inView(a));
    // At the opening the window's cards are drawn at once: there is nothing to scroll yet.
    const opening = state.firstCardsMs === null;
    for (const f of order) {
      if (performance.now() - t0 > DRAW_BUDGET_MS && !(opening && inView(f))) break;
      state.toDraw.delete(f);
      if (f.visible) drawCard(state, f, ORBS.map((o) => o.key));
    }
    if (!order.some((f) => (state.toDraw.has(f) || !f.globes) && inView(f))) {
      cardsPainted(state);
    }
    drawSoon(state);
  });
}

// Every card waiting drawn at once (for the self-test, which reads what the cards show).
function drawWaiting(state) {
  for (const f of state.toDraw) if (f.visible) drawCard(state, f, ORBS.map((o) => o.key));
  state.toDraw.clear();
}

// The first time the window's cards stand whole, strips and globes: painted in the frame that
// follows.
function cardsPainted(state) {
  if (state.firstCardsMs !== null || state.firstPending) return;
  state.firstPending = true;
  requestAnimationFrame(() => (state.firstCardsMs = performance.now()));
}

function drawCard(state, f, orbs) {
  state.toDraw.delete(f);
  const mode = viewMode();
  let globes = f.globes || null;
  if (!globes && !globesLoaded(f)) {
    state.toDraw.add(f);  // its globes still loading: drawn again in the next frame
    drawSoon(state);
  } else if (!globes && !askGlobes(state, f)) {
    globes = ensureGlobes(state, f);
  }
  for (const orb of orbs) {
    const r = state.range[orb];
    const e = f.els[orb];
    if (e.strip) paint(e.strip, f.strips[orb], r, mode);
    if (e.globe && globes) paint(e.globe, globes[orb], r, mode);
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
      el('span', 'k', ` · ${configuredName(state, orb)} `), el('span', 'conf', `${oneDecimal(state.conf[orb][f.i])} %`));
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
