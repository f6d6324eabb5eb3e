// The truth set on the page, kept in the browser's storage under a key made of the page's
// frames (their names and regions), so that a reload, or the same page written again, finds
// it; a page of other frames never does.

function truthKey(data) {
  // FNV-1a over the frames' names and regions: short, and the same for the same frames.
  let h = 0x811c9dc5;
  const text = JSON.stringify(data.frames.map((m) => [m.file, m.regions || null]));
  for (let i = 0; i < text.length; ++i) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return `d2r-calibrate truth ${data.frames.length} ${h.toString(16)}`;
}

// { file: { health, mana } } of the truth set here, values 0..1.
function truthStore(state) {
  const out = {};
  for (const f of state.ok) {
    if (Object.keys(f.userTruth).length) out[f.meta.file] = { ...f.userTruth };
  }
  return out;
}

// Storage may be refused (a private window, a policy, a full quota): the truth then lives
// as long as the page, and the page says so.
function saveTruth(state, storage) {
  try {
    const key = truthKey(state.data);
    const store = truthStore(state);
    if (Object.keys(store).length) storage.setItem(key, JSON.stringify(store));
    else storage.removeItem(key);
    return true;
  } catch (err) {
    return false;
  }
}

// The stored truth put back on the frames; the count of frames it reached.
function loadTruth(state, storage) {
  let store = null;
  try {
    store = JSON.parse(storage.getItem(truthKey(state.data)) || 'null');
  } catch (err) {
    return 0;
  }
  if (!store || typeof store !== 'object') return 0;
  let n = 0;
  for (const f of state.ok) {
    const t = store[f.meta.file];
    if (!t || typeof t !== 'object') continue;
    let any = false;
    for (const orb of ORBS) {
      const v = t[orb.key];
      // A truth exported and given back with --truth is the given one now.
      const given = (f.meta[orb.key] || {}).truth;
      if (given !== undefined && Math.abs(given - v) < 5e-5) continue;
      if (typeof v === 'number' && v >= 0 && v <= 1) {
        f.userTruth[orb.key] = v;
        any = true;
      }
    }
    if (any) ++n;
  }
  return n;
}
