// Raw deflate. Pure.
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
