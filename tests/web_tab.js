// Drives the web build in headless Chromium through the DevTools protocol (on a pipe: nothing
// to install) and checks what a viewer meets: the start card, the click that starts the demo and
// its sound, the picture at 3 s and 30 s against the capture of the same build, a hidden tab and
// a paused demo that draw nothing, F12's download, F and a double click for full screen, the
// console on the tilde, Escape to the final card, the message of a browser without WebAssembly
// or Web Audio; the page from the disk started with Enter, served with Space, a tap's controls,
// the card on phones, ?-help and ?-integer. Logs the CPU of all of Chromium's processes beside a
// bare page's (hidden and paused too) and the intervals at which frames reach the canvas.
//
//   node tests/web_tab.js CHROMIUM URL CAPTURE_FOLDER OUT_FOLDER [PAGE_ON_DISK]
//
// PAGE_ON_DISK (default OUT_FOLDER/vorn.html) is opened from file://, as a viewer opens the
// unpacked zip's page.
//
// Screenshots go to OUT_FOLDER (web-start.png, web-3s.png, web-30s.png, web-fullscreen.png,
// web-console.png, web-end.png). Exit status 0 when every check holds, 1 with the failures listed.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const [chromium, url, captureDir, outDir, pageOnDisk] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node tests/web_tab.js CHROMIUM URL CAPTURE_FOLDER OUT_FOLDER [PAGE_ON_DISK]');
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

