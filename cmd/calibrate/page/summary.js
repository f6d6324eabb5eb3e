// The summary, the verdict, sorting and filtering, and the two downloads.

// The export button counts the frames it would write; the note says which it leaves out.
const framesText = (k) => `${k} frame${k === 1 ? '' : 's'}`;
// Up to three names, and how many more.
const someOf = (names) => names.slice(0, 3).map(shownName).join(', ') +
  (names.length > 3 ? ` and ${names.length - 3} more` : '');

function syncExport(state) {
  const { rows, skipped, partial } = truthRows(state);
  const n = rows.length;
  $('export').textContent = `export truth (${framesText(n)})`;
  const notes = [];
  if (partial.length) {
    notes.push(`${framesText(partial.length)} with one orb's truth left out (${someOf(partial)}): ` +
      'set the other orb\'s truth too');
  }
  if (skipped.length) {
    notes.push(`${framesText(skipped.length)} left out (${someOf(skipped)}): a tab, line break or ` +
      'non-UTF-8 byte in the name');
  }
  $('export-note').textContent = notes.join('; ');
}

function summarize(state) {
  const box = $('summary');
  box.textContent = '';
  const failed = state.frames.length - state.ok.length;
  const head = `${state.frames.length} frame${state.frames.length === 1 ? '' : 's'}` +
    (failed ? `, ${failed} could not be read` : '');
  if (state.ok.length === 0) {
    box.appendChild(el('div', 'line', `${head}: no readable frames, so there is nothing to ` +
      'show. The ranges and their paste lines are below.'));
    return;
  }
  box.appendChild(el('div', 'line', `${head}. Differences are the current reading minus the ` +
    'truth (or the fill line), in points.'));
  for (const orb of ORBS) {
    const s = orbSummary(state, orb.key);
    const line = el('div', `line sum-${orb.key}`);
    if (s.n === 0) {
      line.textContent = `${orb.title}: no fill line or truth to compare with; click a strip ` +
        'at the liquid\'s level to record one.';
    } else {
      const against = s.truths === s.n ? `truth on ${framesText(s.n)}` : s.truths === 0
        ? `the fill line on ${framesText(s.n)}`
        : `truth on ${s.truths} and the fill line on ${framesText(s.n - s.truths)}`;
      line.append(`${orb.title}: against ${against}, mean `,
        el('b', diffClass(state, s.mean), oneDecimal(s.mean)), ', worst ',
        el('b', diffClass(state, s.worst.d), fmtD(s.worst.d)), ` (${s.worst.file}); ` +
        `${s.over} over ${state.limit} points`);
    }
    if (s.flagged) line.append(`; ${s.flagged} flagged by the calibrator`);
    box.appendChild(line);
  }
}

function resort(state) {
  if (state.holdOrder) {
    state.orderWaiting = true;
    return;
  }
  state.orderWaiting = false;
  const how = $('sort').value;
  const order = state.frames.slice();
  if (how !== 'input') {
    order.sort((a, b) => (a.ok && b.ok ? sortKey(state, a, how) - sortKey(state, b, how) || a.i - b.i
      : a.ok ? -1 : b.ok ? 1 : a.i - b.i));
  }
  const box = $('frames');
  const current = Array.from(box.children);
  if (order.every((f, k) => current[k] === f.card)) return;
  for (const f of order) box.appendChild(f.card);
}

function applyFilter(state) {
  const how = $('filter').value;
  for (const f of state.frames) {
    // No card goes from under the pointer: the filter catches up as it leaves the frames.
    if (state.holdOrder) {
      state.orderWaiting = true;
      if (f.ok && f.visible) writeFlags(state, f);
      continue;
    }
    f.card.hidden = how === 'all' ? false
      : !f.ok ? true : how === 'misread' ? !isMisread(state, f) : !isFlagged(f);
    if (f.ok && f.visible) writeFlags(state, f);
  }
}

function download(text, name, type) {
  const a = el('a');
  a.href = URL.createObjectURL(new Blob([text], { type }));
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
}

function saveRanges(state) {
  const note = $('save-note');
  const bad = ORBS.map((o) => [o, rangeError(state.range[o.key])]).filter(([, e]) => e);
  if (bad.length) {
    note.textContent = 'not saved: ' + bad.map(([o, e]) => `${o.field}.${e}`).join('; ');
    note.className = 'status';
    return null;
  }
  const text = rangesText(state.range);
  download(text, 'ranges.json', 'application/json');
  // The calibrator's --save-ranges refuses a suggestion it does not trust; here a person
  // has looked, so it is saved, with the doubt said.
  const doubted = ORBS.filter((o) => {
    const d = state.data.ranges[o.key];
    return d.trust && !d.trust.trusted && same(state.range[o.key], d.suggested);
  });
  note.className = doubted.length ? 'status' : 'muted';
  if (state.ok.length === 0) {
    // No frame was read: the calibrator suggested nothing, and these are the ranges it checked.
    note.textContent = 'ranges.json saved to the downloads: no frame could be read, so these ' +
      'are the configured ranges as they stand, not a suggestion';
    return text;
  }
  note.textContent = 'ranges.json saved to the downloads; check it: d2r-calibrate --ranges ' +
    'ranges.json FRAMES' + (doubted.length ? `. ${doubted.map((o) => o.title).join(' and ')}: ` +
    'the suggestion the calibrator does not trust, unchanged' : '');
  return text;
}

function exportTruth(state) {
  const { rows } = truthRows(state);
  const text = ['file\thealth\tmana', ...rows].join('\n') + '\n';
  download(text, 'truth.tsv', 'text/tab-separated-values');
  return text;
}

// ---- Opening ----

function buildVerdict(state) {
  const box = $('verdict');
  const verdicts = ORBS.filter((o) => state.data.ranges[o.key].trust);
  for (const orb of verdicts) {
    const t = state.data.ranges[orb.key].trust;
    const line = el('div', `trust ${t.trusted ? 'yes' : 'no'}`);
    line.appendChild(el('b', '', `${orb.title} suggestion: ${t.trusted ? 'trusted' : 'not trusted'}`));
    if (t.reasons.length) line.append(` — ${t.reasons.join('; ')}`);
    box.appendChild(line);
  }
}
