// The calibration page's figures in headless chromium: when the first cards are painted, and
// the frame intervals while the wheel scrolls the frames, at 1920x1080 (or WxH).
//   node bench/page_figures.mjs PAGE.html [CHROMIUM] [WxH] [SHOT.png]
// With SHOT.png, a screenshot once the first cards are painted (the docs' screenshots).
// Driven over the DevTools protocol's pipe (fds 3 and 4), as the browser test drives it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [page, browser = 'chromium', size = '1920x1080', shot] = process.argv.slice(2);
const [width, height] = size.split('x').map(Number);
if (!page) {
  console.error('usage: node bench/page_figures.mjs PAGE.html [CHROMIUM]');
  process.exit(2);
}
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'page-figures-'));
const args = ['--headless', '--remote-debugging-pipe', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--hide-scrollbars', `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const chrome = spawn(browser, [...args, 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
const toChrome = chrome.stdio[3];
let buf = '';
let id = 0;
const waiting = new Map();
const events = [];
chrome.stdio[4].on('data', (d) => {
  buf += d.toString('utf8');
  for (let nul = buf.indexOf('\0'); nul >= 0; nul = buf.indexOf('\0')) {
    const m = JSON.parse(buf.slice(0, nul));
    buf = buf.slice(nul + 1);
    if (m.id && waiting.has(m.id)) {
      waiting.get(m.id)(m);
      waiting.delete(m.id);
    } else if (m.method) {
      events.push(m);
    }
  }
});
function call(method, params = {}, sessionId) {
  const m = { id: ++id, method, params };
  if (sessionId) m.sessionId = sessionId;
  toChrome.write(JSON.stringify(m) + '\0');
  return new Promise((resolve) => waiting.set(m.id, (r) => resolve(r.result || r)));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { targetId } = await call('Target.createTarget', { url: 'about:blank' });
const { sessionId } = await call('Target.attachToTarget', { targetId, flatten: true });
const s = (method, params) => call(method, params, sessionId);
const evaluate = async (expression) =>
  (await s('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true })).result.value;
await s('Page.enable');
await s('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
await s('Page.navigate', { url: `file://${path.resolve(page)}` });
while (!events.some((e) => e.method === 'Page.loadEventFired')) await sleep(20);
let first = null;
for (let i = 0; i < 500 && first === null; ++i) {
  first = await evaluate('window.d2rPage && d2rPage.firstCardsMs()');
  if (first === null) await sleep(20);
}
const openMs = await evaluate('d2rPage.openMs()');
if (shot) {
  await evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
  const { data } = await s('Page.captureScreenshot', { format: 'png' });
  fs.writeFileSync(shot, Buffer.from(data, 'base64'));
}
const frames = await evaluate('d2rPage.frameCount ? d2rPage.frameCount() : document.querySelectorAll(".card").length');
await evaluate(`window.d2rFrames = []; (function tick(t0) { requestAnimationFrame((t) => {
  if (window.d2rFrames) { if (t0) d2rFrames.push(t - t0); tick(t); } }); })(0)`);
for (let k = 0; k < 60; ++k) {
  await s('Input.dispatchMouseEvent', { type: 'mouseWheel', x: width * 0.6, y: height / 2, deltaX: 0, deltaY: 120 });
  await sleep(40);
}
const intervals = (await evaluate('(() => { const f = d2rFrames; window.d2rFrames = null; return f; })()'))
  .sort((a, b) => a - b);
const at = (q) => intervals[Math.min(intervals.length - 1, Math.floor(intervals.length * q))];
console.log(`page of ${frames} frames: open (script done) ${openMs.toFixed(0)} ms, first cards ` +
  `painted ${first === null ? 'never' : first.toFixed(0) + ' ms'}; scrolling 60 wheel notches: ` +
  `frame interval median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, ` +
  `${intervals.filter((d) => d > 50).length} of ${intervals.length} over 50 ms`);

const exited = new Promise((r) => chrome.on('exit', r));
await call('Browser.close');
await exited;
fs.rmSync(profile, { recursive: true, force: true });

