// The calibration page: draws the frames' globes and strips, applies the engine's range test
// to the HSV the calibrator computed, and counts accepted pixels as the engine counts them.
// It never computes a colour itself. Opened as page.html#selftest it checks itself and writes
// the results into #selftest-result as JSON.
'use strict';

(() => {
  const BOUNDS = ['LowerH', 'LowerS', 'LowerV', 'UpperH', 'UpperS', 'UpperV'];
  const ORBS = [
    { key: 'health', title: 'Health', field: 'HealthFilled', tint: [56, 224, 122] },
    { key: 'mana', title: 'Mana', field: 'ManaFilled', tint: [255, 214, 64] },
  ];
  const STRIP_SCALE = 3;
  const HIST_W = 720;
  const HIST_H = 80;

  const data = JSON.parse(document.getElementById('d2r-data').textContent);
  const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const packRGBA = littleEndian
    ? (r, g, b) => (r | (g << 8) | (b << 16) | (255 << 24)) >>> 0
    : (r, g, b) => ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;

  // The engine's Pipeline::colorInRange: inclusive bounds; the hue wraps when UpperH > 360
  // (350-370 is 350-359 and 0-10), exactly 360 does not.
  function colorInRange(h, s, v, r) {
    if (s < r[1] || s > r[4]) return false;
    if (v < r[2] || v > r[5]) return false;
    if (r[3] > 360) return h >= r[0] || h <= r[3] - 360;
    return r[0] <= h && h <= r[3];
  }

  // The share of a region's pixels accepted, in %, with the engine's division: the integer
  // counts as doubles, filled / total, 0 when no pixel of the region lies in the frame.
  function percent(filled, total) {
    return total === 0 ? 0 : (filled / total) * 100;
  }

  // One decimal as printf's "%.1f" writes it: from the double's exact decimal expansion,
  // halves to even, so the page and the calibrator's text never disagree on a tie.
  function fmt1(x) {
    const neg = x < 0;
    const [ip, fp] = Math.abs(x).toFixed(100).split('.');
    const next = fp.charCodeAt(1) - 48;
    const tail = /[1-9]/.test(fp.slice(2));
    const odd = (fp.charCodeAt(0) - 48) % 2 === 1;
    const up = next > 5 || (next === 5 && (tail || odd));
    const digits = (BigInt(ip + fp[0]) + (up ? 1n : 0n)).toString().padStart(2, '0');
    return (neg ? '-' : '') + digits.slice(0, -1) + '.' + digits.slice(-1);
  }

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

  // A region's palette planes and pixel indices, as the writer laid them out.
  function decodeRegion(bytes, meta, tint) {
    const n = meta.colors;
    const [x0, y0, x1, y1] = meta.rect;
    const width = x1 - x0;
    const height = y1 - y0;
    const pixels = width * height;
    let o = meta.offset;
    const plane = (len) => {
      const p = bytes.subarray(o, o + len);
      o += len;
      return p;
    };
    const [R, G, B, HL, HH, S, V, C0, C1, C2, C3] = Array.from({ length: 11 }, () => plane(n));
    const H = new Uint16Array(n);
    const count = new Float64Array(n);
    const base = new Uint32Array(n);
    const tinted = new Uint32Array(n);
    for (let i = 0; i < n; ++i) {
      H[i] = HL[i] | (HH[i] << 8);
      count[i] = C0[i] + C1[i] * 256 + C2[i] * 65536 + C3[i] * 16777216;
      base[i] = packRGBA(R[i], G[i], B[i]);
      tinted[i] = packRGBA(
        Math.round(R[i] * 0.35 + tint[0] * 0.65),
        Math.round(G[i] * 0.35 + tint[1] * 0.65),
        Math.round(B[i] * 0.35 + tint[2] * 0.65),
      );
    }
    const index = new Uint32Array(pixels);
    for (let b = 0; b < meta.indexBytes; ++b) {
      const p = plane(pixels);
      const shift = 8 * b;
      for (let i = 0; i < pixels; ++i) index[i] |= p[i] << shift;
    }
    return {
      rect: meta.rect, width, height, pixels, n, H, S, V, count, base, tinted, index,
      shown: new Uint32Array(n), canvas: null, image: null, filled: 0,
    };
  }

  // Counts the region's accepted pixels for range r and redraws its canvas.
  function applyRange(region, r, overlay) {
    const { n, H, S, V, count, base, tinted, shown } = region;
    let filled = 0;
    for (let i = 0; i < n; ++i) {
      const inRange = colorInRange(H[i], S[i], V[i], r);
      if (inRange) filled += count[i];
      shown[i] = inRange && overlay ? tinted[i] : base[i];
    }
    region.filled = filled;
    if (region.image) {
      const out = region.pixels32;
      const { index, pixels } = region;
      for (let p = 0; p < pixels; ++p) out[p] = shown[index[p]];
      region.ctx.putImageData(region.image, 0, 0);
    }
    return percent(filled, region.pixels);
  }

  const state = {
    frames: [],  // per frame: { meta, regions: {name: region}, values: {...}, spans: {...} }
    ranges: {},  // per orb: six integers
    controls: {},
    hist: {},    // per orb and source: { H, S, V } counts
    histCanvases: {},
    pasteLines: {},
    lastMs: 0,
  };

  function limits(orbKey, i) {
    if (i === 0) return [0, 359];
    if (i === 3) return [0, 360 + Math.max(0, state.ranges[orbKey][0])];
    return [0, 255];
  }

  function syncControls(orbKey) {
    const r = state.ranges[orbKey];
    state.controls[orbKey].forEach(({ slider, number }, i) => {
      const [lo, hi] = limits(orbKey, i);
      slider.min = number.min = String(lo);
      slider.max = number.max = String(hi);
      slider.value = String(r[i]);
      if (Number(number.value) !== r[i] || number.value === '') number.value = String(r[i]);
    });
    const [lh, ls, lv, uh, us, uv] = r;
    const orb = ORBS.find((o) => o.key === orbKey);
    state.pasteLines[orbKey].textContent =
      `.${orb.field} = {${lh}, ${ls}, ${lv}, ${uh}, ${us}, ${uv}},`;
  }

  // Everything that depends on one orb's range: every frame's overlays, readings and match
  // shares, and the shading of its histograms.
  function redrawOrb(orbKey) {
    const r = state.ranges[orbKey];
    const overlay = document.getElementById('overlay').checked;
    for (const f of state.frames) {
      if (!f.regions) continue;
      for (const kind of ['slice', 'globe']) {
        const value = applyRange(f.regions[`${orbKey}_${kind}`], r, overlay);
        f.values[`${orbKey}_${kind}`] = value;
        f.spans[`${orbKey}_${kind}`].textContent = `${fmt1(value)} %`;
      }
    }
    drawHistograms(orbKey);
  }

  function timed(work) {
    const t0 = performance.now();
    work();
    state.lastMs = performance.now() - t0;
    document.getElementById('timing').textContent = `redrawn in ${state.lastMs.toFixed(1)} ms`;
  }

  function setRange(orbKey, range) {
    state.ranges[orbKey] = range.slice();
    syncControls(orbKey);
    redrawOrb(orbKey);
  }

  function onBoundInput(orbKey, i, text) {
    const v = Number(text);
    if (text === '' || !Number.isInteger(v)) return;
    const [lo, hi] = limits(orbKey, i);
    const r = state.ranges[orbKey];
    // UpperH keeps its value when LowerH comes down below UpperH - 360 (while one types, say):
    // such a range accepts every hue, as the engine reads it, and its slider shows the ceiling.
    r[i] = Math.min(hi, Math.max(lo, v));
    timed(() => {
      syncControls(orbKey);
      redrawOrb(orbKey);
    });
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

  function buildOrbPanel(orb) {
    const panel = el('div', `orb ${orb.key}`);
    panel.appendChild(el('h2', '', `${orb.title} orb range`));
    const controls = [];
    BOUNDS.forEach((name, i) => {
      const row = el('label', 'bound');
      row.appendChild(el('span', '', name));
      const slider = el('input');
      slider.type = 'range';
      slider.step = '1';
      slider.id = `${orb.key}-${name}-slider`;
      const number = el('input');
      number.type = 'number';
      number.step = '1';
      number.id = `${orb.key}-${name}`;
      for (const input of [slider, number]) {
        input.addEventListener('input', () => onBoundInput(orb.key, i, input.value));
      }
      row.append(slider, number);
      panel.appendChild(row);
      controls.push({ slider, number });
    });
    state.controls[orb.key] = controls;

    const buttons = el('div', 'buttons');
    for (const which of ['suggested', 'configured']) {
      const b = el('button', '', which);
      b.type = 'button';
      b.id = `${orb.key}-${which}`;
      b.addEventListener('click', () =>
        timed(() => setRange(orb.key, data.ranges[orb.key][which])));
      buttons.appendChild(b);
    }
    panel.appendChild(buttons);

    const paste = el('div', 'paste');
    const code = el('code');
    code.id = `${orb.key}-paste`;
    const copy = el('button', '', 'copy');
    copy.type = 'button';
    copy.addEventListener('click', () => copyText(code.textContent, copy));
    paste.append(code, copy);
    panel.appendChild(paste);
    state.pasteLines[orb.key] = code;

    const hists = el('div', 'hists');
    state.histCanvases[orb.key] = {};
    for (const ch of ['H', 'S', 'V']) {
      const row = el('div', 'hist');
      row.appendChild(el('span', 'muted', ch));
      const c = el('canvas');
      c.width = HIST_W;
      c.height = HIST_H;
      row.appendChild(c);
      hists.appendChild(row);
      state.histCanvases[orb.key][ch] = c;
    }
    panel.appendChild(hists);
    return panel;
  }

  function buildHistograms() {
    for (const orb of ORBS) {
      state.hist[orb.key] = {};
      for (const source of ['slice', 'globe']) {
        const h = { H: new Float64Array(360), S: new Float64Array(256), V: new Float64Array(256) };
        for (const f of state.frames) {
          if (!f.regions) continue;
          const reg = f.regions[`${orb.key}_${source}`];
          for (let i = 0; i < reg.n; ++i) {
            h.H[reg.H[i]] += reg.count[i];
            h.S[reg.S[i]] += reg.count[i];
            h.V[reg.V[i]] += reg.count[i];
          }
        }
        state.hist[orb.key][source] = h;
      }
    }
  }

  // Bars on a square-root scale (so small populations, like a surface line, stay visible),
  // behind them the current range's span shaded.
  function drawHistograms(orbKey) {
    const source = document.getElementById('histSource').value;
    const r = state.ranges[orbKey];
    const spans = {
      H: r[3] > 360 ? [[r[0], 359], [0, r[3] - 360]] : [[r[0], Math.min(r[3], 359)]],
      S: [[r[1], Math.min(r[4], 255)]],
      V: [[r[2], Math.min(r[5], 255)]],
    };
    for (const ch of ['H', 'S', 'V']) {
      const c = state.histCanvases[orbKey][ch];
      const ctx = c.getContext('2d');
      const counts = state.hist[orbKey][source][ch];
      const bins = counts.length;
      const bw = HIST_W / bins;
      ctx.clearRect(0, 0, HIST_W, HIST_H);
      ctx.fillStyle = 'rgba(56, 224, 122, 0.22)';
      for (const [a, b] of spans[ch]) {
        const lo = Math.max(0, a);
        if (b >= lo) ctx.fillRect(lo * bw, 0, (b - lo + 1) * bw, HIST_H);
      }
      let max = 0;
      for (const v of counts) max = Math.max(max, v);
      const scale = max > 0 ? (HIST_H - 14) / Math.sqrt(max) : 0;
      for (let i = 0; i < bins; ++i) {
        if (counts[i] === 0) continue;
        ctx.fillStyle = ch === 'H' ? `hsl(${i}, 85%, 55%)` : '#c8ccd4';
        const hgt = Math.max(1, Math.sqrt(counts[i]) * scale);
        ctx.fillRect(i * bw, HIST_H - 12 - hgt, Math.max(1, bw), hgt);
      }
      ctx.fillStyle = '#9aa0aa';
      ctx.font = '15px sans-serif';
      const ticks = ch === 'H' ? [0, 90, 180, 270, 359] : [0, 64, 128, 192, 255];
      for (const t of ticks) {
        ctx.textAlign = t === 0 ? 'left' : t === ticks[4] ? 'right' : 'center';
        ctx.fillText(String(t), (t + 0.5) * bw, HIST_H - 1);
      }
    }
  }

  function regionView(region, scale, caption, strip) {
    const fig = el('figure');
    if (!region || region.pixels === 0) {
      fig.appendChild(el('div', 'muted', 'outside the frame'));
    } else {
      const wrap = el('div', 'globe');
      const c = el('canvas', 'pixels');
      c.width = region.width;
      c.height = region.height;
      c.style.width = `${region.width * scale}px`;
      c.style.height = `${region.height * scale}px`;
      region.canvas = c;
      region.ctx = c.getContext('2d');
      region.image = region.ctx.createImageData(region.width, region.height);
      region.pixels32 = new Uint32Array(region.image.data.buffer);
      wrap.appendChild(c);
      if (strip && strip.pixels > 0) {
        const mark = el('div', 'strip-mark');
        mark.style.left = `${strip.rect[0] - region.rect[0]}px`;
        mark.style.top = `${strip.rect[1] - region.rect[1]}px`;
        mark.style.width = `${strip.width}px`;
        mark.style.height = `${strip.height}px`;
        wrap.appendChild(mark);
      }
      fig.appendChild(wrap);
    }
    fig.appendChild(el('figcaption', '', caption));
    return fig;
  }

  function buildFrame(meta, bytes) {
    const card = el('article', 'frame');
    const title = el('h3');
    const name = el('span', 'file', meta.file);
    title.appendChild(name);
    card.appendChild(title);
    const f = { meta, name, regions: null, values: {}, spans: {}, errorEl: null };
    if (meta.error !== undefined) {
      f.errorEl = el('p', 'error', `could not be read: ${meta.error}`);
      card.appendChild(f.errorEl);
      return { card, f };
    }
    const size = `${meta.width}×${meta.height}`;
    const full = meta.width === 1920 && meta.height === 1080;
    title.appendChild(
      el('span', 'size', full ? size : `${size}: the 1920×1080 regions, clipped to the frame`));
    f.regions = {};
    for (const orb of ORBS) {
      for (const kind of ['globe', 'slice']) {
        const name = `${orb.key}_${kind}`;
        f.regions[name] = decodeRegion(bytes, meta.regions[name], orb.tint);
      }
    }
    const views = el('div', 'views');
    for (const orb of ORBS) {
      const view = el('div', 'view');
      const globe = f.regions[`${orb.key}_globe`];
      const slice = f.regions[`${orb.key}_slice`];
      const col = el('div');
      col.appendChild(regionView(globe, 1, `${orb.title} globe`, slice));
      const readings = el('div', 'readings');
      for (const [kind, label] of [['slice', 'strip reading'], ['globe', 'globe match']]) {
        const line = el('div');
        line.appendChild(el('span', 'muted', `${orb.title} ${label} `));
        const value = el('span', 'value');
        value.dataset.region = `${orb.key}_${kind}`;
        line.appendChild(value);
        readings.appendChild(line);
        f.spans[`${orb.key}_${kind}`] = value;
      }
      col.appendChild(readings);
      view.appendChild(col);
      view.appendChild(regionView(slice, STRIP_SCALE, 'strip'));
      views.appendChild(view);
    }
    card.appendChild(views);
    return { card, f };
  }

  function init() {
    const summary = document.getElementById('summary');
    const bytes = inflateRaw(decodeBase64(document.getElementById('d2r-blob').textContent.trim()),
      data.blobBytes);
    const orbs = document.getElementById('orbs');
    for (const orb of ORBS) orbs.appendChild(buildOrbPanel(orb));
    const frames = document.getElementById('frames');
    for (const meta of data.frames) {
      const { card, f } = buildFrame(meta, bytes);
      frames.appendChild(card);
      state.frames.push(f);
    }
    const readable = state.frames.filter((f) => f.regions).length;
    const failed = state.frames.length - readable;
    const parts = [`${state.frames.length} frame${state.frames.length === 1 ? '' : 's'}`];
    if (failed > 0) parts.push(`${failed} could not be read`);
    summary.textContent = readable === 0
      ? `${parts.join(', ')}: no readable frames, so there is nothing to show. ` +
        'The ranges and their paste lines are below.'
      : `${parts.join(', ')}. Move a bound: every frame's overlay, readings and match shares ` +
        'follow. A strip reading is the share of the strip\'s pixels in range, as the bot reads ' +
        'the orb; a globe match is the share of the whole globe rectangle\'s pixels in range.';
    buildHistograms();
    for (const orb of ORBS) setRange(orb.key, data.ranges[orb.key].suggested);
    document.getElementById('overlay').addEventListener('change', () =>
      timed(() => ORBS.forEach((o) => redrawOrb(o.key))));
    document.getElementById('histSource').addEventListener('change', () =>
      ORBS.forEach((o) => drawHistograms(o.key)));
  }

  // ---- Self-test: #selftest[&health=LH,LS,LV,UH,US,UV][&mana=...] ----

  function snapshot() {
    const textMismatches = [];
    const frames = state.frames.map((f) => {
      if (!f.regions) return null;
      const v = {};
      for (const [key, span] of Object.entries(f.spans)) {
        v[key] = f.values[key];
        if (span.textContent !== `${fmt1(f.values[key])} %`) {
          textMismatches.push({ file: f.meta.file, key, text: span.textContent });
        }
      }
      return v;
    });
    return {
      ranges: { health: state.ranges.health.slice(), mana: state.ranges.mana.slice() },
      paste: { health: state.pasteLines.health.textContent, mana: state.pasteLines.mana.textContent },
      frames,
      textMismatches,
    };
  }

  // As a user's edit arrives: the number field's value set, then an 'input' event.
  function typeBound(orbKey, i, value) {
    const number = state.controls[orbKey][i].number;
    number.value = String(value);
    number.dispatchEvent(new Event('input', { bubbles: true }));
  }

  function selftest(initMs, params) {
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
    const fmtMismatches = fmtCases.filter(([x, s]) => fmt1(x) !== s);
    const result = {
      rangeCases: { checked: cases.accepted.length, mismatches: caseMismatches.slice(0, 10) },
      fmtMismatches,
      names: state.frames.map((f) => f.name.textContent),
      errors: state.frames.map((f) => (f.errorEl ? f.errorEl.textContent : null)),
      summary: document.getElementById('summary').textContent,
      initMs,
      states: {},
    };
    for (const which of ['configured', 'suggested']) {
      for (const orb of ORBS) document.getElementById(`${orb.key}-${which}`).click();
      result.states[which] = snapshot();
    }
    for (const orb of ORBS) {
      const probe = params.get(orb.key);
      if (!probe) continue;
      probe.split(',').map(Number).forEach((v, i) => typeBound(orb.key, i, v));
    }
    result.states.probe = snapshot();
    // One bound moved back and forth: the whole redraw of that orb, every frame.
    if (state.frames.some((f) => f.regions)) {
      const times = [];
      const v0 = state.ranges.health[2];
      for (let k = 0; k < 21; ++k) {
        typeBound('health', 2, k % 2 === 0 ? Math.min(255, v0 + 1) : v0);
        times.push(state.lastMs);
      }
      times.sort((a, b) => a - b);
      result.redrawMs = { runs: times.length, median: times[10], max: times[20] };
    }
    // Left as the page opens, for a screenshot taken after the test.
    for (const orb of ORBS) document.getElementById(`${orb.key}-suggested`).click();
    return result;
  }

  function report(result) {
    const out = document.getElementById('selftest-result');
    // ASCII only, and nothing the DOM dump would turn into an entity.
    out.textContent = JSON.stringify(result).replace(/[<>&\u007f-\uffff]/g,
      (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
    out.dataset.done = 'true';
  }

  const hash = location.hash;
  const t0 = performance.now();
  try {
    init();
  } catch (err) {
    document.getElementById('summary').textContent = `The page could not start: ${err.message}`;
    if (hash.startsWith('#selftest')) report({ failed: String(err && err.message) });
    throw err;
  }
  const initMs = performance.now() - t0;
  if (hash.startsWith('#selftest')) {
    report(selftest(initMs, new URLSearchParams(hash.slice('#selftest'.length).replace(/^&/, ''))));
  }
})();
