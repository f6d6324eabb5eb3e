// The page's pure modules outside the browser, loaded as the page inlines them (in order, in
// one scope): the inflater against libdeflate's streams, the frames' decoding against what the
// writer was given, the plugin's rules through the writer's case table, the history and the
// stored truth.
//   node --test page_test.mjs   with D2R_PAGE_FIXTURES=DIR written by page_fixtures DIR
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = process.env.D2R_PAGE_FIXTURES;

// The modules evaluated together, and the names asked for.
function load(modules, names) {
  const text = modules.map((m) => fs.readFileSync(path.join(here, `${m}.js`), 'utf8')).join('\n');
  const context = vm.createContext({ atob, performance });
  return vm.runInContext(`'use strict';\n${text}\n;({ ${names.join(', ')} })`, context);
}
const PURE = ['rules', 'inflate', 'frames', 'history', 'truth', 'readings'];
const page = load(PURE, ['inflateRaw', 'decodeStrips', 'decodeGlobes', 'rgbToHsv8', 'oneDecimal',
  'rangeError', 'rangesText', 'colorInRange', 'beginGesture', 'endGesture', 'setLive', 'setRange',
  'setTruth', 'undo', 'redo', 'saveTruth', 'loadTruth', 'truthKey', 'reference', 'ORBS']);

const fixture = (name) => fs.readFileSync(path.join(fixtures, name));
const skip = fixtures ? false : 'D2R_PAGE_FIXTURES not set (ctest sets it)';

test('the inflater gives back what libdeflate deflated, at every level', { skip }, () => {
  const streams = fs.readdirSync(fixtures).filter((f) => f.endsWith('.deflate'));
  assert.ok(streams.length >= 20);
  for (const s of streams) {
    const want = fixture(s.replace('.deflate', '.raw'));
    const got = page.inflateRaw(new Uint8Array(fixture(s)), want.length);
    assert.ok(Buffer.from(got).equals(want), s);
  }
});

test('a damaged or short stream is refused, not read past', { skip }, () => {
  const src = new Uint8Array(fixture('inflate-7-5.deflate'));
  const size = fixture('inflate-7-5.raw').length;
  for (const [what, bytes, n] of [['cut short', src.subarray(0, src.length >> 1), size],
    ['a size too small', src, size - 1], ['a size too large', src, size + 1],
    ['a reserved block type', Uint8Array.of(0x07, 0, 0), 10]]) {
    assert.throws(() => page.inflateRaw(bytes, n), /damaged/, what);
  }
});

// The page the writer wrote from frames whose pixels the fixtures hold.
function writtenPage() {
  const html = fixture('page.html').toString('utf8');
  const data = JSON.parse(html.match(/<script type="application\/json" id="d2r-data">(.*?)<\/script>/s)[1]);
  const blobs = {};
  for (const m of html.matchAll(/<script type="application\/octet-stream" id="([sg]\d+)">(.*?)<\/script>/gs)) {
    blobs[m[1]] = m[2];
  }
  return { data, blobs };
}

test("the frames decode to the writer's pixels and the engine's HSV", { skip }, () => {
  const { data, blobs } = writtenPage();
  assert.equal(data.frames.length, 3);
  data.frames.forEach((meta, i) => {
    const f = { i, meta };
    page.decodeStrips(f, blobs[`s${i}`]);
    const globes = page.decodeGlobes(f, blobs[`g${i}`], data.sample);
    for (const orb of ['health', 'mana']) {
      const planes = (r) => Buffer.concat([r.R, r.G, r.B].map((p) => Buffer.from(p)));
      const s = f.strips[orb];
      assert.ok(planes(s).equals(fixture(`${meta.file}-${orb}_slice.rgb`)), `${meta.file} ${orb} strip`);
      const hsv = fixture(`${meta.file}-${orb}_slice.hsv`);
      const n = s.n;
      for (let k = 0; k < n; ++k) {
        assert.equal(s.H[k], hsv[k] | (hsv[n + k] << 8));
        assert.equal(s.S[k], hsv[2 * n + k]);
        assert.equal(s.V[k], hsv[3 * n + k]);
      }
      const g = globes[orb];
      assert.ok(planes(g).equals(fixture(`${meta.file}-${orb}_globe.rgb`)), `${meta.file} ${orb} globe`);
      const ghsv = fixture(`${meta.file}-${orb}_globe.hsv`);
      for (let k = 0; k < g.n; ++k) {
        assert.deepEqual([g.H[k], g.S[k], g.V[k]],
          [ghsv[k] | (ghsv[g.n + k] << 8), ghsv[2 * g.n + k], ghsv[3 * g.n + k]]);
      }
    }
  });
});

