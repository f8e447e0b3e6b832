// Makes the page one file that plays from the disk as well as from a server: the program
// (vorn.js) goes into the page, and the wasm and the archive into it too, each compressed with
// gzip and written in base64, for the page to unpack (data/web/shell.html: vornEmbedded).
// A browser refuses a page opened from the disk the files beside it; nothing is fetched so.
//
//   node cmake/web_page.js PAGE.html PROGRAM.js PROGRAM.wasm ARCHIVE
//
// PAGE.html (emscripten's, naming PROGRAM.js in one script element) is replaced whole; the
// same inputs give the same bytes.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const [pagePath, programPath, wasmPath, archivePath] = process.argv.slice(2);
if (!archivePath) {
  console.error('usage: node cmake/web_page.js PAGE.html PROGRAM.js PROGRAM.wasm ARCHIVE');
  process.exit(2);
}
function fail(message) {
  console.error('web_page: ' + message);
  process.exit(1);
}
const read = (file) => {
  try { return fs.readFileSync(file); } catch (e) { fail(`can't read ${file}: ${e.message}`); }
};
const page = read(pagePath).toString('utf8');
const program = read(programPath).toString('utf8');
const packed = (file) => zlib.gzipSync(read(file), { level: 9 }).toString('base64');

const tag = `<script async type="text/javascript" src="${path.basename(programPath)}"></script>`;
const at = page.indexOf(tag);
if (at < 0 || page.indexOf(tag, at + 1) >= 0) fail(`${pagePath} does not name ${path.basename(programPath)} once as emscripten does`);
// Inside a script element only "</script" would end it early; the program's text is escaped there.
if (/<\/script/i.test(program)) fail(`${programPath} holds "</script", which would end its element early`);

const inline = '<script>window.vornEmbedded = { wasm: "' + packed(wasmPath) + '",\n  archive: "' +
  packed(archivePath) + '" };</script>\n<script>\n' + program + '\n</script>';
const out = page.slice(0, at) + inline + page.slice(at + tag.length);
const part = pagePath + '.part';
try {
  fs.rmSync(part, { force: true });
  fs.writeFileSync(part, out, { flag: 'wx' });
  fs.renameSync(part, pagePath);
} catch (e) {
  fs.rmSync(part, { force: true });
  fail(`can't write ${pagePath}: ${e.message}`);
}
