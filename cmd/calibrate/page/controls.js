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

// The range the page compares with: DefaultConfig's ("configured"), or the one the calibrator
// checked, from a ranges file or an option, named as its report names it.
function configuredName(state, orb) {
  const from = state.data.ranges[orb].from;
  return from ? `checked (${from})` : 'configured';
}

function makeField(state, orb, field) {
  const input = el('input');
  input.type = 'text';
  input.inputMode = 'numeric';
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.id = `${orb.key}-${field.key}`;
  input.setAttribute('aria-label', `${orb.title} orb ${field.label}`);
  const problem = (text) => {
    if (!/^\s*-?\d+\s*$/.test(text)) return 'not a whole number';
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
  // The range as the edit found it: an entry that is not valid puts it back, so that no prefix
  // of a typo (30 of 300, 36 of 360) stays in use while the field says "not used".
  let start = null;
  const begin = () => {
    beginGesture(state, orb.key);
    start = state.range[orb.key].slice();
  };
  const tryApply = () => {
    const why = problem(input.value);
    mark(why);
    if (why) {
      if (start && !same(start, state.range[orb.key])) setLive(state, orb.key, start);
      return;
    }
    const r = state.range[orb.key].slice();
    field.set(r, Number(input.value));
    beginGesture(state, orb.key);
    setLive(state, orb.key, r);
  };
  input.addEventListener('focus', begin);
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
      endGesture(state);
      begin();
    }
  });
  // A field never shows one value while another is used: what was typed and not taken goes.
  input.addEventListener('blur', () => {
    input.value = String(field.get(state.range[orb.key]));
    mark(null);
    start = null;
    endGesture(state);
  });
  return input;
}

function buildOrbPanel(state, orb) {
  const box = el('fieldset', `orb ${orb.key}`);
  box.setAttribute('aria-label', `${orb.title} orb range`);
  box.appendChild(el('legend', '', `${orb.title} orb range`));
  const ctl = { fields: {} };
  state.ctl[orb.key] = ctl;
  for (const field of FIELDS) ctl.fields[field.key] = makeField(state, orb, field);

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
  wheelEvents(state, orb.key, wheel);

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
    histEvents(state, orb.key, ch, c);
  }
  ctl.fieldNote = el('div', 'status');
  ctl.fieldNote.setAttribute('role', 'alert');
  ctl.status = el('div', 'status');
  box.append(ctl.fieldNote, ctl.status);

  const buttons = el('div', 'buttons');
  for (const which of ['suggested', 'configured']) {
    const b = el('button', '', which === 'configured' ? configuredName(state, orb.key) : which);
    b.type = 'button';
    b.id = `${orb.key}-${which}`;
    b.setAttribute('aria-label', `${orb.title} orb: back to the ${which} range`);
    b.addEventListener('click', () => {
      setRange(state, orb.key, state.data.ranges[orb.key][which]);
      flush(state);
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

function syncControls(state, orb) {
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
