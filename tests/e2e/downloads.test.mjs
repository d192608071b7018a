// Downloads never destroy a file: a name that is taken gets a numbered one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { makeLayout, launch, testServer, serverPort, windowsOf, until, noForeignHost } from './harness.mjs';

// A home of its own whose download folder the desktop's settings name.
function downloadFolder() {
  const home = fs.mkdtempSync('/tmp/qm-dl-');
  const downloads = path.join(home, 'Downloads');
  fs.mkdirSync(path.join(home, 'config'), { recursive: true });
  fs.mkdirSync(downloads);
  fs.writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  return { home, downloads };
}

test('a download whose name is taken is saved under a free one; the existing file is intact', async (t) => {
  const { home, downloads } = downloadFolder();
  fs.writeFileSync(path.join(downloads, 'note.md'), 'precious\n');
  fs.writeFileSync(path.join(downloads, 'blob.txt'), 'also precious\n');
  const layout = makeLayout({ server: testServer(`
    const a = document.createElement('a');
    a.href = '/attachment';
    document.body.appendChild(a);
    a.click();
    // Once the server has answered it (a later navigation would cancel it
    // before then), a download the page makes itself. The navigation that
    // becomes the download cancels the page's loads: ask again.
    while (!(await fetch('/served').then(() => true, () => false)));
    const b = document.createElement('a');
    b.href = URL.createObjectURL(new Blob(['made by the page\\n'], {type: 'text/plain'}));
    b.download = 'blob.txt';
    document.body.appendChild(b);
    b.click();
  `, { extraRoutes: `
    globalThis.served ??= new Promise((resolve) => { globalThis.markServed = resolve; });
    if (req.url === '/served') { globalThis.served.then(() => res.end()); return; }
    if (req.url === '/attachment') {
      globalThis.markServed();
      res.writeHead(200, {'Content-Type': 'text/markdown', 'Content-Disposition': 'attachment; filename="note.md"'});
      res.end('# from the server\\n');
      return;
    }
  ` }) });
  const shell = launch(layout, { env: { XDG_CONFIG_HOME: path.join(home, 'config') } });
  t.after(async () => { await shell.stop(); await layout.cleanup(); fs.rmSync(home, { recursive: true, force: true }); });
  const port = await serverPort(shell);
  const escape = (text) => text.replace(/[()./]/g, '\\$&');
  const saved = path.join(downloads, 'note (1).md');
  const blob = path.join(downloads, 'blob (1).txt');
  await shell.waitForLine(new RegExp(`download finished: ${escape(saved)}$`));
  await shell.waitForLine(new RegExp(`download finished: ${escape(blob)}$`));
  assert.equal(fs.readFileSync(path.join(downloads, 'note.md'), 'utf8'), 'precious\n');
  assert.equal(fs.readFileSync(saved, 'utf8'), '# from the server\n');
  assert.equal(fs.readFileSync(path.join(downloads, 'blob.txt'), 'utf8'), 'also precious\n');
  assert.equal(fs.readFileSync(blob, 'utf8'), 'made by the page\n');
  assert.ok(shell.lines.some((l) => l.endsWith(`download from http://127.0.0.1:${port} started: ${saved}`)), shell.lines.join('\n'));
});

test('a download that breaks off leaves no file behind, and the window says it could not be saved', async (t) => {
  const { home, downloads } = downloadFolder();
  const layout = makeLayout({ server: testServer(`
    document.body.style.background = '#ffffff';
    await report('ready', true);
    const a = document.createElement('a');
    a.href = '/broken';
    document.body.appendChild(a);
    a.click();
  `, { extraRoutes: `
    if (req.url === '/broken') {
      // Promises far more than it sends, then hangs up.
      res.writeHead(200, {'Content-Type': 'application/octet-stream', 'Content-Length': '1000000',
                          'Content-Disposition': 'attachment; filename="report.pdf"'});
      res.write('%PDF-1.7 partial');
      setTimeout(() => req.socket.destroy(), 100);
      return;
    }
  ` }) });
  const shell = launch(layout, { env: { XDG_CONFIG_HOME: path.join(home, 'config') } });
  t.after(async () => { await shell.stop(); await layout.cleanup(); fs.rmSync(home, { recursive: true, force: true }); });
  const target = path.join(downloads, 'report.pdf');
  await shell.waitForLine(new RegExp(`download failed: ${target.replace(/[./]/g, '\\$&')}: `));
  assert.deepEqual(fs.readdirSync(downloads), []);
  // The notice: the dark band at the bottom of the white page.
  const [win] = windowsOf(shell.pid);
  const shot = path.join(layout.dir, 'notice.png');
  await until(() => {
    execFileSync('import', ['-window', win.id, shot], { stdio: 'ignore' });
    const bottom = execFileSync('convert', [shot, '-crop', '400x60+440+720', '-format', '%c', 'histogram:info:'], { encoding: 'utf8' });
    return /#1F2430/i.test(bottom);
  }, 10000, 'the notice');
});

