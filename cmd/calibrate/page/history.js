// History: one entry per gesture (a drag, a field's edit, a button, a widening). Pure over
// state: what a change means for the page is state.on's (changed(orb) after every change of a
// range, history() after the history itself changed).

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
function undo(state) {
  endGesture(state);
  const h = state.history.pop();
  if (!h) return;
  state.future.push(h);
  state.range[h.orb] = h.before.slice();
  state.on.changed(h.orb);
  state.on.history();
}
function redo(state) {
  endGesture(state);
  const h = state.future.pop();
  if (!h) return;
  state.history.push(h);
  state.range[h.orb] = h.after.slice();
  state.on.changed(h.orb);
  state.on.history();
}
