// The calibration page: every frame's globes and strips as cards beside the range controls,
// the engine's range test applied to the engine's H, S, V, and the readings counted as the
// engine counts them. The strips carry the engine's HSV of every pixel; the globes carry
// plain RGB and the page converts them with the engine's arithmetic, which its self-test
// checks against the engine's HSV of every strip pixel and a sample of every globe.
// window.d2rPage is the hook the browser test drives; page.html#selftest writes the self-test
// into #selftest-result as JSON. This module: the page's state, its redraw and its opening.

// Everything the page holds, made once at the start and passed to every function that reads
// or changes it.
const newState = (data) => ({
  data,
  frames: [],
  ok: [],          // the readable frames
  range: {},       // per orb: the six engine bounds
  conf: {},        // per orb: Float64Array of the configured readings, by frame
  now: {},         // per orb: Float64Array of the current readings, by frame
  strips: {},      // per orb: every strip pixel of every frame, concatenated
  hist: {},        // per orb: { cond: {H,S,V}, all: {H,S,V} }
  ctl: {},
  history: [],
  future: [],
  pending: null,
  dirty: new Set(),
  raf: 0,
  lastMs: 0,
  cache: [],       // frames with decoded globes, oldest first
  large: null,
  hover: null,
  limit: 5,
  truthMode: false,  // a click on a strip records truth
  holdOrder: false,  // the pointer is over the frames: no re-sort until it leaves
  toDraw: new Set(), // cards come on screen and not drawn yet
  drawing: 0,
  firstCardsMs: null,
  restored: 0,       // frames whose truth came back from the browser's storage
  stored: true,      // the truth set here is in the browser's storage
  on: null,  // what the history's changes mean for the page (see history.js)
});

function syncHistoryButtons(state) {
  $('undo').disabled = state.history.length === 0;
  $('redo').disabled = state.future.length === 0;
}

// ---- Redrawing: readings of every frame, pixels of the frames on screen only ----

function changed(state, orb) {
  state.dirty.add(orb);
  if (!state.raf) state.raf = requestAnimationFrame(() => flush(state));
}

function flush(state) {
  if (state.raf) cancelAnimationFrame(state.raf);
  state.raf = 0;
  if (state.dirty.size === 0) return;
  const t0 = performance.now();
  const orbs = [...state.dirty];
  state.dirty.clear();
  for (const orb of orbs) {
    recompute(state, orb);
    syncControls(state, orb);
    drawControls(state, orb);
  }
  for (const f of state.ok) {
    if (f.visible) drawCard(state, f, orbs);
  }
  if (state.large) drawLarge(state);
  summarize(state);
  applyFilter(state);
  if (state.hover) showPixel(state, state.hover);
  state.lastMs = performance.now() - t0;
  $('timing').textContent = `redrawn in ${state.lastMs.toFixed(1)} ms`;
}
function init(state) {
  state.on = {
    changed: (orb) => changed(state, orb),
    truth: () => {
      afterTruth(state);
      state.stored = saveTruth(state, window.localStorage);
    },
    history: () => {
      syncHistoryButtons(state);
      resort(state);
    },
  };
  const orbs = $('orbs');
  for (const orb of ORBS) orbs.appendChild(buildOrbPanel(state, orb));
  buildVerdict(state);
  const box = $('frames');
  state.data.frames.forEach((meta, i) => {
    const f = { i, meta, ok: meta.error === undefined, strips: null, globes: null,
      visible: false, userTruth: {} };
    if (f.ok) {
      decodeStrips(f, $(`s${f.i}`).textContent);
      state.ok.push(f);
    }
    state.frames.push(f);
  });
  Object.assign(state, concatStrips(state.ok));
  state.restored = loadTruth(state, window.localStorage);
  for (const orb of ORBS) {
    state.range[orb.key] = state.data.ranges[orb.key].suggested.slice();
    state.conf[orb.key] = stripTotals(state, orb.key, state.data.ranges[orb.key].configured);
    state.now[orb.key] = new Float64Array(state.frames.length);
    state.dirty.add(orb.key);
  }
  const frag = document.createDocumentFragment();
  for (const f of state.frames) frag.appendChild(buildCard(state, f));
  box.appendChild(frag);
  flush(state);
  syncExport(state);
  // Pixels only for the cards on screen (and a screen's worth around them), drawn a few at a
  // time between frames so that scrolling never waits for a batch of them.
  const observer = new IntersectionObserver((entries) => {
    for (const en of entries) {
      const f = state.frames[Number(en.target.dataset.frame)];
      f.visible = en.isIntersecting;
      if (f.visible) state.toDraw.add(f);
      if (!f.visible) state.toDraw.delete(f);
    }
    drawSoon(state);
  }, { rootMargin: '400px 0px' });
  for (const f of state.ok) {
    f.card.dataset.frame = String(f.i);
    observer.observe(f.card);
  }
  // The window's globes asked for now, decoded while the page lays itself out.
  for (const f of state.ok) {
    const r = f.card.getBoundingClientRect();
    if (r.top > window.innerHeight) break;
    askGlobes(state, f);
  }
  wire(state);
}

