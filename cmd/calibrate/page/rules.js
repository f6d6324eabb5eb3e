// The engine's rules as the page applies them: the orbs, the HSV conversion, the range
// test, one-decimal formatting, the hue as from-to on the circle, what is wrong with a range,
// and the ranges file's text. Pure: no page, no document.

const ORBS = [
  { key: 'health', title: 'Health', field: 'HealthFilled', tint: [40, 140, 255] },
  { key: 'mana', title: 'Mana', field: 'ManaFilled', tint: [255, 214, 64] },
];

// The engine's RGBToHSV8 over planes of pixels (R, G, B in, H, S, V out): double arithmetic,
// every result truncated toward zero. In one loop with no value made a pixel: a globe's
// 75,000 pixels take a millisecond, not a hundred.
function hsvPlanes(R, G, B, H, S, V) {
  for (let i = 0; i < R.length; ++i) {
    const rf = R[i] / 255;
    const gf = G[i] / 255;
    const bf = B[i] / 255;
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
    H[i] = Math.trunc(h);
    S[i] = Math.trunc(s * 255);
    V[i] = Math.trunc(max * 255);
  }
}
// One pixel's [H, S, V].
const ONE = { R: new Uint8Array(1), G: new Uint8Array(1), B: new Uint8Array(1),
  H: new Uint16Array(1), S: new Uint8Array(1), V: new Uint8Array(1) };
function rgbToHsv8(r, g, b) {
  [ONE.R[0], ONE.G[0], ONE.B[0]] = [r, g, b];
  hsvPlanes(ONE.R, ONE.G, ONE.B, ONE.H, ONE.S, ONE.V);
  return [ONE.H[0], ONE.S[0], ONE.V[0]];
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

// The ranges file as d2r-calibrate --save-ranges writes it (d2r::rangesJson): one range a
// line, the bounds in the engine's order, so that d2r::loadColors and --ranges read it.
const BOUNDS = ['LowerH', 'LowerS', 'LowerV', 'UpperH', 'UpperS', 'UpperV'];
function rangesText(ranges) {
  const line = (orb) => `  "${orb.field}": {` +
    BOUNDS.map((b, i) => `"${b}": ${ranges[orb.key][i]}`).join(', ') + '}';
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
