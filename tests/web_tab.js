// Drives the web build in headless Chromium through the DevTools protocol (on a pipe: nothing
// to install) and checks what a viewer meets: the start card, the click that starts the demo and
// its sound, the picture at 3 s and 30 s against the capture of the same build, F and a double
// click for full screen, the console on the tilde, Escape to the final card, and the message of a
// browser without WebAssembly or Web Audio. Logs the CPU of all of Chromium's processes and the
// intervals at which frames reach the canvas.
//
//   node tests/web_tab.js CHROMIUM URL CAPTURE_FOLDER OUT_FOLDER
//
// Screenshots go to OUT_FOLDER (web-start.png, web-3s.png, web-30s.png, web-fullscreen.png,
// web-console.png, web-end.png). Exit status 0 when every check holds, 1 with the failures listed.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const [chromium, url, captureDir, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node tests/web_tab.js CHROMIUM URL CAPTURE_FOLDER OUT_FOLDER');
  process.exit(2);
}
const failures = [];
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
  return ok;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- the capture's frames: 8-bit indexed PNGs with filter 0 on every row (vorn's own writer) ---
function readFrame(index) {
  const file = path.join(captureDir, 'frame_' + String(index).padStart(6, '0') + '.png');
  const png = fs.readFileSync(file);
  let p = 8, width = 0, height = 0, palette = null;
  const idat = [];
  while (p < png.length) {
    const length = png.readUInt32BE(p);
    const type = png.toString('latin1', p + 4, p + 8);
    const data = png.subarray(p + 8, p + 8 + length);
    if (type === 'IHDR') { width = data.readUInt32BE(0); height = data.readUInt32BE(4); }
    else if (type === 'PLTE') palette = data;
    else if (type === 'IDAT') idat.push(data);
    p += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y) {
    if (raw[y * (width + 1)] !== 0) throw new Error(file + ': a row filter other than none');
    for (let x = 0; x < width; ++x) {
      const i = raw[y * (width + 1) + 1 + x] * 3;
      palette.copy(rgb, (y * width + x) * 3, i, i + 3);
    }
  }
  return { width, height, rgb, palette };
}
const frameCount = fs.readdirSync(captureDir).filter((f) => /^frame_\d+\.png$/.test(f)).length;

// The share of the canvas's pixels whose colour is one of the palette's 256: the picture went
// through the same palette, whatever the particles did meanwhile.
function paletteShare(rgba, palette) {
  const colours = new Set();
  for (let i = 0; i < 256; ++i) colours.add(palette[3 * i] << 16 | palette[3 * i + 1] << 8 | palette[3 * i + 2]);
  let inside = 0;
  for (let i = 0; i < rgba.length; i += 4) if (colours.has(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2])) ++inside;
  return inside / (rgba.length / 4);
}

// The share of lit pixels (any channel above 24): how much of the picture the light reaches.
function litShare(pixels, stride) {
  let lit = 0;
  for (let i = 0; i < pixels.length; i += stride) if (pixels[i] > 24 || pixels[i + 1] > 24 || pixels[i + 2] > 24) ++lit;
  return lit / (pixels.length / stride);
}

// Mean absolute difference per channel (0 … 255) between canvas RGBA and a frame's RGB.
function difference(rgba, rgb) {
  let sum = 0;
  for (let i = 0, j = 0; j < rgb.length; i += 4, j += 3)
    sum += Math.abs(rgba[i] - rgb[j]) + Math.abs(rgba[i + 1] - rgb[j + 1]) + Math.abs(rgba[i + 2] - rgb[j + 2]);
  return sum / rgb.length;
}

// --- Chromium and the protocol -----------------------------------------------------------------
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-chromium-'));
const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--remote-debugging-pipe',
  '--window-size=1280,800'];
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
const browser = spawn(chromium, flags, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
let browserLog = '';
browser.stderr.on('data', (d) => { browserLog = (browserLog + d).slice(-4000); });
const toBrowser = browser.stdio[3], fromBrowser = browser.stdio[4];
let nextId = 1, pending = new Map(), listeners = [], buffered = '';
fromBrowser.on('data', (chunk) => {
  buffered += chunk.toString('utf8');
  let end;
  while ((end = buffered.indexOf('\0')) >= 0) {
    const message = JSON.parse(buffered.slice(0, end));
    buffered = buffered.slice(end + 1);
    if (message.id && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) reject(new Error(JSON.stringify(message.error))); else resolve(message.result);
    } else if (message.method) {
      for (const l of listeners) l(message);
    }
  }
});
function send(method, params, sessionId) {
  const id = nextId++;
  toBrowser.write(JSON.stringify({ id, method, params: params || {}, sessionId }) + '\0');
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}