test('a link planted where the download is written is left alone, and a long name is saved shortened', async (t) => {
  const { home, downloads } = downloadFolder();
  // An unpacked archive may leave such a link: writing through it would land outside the folder.
  const outside = path.join(home, 'outside.txt');
  fs.writeFileSync(outside, 'not yours\n');
  fs.symlinkSync(outside, path.join(downloads, 'note.md.wkdownload'));
  const longName = 'n'.repeat(296) + '.md';
  const layout = makeLayout({ server: testServer(`
    for (const target of ['/attachment?note.md', '/attachment?long']) {
      const a = document.createElement('a');
      a.href = target;
      document.body.appendChild(a);
      a.click();
      while (!(await fetch('/served?' + target).then((r) => r.ok, () => false)));
    }
  `, { extraRoutes: `
    globalThis.served ??= new Set();
    if (req.url.startsWith('/served?')) { res.writeHead(globalThis.served.has(req.url.slice(8)) ? 200 : 404); res.end(); return; }
    if (req.url.startsWith('/attachment?')) {
      globalThis.served.add(req.url);
      const name = req.url.endsWith('long') ? ${JSON.stringify(longName)} : 'note.md';
      res.writeHead(200, {'Content-Type': 'text/markdown', 'Content-Disposition': 'attachment; filename="' + name + '"'});
      res.end('# ' + name.length + '\\n');
      return;
    }
  ` }) });
  const shell = launch(layout, { env: { XDG_CONFIG_HOME: path.join(home, 'config') } });
  t.after(async () => { await shell.stop(); await layout.cleanup(); fs.rmSync(home, { recursive: true, force: true }); });
  const escape = (text) => text.replace(/[()./]/g, '\\$&');
  await shell.waitForLine(new RegExp(`download finished: ${escape(path.join(downloads, 'note.md'))}$`));
  const shortened = path.join(downloads, 'n'.repeat(245) + '.md');
  await shell.waitForLine(new RegExp(`download finished: ${escape(shortened)}$`));
  assert.equal(fs.readFileSync(outside, 'utf8'), 'not yours\n');
  assert.equal(fs.readlinkSync(path.join(downloads, 'note.md.wkdownload')), outside);
  assert.equal(fs.readFileSync(path.join(downloads, 'note.md'), 'utf8'), '# 7\n');
  assert.equal(fs.readFileSync(shortened, 'utf8'), '# 299\n');
  assert.equal(fs.statSync(shortened).mode & 0o777, 0o600);
  // Nothing of the shell's own is left in the folder.
  assert.deepEqual(fs.readdirSync(downloads).sort(), ['n'.repeat(245) + '.md', 'note.md', 'note.md.wkdownload']);
});

test('a frame of another site saving files without a click saves a few; the rest are refused', { skip: noForeignHost }, async (t) => {
  const { home, downloads } = downloadFolder();
  const layout = makeLayout({ server: testServer(`
    const frame = document.createElement('iframe');
    frame.src = FOREIGN + '/spam';
    document.body.appendChild(frame);
  `, { extraRoutes: `
    if (req.url === '/spam') {
      res.writeHead(200, {'Content-Type': 'text/html'});
      // One at a time: a click that starts another download before the one
      // before has begun replaces it.
      res.end('<script>(async () => { for (let i = 0; i < 150; i++) { const a = document.createElement("a");' +
        'a.href = URL.createObjectURL(new Blob(["spam " + i])); a.download = "spam" + i + ".txt"; a.click();' +
        'await new Promise((r) => setTimeout(r, 50)); } })();</script>');
      return;
    }
  ` }) });
  const shell = launch(layout, { env: { XDG_CONFIG_HOME: path.join(home, 'config') } });
  t.after(async () => { await shell.stop(); await layout.cleanup(); fs.rmSync(home, { recursive: true, force: true }); });
  const refusals = () => shell.lines.filter((l) => l.endsWith('refused: too many downloads without a click')).length;
  const finished = () => shell.lines.filter((l) => l.includes('download finished: ')).length;
  // Most are refused (a slow machine may merge a few clicks into one); three are saved.
  await until(() => refusals() >= 100 && finished() === 3, 120000, 'the downloads to be refused');
  assert.equal(fs.readdirSync(downloads).length, 3);
});
