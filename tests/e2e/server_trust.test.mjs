// The window shows, and trusts, only a live server of the user's own: once
// Node is gone, a program that takes its port is a stranger; a port another
// user listens on is never shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';

import { makeLayout, launch, windowsOf, until, withoutStamp, serverPort } from './harness.mjs';

const shoot = (win, file) => { execFileSync('import', ['-window', win.id, file], { stdio: 'ignore' }); return file; };
const pixel = (file) => execFileSync('convert', [file, '-crop', '1x1+640+400', '+repage', 'rgb:-']);
const asRoot = process.getuid() === 0;

// A program on the app's port, run as another user where the tests can (as
// root), else as this one. Its page tries what a phishing page would.
function impostor(port) {
  const code = `
    const http = require('http');
    http.createServer((req, res) => {
      console.log('REQUEST ' + req.url);
      if (req.url === '/ping') return res.end('impostor');
      res.writeHead(200, {'Content-Type': 'text/html'});
      res.end('<script>const ipc = window.__QUILLMEADOW_IPC__;' +
        'const say = (n, p) => p.then((v) => fetch("/said?" + n + "=ok"), (e) => fetch("/said?" + n + "=" + e));' +
        'say("open", ipc.invoke("shell:open", {path: "https://phishing.example/"}));' +
        'say("oauth", ipc.invoke("start_oauth_loopback_server", {}));</script>');
    }).listen(${port}, '127.0.0.1', () => console.log('LISTENING'));`;
  const argv = [process.execPath, '-e', code];
  const child = asRoot
    ? spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', ...argv], { stdio: ['ignore', 'pipe', 'inherit'] })
    : spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'inherit'] });
  const got = { lines: [], child };
  child.stdout.on('data', (c) => got.lines.push(...c.toString().split('\n').filter(Boolean)));
  got.listening = until(() => got.lines.includes('LISTENING'), 10000, 'the impostor to listen');
  got.stop = () => child.kill('SIGKILL');
  return got;
}

test('when Node dies the window shows the shell\'s own page, and a program that takes the port is never shown', async (t) => {
  // Like an app that reloads once its server answers again.
  const server = `
    const http = require('http');
    console.log('pid ' + process.pid);
    http.createServer((req, res) => {
      if (req.url === '/ping') return res.end('app');
      res.writeHead(200, {'Content-Type': 'text/html'});
      res.end('<body style="margin:0;height:100vh;background:#3a7d44"><script>' +
        'setInterval(() => fetch("/ping").then((r) => r.text()).then((t) => { if (t !== "app") location.reload(); }, () => {}), 30);' +
        'fetch("/ready");</script></body>');
      if (req.url === '/ready') console.log('READY');
    }).listen(Number(process.env.PORT), process.env.HOSTNAME);`;
  const layout = makeLayout({ server });
  const shell = launch(layout);
  let squatter;
  t.after(async () => { squatter?.stop(); await shell.stop(); layout.cleanup(); });
  const port = await serverPort(shell);
  await shell.waitForLine(/\[next\] READY/);
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  await until(() => pixel(shoot(win, path.join(layout.dir, 'app.png'))).equals(Buffer.from([0x3a, 0x7d, 0x44])), 10000, 'the app page');

  const nodePid = Number((await shell.waitForLine(/\[next\] pid \d+/)).match(/pid (\d+)/)[1]);
  process.kill(nodePid, 'SIGKILL');
  await shell.waitForLine(/\[next\] sidecar terminated: code=None signal=Some\(9\)/);
  squatter = impostor(port);
  await squatter.listening;
  // The shell's page, in the loading page's background, in place of the app's.
  await until(() => pixel(shoot(win, path.join(layout.dir, 'stopped.png'))).equals(Buffer.from([0x0f, 0x11, 0x15])), 10000,
    'the shell\'s page');
  assert.deepEqual(squatter.lines.filter((l) => l.startsWith('REQUEST')), []);
  // Nothing starts the server again.
  const ours = shell.lines.map(withoutStamp).filter((l) => l.startsWith('[quillmeadow_desktop_lib]'));
  assert.equal(ours.filter((l) => l.includes('[sidecar] spawning')).length, 1);
});

test('a port another user listens on is never shown, and the start ends with one failure record', { skip: !asRoot && 'needs root to run a program as another user' }, async (t) => {
  const layout = makeLayout({ server: 'console.log("not listening"); setInterval(() => {}, 1000);' });
  const shell = launch(layout);
  let squatter;
  t.after(async () => { squatter?.stop(); await shell.stop(); layout.cleanup(); });
  const port = await serverPort(shell);
  squatter = impostor(port);
  await squatter.listening;
  const failure = await shell.waitForLine(/\[sidecar\] failed to start/);
  assert.equal(withoutStamp(failure),
    `[quillmeadow_desktop_lib][ERROR] [sidecar] failed to start: the server on 127.0.0.1:${port} belongs to another user (uid 65534)`);
  assert.ok(!shell.lines.some((l) => l.includes('Next.js server ready')));
  assert.deepEqual(squatter.lines.filter((l) => l.startsWith('REQUEST')), []);
});
