// The frames' pixels as the writer embeds them: base64 of raw deflate, strips as planes with
// the engine's HSV, globes as Paeth-filtered G, R - G, B - G. Pure: the text comes in.

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
const packRGBA = littleEndian
  ? (r, g, b) => (r | (g << 8) | (b << 16) | (255 << 24)) >>> 0
  : (r, g, b) => ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;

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
  // A channel's tinted value of each of its 256 values, worked out once.
  const mix = tint.map((t) => Uint8Array.from({ length: 256 }, (_, v) => Math.round(v * 0.3 + t * 0.7)));
  const [mr, mg, mb] = mix;
  for (let i = 0; i < n; ++i) {
    reg.base[i] = packRGBA(R[i], G[i], B[i]);
    reg.tinted[i] = packRGBA(mr[R[i]], mg[G[i]], mb[B[i]]);
  }
}

function regionShape(rect) {
  const w = Math.max(0, rect[2] - rect[0]);
  const h = Math.max(0, rect[3] - rect[1]);
  return { rect, w, h, n: w * h };
}

// The strips: R, G, B planes and the engine's H (low and high byte), S and V of every pixel.
function decodeStrips(f, text) {
  const shapes = ORBS.map((o) => regionShape(f.meta.regions[`${o.key}_slice`]));
  const size = shapes.reduce((a, s) => a + 7 * s.n, 0);
  const bytes = inflateRaw(decodeBase64(text), size);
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
// sample-th pixel. H, S and V of every pixel are computed here, as the engine does.
function decodeGlobes(f, text, sample) {
  const shapes = ORBS.map((o) => regionShape(f.meta.regions[`${o.key}_globe`]));
  const size = shapes.reduce((a, s) => a + 3 * s.n + 4 * Math.ceil(s.n / sample), 0);
  const bytes = inflateRaw(decodeBase64(text), size);
  let o = 0;
  const plane = (n) => bytes.subarray(o, (o += n));
  const globes = {};
  ORBS.forEach((orb, k) => {
    const reg = shapes[k];
    const { n, w } = reg;
    const ch = [0, 1, 2].map(() => {
      const src = plane(n);
      const out = new Uint8Array(n);
      // The first row from its left neighbour alone, then every row whole.
      for (let x = 0; x < Math.min(w, n); ++x) out[x] = (src[x] + (x > 0 ? out[x - 1] : 0)) & 255;
      for (let i = w; i < n; i += w) {
        out[i] = (src[i] + out[i - w]) & 255;
        for (let j = i + 1; j < i + w; ++j) out[j] = (src[j] + paethOf(out[j - 1], out[j - w], out[j - w - 1])) & 255;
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
    hsvPlanes(reg.R, reg.G, reg.B, reg.H, reg.S, reg.V);
    const m = Math.ceil(n / sample);
    const HL = plane(m);
    const HH = plane(m);
    reg.sample = { H: Array.from(HL, (l, j) => l | (HH[j] << 8)), S: plane(m), V: plane(m) };
    colours(reg, orb.tint);
    globes[orb.key] = reg;
  });
  return globes;
}

// Every strip pixel of the readable frames, concatenated per orb, and the histograms of all.
function concatStrips(ok) {
  const strips = {};
  const hist = {};
  for (const orb of ORBS) {
    let total = 0;
    for (const f of ok) total += f.strips[orb.key].n;
    const H = new Uint16Array(total);
    const S = new Uint8Array(total);
    const V = new Uint8Array(total);
    const start = new Int32Array(ok.length + 1);
    const all = { H: new Float64Array(360), S: new Float64Array(256), V: new Float64Array(256) };
    let o = 0;
    ok.forEach((f, k) => {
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
    start[ok.length] = o;
    strips[orb.key] = { H, S, V, start };
    hist[orb.key] = { all, cond: all };
  }
  return { strips, hist };
}
