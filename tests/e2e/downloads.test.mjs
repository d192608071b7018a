// Downloads never destroy a file: a name that is taken gets a numbered one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeLayout, launch, testServer, serverPort } from './harness.mjs';

test('a download whose name is taken is saved under a free one; the existing file is intact', async (t) => {
  const home = fs.mkdtempSync('/tmp/qm-dl-');
  const downloads = path.join(home, 'Downloads');
  fs.mkdirSync(path.join(home, 'config'), { recursive: true });
  fs.mkdirSync(downloads);
  fs.writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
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