function wire(state) {
  $('undo').addEventListener('click', () => { undo(state); flush(state); });
  $('redo').addEventListener('click', () => { redo(state); flush(state); });
  const redrawAll = () => {
    ORBS.forEach((o) => state.dirty.add(o.key));
    flush(state);
  };
  $('view').addEventListener('change', redrawAll);
  $('unconditioned').addEventListener('change', () => ORBS.forEach((o) => drawControls(state, o.key)));
  $('sort').addEventListener('change', () => resort(state));
  $('filter').addEventListener('change', () => applyFilter(state));
  const limit = $('limit');
  limit.addEventListener('input', () => {
    const v = Number(limit.value);
    const ok = /^\s*\d+(\.\d+)?\s*$/.test(limit.value) && v > 0;
    limit.classList.toggle('invalid', !ok);
    limit.setAttribute('aria-invalid', ok ? 'false' : 'true');
    if (!ok) return;
    state.limit = v;
    afterTruth(state);
  });
  limit.addEventListener('blur', () => {
    limit.value = String(state.limit);
    limit.classList.remove('invalid');
  });
  $('export').addEventListener('click', () => exportTruth(state));
  $('save-ranges').addEventListener('click', () => saveRanges(state));
  $('large-close').addEventListener('click', () => closeLarge(state));
  const mode = $('truth-mode');
  mode.addEventListener('change', () => {
    state.truthMode = mode.checked;
    document.body.classList.toggle('truth-mode', mode.checked);
  });
  document.addEventListener('keydown', (ev) => {
    const mod = ev.ctrlKey || ev.metaKey;
    if (mod && (ev.key === 'z' || ev.key === 'Z')) {
      ev.preventDefault();
      if (ev.shiftKey) redo(state);
      else undo(state);
      flush(state);
    } else if (mod && (ev.key === 'y' || ev.key === 'Y')) {
      ev.preventDefault();
      redo(state);
      flush(state);
    } else if (ev.key === 'Escape') {
      closeLarge(state);
    } else if (ev.key === 'Tab' && state.large) {
      trapTab(ev);
    } else if (ev.key === 'F6' && state.large) {
      switchFocus(state, ev);
    } else if (ev.target instanceof HTMLCanvasElement && !mod && onPixelKey(state, ev)) {
      ev.preventDefault();
    }
  });
  // The readout belongs to a point: a scroll or a new window size moves what is under it.
  window.addEventListener('scroll', () => state.hover && !state.large && hidePixel(state));
  window.addEventListener('resize', () => state.hover && hidePixel(state));
  document.addEventListener('pointermove', (ev) => {
    const p = pixelAt(state, ev);
    if (p) showPixel(state, p, { x: ev.clientX, y: ev.clientY });
    else if (state.hover) hidePixel(state);
  });
  // The order holds while the pointer is over the frames: a second click lands where the
  // first did. A re-sort waiting for it happens as the pointer leaves.
  $('frames').addEventListener('pointerenter', () => (state.holdOrder = true));
  $('frames').addEventListener('pointerleave', () => {
    state.holdOrder = false;
    if (state.orderWaiting) {
      resort(state);
      applyFilter(state);
    }
  });
  let press = null;
  document.addEventListener('pointerdown', (ev) => (press = pixelAt(state, ev)));
  document.addEventListener('click', (ev) => {
    if (ev.target instanceof HTMLCanvasElement) onPixelClick(state, ev, press);
    press = null;
  });
}

function start() {
  const state = newState(JSON.parse($('d2r-data').textContent));
  startDecoders(state, document.currentScript && document.currentScript.textContent);
  window.d2rPage = pageHook(state);
  const hash = location.hash;
  try {
    init(state);
  } catch (err) {
    // An allocation the browser refused: the page holds more frames than it can take.
    const big = err instanceof RangeError || /memory|allocat/i.test(String(err && err.message));
    const message = big
      ? `The page is too large for this browser (${state.data.frames.length} frames): write pages ` +
        `of fewer frames. (${err.message})`
      : `The page could not start: ${err.message}`;
    $('summary').textContent = message;
    window.d2rPage.failed = message;
    if (hash.startsWith('#selftest')) report({ failed: message });
    throw err;
  }
  state.openMs = performance.now();
  whenParsed(() => {
    window.d2rPage.ready = true;
    if (hash.startsWith('#selftest')) {
      const q = new URLSearchParams(hash.slice('#selftest'.length).replace(/^&/, ''));
      const params = {};
      for (const orb of ORBS) if (q.get(orb.key)) params[orb.key] = q.get(orb.key).split(',').map(Number);
      report(selftest(state, Object.keys(params).length ? params : null));
    }
  });
}

// The page, or one of its decoders (a worker has no document).
if (typeof document === 'undefined') decoderMain();
else start();
