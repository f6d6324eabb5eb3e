// History: one entry per gesture (a drag, a field's edit, a button, a widening, a truth set or
// cleared). A range's entry is { orb, before, after }, a truth's { frame, orb, before, after }
// (undefined: no truth set here). Pure over state: what a change means for the page is
// state.on's (changed(orb) after every change of a range, truth(frame, orb) after one of a
// truth, history() after the history itself changed).

const same = (a, b) => a.every((x, i) => x === b[i]);
function beginGesture(state, orb) {
  if (state.pending && state.pending.orb !== orb) endGesture(state);
  if (!state.pending) state.pending = { orb, before: state.range[orb].slice() };
}
function endGesture(state) {
  const p = state.pending;
  state.pending = null;
  if (p && !same(p.before, state.range[p.orb])) {
    state.history.push({ orb: p.orb, before: p.before, after: state.range[p.orb].slice() });
    state.future = [];
  }
  state.on.history();
}
// Every change belongs to a gesture; one that arrives outside any (a drag whose field lost
// its focus on the way) starts its own.
function setLive(state, orb, r) {
  if (!state.pending || state.pending.orb !== orb) beginGesture(state, orb);
  state.range[orb] = r.slice();
  state.on.changed(orb);
}
function setRange(state, orb, r) {
  beginGesture(state, orb);
  setLive(state, orb, r);
  endGesture(state);
}
// A truth set (value, 0..1) or cleared (undefined) on frame f, as one entry of its own.
function setTruth(state, f, orb, value) {
  endGesture(state);
  const before = f.userTruth[orb];
  if (before === value) return;
  state.history.push({ frame: f.i, orb, before, after: value });
  state.future = [];
  applyEntry(state, state.history[state.history.length - 1], 'after');
  state.on.history();
}
function applyEntry(state, h, side) {
  if (h.frame === undefined) {
    state.range[h.orb] = h[side].slice();
    state.on.changed(h.orb);
    return;
  }
  const f = state.frames[h.frame];
  if (h[side] === undefined) delete f.userTruth[h.orb];
  else f.userTruth[h.orb] = h[side];
  state.on.truth(f, h.orb);
}
function undo(state) {
  endGesture(state);
  const h = state.history.pop();
  if (!h) return;
  state.future.push(h);
  applyEntry(state, h, 'before');
  state.on.history();
}
function redo(state) {
  endGesture(state);
  const h = state.future.pop();
  if (!h) return;
  state.history.push(h);
  applyEntry(state, h, 'after');
  state.on.history();
}