// A tab of its own, with what the checks ask of it.
async function openTab(url, setup) {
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
      if (await evaluate(expression).catch(() => false)) return true;
      await sleep(50);
    }
    return false;
  };
  await page('Page.enable');
  await page('Runtime.enable');
  await page('Page.addScriptToEvaluateOnNewDocument', { source: kCountPuts });
  if (setup) await setup(page);
  await page('Page.navigate', { url });
  const key = async (keyName, code, keyCode, text) => {
    for (const type of ['keyDown', 'keyUp'])
      await page('Input.dispatchKeyEvent', { type, key: keyName, code, windowsVirtualKeyCode: keyCode,
        nativeVirtualKeyCode: keyCode, text: type === 'keyDown' ? text : undefined });
  };
  const tap = async (x, y) => {
    await page('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
    await page('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  };
  const centre = (selector) => evaluate('(function(){var r=document.querySelector(' + JSON.stringify(selector) +
    ').getBoundingClientRect();return [r.x + r.width / 2, r.y + r.height / 2];})()');
  return { targetId, sessionId, page, evaluate, waitFor, key, tap, centre,
    close: () => send('Target.closeTarget', { targetId }) };
}

// Every put to a canvas, timed.
const kCountPuts = 'window.__presents = []; (function (put) { CanvasRenderingContext2D.prototype.putImageData = ' +
  'function () { window.__presents.push(performance.now()); return put.apply(this, arguments); }; })' +
  '(CanvasRenderingContext2D.prototype.putImageData);';

// The bare page the demo's cost is measured against: a 320 × 200 canvas stretched by CSS over
// the window, a new picture put to it 70 times a second, nothing else.
const kBarePage = 'data:text/html,' + encodeURIComponent('<!doctype html><html><body style="margin:0;background:#000;' +
  'overflow:hidden"><canvas id="c" width="320" height="200" style="display:block;width:100vw;height:100vh;' +
  'image-rendering:pixelated"></canvas><script>var c=document.getElementById("c").getContext("2d",{alpha:false});' +
  'var d=c.createImageData(320,200),w=new Uint32Array(d.data.buffer),n=0;setInterval(function(){n++;' +
  'for(var i=0;i<w.length;i++)w[i]=0xFF000000|((i+n)*2654435761>>>8);c.putImageData(d,0,0);},1000/70);</script></body></html>');

// All of Chromium's CPU over some seconds, by kind of process, and the puts to the canvas meanwhile.
async function measureCost(tab, seconds) {
  const ticks0 = chromiumTicks(), wall0 = Date.now();
  const presents0 = await tab.evaluate('window.__presents.length');
  await sleep(seconds * 1000);
  const ticks1 = chromiumTicks(), wall1 = Date.now();
  const presents = await tab.evaluate('window.__presents.slice(' + presents0 + ')');
  const s = (wall1 - wall0) / 1000;
  const share = (kind) => (100 * ((ticks1[kind] || 0) - (ticks0[kind] || 0))) / kTicksPerSecond / s;
  const kinds = Object.keys(ticks1).filter((k) => k !== 'all').sort()
    .map((k) => `${k} ${share(k).toFixed(1)} %`).join(', ');
  return { all: share('all'), renderer: share('renderer'), kinds, presents, seconds: s };
}
function describeCost(c) {
  const intervals = c.presents.slice(1).map((t, i) => t - c.presents[i]).sort((a, b) => a - b);
  const pct = (q) => intervals.length ? intervals[Math.min(intervals.length - 1, Math.floor(q * intervals.length))].toFixed(2) : '-';
  return `Chromium ${c.all.toFixed(1)} % of one core over ${c.seconds.toFixed(1)} s (${c.kinds}); ` +
    `${(c.presents.length / c.seconds).toFixed(1)} puts a second; intervals p50 ${pct(0.5)} ms, p99 ${pct(0.99)} ms`;
}

async function main() {
  // The bare page first, alone in the browser: the anchor of every cost figure below.
  const bare = await openTab(kBarePage);
  await sleep(2000);
  const bareCost = await measureCost(bare, 10);
  console.log('     bare page: ' + describeCost(bareCost));
  await bare.close();
  await sleep(500);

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
  const printed = [];  // the program's lines, as the page logs them
  listeners.push((m) => {
    if (m.method === 'Runtime.exceptionThrown') exceptions.push(m.params.exceptionDetails.text);
    if (m.method === 'Runtime.consoleAPICalled' && m.sessionId === sessionId && m.params.type === 'log' && m.params.args[0])
      printed.push(String(m.params.args[0].value));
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
  check(await evaluate('Module.vornAudio.context.state') !== 'running', 'before the click the sound is held');

  // The click, as a viewer's: a trusted press on the button.
  const box = await evaluate('(function(){var r=document.getElementById("go").getBoundingClientRect();' +
    'return [r.x + r.width / 2, r.y + r.height / 2];})()');
  for (const type of ['mousePressed', 'mouseReleased'])
    await page('Input.dispatchMouseEvent', { type, x: box[0], y: box[1], button: 'left', clickCount: 1 });
  const clicked = Date.now();
  check(await waitFor('document.getElementById("start").hidden', 2000), 'the click hides the start card');
  check(await waitFor('Module.vornAudio.context.state === "running"', 5000), 'the audio context runs after the click');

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

  // The sound: Web Audio at 44100 Hz through an AudioWorklet of the page's own; what the browser
  // says of its output is counted in the heard position (logged: the machine's figures).
  const sound = await evaluate('(function(){var a=Module.vornAudio,c=a.context,r=c.sampleRate;return {kind:a.kind,rate:r,' +
    'output:1000*(c.outputLatency||0),base:1000*(c.baseLatency||0),rendered:1000*a.latencyFrames()/r,' +
    'held:1000*Math.max(0,a.pushed-a.played-(c.currentTime-a.playedAt)*r)/r};})()');
  console.log(`     sound: ${sound.kind} at ${sound.rate} Hz; the browser says output latency ${sound.output.toFixed(1)} ms, ` +
    `base latency ${sound.base.toFixed(1)} ms, rendered ahead of the device ${sound.rendered.toFixed(1)} ms; ` +
    `${sound.held.toFixed(1)} ms queued in the processor; all of it counted in the heard position`);
  check(sound.kind === 'worklet' && sound.rate === 44100, 'the sound plays through an AudioWorklet at 44100 Hz (' + sound.kind + ')');

  // Cost: all of Chromium's processes over ten seconds of the particle picture, beside the bare
  // page's. Logged, not asserted: the figures are the machine's. What must hold is that the
  // picture keeps reaching the canvas.
  const main = { evaluate };
  const playing = await measureCost(main, 10);
  console.log('     playing: ' + describeCost(playing));
  console.log(`     playing against the bare page: renderer ${playing.renderer.toFixed(1)} % against ` +
    `${bareCost.renderer.toFixed(1)} % (vorn's own ${(playing.renderer - bareCost.renderer).toFixed(1)} points), ` +
    `all of Chromium ${playing.all.toFixed(1)} % against ${bareCost.all.toFixed(1)} % (${(playing.all / bareCost.all).toFixed(2)}×)`);
  check(playing.presents.length >= playing.seconds, 'frames keep reaching the canvas');
  // At most one put per paint of the browser, however often the demo presents (a fade: twice a pass).
  const maxPerSecond = (times) => {
    let most = 0;
    for (let i = 0, j = 0; i < times.length; ++i) {
      while (times[i] - times[j] >= 1000) ++j;
      most = Math.max(most, i - j + 1);
    }
    return most;
  };
  const paintRate = await evaluate('new Promise(function (done) { var n = 0, t0 = performance.now();' +
    ' (function f() { if (++n === 60) done(60000 / (performance.now() - t0)); else requestAnimationFrame(f); })(); })');
  console.log(`     the browser paints ${paintRate.toFixed(1)} times a second; at most ${maxPerSecond(playing.presents)} puts in any second`);
  check(maxPerSecond(playing.presents) <= Math.ceil(paintRate * 1.1) + 1, 'no more puts than the browser paints');

  // Hidden (the window minimised, as a viewer's other tab would hide it): nothing is drawn, the
  // music goes on, and back in sight the picture is where the music is.
  const { windowId } = await send('Browser.getWindowForTarget', { targetId });
  await send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'minimized' } });
  check(await waitFor('document.visibilityState === "hidden"', 2000), 'a minimised window hides the tab');
  await sleep(500);
  const hidden = await measureCost(main, 6);
  console.log('     hidden: ' + describeCost(hidden) + ` (the bare page: ${bareCost.all.toFixed(1)} %)`);
  check(hidden.presents.length === 0, 'a hidden tab draws nothing (' + hidden.presents.length + ' puts)');
  const heardHidden = await evaluate('Module.vornAudio ? Module.vornAudio.context.state : "none"');
  check(heardHidden === 'running', 'the music plays on while hidden (' + heardHidden + ')');
  const putsHidden = await evaluate('window.__presents.length');
  await send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'normal' } });
  check(await waitFor('document.visibilityState === "visible" && window.__presents.length > ' + putsHidden, 3000),
    'back in sight the picture is drawn again');

  await compare(30, 'web-30s.png');
  check(!shown[3].every((v, i) => v === shown[30][i]),
    'the picture moves on between 3 s and 30 s');

  // Paused (F1): the picture stands, so nothing more is put once it is shown.
  await key('F1', 'F1', 112);
  check(await waitFor('Module._vorn_IsPaused() === 1', 2000), 'F1 pauses');
  await sleep(500);
  const paused = await measureCost(main, 6);
  console.log('     paused: ' + describeCost(paused) + ` (the bare page: ${bareCost.all.toFixed(1)} %)`);
  check(paused.presents.length === 0, 'paused, the standing picture is not put again (' + paused.presents.length + ' puts)');
  await key('F1', 'F1', 112);
  check(await waitFor('Module._vorn_IsPaused() === 0', 2000), 'F1 again plays on');

  // F12: the screenshot reaches the viewer as a download, a 320 × 200 PNG.
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-downloads-'));
  await send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await key('F12', 'F12', 123);
  let shot = null;
  for (let i = 0; i < 60 && !shot; ++i) {
    await sleep(100);
    const names = fs.readdirSync(downloads).filter((n) => /^vorn-\d{4}\.png$/.test(n));
    if (names.length) shot = fs.readFileSync(path.join(downloads, names[0]));
  }
  check(shot !== null && shot.readUInt32BE(16) === 320 && shot.readUInt32BE(20) === 200,
    'F12 downloads the picture as a 320 × 200 PNG' + (shot ? '' : ' (no file arrived)'));
  fs.rmSync(downloads, { recursive: true, force: true });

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
  // "where" names the moment and, in a page, the link that starts there (the f typed above goes first).
  await key('Backspace', 'Backspace', 8);
  for (const c of 'where') await key(c, 'Key' + c.toUpperCase(), c.toUpperCase().charCodeAt(0), c);
  await key('Enter', 'Enter', 13, '\r');
  let whereLine = null, link = null;
  for (let i = 0; i < 40 && !link; ++i) {
    await sleep(50);
    whereLine = printed.find((t) => /^\d+:\d+ /.test(t)) || null;
    link = printed.map((t) => /^where: this moment's link: (\S+)$/.exec(t)).find((m) => m) || null;
  }
  const at = whereLine && /^(\d+):(\d+) /.exec(whereLine);
  check(link !== null && at !== null && link[1] === url.split('?')[0] + '?-demo_seek%20' + at[1] + '%20' + at[2],
    '"where" prints the link to the moment it names' + (link ? ': ' + link[1] : ''));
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
    { take: 'WebAssembly', query: '', says: 'WebAssembly is turned off', starts: false },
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

  // The page as it is met elsewhere: opened from the disk (the zip unpacked) and started with
  // Enter; served and started with Space on the focused button. Either way it plays: the card
  // goes, the sound runs, frames reach the canvas, and a tap then shows the touch controls,
  // whose pause pauses and whose end ends.
  const fileUrl = 'file://' + path.resolve(pageOnDisk || path.join(outDir, 'vorn.html'));
  const starts = [
    { how: 'from the disk, Enter', url: fileUrl, key: ['Enter', 'Enter', 13, '\r'] },
    { how: 'served, Space', url, key: [' ', 'Space', 32, ' '] },
    // A page served over plain http from another machine gets no AudioWorklet: a ScriptProcessorNode plays.
    { how: 'served without AudioWorklet, Enter', url, key: ['Enter', 'Enter', 13, '\r'], take: 'AudioWorkletNode', kind: 'script' },
  ];
  for (const c of starts) {
    const tab = await openTab(c.url, async (p) => {
      await p('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
      if (c.take) await p('Page.addScriptToEvaluateOnNewDocument', { source: `delete window.${c.take};` });
    });
    const ready = await tab.waitFor('!document.getElementById("go").disabled', 30000);
    const focused = await tab.evaluate('document.activeElement === document.getElementById("go")');
    await tab.key(...c.key);
    const started = ready && await tab.waitFor('document.getElementById("start").hidden', 3000);
    const sounding = started && await tab.waitFor('Module.vornAudio.context.state === "running"', 5000);
    const puts0 = await tab.evaluate('window.__presents.length');
    await sleep(1500);
    const drawing = (await tab.evaluate('window.__presents.length')) > puts0 + 10;
    const failed = await tab.evaluate('document.getElementById("end").hidden ? "" : document.getElementById("end-text").textContent');
    const kind = started ? await tab.evaluate('Module.vornAudio.kind') : '';
    check(kind === (c.kind || 'worklet'), `${c.how}: the sound plays through ${c.kind === 'script' ? 'a ScriptProcessorNode' : 'an AudioWorklet'} (${kind})`);
    check(ready && focused && started && sounding && drawing && !failed, `${c.how}: the page plays` +
      (failed ? ' (it says: ' + failed + ')' : ` (ready ${ready}, Start focused ${focused}, started ${started}, sound ${sounding}, drawing ${drawing})`));
    if (!started) { await tab.close(); continue; }
    await tab.tap(640, 300);
    check(await tab.waitFor('!document.getElementById("touchbar").hidden', 2000), `${c.how}: a tap shows the touch controls`);
    // Taps apart, as a finger's: two quick ones could be taken for a double tap.
    await sleep(400);
    const pause = await tab.centre('#touch-pause');
    await tab.tap(pause[0], pause[1]);
    check(await tab.waitFor('Module._vorn_IsPaused() === 1', 2000), `${c.how}: the touch bar's pause pauses`);
    await sleep(400);
    const end = await tab.centre('#touch-end');
    await tab.tap(end[0], end[1]);
    check(await tab.waitFor('window.vornExitStatus === 0 && !document.getElementById("end").hidden', 5000),
      `${c.how}: the touch bar's end ends the demo`);
    await tab.close();
  }

  // The start card on a phone held either way keeps to the screen, its Start button in sight;
  // ?-help shows the page's help instead and starts nothing; ?-integer keeps whole multiples.
  const viewports = [
    { width: 844, height: 390 },
    { width: 390, height: 844 },
  ];
  for (const v of viewports) {
    const tab = await openTab(url, (p) => p('Emulation.setDeviceMetricsOverride',
      { width: v.width, height: v.height, deviceScaleFactor: 3, mobile: true }));
    await tab.waitFor('!document.getElementById("go").disabled', 30000);
    const fit = await tab.evaluate('(function(){var b=document.querySelector("#start .box").getBoundingClientRect(),' +
      'g=document.getElementById("go").getBoundingClientRect(),w=innerWidth,h=innerHeight;' +
      'return {box:[b.left,b.top,b.right,b.bottom].map(Math.round),inside:b.left>=0&&b.top>=0&&b.right<=w&&b.bottom<=h&&' +
      'g.top>=0&&g.bottom<=h,tap:document.querySelector("#start .keys").textContent.indexOf("a tap")>=0};})()');
    check(fit.inside && fit.tap, `the start card fits ${v.width} × ${v.height} and says what a tap does (box ${fit.box})`);
    await tab.close();
  }
  {
    // With JavaScript off the page says it needs it, instead of "loading…" for ever.
    const tab = await openTab(url, (p) => p('Emulation.setScriptExecutionDisabled', { value: true }));
    await sleep(1500);
    const seen = await tab.evaluate('(function(){var s=document.getElementById("start");' +
      'return {start:getComputedStyle(s).display,text:document.body.innerText};})()');
    check(seen.start === 'none' && /turn JavaScript on/.test(seen.text), 'with JavaScript off the page says it needs it');
    await tab.close();
  }
  {
    const tab = await openTab(url + '?-help');
    const shown = await tab.waitFor('!document.getElementById("help").hidden', 10000);
    await sleep(1500);
    const text = await tab.evaluate('document.getElementById("help").textContent');
    const ran = await tab.evaluate('window.vornExitStatus !== undefined || !document.getElementById("end").hidden');
    check(shown && !ran && text.includes('-nosound') && text.includes('demo_seek'),
      '?-help shows the page\'s options and keys and starts nothing');
    await tab.close();
  }
  {
    const tab = await openTab(url + '?-integer', (p) => p('Emulation.setDeviceMetricsOverride',
      { width: 1000, height: 700, deviceScaleFactor: 1, mobile: false }));
    await tab.waitFor('!document.getElementById("go").disabled', 30000);
    const size = await tab.evaluate('[document.getElementById("canvas").style.width, document.getElementById("canvas").style.height]');
    check(size[0] === '960px' && size[1] === '600px', `?-integer shows the picture at 3 × 320 × 200 in 1000 × 700 (${size})`);
    await tab.close();
  }
}

const timeout = setTimeout(() => { failures.push('the tab test did not finish within 300 s'); finish(); }, 300000);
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
