// Readings, references and summaries of the frames at the current ranges. Pure over state.

// Every frame's strip reading and the histograms over the pixels the other two channels pass.
function recompute(state, orb) {
  const r = state.range[orb];
  const { H, S, V, start } = state.strips[orb];
  const cH = new Float64Array(360);
  const cS = new Float64Array(256);
  const cV = new Float64Array(256);
  const now = state.now[orb];
  state.ok.forEach((f, k) => {
    let filled = 0;
    for (let i = start[k]; i < start[k + 1]; ++i) {
      const h = H[i];
      const s = S[i];
      const v = V[i];
      const hOk = r[3] > 360 ? h >= r[0] || h <= r[3] - 360 : r[0] <= h && h <= r[3];
      const sOk = s >= r[1] && s <= r[4];
      const vOk = v >= r[2] && v <= r[5];
      if (sOk && vOk) ++cH[h];
      if (hOk && vOk) ++cS[s];
      if (hOk && sOk) ++cV[v];
      if (hOk && sOk && vOk) ++filled;
    }
    now[f.i] = percent(filled, start[k + 1] - start[k]);
  });
  state.hist[orb].cond = { H: cH, S: cS, V: cV };
}

function stripTotals(state, orb, r) {
  const out = new Float64Array(state.frames.length);
  const { H, S, V, start } = state.strips[orb];
  state.ok.forEach((f, k) => {
    let filled = 0;
    for (let i = start[k]; i < start[k + 1]; ++i) {
      if (colorInRange(H[i], S[i], V[i], r)) ++filled;
    }
    out[f.i] = percent(filled, start[k + 1] - start[k]);
  });
  return out;
}

function globeShare(reg, r) {
  let filled = 0;
  for (let i = 0; i < reg.n; ++i) if (colorInRange(reg.H[i], reg.S[i], reg.V[i], r)) ++filled;
  return percent(filled, reg.n);
}

// The frame's reference for an orb: the truth set here, else the calibrator's truth (given
// with --truth), else its fill line.
function reference(f, orb) {
  const m = f.meta[orb] || {};
  if (f.userTruth[orb] !== undefined) {
    return { value: f.userTruth[orb], kind: 'truth', source: 'set here', given: m.truth };
  }
  if (m.truth !== undefined) return { value: m.truth, kind: 'truth', source: 'given' };
  if (m.fillLine !== undefined) return { value: m.fillLine, kind: 'fill line' };
  return null;
}
// A strip outside the frame has no reading, as in the calibrator's report.
const hasReading = (f, orb) => f.strips[orb].n > 0;
function difference(state, f, orb) {
  if (!hasReading(f, orb)) return null;
  const ref = reference(f, orb);
  return ref ? state.now[orb][f.i] - ref.value * 100 : null;
}
function diffClass(state, d) {
  const a = Math.abs(d);
  return a <= state.limit / 2 ? 'd-ok' : a <= state.limit ? 'd-warn' : 'd-bad';
}

// Off by more than the limit against its truth (misread) or only against its fill line (a
// reading and a fill line that differ: either may be wrong).
function offBy(state, f, kind) {
  return ORBS.some((o) => {
    const d = difference(state, f, o.key);
    const ref = d === null ? null : reference(f, o.key);
    return d !== null && Math.abs(d) > state.limit && (!kind || ref.kind === kind);
  });
}
const isMisread = (state, f) => offBy(state, f, null);
const isFlagged = (f) => ORBS.some((o) => (f.meta[o.key] || {}).flagged);

function orbSummary(state, orb) {
  let n = 0;
  let sum = 0;
  let worst = null;
  let over = 0;
  let truths = 0;
  let flagged = 0;
  for (const f of state.ok) {
    if ((f.meta[orb] || {}).flagged) ++flagged;
    const ref = reference(f, orb);
    if (!ref || !hasReading(f, orb)) continue;
    const d = state.now[orb][f.i] - ref.value * 100;
    ++n;
    if (ref.kind === 'truth') ++truths;
    sum += Math.abs(d);
    if (Math.abs(d) > state.limit) ++over;
    if (!worst || Math.abs(d) > Math.abs(worst.d)) worst = { d, file: f.meta.file };
  }
  return { n, truths, mean: n ? sum / n : null, worst, over, flagged };
}

function sortKey(state, f, how) {
  if (how === 'input') return f.i;
  const ds = (how === 'worst' ? ORBS.map((o) => o.key) : [how])
    .map((o) => difference(state, f, o)).filter((d) => d !== null).map(Math.abs);
  return ds.length ? -Math.max(...ds) : Infinity;
}

function truthText(t) {
  return t === undefined ? '' : String(Math.round(t * 10000) / 100);
}

// Every frame with a truth, clicked or given, as the --truth file holds it: percent, both
// orbs (the calibrator takes no row with one of them missing).
function truthRows(state) {
  const rows = [];
  const skipped = [];  // the names left out
  const partial = [];
  for (const f of state.ok) {
    const t = {};
    for (const orb of ORBS) {
      const ref = reference(f, orb.key);
      if (ref && ref.kind === 'truth') t[orb.key] = ref.value;
    }
    if (t.health === undefined && t.mana === undefined) continue;
    if (t.health === undefined || t.mana === undefined) {
      partial.push(f.meta.file);
      continue;
    }
    if (/[\t\r\n]/.test(f.meta.file) || f.meta.fileBytes) {
      // A tab or line break cannot be written in the format, nor a name that is not UTF-8.
      skipped.push(f.meta.file);
      continue;
    }
    rows.push(`${f.meta.file}\t${truthText(t.health)}\t${truthText(t.mana)}`);
  }
  return { rows, skipped, partial };
}
