// ---- Self-test and the hook the browser test drives ----

// Every frame's readings at the current ranges, globe matches included (decoded as needed).
function snapshot(state) {
  drawWaiting(state);
  const textMismatches = [];
  const frames = state.frames.map((f) => {
    if (!f.ok) return null;
    const v = {};
    const globes = f.globes || decodeGlobesOf(state, f);
    for (const orb of ORBS) {
      const strip = hasReading(f, orb.key);
      v[`${orb.key}_slice`] = strip ? state.now[orb.key][f.i] : null;
      v[`${orb.key}_globe`] = globes[orb.key].n > 0
        ? globeShare(globes[orb.key], state.range[orb.key]) : null;
      v[`${orb.key}_configured`] = strip ? state.conf[orb.key][f.i] : null;
      if (f.visible && strip) {
        const shown = f.els[orb.key].nums.querySelector('.now').textContent;
        if (shown !== `${oneDecimal(v[`${orb.key}_slice`])} %`) {
          textMismatches.push({ file: f.meta.file, orb: orb.key, text: shown });
        }
      }
    }
    return v;
  });
  return {
    ranges: { health: state.range.health.slice(), mana: state.range.mana.slice() },
    paste: { health: state.ctl.health.paste.textContent, mana: state.ctl.mana.paste.textContent },
    frames,
    textMismatches,
    summary: { health: orbSummary(state, 'health'), mana: orbSummary(state, 'mana') },
    flags: state.frames.map((f) => (f.ok ? { misread: isMisread(state, f), flagged: isFlagged(f) } : null)),
  };
}

// The page's own HSV against the engine's: every strip pixel (so every distinct colour of
// the strips) and every sampled globe pixel.
function hsvCheck(state) {
  const out = { stripPixels: 0, stripColours: 0, globeSamples: 0, mismatches: [] };
  const colours = new Set();
  const check = (r, g, b, want, where) => {
    const got = rgbToHsv8(r, g, b);
    if (got[0] !== want[0] || got[1] !== want[1] || got[2] !== want[2]) {
      if (out.mismatches.length < 10) out.mismatches.push({ where, rgb: [r, g, b], got, want });
    }
  };
  for (const f of state.ok) {
    for (const orb of ORBS) {
      const s = f.strips[orb.key];
      for (let i = 0; i < s.n; ++i) {
        colours.add((s.R[i] << 16) | (s.G[i] << 8) | s.B[i]);
        check(s.R[i], s.G[i], s.B[i], [s.H[i], s.S[i], s.V[i]], f.meta.file);
      }
      out.stripPixels += s.n;
      const g = (f.globes || decodeGlobesOf(state, f))[orb.key];
      const sm = g.sample;
      for (let j = 0; j < sm.S.length; ++j) {
        const i = j * state.data.sample;
        check(g.R[i], g.G[i], g.B[i], [sm.H[j], sm.S[j], sm.V[j]], f.meta.file);
        // The carried HSV is the engine's for the pixel the page decoded: the planes too.
        if (g.H[i] !== sm.H[j] || g.S[i] !== sm.S[j] || g.V[i] !== sm.V[j]) {
          if (out.mismatches.length < 10) out.mismatches.push({ where: f.meta.file, i });
        }
      }
      out.globeSamples += sm.S.length;
    }
  }
  out.stripColours = colours.size;
  return out;
}

// Text against its background: the lowest contrast ratio of any visible text on the page.
function contrast() {
  const lum = (rgb) => {
    const c = rgb.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const parse = (s) => (s.match(/[\d.]+/g) || []).map(Number);
  const bgOf = (e) => {
    for (let n = e; n; n = n.parentElement) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c.length >= 3 && (c.length < 4 || c[3] > 0.5)) return c.slice(0, 3);
    }
    return [255, 255, 255];
  };
  let worst = { ratio: Infinity };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    const e = t.parentElement;
    if (!t.textContent.trim() || !e || e.closest('[hidden], script, style, pre, noscript')) continue;
    if (e.offsetParent === null && getComputedStyle(e).position !== 'fixed') continue;
    const fg = parse(getComputedStyle(e).color).slice(0, 3);
    const a = lum(fg);
    const b = lum(bgOf(e));
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio < worst.ratio) worst = { ratio, text: t.textContent.trim().slice(0, 40) };
  }
  return worst;
}