// The CPU ticks (user + system) of every process in Chromium's process group, by the kind of
// process (browser, renderer, gpu-process, audio and other utilities, zygote).
function chromiumTicks() {
  const ticks = { all: 0 };
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let stat, cmdline;
    try {
      stat = fs.readFileSync('/proc/' + pid + '/stat', 'latin1');
      cmdline = fs.readFileSync('/proc/' + pid + '/cmdline', 'latin1');
    } catch (e) { continue; }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[2]) !== browser.pid) continue;
    const t = Number(fields[11]) + Number(fields[12]);
    const type = /--type=([a-z-]+)/.exec(cmdline);
    const kind = /AudioService/.test(cmdline) ? 'audio' : type ? type[1] : 'browser';
    ticks[kind] = (ticks[kind] || 0) + t;
    ticks.all += t;
  }
  return ticks;
}
const kTicksPerSecond = 100;  // Linux's USER_HZ

async function main() {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const page = (method, params) => send(method, params, sessionId);
  const evaluate = async (expression) => {
    const r = await page('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(expression + ': ' + JSON.stringify(r.exceptionDetails));
    return r.result.value;
  };
  const waitFor = async (expression, ms) => {
    const until = Date.now() + ms;
    while (Date.now() < until) {
      // Before the page has loaded (a slow machine) what is asked for may not exist yet.
      if (await evaluate(expression).catch(() => false)) return true;
      await sleep(50);
    }
    return false;
  };
  const screenshot = async (name) => {
    const { data } = await page('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(path.join(outDir, name), Buffer.from(data, 'base64'));
  };
  const key = async (keyName, code, keyCode, text) => {
    for (const type of ['keyDown', 'keyUp'])
      await page('Input.dispatchKeyEvent', { type: type === 'keyDown' && text ? 'keyDown' : type, key: keyName, code,
        windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode, text: type === 'keyDown' ? text : undefined });
  };
  let exceptions = [];
  listeners.push((m) => {
    if (m.method === 'Runtime.exceptionThrown') exceptions.push(m.params.exceptionDetails.text);
  });
  await page('Runtime.enable');
  await page('Page.enable');
  // Every frame that reaches the canvas, timed.
  await page('Page.addScriptToEvaluateOnNewDocument', { source:
    'window.__presents = []; (function (put) { CanvasRenderingContext2D.prototype.putImageData = function () {' +
    ' window.__presents.push(performance.now()); return put.apply(this, arguments); }; })(CanvasRenderingContext2D.prototype.putImageData);' });
  await page('Page.navigate', { url });

  check(await waitFor('!document.getElementById("go").disabled', 30000), 'the start card becomes ready');
  // Waiting for the click, the demo holds its loading bar: the picture stays on the bar.
  await sleep(1500);
  const shownWhileWaiting = await evaluate('window.__presents.length');
  await sleep(1000);
  const stillWaiting = await evaluate('window.__presents.length');
  await screenshot('web-start.png');
  check(stillWaiting === shownWhileWaiting, 'before the click the demo waits on its loading bar (' +
    shownWhileWaiting + ' frames, none more in 1 s)');
  check(await evaluate('Module.SDL2.audioContext.state') !== 'running', 'before the click the sound is held');

  // The click, as a viewer's: a trusted press on the button.
  const box = await evaluate('(function(){var r=document.getElementById("go").getBoundingClientRect();' +
    'return [r.x + r.width / 2, r.y + r.height / 2];})()');
  for (const type of ['mousePressed', 'mouseReleased'])
    await page('Input.dispatchMouseEvent', { type, x: box[0], y: box[1], button: 'left', clickCount: 1 });
  const clicked = Date.now();
  check(await waitFor('document.getElementById("start").hidden', 2000), 'the click hides the start card');
  check(await waitFor('Module.SDL2.audioContext.state === "running"', 5000), 'the audio context runs after the click');

  // The picture at 3 s and 30 s after the click, against the capture's frames around the same
  // time: the tab's clock is the wall's, so the frame is looked for within a second each way of
  // where the capture has it (its loading ends some 0.4 s after where the tab's click is). A run
  // on the wall's clock steps its particles by the frame times it meets, so its picture drifts
  // from the capture's as a native window's does (more or less light at a given time): where no
  // capture frame is (nearly) the same, the canvas must still show the capture's colours of then
  // (every pixel one of its palette's: the picture went through the same palette, red and blue
  // the right way round) and be lit where the capture is.
  const shown = {};
  const compare = async (seconds, name) => {
    await sleep(Math.max(0, clicked + seconds * 1000 - Date.now()));
    const pixels = await evaluate('Array.from(document.getElementById("canvas").getContext("2d")' +
      '.getImageData(0, 0, 320, 200).data)');
    await screenshot(name);
    shown[seconds] = pixels;
    const expected = Math.round((seconds + 0.65) * 70);
    let best = null;
    const lits = [];
    for (let f = Math.max(0, expected - 70); f <= Math.min(frameCount - 1, expected + 70); ++f) {
      const frame = readFrame(f);
      const d = difference(pixels, frame.rgb);
      lits.push(litShare(frame.rgb, 3));
      if (!best || d < best.d) best = { f, d, share: paletteShare(pixels, frame.palette) };
    }
    const captureLit = Math.max(...lits);
    const lit = litShare(pixels, 4);
    const same = best.d < 1;
    const alike = best.share >= 0.999 && (captureLit < 0.01 || lit > 0.005);
    console.log(`     at ${seconds} s: nearest capture frame ${best.f} (${(best.f / 70).toFixed(2)} s), mean difference ` +
      `${best.d.toFixed(2)}; ${(100 * best.share).toFixed(2)} % of the canvas in its palette; lit ` +
      `${(100 * lit).toFixed(1)} % against at most ${(100 * captureLit).toFixed(1)} % in the capture then`);
    check(same || alike, `the canvas at ${seconds} s shows the capture's picture of then` +
      (same ? ' (the same frame)' : alike ? ' (its colours, lit)' : ''));
  };
  await compare(3, 'web-3s.png');

  // Cost: all of Chromium's processes over ten seconds of the particle picture.
  const ticks0 = chromiumTicks(), wall0 = Date.now();
  const presents0 = await evaluate('window.__presents.length');
  await sleep(10000);
  const ticks1 = chromiumTicks(), wall1 = Date.now();
  const presents = await evaluate('window.__presents.slice(' + presents0 + ')');
  const seconds = (wall1 - wall0) / 1000;
  const share = (kind) => (100 * ((ticks1[kind] || 0) - (ticks0[kind] || 0))) / kTicksPerSecond / seconds;
  const cpu = share('all');
  const kinds = Object.keys(ticks1).filter((k) => k !== 'all').sort()
    .map((k) => `${k} ${share(k).toFixed(1)} %`).join(', ');
  const intervals = presents.slice(1).map((t, i) => t - presents[i]).sort((a, b) => a - b);
  const pct = (q) => intervals[Math.min(intervals.length - 1, Math.floor(q * intervals.length))];
  console.log(`     cost: Chromium ${cpu.toFixed(1)} % of one core over ${seconds.toFixed(1)} s (${kinds}); ` +
    `${(presents.length / seconds).toFixed(1)} frames a second; intervals p50 ${pct(0.5).toFixed(2)} ms, ` +
    `p99 ${pct(0.99).toFixed(2)} ms, max ${intervals[intervals.length - 1].toFixed(2)} ms`);
  // Logged, not asserted: the rate is a measurement of the machine. What must hold is that the
  // picture keeps reaching the canvas.
  check(presents.length >= seconds, 'frames keep reaching the canvas');

  await compare(30, 'web-30s.png');
  check(!shown[3].every((v, i) => v === shown[30][i]),
    'the picture moves on between 3 s and 30 s');

  // F and a double click go full screen and back; with the console open F is a letter typed.
  await key('f', 'KeyF', 70, 'f');
  check(await waitFor('document.fullscreenElement === document.getElementById("stage")', 2000), 'F goes full screen');
  await sleep(300);
  await screenshot('web-fullscreen.png');
  await key('f', 'KeyF', 70, 'f');
  check(await waitFor('document.fullscreenElement === null', 2000), 'F again leaves full screen');
  for (const clickCount of [1, 2])
    for (const type of ['mousePressed', 'mouseReleased'])
      await page('Input.dispatchMouseEvent', { type, x: 640, y: 400, button: 'left', clickCount });
  check(await waitFor('document.fullscreenElement !== null', 2000), 'a double click goes full screen');
  await page('Runtime.evaluate', { expression: 'document.exitFullscreen()', awaitPromise: true });

  // The console on the tilde, closed by the first Escape; the second ends the demo.
  await key('`', 'Backquote', 192, '`');
  check(await waitFor('Module._vorn_ConsoleIsOpen() === 1', 2000), 'the tilde opens the console');
  await key('f', 'KeyF', 70, 'f');
  await sleep(600);  // it slides down
  check(await evaluate('document.fullscreenElement === null'), 'F with the console open stays in the window');
  await screenshot('web-console.png');
  await key('Escape', 'Escape', 27);
  check(await waitFor('Module._vorn_ConsoleIsOpen() === 0', 2000), 'Escape closes the console first');
  await sleep(200);
  await key('Escape', 'Escape', 27);
  check(await waitFor('window.vornExitStatus === 0', 5000), 'the second Escape ends the demo with status 0');
  check(await waitFor('!document.getElementById("end").hidden', 2000), 'the final card shows');
  await sleep(300);
  await screenshot('web-end.png');
  check(exceptions.length === 0, 'no exception in the page' + (exceptions.length ? ': ' + exceptions.join('; ') : ''));

  // A browser without WebAssembly, or without Web Audio, is told so, and nothing starts; without
  // Web Audio the silent demo still runs.
  const lacking = [
    { take: 'WebAssembly', query: '', says: 'WebAssembly', starts: false },
    { take: 'AudioContext', query: '', says: 'Web Audio', starts: false },
    { take: 'AudioContext', query: '?-nosound', says: null, starts: true },
  ];
  for (const c of lacking) {
    const t = await send('Target.createTarget', { url: 'about:blank' });
    const s2 = (await send('Target.attachToTarget', { targetId: t.targetId, flatten: true })).sessionId;
    await send('Page.enable', {}, s2);
    await send('Page.addScriptToEvaluateOnNewDocument', { source:
      `delete window.${c.take}; delete window.webkit${c.take};` }, s2);
    await send('Page.navigate', { url: url + c.query }, s2);
    const ask = async (expression) => (await send('Runtime.evaluate', { expression, returnByValue: true }, s2)).result.value;
    let text = null, ready = false;
    for (let i = 0; i < 100 && !ready && text === null; ++i) {
      await sleep(100);
      text = await ask('document.getElementById("end").hidden ? null : document.getElementById("end-text").textContent');
      ready = await ask('!document.getElementById("go").disabled');
    }
    const what = `without ${c.take}${c.query ? ' and with ' + c.query.slice(1) : ''}`;
    if (c.says) check(text !== null && text.includes(c.says) && !ready, `${what} the page says it lacks ${c.says} and starts nothing`);
    else check(ready && text === null, `${what} the page gets ready to start`);
    await send('Target.closeTarget', { targetId: t.targetId });
  }
}

const timeout = setTimeout(() => { failures.push('the tab test did not finish within 120 s'); finish(); }, 120000);
function finish() {
  clearTimeout(timeout);
  try { process.kill(-browser.pid, 'SIGKILL'); } catch (e) {}
  fs.rmSync(profile, { recursive: true, force: true });
  if (failures.length) {
    console.log('web tab: ' + failures.length + ' failure(s):\n  ' + failures.join('\n  '));
    if (browserLog) console.log('chromium said:\n' + browserLog);
    process.exit(1);
  }
  console.log('web tab: all checks hold');
  process.exit(0);
}
main().then(finish, (e) => { failures.push('the tab test stopped: ' + e.message); finish(); });