test("the page's copies of the engine's and the plugin's rules hold to the writer's table", { skip }, () => {
  const cases = writtenPage().data.rangeCases;
  cases.ranges.forEach((r, i) => {
    cases.colors.forEach(([h, s, v], j) => {
      assert.equal(page.colorInRange(h, s, v, r), cases.accepted[i * cases.colors.length + j] === '1');
    });
    assert.equal(page.rangeError(r), cases.errors[i], JSON.stringify(r));
  });
  assert.equal(page.rangesText({ health: cases.ranges[0], mana: cases.ranges[1] }), cases.rangesFile);
});

test('one decimal as printf writes it', () => {
  for (const [x, s] of [[0, '0.0'], [0.25, '0.2'], [0.35, '0.3'], [0.75, '0.8'], [99.95, '100.0'],
    [12.25, '12.2'], [0.05, '0.1'], [-2.25, '-2.2']]) {
    assert.equal(page.oneDecimal(x), s, String(x));
  }
});

// A state with two frames and the hooks counted.
function pageState() {
  const calls = { changed: 0, truth: 0, history: 0 };
  const frames = [0, 1].map((i) => ({ i, ok: true, meta: { file: `f${i}.png`, health: { truth: 0.4 } }, userTruth: {} }));
  return {
    calls,
    state: { data: { frames: frames.map((f) => f.meta) }, frames, ok: frames,
      range: { health: [350, 60, 20, 370, 255, 255], mana: [220, 90, 30, 250, 255, 255] },
      history: [], future: [], pending: null,
      on: { changed: () => ++calls.changed, truth: () => ++calls.truth, history: () => ++calls.history } },
  };
}

test('history: one entry a gesture, ranges and truth undone and redone in order', () => {
  const { state, calls } = pageState();
  const r0 = state.range.health.slice();
  page.beginGesture(state, 'health');
  for (const v of [21, 22, 23]) page.setLive(state, 'health', [350, 60, v, 370, 255, 255]);
  page.endGesture(state);
  assert.equal(state.history.length, 1, 'a drag is one entry');
  page.setTruth(state, state.frames[1], 'mana', 0.5);
  page.setTruth(state, state.frames[1], 'mana', 0.5);
  assert.equal(state.history.length, 2, 'the same truth again is no entry');
  // A gesture that changes nothing leaves none.
  page.beginGesture(state, 'mana');
  page.endGesture(state);
  assert.equal(state.history.length, 2);

  page.undo(state);
  assert.equal(state.frames[1].userTruth.mana, undefined);
  page.undo(state);
  assert.deepEqual(state.range.health, r0);
  page.undo(state);  // nothing left: no change
  assert.deepEqual(state.range.health, r0);
  page.redo(state);
  page.redo(state);
  assert.equal(state.range.health[2], 23);
  assert.equal(state.frames[1].userTruth.mana, 0.5);
  // A new change drops what could be redone.
  page.undo(state);
  page.setRange(state, 'mana', [200, 90, 30, 250, 255, 255]);
  assert.equal(state.future.length, 0);
  page.redo(state);
  assert.equal(state.frames[1].userTruth.mana, undefined);
  assert.ok(calls.changed > 0 && calls.truth > 0 && calls.history > 0);
});

test('truth: set here over the given one, stored under the frames, given back on load', () => {
  const { state } = pageState();
  const store = new Map();
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v),
    removeItem: (k) => store.delete(k) };
  page.setTruth(state, state.frames[0], 'health', 0.6);
  assert.deepEqual({ ...page.reference(state.frames[0], 'health') },
    { value: 0.6, kind: 'truth', source: 'set here', given: 0.4 });
  page.setTruth(state, state.frames[1], 'mana', 0);
  assert.ok(page.saveTruth(state, storage));
  const again = pageState().state;
  assert.equal(page.loadTruth(again, storage), 2);
  assert.equal(again.frames[0].userTruth.health, 0.6);
  assert.equal(again.frames[1].userTruth.mana, 0, 'an empty orb is a truth');
  // Other frames, another key; a full or refusing storage is said, not thrown.
  const other = pageState().state;
  other.data.frames[0] = { file: 'other.png' };
  assert.notEqual(page.truthKey(other.data), page.truthKey(state.data));
  assert.equal(page.saveTruth(state, { setItem: () => { throw new Error('quota'); } }), false);
  assert.equal(page.loadTruth(again, { getItem: () => '{"f0.png": {"health": "x"}}' }), 0);
});