function selftest(state, params) {
  const cases = state.data.rangeCases;
  const caseMismatches = [];
  cases.ranges.forEach((r, i) => {
    cases.colors.forEach(([h, s, v], j) => {
      const want = cases.accepted[i * cases.colors.length + j] === '1';
      if (colorInRange(h, s, v, r) !== want) caseMismatches.push({ range: r, hsv: [h, s, v], want });
    });
  });
  // The plugin's rules as the page copies them: the range check's words, the ranges file.
  const ruleMismatches = [];
  cases.ranges.forEach((r, i) => {
    if (rangeError(r) !== cases.errors[i]) {
      ruleMismatches.push({ range: r, got: rangeError(r), want: cases.errors[i] });
    }
  });
  const file = rangesText({ health: cases.ranges[0], mana: cases.ranges[1] });
  if (file !== cases.rangesFile) ruleMismatches.push({ got: file, want: cases.rangesFile });
  const fmtCases = [[0, '0.0'], [0.25, '0.2'], [0.35, '0.3'], [0.75, '0.8'], [70.34, '70.3'],
    [99.95, '100.0'], [100, '100.0'], [12.25, '12.2'], [0.05, '0.1'], [1 / 3 * 100, '33.3']];
  const t0 = performance.now();
  const hsv = hsvCheck(state);
  const result = {
    rangeCases: { checked: cases.accepted.length, mismatches: caseMismatches.slice(0, 10) },
    ruleMismatches,
    fmtMismatches: fmtCases.filter(([x, s]) => oneDecimal(x) !== s),
    hsv,
    hsvMs: performance.now() - t0,
    names: state.frames.map((f) => f.name.textContent),
    errors: state.frames.map((f) => (f.errorEl ? f.errorEl.textContent : null)),
    summary: $('summary').textContent,
    openMs: state.openMs,
    contrast: contrast(),
    states: {},
  };
  for (const which of ['configured', 'suggested']) {
    for (const orb of ORBS) $(`${orb.key}-${which}`).click();
    result.states[which] = snapshot(state);
  }
  if (params) {
    for (const orb of ORBS) if (params[orb.key]) setRange(state, orb.key, params[orb.key]);
    flush(state);
    result.states.probe = snapshot(state);
  }
  // One bound moved back and forth: every frame's reading, the cards on screen redrawn. The
  // cards in the window count as on screen (with their globes) even before the page has
  // drawn them, so that the figure is what a user's drag costs.
  for (const f of state.ok) {
    const r = f.card.getBoundingClientRect();
    if (r.bottom > 0 && r.top < window.innerHeight && !f.card.hidden) {
      f.visible = true;
      ensureGlobes(state, f);
    }
  }
  if (state.ok.length) {
    const times = [];
    const v0 = state.range.health[2];
    for (let k = 0; k < 21; ++k) {
      const r = state.range.health.slice();
      r[2] = k % 2 === 0 ? Math.min(255, v0 + 1) : v0;
      setLive(state, 'health', r);
      flush(state);
      times.push(state.lastMs);
    }
    times.sort((a, b) => a - b);
    result.redrawMs = { runs: times.length, median: times[10], max: times[20] };
  }
  for (const orb of ORBS) $(`${orb.key}-suggested`).click();
  state.history = [];
  state.future = [];
  syncHistoryButtons(state);
  return result;
}

function report(result) {
  const out = $('selftest-result');
  out.textContent = JSON.stringify(result).replace(/[<>&\u007f-\uffff]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
  out.dataset.done = 'true';
}

// The hook the browser test drives, as window.d2rPage.
const pageHook = (state) => ({
  selftest: (params) => selftest(state, params),
  snapshot: () => snapshot(state),
  flush: () => flush(state),
  range: (orb) => state.range[orb].slice(),
  setRange: (orb, r) => { setRange(state, orb, r); flush(state); },
  summary: () => ({ health: orbSummary(state, 'health'), mana: orbSummary(state, 'mana') }),
  rangesText: () => rangesText(state.range),
  rangeError,
  truthText: () => ['file\thealth\tmana', ...truthRows(state).rows].join('\n') + '\n',
  pixelText: () => $('pixel-text').textContent,
  visibleCards: () => state.frames.filter((f) => {
    const r = f.card.getBoundingClientRect();
    return !f.card.hidden && r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight &&
      r.right <= window.innerWidth;
  }).length,
  truths: () => state.frames.map((f) => ({ ...f.userTruth })),
  cardText: (i) => state.frames[i].card.textContent,
  firstCardsMs: () => state.firstCardsMs,
  lastMs: () => state.lastMs,
  openMs: () => state.openMs,
  ready: false,
});
