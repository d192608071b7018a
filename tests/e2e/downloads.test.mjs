// Downloads never destroy a file: a name that is taken gets a numbered one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { makeLayout, launch, testServer, serverPort, windowsOf, until } from './harness.mjs';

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
  t.after(async () => { await shell.stop(); layout.cleanup(); fs.rmSync(home, { recursive: true, force: true }); });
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
  t.after(async () => { await shell.stop(); layout.cleanup(); fs.rmSync(home, { recursive: true, force: true }); });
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
