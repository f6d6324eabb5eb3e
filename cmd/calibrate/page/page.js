// The calibration page: every frame's globes and strips as cards beside the range controls,
// the engine's range test applied to the engine's H, S, V, and the readings counted as the
// engine counts them. The strips carry the engine's HSV of every pixel; the globes carry
// plain RGB and the page converts them with the engine's arithmetic, which its self-test
// checks against the engine's HSV of every strip pixel and a sample of every globe.
// window.d2rPage is the hook the browser test drives; page.html#selftest writes the self-test
// into #selftest-result as JSON.
'use strict';

(() => {
  const ORBS = [
    { key: 'health', title: 'Health', field: 'HealthFilled', tint: [40, 140, 255] },
    { key: 'mana', title: 'Mana', field: 'ManaFilled', tint: [255, 214, 64] },
  ];
  const GLOBE_CACHE = 48;  // frames whose decoded globes stay in memory

  const data = JSON.parse(document.getElementById('d2r-data').textContent);
  const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const packRGBA = littleEndian
    ? (r, g, b) => (r | (g << 8) | (b << 16) | (255 << 24)) >>> 0
    : (r, g, b) => ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
  const $ = (id) => document.getElementById(id);

  // The engine's RGBToHSV8: double arithmetic, every result truncated toward zero.
  function rgbToHsv8(r, g, b) {
    const rf = r / 255;
    const gf = g / 255;
    const bf = b / 255;
    const max = Math.max(rf, Math.max(gf, bf));
    const min = Math.min(rf, Math.min(gf, bf));
    const delta = max - min;
    const s = max !== 0 ? delta / max : 0;
    let h = 0;
    if (delta !== 0) {
      if (max === rf) h = 60 * ((gf - bf) / delta);
      else if (max === gf) h = 60 * ((bf - rf) / delta + 2);
      else h = 60 * ((rf - gf) / delta + 4);
      if (h < 0) h += 360;
    }
    return [Math.trunc(h), Math.trunc(s * 255), Math.trunc(max * 255)];
  }

  // The engine's Pipeline::colorInRange: inclusive bounds; the hue wraps when UpperH > 360
  // (350-370 is 350-359 and 0-10), exactly 360 does not.
  function colorInRange(h, s, v, r) {
    if (s < r[1] || s > r[4]) return false;
    if (v < r[2] || v > r[5]) return false;
    if (r[3] > 360) return h >= r[0] || h <= r[3] - 360;
    return r[0] <= h && h <= r[3];
  }
  const hueIn = (h, r) => (r[3] > 360 ? h >= r[0] || h <= r[3] - 360 : r[0] <= h && h <= r[3]);

  // The share of a region's pixels accepted, in %, with the engine's division.
  const percent = (filled, total) => (total === 0 ? 0 : (filled / total) * 100);

  // One decimal as printf's "%.1f" writes it: from the double's exact decimal expansion,
  // halves to even, so the page and the calibrator's text never disagree on a tie.
  function oneDecimal(x) {
    const neg = x < 0;
    const [ip, fp] = Math.abs(x).toFixed(100).split('.');
    const next = fp.charCodeAt(1) - 48;
    const tail = /[1-9]/.test(fp.slice(2));
    const odd = (fp.charCodeAt(0) - 48) % 2 === 1;
    const up = next > 5 || (next === 5 && (tail || odd));
    const digits = (BigInt(ip + fp[0]) + (up ? 1n : 0n)).toString().padStart(2, '0');
    return (neg ? '-' : '') + digits.slice(0, -1) + '.' + digits.slice(-1);
  }
  const fmtD = (d) => (d > 0 ? '+' : d < 0 ? '−' : '±') + oneDecimal(Math.abs(d));

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // Raw deflate, inflated here rather than by the browser's DecompressionStream: that one is
  // asynchronous, and a page built in the first task opens at once, everywhere, and can be
  // tested and timed in a headless browser without waiting for it.
  const LBASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83,
    99, 115, 131, 163, 195, 227, 258];
  const LEXT = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,
    0];
  const DBASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];
  const DEXT = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11,
    12, 12, 13, 13];
  const CLORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

  function inflateRaw(src, size) {
    const damaged = () => new Error('the embedded frames are damaged');
    const out = new Uint8Array(size);
    let ip = 0;
    let op = 0;
    let buf = 0;
    let cnt = 0;
    // Past the end the stream reads as zeros; a stream that needs them ends short, below.
    const need = (n) => {
      while (cnt < n) {
        buf |= (ip < src.length ? src[ip] : 0) << cnt;
        ++ip;
        cnt += 8;
      }
    };
    const take = (n) => {
      need(n);
      const v = buf & ((1 << n) - 1);
      buf >>>= n;
      cnt -= n;
      return v;
    };
    // A lookup table over the next max bits: symbol << 4 | code length, 0 for no code.
    const huffman = (lengths) => {
      let max = 0;
      const count = new Array(16).fill(0);
      for (const l of lengths) {
        if (l) ++count[l];
        max = Math.max(max, l);
      }
      const next = new Array(16).fill(0);
      for (let b = 1, code = 0; b <= 15; ++b) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
      }
      const t = new Int32Array(1 << max);
      for (let s = 0; s < lengths.length; ++s) {
        const l = lengths[s];
        if (!l) continue;
        let c = next[l]++;
        let r = 0;
        for (let i = 0; i < l; ++i, c >>= 1) r = (r << 1) | (c & 1);
        for (let k = r; k < 1 << max; k += 1 << l) t[k] = (s << 4) | l;
      }
      return { t, max, mask: (1 << max) - 1 };
    };
    const symbol = (h) => {
      need(h.max);
      const e = h.t[buf & h.mask];
      if (e === 0) throw damaged();
      const l = e & 15;
      buf >>>= l;
      cnt -= l;
      return e >> 4;
    };
    let fixed = null;
    let last = 0;
    do {
      last = take(1);
      const type = take(2);
      if (type === 0) {
        take(cnt & 7);
        const len = take(16);
        if ((take(16) ^ 0xffff) !== len || op + len > size) throw damaged();
        let n = len;
        for (; n > 0 && cnt >= 8; --n) out[op++] = take(8);
        if (ip + n > src.length) throw damaged();
        out.set(src.subarray(ip, ip + n), op);
        ip += n;
        op += n;
        continue;
      }
      let lit;
      let dist;
      if (type === 1) {
        if (!fixed) {
          const l = new Array(288).fill(8, 0, 144).fill(9, 144, 256).fill(7, 256, 280)
            .fill(8, 280, 288);
          fixed = [huffman(l), huffman(new Array(30).fill(5))];
        }
        [lit, dist] = fixed;
      } else if (type === 2) {
        const nlit = take(5) + 257;
        const ndist = take(5) + 1;
        const ncode = take(4) + 4;
        const cl = new Array(19).fill(0);
        for (let i = 0; i < ncode; ++i) cl[CLORDER[i]] = take(3);
        const ch = huffman(cl);
        const lengths = [];
        while (lengths.length < nlit + ndist) {
          const s = symbol(ch);
          if (s < 16) {
            lengths.push(s);
          } else if (s === 16) {
            if (lengths.length === 0) throw damaged();
            const prev = lengths[lengths.length - 1];
            for (let n = take(2) + 3; n > 0; --n) lengths.push(prev);
          } else {
            for (let n = s === 17 ? take(3) + 3 : take(7) + 11; n > 0; --n) lengths.push(0);
          }
        }
        if (lengths.length !== nlit + ndist) throw damaged();
        lit = huffman(lengths.slice(0, nlit));
        dist = huffman(lengths.slice(nlit));
      } else {
        throw damaged();
      }
      for (;;) {
        let s = symbol(lit);
        if (s < 256) {
          if (op >= size) throw damaged();
          out[op++] = s;
          continue;
        }
        if (s === 256) break;
        s -= 257;
        if (s >= 29) throw damaged();
        const len = LBASE[s] + take(LEXT[s]);
        const ds = symbol(dist);
        if (ds >= 30) throw damaged();
        const d = DBASE[ds] + take(DEXT[ds]);
        if (d > op || op + len > size) throw damaged();
        for (let i = 0; i < len; ++i, ++op) out[op] = out[op - d];
      }
    } while (!last);
    if (op !== size || ip - (cnt >> 3) > src.length) throw damaged();
    return out;
  }

  function decodeBase64(text) {
    const bin = atob(text);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
    return bytes;
  }

  const area = (rect) => Math.max(0, rect[2] - rect[0]) * Math.max(0, rect[3] - rect[1]);

  // Base and tinted colours of every pixel, for drawing without a per-pixel blend.
  function colours(reg, tint) {
    const { n, R, G, B } = reg;
    reg.base = new Uint32Array(n);
    reg.tinted = new Uint32Array(n);
    for (let i = 0; i < n; ++i) {
      reg.base[i] = packRGBA(R[i], G[i], B[i]);
      reg.tinted[i] = packRGBA(Math.round(R[i] * 0.3 + tint[0] * 0.7),
        Math.round(G[i] * 0.3 + tint[1] * 0.7), Math.round(B[i] * 0.3 + tint[2] * 0.7));
    }
  }

  function regionShape(rect) {
    const w = Math.max(0, rect[2] - rect[0]);
    const h = Math.max(0, rect[3] - rect[1]);
    return { rect, w, h, n: w * h };
  }

  // The strips: R, G, B planes and the engine's H (low and high byte), S and V of every pixel.
  function decodeStrips(f) {
    const shapes = ORBS.map((o) => regionShape(f.meta.regions[`${o.key}_slice`]));
    const size = shapes.reduce((a, s) => a + 7 * s.n, 0);
    const bytes = inflateRaw(decodeBase64($(`s${f.i}`).textContent), size);
    let o = 0;
    const plane = (n) => bytes.subarray(o, (o += n));
    f.strips = {};
    ORBS.forEach((orb, k) => {
      const reg = shapes[k];
      const n = reg.n;
      reg.R = plane(n);
      reg.G = plane(n);
      reg.B = plane(n);
      const HL = plane(n);
      const HH = plane(n);
      reg.H = new Uint16Array(n);
      for (let i = 0; i < n; ++i) reg.H[i] = HL[i] | (HH[i] << 8);
      reg.S = plane(n);
      reg.V = plane(n);
      colours(reg, orb.tint);
      f.strips[orb.key] = reg;
    });
  }

  function paethOf(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a);
    const pb = Math.abs(p - b);
    const pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }

  // The globes: G, R - G and B - G planes through PNG's Paeth filter, then the engine's HSV of every
  // data.sample-th pixel. H, S and V of every pixel are computed here, as the engine does.
  function decodeGlobes(f) {
    const sample = data.sample;
    const shapes = ORBS.map((o) => regionShape(f.meta.regions[`${o.key}_globe`]));
    const size = shapes.reduce((a, s) => a + 3 * s.n + 4 * Math.ceil(s.n / sample), 0);
    const bytes = inflateRaw(decodeBase64($(`g${f.i}`).textContent), size);
    let o = 0;
    const plane = (n) => bytes.subarray(o, (o += n));
    const globes = {};
    ORBS.forEach((orb, k) => {
      const reg = shapes[k];
      const { n, w } = reg;
      const ch = [0, 1, 2].map(() => {
        const src = plane(n);
        const out = new Uint8Array(n);
        for (let i = 0; i < n; ++i) {
          const x = i % w;
          const a = x > 0 ? out[i - 1] : 0;
          const b = i >= w ? out[i - w] : 0;
          const c = x > 0 && i >= w ? out[i - w - 1] : 0;
          out[i] = (src[i] + paethOf(a, b, c)) & 255;
        }
        return out;
      });
      // G, R - G and B - G as the writer took them apart.
      const [G, dR, dB] = ch;
      for (let i = 0; i < n; ++i) {
        dR[i] += G[i];
        dB[i] += G[i];
      }
      [reg.R, reg.G, reg.B] = [dR, G, dB];
      reg.H = new Uint16Array(n);
      reg.S = new Uint8Array(n);
      reg.V = new Uint8Array(n);
      for (let i = 0; i < n; ++i) {
        const [h, s, v] = rgbToHsv8(reg.R[i], reg.G[i], reg.B[i]);
        reg.H[i] = h;
        reg.S[i] = s;
        reg.V[i] = v;
      }
      const m = Math.ceil(n / sample);
      const HL = plane(m);
      const HH = plane(m);
      reg.sample = { H: Array.from(HL, (l, j) => l | (HH[j] << 8)), S: plane(m), V: plane(m) };
      colours(reg, orb.tint);
      globes[orb.key] = reg;
    });
    return globes;
  }

  const state = {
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
  };

  function ensureGlobes(f) {
    if (f.globes) return f.globes;
    f.globes = decodeGlobes(f);
    state.cache.push(f);
    while (state.cache.length > GLOBE_CACHE) {
      const k = state.cache.findIndex((g) => !g.visible && g !== state.large);
      if (k < 0) break;
      state.cache[k].globes = null;
      state.cache.splice(k, 1);
    }
    return f.globes;
  }

  // ---- Ranges: the hue as from-to on the circle, the engine's LowerH/UpperH underneath ----

  const hueFrom = (r) => r[0];
  const hueTo = (r) => (r[3] > 360 ? r[3] - 360 : Math.min(r[3], 359));
  function hueState(r) {
    if (r[3] > 360) return r[3] - 360 >= r[0] - 1 ? 'all' : 'wrap';
    if (r[0] > Math.min(r[3], 359)) return 'none';
    return r[0] <= 0 && r[3] >= 359 ? 'all' : 'plain';
  }
  function setHue(r, from, to) {
    r[0] = from;
    r[3] = from <= to ? to : to + 360;
  }
  function hueText(r) {
    const st = hueState(r);
    if (st === 'all') return 'every hue';
    if (st === 'none') return 'no hue';
    return `${hueFrom(r)}–${hueTo(r)}`;
  }

  // What is wrong with a range, as the calibrator's own checks word it: the scale is 0-360
  // for LowerH, LowerH..LowerH+360 for UpperH, 0-255 for S and V, lower at most upper.
  function rangeProblems(r) {
    const out = [];
    if (r[0] < 0 || r[0] > 360 || r[3] < r[0] || r[3] > r[0] + 360) {
      out.push(`H ${r[0]}–${r[3]} is off the scale (LowerH 0–360, UpperH LowerH to LowerH+360)`);
    }
    const st = hueState(r);
    if (st === 'none') out.push('no hue passes: LowerH is above UpperH');
    if (st === 'all') out.push('every hue passes');
    for (const [name, lo, hi] of [['S', r[1], r[4]], ['V', r[2], r[5]]]) {
      if (lo < 0 || hi > 255) out.push(`${name} ${lo}–${hi} is off the 0–255 scale`);
      if (lo > hi) out.push(`no pixel passes: lower ${name} ${lo} is above upper ${name} ${hi}`);
    }
    return out;
  }

  function rejections(h, s, v, r) {
    const out = [];
    if (!hueIn(h, r)) out.push(`H ${h} is outside ${hueText(r)}`);
    if (s < r[1]) out.push(`S ${s} < LowerS ${r[1]}`);
    if (s > r[4]) out.push(`S ${s} > UpperS ${r[4]}`);
    if (v < r[2]) out.push(`V ${v} < LowerV ${r[2]}`);
    if (v > r[5]) out.push(`V ${v} > UpperV ${r[5]}`);
    return out;
  }

  // The least change of r that takes (h, s, v) in: S and V stretched to it, the hue's nearer
  // end moved round the circle to it.
  function widened(r0, h, s, v) {
    const r = r0.slice();
    r[1] = Math.min(r[1], s);
    r[4] = Math.max(r[4], s);
    r[2] = Math.min(r[2], v);
    r[5] = Math.max(r[5], v);
    if (!hueIn(h, r)) {
      if (hueState(r) === 'none' || r[0] > 359) {
        setHue(r, h, h);
      } else {
        const from = hueFrom(r);
        const to = hueTo(r);
        const back = (from - h + 360) % 360;
        const fwd = (h - to + 360) % 360;
        if (back <= fwd) setHue(r, h, to);
        else setHue(r, from, h);
      }
    }
    return r;
  }

  // ---- History: one entry per gesture (a drag, a field's edit, a button, a widening) ----

  const same = (a, b) => a.every((x, i) => x === b[i]);
  function beginGesture(orb) {
    if (state.pending && state.pending.orb !== orb) endGesture();
    if (!state.pending) state.pending = { orb, before: state.range[orb].slice() };
  }
  function endGesture() {
    const p = state.pending;
    state.pending = null;
    if (p && !same(p.before, state.range[p.orb])) {
      state.history.push({ orb: p.orb, before: p.before, after: state.range[p.orb].slice() });
      state.future = [];
      resort();
    }
    syncHistoryButtons();
  }
  // Every change belongs to a gesture; one that arrives outside any (a drag whose field lost
  // its focus on the way) starts its own.
  function setLive(orb, r) {
    if (!state.pending || state.pending.orb !== orb) beginGesture(orb);
    state.range[orb] = r.slice();
    changed(orb);
  }
  function setRange(orb, r) {
    beginGesture(orb);
    setLive(orb, r);
    endGesture();
  }
  function undo() {
    endGesture();
    const h = state.history.pop();
    if (!h) return;
    state.future.push(h);
    state.range[h.orb] = h.before.slice();
    changed(h.orb);
    syncHistoryButtons();
    resort();
  }
  function redo() {
    endGesture();
    const h = state.future.pop();
    if (!h) return;
    state.history.push(h);
    state.range[h.orb] = h.after.slice();
    changed(h.orb);
    syncHistoryButtons();
    resort();
  }
  function syncHistoryButtons() {
    $('undo').disabled = state.history.length === 0;
    $('redo').disabled = state.future.length === 0;
  }

  // ---- Redrawing: readings of every frame, pixels of the frames on screen only ----

  function changed(orb) {
    state.dirty.add(orb);
    if (!state.raf) state.raf = requestAnimationFrame(() => flush());
  }

  function flush() {
    if (state.raf) cancelAnimationFrame(state.raf);
    state.raf = 0;
    if (state.dirty.size === 0) return;
    const t0 = performance.now();
    const orbs = [...state.dirty];
    state.dirty.clear();
    for (const orb of orbs) {
      recompute(orb);
      syncControls(orb);
      drawControls(orb);
    }
    for (const f of state.ok) {
      if (f.visible) drawCard(f, orbs);
    }
    if (state.large) drawLarge();
    summarize();
    applyFilter();
    if (state.hover) showPixel(state.hover);
    state.lastMs = performance.now() - t0;
    $('timing').textContent = `redrawn in ${state.lastMs.toFixed(1)} ms`;
  }

  // Every frame's strip reading and the histograms over the pixels the other two channels pass.
  function recompute(orb) {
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

  function stripTotals(orb, r) {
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

  const WHITE = packRGBA(255, 255, 255);
  const DARK = packRGBA(24, 24, 28);

  // Draws region into canvas with range r in the given mode; returns the accepted share, %.
  function paint(canvas, reg, r, mode) {
    let p = canvas._paint;
    if (!p) {
      const ctx = canvas.getContext('2d');
      const img = ctx.createImageData(reg.w, reg.h);
      p = canvas._paint = { ctx, img, px: new Uint32Array(img.data.buffer) };
    }
    const { H, S, V, base, tinted, n } = reg;
    const px = p.px;
    let filled = 0;
    const wrap = r[3] > 360;
    const hw = r[3] - 360;
    for (let i = 0; i < n; ++i) {
      const h = H[i];
      const s = S[i];
      const v = V[i];
      const ok = s >= r[1] && s <= r[4] && v >= r[2] && v <= r[5] &&
        (wrap ? h >= r[0] || h <= hw : r[0] <= h && h <= r[3]);
      if (ok) ++filled;
      px[i] = mode === 'mask' ? (ok ? WHITE : DARK) : ok && mode === 'tint' ? tinted[i] : base[i];
    }
    p.ctx.putImageData(p.img, 0, 0);
    return percent(filled, n);
  }

  function globeShare(reg, r) {
    let filled = 0;
    for (let i = 0; i < reg.n; ++i) if (colorInRange(reg.H[i], reg.S[i], reg.V[i], r)) ++filled;
    return percent(filled, reg.n);
  }

  const viewMode = () => $('view').value;

  // The frame's reference for an orb: the truth clicked here, else the calibrator's truth,
  // else its fill line.
  function reference(f, orb) {
    if (f.userTruth[orb] !== undefined) return { value: f.userTruth[orb], kind: 'truth' };
    const m = f.meta[orb] || {};
    if (m.truth !== undefined) return { value: m.truth, kind: 'truth' };
    if (m.fillLine !== undefined) return { value: m.fillLine, kind: 'fill line' };
    return null;
  }
  // A strip outside the frame has no reading, as in the calibrator's report.
  const hasReading = (f, orb) => f.strips[orb].n > 0;
  function difference(f, orb) {
    if (!hasReading(f, orb)) return null;
    const ref = reference(f, orb);
    return ref ? state.now[orb][f.i] - ref.value * 100 : null;
  }
  function diffClass(d) {
    const a = Math.abs(d);
    return a <= state.limit / 2 ? 'd-ok' : a <= state.limit ? 'd-warn' : 'd-bad';
  }

  // ---- Frame cards ----

  function markTop(fraction) {
    return `${((1 - fraction) * 100).toFixed(3)}%`;
  }

  function buildCard(f) {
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
      if (ev.key === 'Enter' && ev.target === card) openLarge(f);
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

  function regionOf(f, orb, kind) {
    return kind === 'strip' ? f.strips[orb] : ensureGlobes(f)[orb];
  }

  function drawCard(f, orbs) {
    const mode = viewMode();
    for (const orb of orbs) {
      const r = state.range[orb];
      const e = f.els[orb];
      if (e.strip) paint(e.strip, f.strips[orb], r, mode);
      if (e.globe) {
        f.globe[orb] = paint(e.globe, ensureGlobes(f)[orb], r, mode);
        f.globeKey[orb] = r.join();
      }
      writeNumbers(f, orb);
    }
    writeFlags(f);
  }

  function writeNumbers(f, orb) {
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
    if (ref && ref.kind === 'truth') bits.push(`truth ${oneDecimal(ref.value * 100)}`);
    l2.appendChild(el('span', 'k', bits.length ? `${bits.join(' · ')} · ` : 'no fill line or truth'));
    const d = difference(f, orb);
    if (d !== null) l2.appendChild(el('span', `diff ${diffClass(d)}`, `Δ ${fmtD(d)}`));
    e.nums.append(l1, l2);
    if (e.strip) {
      const fill = m.fillLine;
      e.marks.fill.hidden = fill === undefined;
      if (fill !== undefined) e.marks.fill.style.top = markTop(fill);
      e.marks.truth.hidden = !(ref && ref.kind === 'truth');
      if (ref && ref.kind === 'truth') e.marks.truth.style.top = markTop(ref.value);
    }
  }

  function isMisread(f) {
    return ORBS.some((o) => {
      const d = difference(f, o.key);
      return d !== null && Math.abs(d) > state.limit;
    });
  }
  const isFlagged = (f) => ORBS.some((o) => (f.meta[o.key] || {}).flagged);

  function writeFlags(f) {
    f.flagEl.textContent = '';
    if (isFlagged(f)) f.flagEl.appendChild(el('span', 'flag', 'flagged'));
    if (isMisread(f)) f.flagEl.appendChild(el('span', 'flag', 'misread'));
  }

  // ---- One frame large: original and mask side by side ----

  function openLarge(f) {
    if (!f.ok) return;
    state.large = f;
    ensureGlobes(f);
    $('large-title').textContent = f.meta.file;
    const body = $('large-body');
    body.textContent = '';
    const s = window.innerWidth >= 1700 ? 2 : window.innerWidth >= 1250 ? 1.5 : 1;
    f.largeEls = {};
    for (const orb of ORBS) {
      const row = el('div', 'large-row');
      const e = {};
      const add = (kind, mode, caption) => {
        const reg = regionOf(f, orb.key, kind);
        if (reg.n === 0) return;
        const fig = el('figure');
        const c = pixelCanvas(f, orb.key, kind, '', reg);
        c.classList.add('pixels');
        c.style.width = `${reg.w * s * (kind === 'strip' ? 2 : 1)}px`;
        c.style.height = `${reg.h * s * (kind === 'strip' ? 2 : 1)}px`;
        c.setAttribute('aria-label', `${orb.title} ${kind}, ${caption}`);
        fig.append(c, el('figcaption', '', `${orb.title} ${kind}: ${caption}`));
        row.appendChild(fig);
        e[`${kind}-${mode}`] = c;
      };
      add('globe', 'original', 'original');
      add('globe', 'mask', 'accepted pixels white');
      add('strip', 'original', 'original');
      add('strip', 'mask', 'mask');
      e.nums = el('div', 'nums');
      row.appendChild(e.nums);
      body.appendChild(row);
      f.largeEls[orb.key] = e;
    }
    $('large').hidden = false;
    drawLarge();
    $('large-close').focus();
  }

  function closeLarge() {
    if (!state.large) return;
    const f = state.large;
    state.large = null;
    $('large').hidden = true;
    if (f.card) f.card.focus();
  }

  function drawLarge() {
    const f = state.large;
    for (const orb of ORBS) {
      const r = state.range[orb.key];
      const e = f.largeEls[orb.key];
      for (const [key, c] of Object.entries(e)) {
        if (key === 'nums') continue;
        const [kind, mode] = key.split('-');
        paint(c, regionOf(f, orb.key, kind), r, mode === 'mask' ? 'mask' : 'original');
      }
      const g = globeShare(f.globes[orb.key], r);
      e.nums.textContent = hasReading(f, orb.key)
        ? `strip reading ${oneDecimal(state.now[orb.key][f.i])} % · globe match ${oneDecimal(g)} %`
        : 'no reading: the strip is outside the frame';
    }
  }

  // ---- The pixel under the mouse ----

  function pixelAt(ev) {
    const c = ev.target;
    if (!(c instanceof HTMLCanvasElement) || c.dataset.frame === undefined) return null;
    const rect = c.getBoundingClientRect();
    const x = Math.floor(((ev.clientX - rect.left) / rect.width) * c.width);
    const y = Math.floor(((ev.clientY - rect.top) / rect.height) * c.height);
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) return null;
    const f = state.frames[Number(c.dataset.frame)];
    return { f, orb: c.dataset.orb, kind: c.dataset.kind, x, y, canvas: c };
  }

  function showPixel(p) {
    state.hover = p;
    const reg = regionOf(p.f, p.orb, p.kind);
    const i = p.y * reg.w + p.x;
    const [r, g, b] = [reg.R[i], reg.G[i], reg.B[i]];
    const [h, s, v] = [reg.H[i], reg.S[i], reg.V[i]];
    const range = state.range[p.orb];
    const why = rejections(h, s, v, range);
    const title = ORBS.find((o) => o.key === p.orb).title;
    const out = $('pixel-text');
    out.textContent = '';
    out.append(el('div', '', `${p.f.meta.file}: ${title} ${p.kind}`),
      el('div', 'pos', `x ${reg.rect[0] + p.x}, y ${reg.rect[1] + p.y} in the frame`),
      el('div', 'rgb', `RGB ${r}, ${g}, ${b}`),
      el('div', 'hsv', `H ${h}  S ${s}  V ${v}`),
      why.length ? el('div', 'reject', `rejected: ${why.join('; ')}`)
        : el('div', 'accept', `accepted by the ${title.toLowerCase()} range`));
    out.dataset.hsv = `${h},${s},${v}`;
    // The loupe: 11 x 11 pixels around it, 12 times over, the pixel itself outlined.
    const ctx = $('loupe').getContext('2d');
    ctx.fillStyle = '#16181c';
    ctx.fillRect(0, 0, 132, 132);
    for (let dy = -5; dy <= 5; ++dy) {
      for (let dx = -5; dx <= 5; ++dx) {
        const x = p.x + dx;
        const y = p.y + dy;
        if (x < 0 || y < 0 || x >= reg.w || y >= reg.h) continue;
        const k = y * reg.w + x;
        ctx.fillStyle = `rgb(${reg.R[k]},${reg.G[k]},${reg.B[k]})`;
        ctx.fillRect((dx + 5) * 12, (dy + 5) * 12, 12, 12);
      }
    }
    ctx.strokeStyle = '#ffffff';
    ctx.lineWidth = 2;
    ctx.strokeRect(60, 60, 12, 12);
  }

  function onPixelClick(ev) {
    const p = pixelAt(ev);
    if (!p) return;
    if (ev.shiftKey) {
      const reg = regionOf(p.f, p.orb, p.kind);
      const i = p.y * reg.w + p.x;
      setRange(p.orb, widened(state.range[p.orb], reg.H[i], reg.S[i], reg.V[i]));
      flush();
      ev.preventDefault();
      return;
    }
    if (p.kind === 'strip') {
      // The clicked row is the liquid's top row: it and every row below it are liquid.
      p.f.userTruth[p.orb] = (p.canvas.height - p.y) / p.canvas.height;
      afterTruth();
      return;
    }
    if (p.kind === 'globe' && !state.large) openLarge(p.f);
  }

  function afterTruth() {
    for (const f of state.ok) {
      if (!f.visible) continue;
      ORBS.forEach((o) => writeNumbers(f, o.key));
      writeFlags(f);
    }
    summarize();
    applyFilter();
    resort();
    syncExport();
  }

  // The export button counts the frames it would write; the note says which it leaves out.
  function syncExport() {
    const { rows, skipped, partial } = truthRows();
    const n = rows.length;
    const frames = (k) => `${k} frame${k === 1 ? '' : 's'}`;
    $('export').textContent = `export truth (${frames(n)})`;
    const notes = [];
    if (partial) {
      notes.push(`${frames(partial)} with one orb's truth left out: click the other strip too`);
    }
    if (skipped) notes.push(`${frames(skipped)} left out: a tab, line break or non-UTF-8 byte in the name`);
    $('export-note').textContent = notes.join('; ');
  }

  // ---- Summary, sorting, filtering, truth export ----

  function orbSummary(orb) {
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

  function summarize() {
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
      const s = orbSummary(orb.key);
      const line = el('div', `line sum-${orb.key}`);
      if (s.n === 0) {
        line.textContent = `${orb.title}: no fill line or truth to compare with; click a strip ` +
          'at the liquid\'s level to record one.';
      } else {
        const against = s.truths === s.n ? `truth on ${s.n}` : s.truths === 0
          ? `the fill line on ${s.n}` : `truth on ${s.truths} and the fill line on ${s.n - s.truths}`;
        line.append(`${orb.title}: against ${against} frames, mean `,
          el('b', diffClass(s.mean), oneDecimal(s.mean)), ', worst ',
          el('b', diffClass(s.worst.d), fmtD(s.worst.d)), ` (${s.worst.file}); ` +
          `${s.over} over ${state.limit} points`);
      }
      if (s.flagged) line.append(`; ${s.flagged} flagged by the calibrator`);
      box.appendChild(line);
    }
  }

  function sortKey(f, how) {
    if (how === 'input') return f.i;
    const ds = (how === 'worst' ? ORBS.map((o) => o.key) : [how])
      .map((o) => difference(f, o)).filter((d) => d !== null).map(Math.abs);
    return ds.length ? -Math.max(...ds) : Infinity;
  }

  function resort() {
    const how = $('sort').value;
    const order = state.frames.slice();
    if (how !== 'input') {
      order.sort((a, b) => (a.ok && b.ok ? sortKey(a, how) - sortKey(b, how) || a.i - b.i
        : a.ok ? -1 : b.ok ? 1 : a.i - b.i));
    }
    const box = $('frames');
    const current = Array.from(box.children);
    if (order.every((f, k) => current[k] === f.card)) return;
    for (const f of order) box.appendChild(f.card);
  }

  function applyFilter() {
    const how = $('filter').value;
    for (const f of state.frames) {
      f.card.hidden = how === 'all' ? false
        : !f.ok ? true : how === 'misread' ? !isMisread(f) : !isFlagged(f);
      if (f.ok && f.visible) writeFlags(f);
    }
  }

  function truthText(t) {
    return t === undefined ? '' : String(Math.round(t * 10000) / 100);
  }

  // Every frame with a truth, clicked or given, as the --truth file holds it: percent, both
  // orbs (the calibrator takes no row with one of them missing).
  function truthRows() {
    const rows = [];
    let skipped = 0;
    let partial = 0;
    for (const f of state.ok) {
      const t = {};
      for (const orb of ORBS) {
        const ref = reference(f, orb.key);
        if (ref && ref.kind === 'truth') t[orb.key] = ref.value;
      }
      if (t.health === undefined && t.mana === undefined) continue;
      if (t.health === undefined || t.mana === undefined) {
        ++partial;
        continue;
      }
      if (/[\t\r\n]/.test(f.meta.file) || f.meta.fileBytes) {
        // A tab or line break cannot be written in the format, nor a name that is not UTF-8.
        ++skipped;
        continue;
      }
      rows.push(`${f.meta.file}\t${truthText(t.health)}\t${truthText(t.mana)}`);
    }
    return { rows, skipped, partial };
  }

  // The ranges file as d2r-calibrate --save-ranges writes it (d2r::rangesJson): one range a
  // line, the bounds in the engine's order, so that d2r::loadColors and --ranges read it.
  const BOUNDS = ['LowerH', 'LowerS', 'LowerV', 'UpperH', 'UpperS', 'UpperV'];
  function rangesText() {
    const line = (orb) => `  "${orb.field}": {` +
      BOUNDS.map((b, i) => `"${b}": ${state.range[orb.key][i]}`).join(', ') + '}';
    return `{\n${ORBS.map(line).join(',\n')}\n}\n`;
  }

  // What d2r::checkRange refuses, worded as it words it: a file holding it would not load.
  function rangeError(r) {
    const [lh, ls, lv, uh, us, uv] = r;
    const outside = (name, v, lo, hi) => `${name} is ${v}, ${v < lo ? `below ${lo}` : `above ${hi}`}`;
    if (lh < 0 || lh > 360) return outside('LowerH', lh, 0, 360);
    if (uh < lh) return `UpperH is ${uh}, below LowerH ${lh}`;
    if (uh > lh + 360) return `UpperH is ${uh}, above LowerH + 360 = ${lh + 360}`;
    for (const [name, v] of [['LowerS', ls], ['UpperS', us], ['LowerV', lv], ['UpperV', uv]]) {
      if (v < 0 || v > 255) return outside(name, v, 0, 255);
    }
    if (ls > us) return `LowerS ${ls} is above UpperS ${us}`;
    if (lv > uv) return `LowerV ${lv} is above UpperV ${uv}`;
    return null;
  }

  function download(text, name, type) {
    const a = el('a');
    a.href = URL.createObjectURL(new Blob([text], { type }));
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
  }

  function saveRanges() {
    const note = $('save-note');
    const bad = ORBS.map((o) => [o, rangeError(state.range[o.key])]).filter(([, e]) => e);
    if (bad.length) {
      note.textContent = 'not saved: ' + bad.map(([o, e]) => `${o.field}.${e}`).join('; ');
      note.className = 'status';
      return null;
    }
    const text = rangesText();
    download(text, 'ranges.json', 'application/json');
    // The calibrator's --save-ranges refuses a suggestion it does not trust; here a person
    // has looked, so it is saved, with the doubt said.
    const doubted = ORBS.filter((o) => {
      const d = data.ranges[o.key];
      return d.trust && !d.trust.trusted && same(state.range[o.key], d.suggested);
    });
    note.className = doubted.length ? 'status' : 'muted';
    note.textContent = 'ranges.json saved to the downloads; check it: d2r-calibrate --ranges ' +
      'ranges.json FRAMES' + (doubted.length ? `. ${doubted.map((o) => o.title).join(' and ')}: ` +
      'the suggestion the calibrator does not trust, unchanged' : '');
    return text;
  }

  function exportTruth() {
    const { rows } = truthRows();
    const text = ['file\thealth\tmana', ...rows].join('\n') + '\n';
    download(text, 'truth.tsv', 'text/tab-separated-values');
    return text;
  }

  // ---- The controls of one orb ----

  // The number fields: what each shows of the range and how a typed value changes it.
  const FIELDS = [
    { key: 'from', label: 'hue from', min: 0, max: 359, get: hueFrom,
      set: (r, v) => setHue(r, v, hueTo(r)) },
    { key: 'to', label: 'hue to', min: 0, max: 359, get: hueTo,
      set: (r, v) => setHue(r, hueFrom(r), v) },
    { key: 'ls', label: 'lower S', min: 0, max: 255, get: (r) => r[1], set: (r, v) => (r[1] = v),
      check: (r, v) => (v > r[4] ? `above upper S ${r[4]}` : null) },
    { key: 'us', label: 'upper S', min: 0, max: 255, get: (r) => r[4], set: (r, v) => (r[4] = v),
      check: (r, v) => (v < r[1] ? `below lower S ${r[1]}` : null) },
    { key: 'lv', label: 'lower V', min: 0, max: 255, get: (r) => r[2], set: (r, v) => (r[2] = v),
      check: (r, v) => (v > r[5] ? `above upper V ${r[5]}` : null) },
    { key: 'uv', label: 'upper V', min: 0, max: 255, get: (r) => r[5], set: (r, v) => (r[5] = v),
      check: (r, v) => (v < r[2] ? `below lower V ${r[2]}` : null) },
  ];

  function makeField(orb, field) {
    const input = el('input');
    input.type = 'text';
    input.inputMode = 'numeric';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.id = `${orb.key}-${field.key}`;
    input.setAttribute('aria-label', `${orb.title} orb ${field.label}`);
    const problem = (text) => {
      if (!/^\s*\d+\s*$/.test(text)) return 'not a whole number';
      const v = Number(text);
      if (v < field.min || v > field.max) return `outside ${field.min}–${field.max}`;
      return field.check ? field.check(state.range[orb.key], v) : null;
    };
    const mark = (why) => {
      input.classList.toggle('invalid', !!why);
      input.setAttribute('aria-invalid', why ? 'true' : 'false');
      const note = state.ctl[orb.key].fieldNote;
      note.textContent = why ? `${field.label} “${input.value}”: ${why}; not used` : '';
    };
    const tryApply = () => {
      const why = problem(input.value);
      mark(why);
      if (why) return;
      const r = state.range[orb.key].slice();
      field.set(r, Number(input.value));
      beginGesture(orb.key);
      setLive(orb.key, r);
    };
    input.addEventListener('focus', () => beginGesture(orb.key));
    input.addEventListener('input', tryApply);
    input.addEventListener('keydown', (ev) => {
      if (ev.key === 'ArrowUp' || ev.key === 'ArrowDown') {
        ev.preventDefault();
        const step = (ev.key === 'ArrowUp' ? 1 : -1) * (ev.shiftKey ? 10 : 1);
        const v = field.get(state.range[orb.key]) + step;
        const wrapped = field.max === 359 ? (v + 360) % 360 : Math.min(field.max, Math.max(field.min, v));
        input.value = String(wrapped);
        tryApply();
      } else if (ev.key === 'Enter') {
        endGesture();
        beginGesture(orb.key);
      }
    });
    // A field never shows one value while another is used: what was typed and not taken goes.
    input.addEventListener('blur', () => {
      if (input.classList.contains('invalid')) {
        input.value = String(field.get(state.range[orb.key]));
        mark(null);
      }
      endGesture();
    });
    return input;
  }

  function buildOrbPanel(orb) {
    const box = el('fieldset', `orb ${orb.key}`);
    box.setAttribute('aria-label', `${orb.title} orb range`);
    box.appendChild(el('legend', '', `${orb.title} orb range`));
    const ctl = { fields: {} };
    state.ctl[orb.key] = ctl;
    for (const field of FIELDS) ctl.fields[field.key] = makeField(orb, field);

    const hue = el('div', 'hue');
    const wheel = el('canvas');
    wheel.width = 132;
    wheel.height = 132;
    wheel.id = `${orb.key}-wheel`;
    wheel.setAttribute('role', 'img');
    hue.appendChild(wheel);
    const hf = el('div', 'hue-fields');
    const l1 = el('label', '', 'hue from ');
    l1.appendChild(ctl.fields.from);
    const l2 = el('label', '', ' to ');
    l2.appendChild(ctl.fields.to);
    const row = el('div');
    row.append(l1, l2);
    ctl.hueNote = el('div', 'hue-note');
    hf.append(row, ctl.hueNote, el('div', 'hue-note',
      'drag an end round the circle; 340 to 20 is the red across 0'));
    hue.appendChild(hf);
    box.appendChild(hue);
    ctl.wheel = wheel;
    wheelEvents(orb.key, wheel);

    ctl.hists = {};
    for (const [ch, lo, hi] of [['S', 'ls', 'us'], ['V', 'lv', 'uv']]) {
      const r = el('div', 'chan');
      const c = el('canvas');
      c.width = 512;
      c.height = 80;
      c.id = `${orb.key}-hist-${ch}`;
      c.setAttribute('aria-hidden', 'true');
      r.append(el('span', 'muted', ch), ctl.fields[lo], c, ctl.fields[hi]);
      box.appendChild(r);
      ctl.hists[ch] = c;
      histEvents(orb.key, ch, c);
    }
    ctl.fieldNote = el('div', 'status');
    ctl.fieldNote.setAttribute('role', 'alert');
    ctl.status = el('div', 'status');
    box.append(ctl.fieldNote, ctl.status);

    const buttons = el('div', 'buttons');
    for (const which of ['suggested', 'configured']) {
      const b = el('button', '', which);
      b.type = 'button';
      b.id = `${orb.key}-${which}`;
      b.setAttribute('aria-label', `${orb.title} orb: back to the ${which} range`);
      b.addEventListener('click', () => {
        setRange(orb.key, data.ranges[orb.key][which]);
        flush();
      });
      buttons.appendChild(b);
    }
    box.appendChild(buttons);
    const paste = el('div', 'paste');
    ctl.paste = el('code');
    ctl.paste.id = `${orb.key}-paste`;
    const copy = el('button', '', 'copy');
    copy.type = 'button';
    copy.setAttribute('aria-label', `Copy the ${orb.title.toLowerCase()} orb's paste line`);
    copy.addEventListener('click', () => copyText(ctl.paste.textContent, copy));
    paste.append(ctl.paste, copy);
    box.appendChild(paste);
    return box;
  }

  function copyText(text, button) {
    const done = () => {
      button.textContent = 'copied';
      setTimeout(() => (button.textContent = 'copy'), 1200);
    };
    const fallback = () => {
      const t = el('textarea');
      t.value = text;
      document.body.appendChild(t);
      t.select();
      document.execCommand('copy');
      t.remove();
      done();
    };
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(text).then(done, fallback);
    } else {
      fallback();
    }
  }

  function syncControls(orb) {
    const r = state.range[orb];
    const ctl = state.ctl[orb];
    for (const field of FIELDS) {
      const input = ctl.fields[field.key];
      const v = field.get(r);
      // The field being typed in keeps its text while it means the value used.
      if (document.activeElement === input && (input.classList.contains('invalid') ||
        Number(input.value) === v)) continue;
      input.value = String(v);
      input.classList.remove('invalid');
      input.setAttribute('aria-invalid', 'false');
    }
    const st = hueState(r);
    ctl.hueNote.textContent = `LowerH ${r[0]}, UpperH ${r[3]}` +
      (st === 'wrap' ? ': wraps across 0' : st === 'all' ? ': every hue' : st === 'none' ? ': no hue' : '');
    const problems = rangeProblems(r);
    ctl.status.textContent = problems.join('; ');
    const title = ORBS.find((o) => o.key === orb);
    ctl.paste.textContent = `.${title.field} = {${r.join(', ')}},`;
    ctl.wheel.setAttribute('aria-label', `${title.title} orb hue range ${hueText(r)} on the circle`);
  }

  const histOf = (orb) => ($('unconditioned').checked ? state.hist[orb].all : state.hist[orb].cond);

  function drawControls(orb) {
    drawWheel(orb);
    for (const ch of ['S', 'V']) drawHist(orb, ch);
  }

  // The hue circle: 0 at the top, clockwise; the range one band, across 0 when it wraps; the
  // H histogram as bars outside the ring.
  const WHEEL = { c: 66, ring0: 40, ring1: 48, bar0: 50, bar1: 65, band0: 30 };
  const angleOf = (h) => ((h - 90) * Math.PI) / 180;

  function drawWheel(orb) {
    const ctx = state.ctl[orb].wheel.getContext('2d');
    const { c, ring0, ring1, bar0, bar1, band0 } = WHEEL;
    const r = state.range[orb];
    ctx.clearRect(0, 0, 132, 132);
    const st = hueState(r);
    if (st !== 'none') {
      ctx.fillStyle = 'rgba(255, 255, 255, 0.22)';
      ctx.beginPath();
      const a0 = st === 'all' ? 0 : angleOf(hueFrom(r));
      const a1 = st === 'all' ? 2 * Math.PI : angleOf(hueTo(r) + 1);
      ctx.arc(c, c, bar1, a0, a1, false);
      ctx.arc(c, c, band0, a1, a0, true);
      ctx.closePath();
      ctx.fill();
    }
    for (let h = 0; h < 360; ++h) {
      ctx.strokeStyle = `hsl(${h}, 90%, 55%)`;
      ctx.lineWidth = ring1 - ring0;
      ctx.beginPath();
      ctx.arc(c, c, (ring0 + ring1) / 2, angleOf(h), angleOf(h + 1.2));
      ctx.stroke();
    }
    const counts = histOf(orb).H;
    let max = 0;
    for (const v of counts) max = Math.max(max, v);
    ctx.strokeStyle = '#d8dce4';
    ctx.lineWidth = 1.2;
    for (let h = 0; h < 360; ++h) {
      if (!counts[h]) continue;
      const len = Math.max(1, (Math.sqrt(counts[h]) / Math.sqrt(max)) * (bar1 - bar0));
      const a = angleOf(h + 0.5);
      ctx.beginPath();
      ctx.moveTo(c + Math.cos(a) * bar0, c + Math.sin(a) * bar0);
      ctx.lineTo(c + Math.cos(a) * (bar0 + len), c + Math.sin(a) * (bar0 + len));
      ctx.stroke();
    }
    if (st !== 'all' && st !== 'none') {
      for (const [h, fill] of [[hueFrom(r), '#ffffff'], [hueTo(r) + 1, '#16181c']]) {
        const a = angleOf(h);
        ctx.strokeStyle = '#ffffff';
        ctx.lineWidth = 2;
        ctx.beginPath();
        ctx.moveTo(c + Math.cos(a) * band0, c + Math.sin(a) * band0);
        ctx.lineTo(c + Math.cos(a) * bar1, c + Math.sin(a) * bar1);
        ctx.stroke();
        ctx.fillStyle = fill;
        ctx.beginPath();
        ctx.arc(c + Math.cos(a) * (ring0 + ring1) / 2, c + Math.sin(a) * (ring0 + ring1) / 2, 5,
          0, 2 * Math.PI);
        ctx.fill();
        ctx.stroke();
      }
    }
    ctx.fillStyle = '#e8eaee';
    ctx.font = '600 13px system-ui, sans-serif';
    ctx.textAlign = 'center';
    ctx.fillText(hueText(r), c, c + 1);
    ctx.font = '11px system-ui, sans-serif';
    ctx.fillStyle = '#a9afb9';
    ctx.fillText(st === 'wrap' ? 'across 0' : 'hue', c, c + 14);
  }

  function hueAt(canvas, ev) {
    const rect = canvas.getBoundingClientRect();
    const x = ((ev.clientX - rect.left) / rect.width) * 132 - WHEEL.c;
    const y = ((ev.clientY - rect.top) / rect.height) * 132 - WHEEL.c;
    return ((Math.round((Math.atan2(y, x) * 180) / Math.PI + 90) % 360) + 360) % 360;
  }

  function wheelEvents(orb, canvas) {
    let end = null;
    canvas.addEventListener('pointerdown', (ev) => {
      const h = hueAt(canvas, ev);
      const r = state.range[orb];
      const dist = (a, b) => Math.min((a - b + 360) % 360, (b - a + 360) % 360);
      end = dist(h, hueFrom(r)) <= dist(h, hueTo(r)) ? 'from' : 'to';
      canvas.setPointerCapture(ev.pointerId);
      beginGesture(orb);
      move(ev);
    });
    const move = (ev) => {
      if (!end) return;
      const h = hueAt(canvas, ev);
      const r = state.range[orb].slice();
      if (end === 'from') setHue(r, h, hueTo(r));
      else setHue(r, hueFrom(r), h);
      if (!same(r, state.range[orb])) setLive(orb, r);
    };
    canvas.addEventListener('pointermove', move);
    const up = () => {
      if (!end) return;
      end = null;
      flush();
      endGesture();
    };
    canvas.addEventListener('pointerup', up);
    canvas.addEventListener('pointercancel', up);
  }

  // S or V: the histogram is the control, one bin a value, the range shaded between handles.
  function drawHist(orb, ch) {
    const c = state.ctl[orb].hists[ch];
    const ctx = c.getContext('2d');
    const W = c.width;
    const Hh = c.height;
    const r = state.range[orb];
    const [lo, hi] = ch === 'S' ? [r[1], r[4]] : [r[2], r[5]];
    const bw = W / 256;
    ctx.clearRect(0, 0, W, Hh);
    if (hi >= lo) {
      ctx.fillStyle = 'rgba(255, 255, 255, 0.16)';
      ctx.fillRect(Math.max(0, lo) * bw, 0, (Math.min(255, hi) - Math.max(0, lo) + 1) * bw, Hh);
    }
    const counts = histOf(orb)[ch];
    let max = 0;
    for (const v of counts) max = Math.max(max, v);
    ctx.fillStyle = '#d8dce4';
    for (let i = 0; i < 256; ++i) {
      if (!counts[i]) continue;
      const h = Math.max(2, (Math.sqrt(counts[i]) / Math.sqrt(max)) * (Hh - 6));
      ctx.fillRect(i * bw, Hh - h, Math.max(1, bw - 0.5), h);
    }
    ctx.fillStyle = '#ffd166';
    ctx.fillRect(Math.max(0, lo) * bw - 1, 0, 3, Hh);
    ctx.fillRect((Math.min(255, hi) + 1) * bw - 2, 0, 3, Hh);
  }

  function histEvents(orb, ch, canvas) {
    let bound = null;
    const valueAt = (ev) => {
      const rect = canvas.getBoundingClientRect();
      return Math.min(255, Math.max(0, Math.floor(((ev.clientX - rect.left) / rect.width) * 256)));
    };
    const [li, ui] = ch === 'S' ? [1, 4] : [2, 5];
    canvas.addEventListener('pointerdown', (ev) => {
      const v = valueAt(ev);
      const r = state.range[orb];
      bound = Math.abs(v - r[li]) <= Math.abs(v - r[ui]) ? li : ui;
      canvas.setPointerCapture(ev.pointerId);
      beginGesture(orb);
      move(ev);
    });
    const move = (ev) => {
      if (bound === null) return;
      const v = valueAt(ev);
      const r = state.range[orb].slice();
      r[bound] = bound === li ? Math.min(v, r[ui]) : Math.max(v, r[li]);
      if (!same(r, state.range[orb])) setLive(orb, r);
    };
    canvas.addEventListener('pointermove', move);
    const up = () => {
      if (bound === null) return;
      bound = null;
      flush();
      endGesture();
    };
    canvas.addEventListener('pointerup', up);
    canvas.addEventListener('pointercancel', up);
  }

  // ---- Opening ----

  function buildVerdict() {
    const box = $('verdict');
    const verdicts = ORBS.filter((o) => data.ranges[o.key].trust);
    for (const orb of verdicts) {
      const t = data.ranges[orb.key].trust;
      const line = el('div', `trust ${t.trusted ? 'yes' : 'no'}`);
      line.appendChild(el('b', '', `${orb.title} suggestion: ${t.trusted ? 'trusted' : 'not trusted'}`));
      if (t.reasons.length) line.append(` — ${t.reasons.join('; ')}`);
      box.appendChild(line);
    }
  }

  function concatStrips() {
    for (const orb of ORBS) {
      let total = 0;
      for (const f of state.ok) total += f.strips[orb.key].n;
      const H = new Uint16Array(total);
      const S = new Uint8Array(total);
      const V = new Uint8Array(total);
      const start = new Int32Array(state.ok.length + 1);
      const all = { H: new Float64Array(360), S: new Float64Array(256), V: new Float64Array(256) };
      let o = 0;
      state.ok.forEach((f, k) => {
        const s = f.strips[orb.key];
        start[k] = o;
        H.set(s.H, o);
        S.set(s.S, o);
        V.set(s.V, o);
        for (let i = 0; i < s.n; ++i) {
          ++all.H[s.H[i]];
          ++all.S[s.S[i]];
          ++all.V[s.V[i]];
        }
        o += s.n;
      });
      start[state.ok.length] = o;
      state.strips[orb.key] = { H, S, V, start };
      state.hist[orb.key] = { all, cond: all };
    }
  }

  function init() {
    const orbs = $('orbs');
    for (const orb of ORBS) orbs.appendChild(buildOrbPanel(orb));
    buildVerdict();
    const box = $('frames');
    data.frames.forEach((meta, i) => {
      const f = { i, meta, ok: meta.error === undefined, strips: null, globes: null,
        visible: false, userTruth: {}, globe: {}, globeKey: {} };
      if (f.ok) {
        decodeStrips(f);
        state.ok.push(f);
      }
      state.frames.push(f);
    });
    concatStrips();
    for (const orb of ORBS) {
      state.range[orb.key] = data.ranges[orb.key].suggested.slice();
      state.conf[orb.key] = stripTotals(orb.key, data.ranges[orb.key].configured);
      state.now[orb.key] = new Float64Array(state.frames.length);
      state.dirty.add(orb.key);
    }
    const frag = document.createDocumentFragment();
    for (const f of state.frames) frag.appendChild(buildCard(f));
    box.appendChild(frag);
    flush();
    syncExport();
    // Pixels only for the cards on screen (and a screen's worth around them).
    const observer = new IntersectionObserver((entries) => {
      for (const en of entries) {
        const f = state.frames[Number(en.target.dataset.frame)];
        f.visible = en.isIntersecting;
        if (f.visible) drawCard(f, ORBS.map((o) => o.key));
      }
    }, { rootMargin: '400px 0px' });
    for (const f of state.ok) {
      f.card.dataset.frame = String(f.i);
      observer.observe(f.card);
    }
    wire();
  }

  function wire() {
    $('undo').addEventListener('click', () => { undo(); flush(); });
    $('redo').addEventListener('click', () => { redo(); flush(); });
    const redrawAll = () => {
      ORBS.forEach((o) => state.dirty.add(o.key));
      flush();
    };
    $('view').addEventListener('change', redrawAll);
    $('unconditioned').addEventListener('change', () => ORBS.forEach((o) => drawControls(o.key)));
    $('sort').addEventListener('change', resort);
    $('filter').addEventListener('change', applyFilter);
    const limit = $('limit');
    limit.addEventListener('input', () => {
      const v = Number(limit.value);
      const ok = /^\s*\d+(\.\d+)?\s*$/.test(limit.value) && v > 0;
      limit.classList.toggle('invalid', !ok);
      limit.setAttribute('aria-invalid', ok ? 'false' : 'true');
      if (!ok) return;
      state.limit = v;
      afterTruth();
    });
    limit.addEventListener('blur', () => {
      limit.value = String(state.limit);
      limit.classList.remove('invalid');
    });
    $('export').addEventListener('click', exportTruth);
    $('save-ranges').addEventListener('click', saveRanges);
    $('large-close').addEventListener('click', closeLarge);
    document.addEventListener('keydown', (ev) => {
      const mod = ev.ctrlKey || ev.metaKey;
      if (mod && (ev.key === 'z' || ev.key === 'Z')) {
        ev.preventDefault();
        if (ev.shiftKey) redo();
        else undo();
        flush();
      } else if (mod && (ev.key === 'y' || ev.key === 'Y')) {
        ev.preventDefault();
        redo();
        flush();
      } else if (ev.key === 'Escape') {
        closeLarge();
      }
    });
    document.addEventListener('pointermove', (ev) => {
      const p = pixelAt(ev);
      if (p) showPixel(p);
    });
    document.addEventListener('click', (ev) => {
      if (ev.target instanceof HTMLCanvasElement) onPixelClick(ev);
    });
  }

  // ---- Self-test and the hook the browser test drives ----

  // Every frame's readings at the current ranges, globe matches included (decoded as needed).
  function snapshot() {
    const textMismatches = [];
    const frames = state.frames.map((f) => {
      if (!f.ok) return null;
      const v = {};
      const globes = f.globes || decodeGlobes(f);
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
      summary: { health: orbSummary('health'), mana: orbSummary('mana') },
      flags: state.frames.map((f) => (f.ok ? { misread: isMisread(f), flagged: isFlagged(f) } : null)),
    };
  }

  // The page's own HSV against the engine's: every strip pixel (so every distinct colour of
  // the strips) and every sampled globe pixel.
  function hsvCheck() {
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
        const g = (f.globes || decodeGlobes(f))[orb.key];
        const sm = g.sample;
        for (let j = 0; j < sm.S.length; ++j) {
          const i = j * data.sample;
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

  function selftest(params) {
    const cases = data.rangeCases;
    const caseMismatches = [];
    cases.ranges.forEach((r, i) => {
      cases.colors.forEach(([h, s, v], j) => {
        const want = cases.accepted[i * cases.colors.length + j] === '1';
        if (colorInRange(h, s, v, r) !== want) caseMismatches.push({ range: r, hsv: [h, s, v], want });
      });
    });
    const fmtCases = [[0, '0.0'], [0.25, '0.2'], [0.35, '0.3'], [0.75, '0.8'], [70.34, '70.3'],
      [99.95, '100.0'], [100, '100.0'], [12.25, '12.2'], [0.05, '0.1'], [1 / 3 * 100, '33.3']];
    const t0 = performance.now();
    const hsv = hsvCheck();
    const result = {
      rangeCases: { checked: cases.accepted.length, mismatches: caseMismatches.slice(0, 10) },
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
      result.states[which] = snapshot();
    }
    if (params) {
      for (const orb of ORBS) if (params[orb.key]) setRange(orb.key, params[orb.key]);
      flush();
      result.states.probe = snapshot();
    }
    // One bound moved back and forth: every frame's reading, the cards on screen redrawn.
    if (state.ok.length) {
      const times = [];
      const v0 = state.range.health[2];
      for (let k = 0; k < 21; ++k) {
        const r = state.range.health.slice();
        r[2] = k % 2 === 0 ? Math.min(255, v0 + 1) : v0;
        setLive('health', r);
        flush();
        times.push(state.lastMs);
      }
      times.sort((a, b) => a - b);
      result.redrawMs = { runs: times.length, median: times[10], max: times[20] };
    }
    for (const orb of ORBS) $(`${orb.key}-suggested`).click();
    state.history = [];
    state.future = [];
    syncHistoryButtons();
    return result;
  }

  function report(result) {
    const out = $('selftest-result');
    out.textContent = JSON.stringify(result).replace(/[<>&\u007f-\uffff]/g,
      (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
    out.dataset.done = 'true';
  }

  window.d2rPage = {
    selftest,
    snapshot,
    flush,
    range: (orb) => state.range[orb].slice(),
    setRange: (orb, r) => { setRange(orb, r); flush(); },
    summary: () => ({ health: orbSummary('health'), mana: orbSummary('mana') }),
    rangesText,
    rangeError,
    truthText: () => ['file\thealth\tmana', ...truthRows().rows].join('\n') + '\n',
    pixelText: () => $('pixel-text').textContent,
    visibleCards: () => state.frames.filter((f) => {
      const r = f.card.getBoundingClientRect();
      return !f.card.hidden && r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight &&
        r.right <= window.innerWidth;
    }).length,
    lastMs: () => state.lastMs,
    openMs: () => state.openMs,
    ready: false,
  };

  const hash = location.hash;
  try {
    init();
  } catch (err) {
    // An allocation the browser refused: the page holds more frames than it can take.
    const big = err instanceof RangeError || /memory|allocat/i.test(String(err && err.message));
    const message = big
      ? `The page is too large for this browser (${data.frames.length} frames): write pages ` +
        `of fewer frames. (${err.message})`
      : `The page could not start: ${err.message}`;
    $('summary').textContent = message;
    window.d2rPage.failed = message;
    if (hash.startsWith('#selftest')) report({ failed: message });
    throw err;
  }
  state.openMs = performance.now();
  window.d2rPage.ready = true;
  if (hash.startsWith('#selftest')) {
    const q = new URLSearchParams(hash.slice('#selftest'.length).replace(/^&/, ''));
    const params = {};
    for (const orb of ORBS) if (q.get(orb.key)) params[orb.key] = q.get(orb.key).split(',').map(Number);
    report(selftest(Object.keys(params).length ? params : null));
  }
})();
