// The development build: it shows the web team's development server at
// http://localhost:3000/ with the table's full rights, waits for it when it is
// not up yet, lets its hot reload work, and has the web inspector. The
// production build does none of this.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import dns from 'node:dns/promises';
import { makeLayout, launch, testServer, windowsOf, until, canConnect } from './harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String));
const devPort = 3000;

// A development server on port 3000, as `next dev` runs one: the page, and a
// WebSocket on which it tells the page to reload (once).
function startDevServer() {
  const script = `
    const http = require('http');
    const crypto = require('crypto');
    const page = ${JSON.stringify(`<!doctype html><html><head><meta charset="utf-8"><title>dev</title></head><body><script>
      const settle = (p) => p.then((value) => ({ok: true, value}), (value) => ({ok: false, value}));
      const report = (name, value) => fetch('/report', {method: 'POST', body: JSON.stringify({name, value})});
      (async () => {
        const ipc = window.__QUILLMEADOW_IPC__;
        const load = Number(sessionStorage.getItem('load') || 0) + 1;
        sessionStorage.setItem('load', load);
        addEventListener('resize', () => report('resized', innerHeight));
        addEventListener('keydown', (e) => { if (e.ctrlKey && e.key.length === 1) report('key', e.key); });
        await report('load', {
          load, origin: location.origin, height: innerHeight,
          name: await settle(ipc.invoke('app:name')),
          setSize: await settle(ipc.invoke('window:set_size', {width: 1000, height: 650})),
          execute: await settle(ipc.invoke('shell:execute', {program: 'x'})),
        });
        const hot = new WebSocket('ws://' + location.host + '/_next/webpack-hmr');
        hot.onmessage = (e) => { if (e.data === 'reload') location.reload(); };
      })();
    </script></body></html>`)};
    let reloads = 0;
    const server = http.createServer((req, res) => {
      if (req.url === '/report') {
        let body = '';
        req.on('data', (c) => body += c);
        req.on('end', () => { const { name, value } = JSON.parse(body); console.log('RESULT ' + name + ' ' + JSON.stringify(value)); res.end('ok'); });
        return;
      }
      console.log('GET ' + req.url);
      res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
      res.end(page);
    });
    server.on('upgrade', (req, socket) => {
      const accept = crypto.createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
      socket.write('HTTP/1.1 101 Switching Protocols\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\nSec-WebSocket-Accept: ' + accept + '\\r\\n\\r\\n');
      console.log('WEBSOCKET ' + req.url);
      if (reloads++ === 0) socket.write(Buffer.from([0x81, 6, ...Buffer.from('reload')]));
    });
    server.listen(${devPort}, () => console.log('LISTENING'));
  `;
  const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
  const dev = { child, lines: [] };
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) { dev.lines.push(pending.slice(0, nl)); pending = pending.slice(nl + 1); }
  });
  dev.results = (name) => dev.lines.filter((l) => l.startsWith(`RESULT ${name} `)).map((l) => JSON.parse(l.slice(`RESULT ${name} `.length)));
  dev.stop = () => new Promise((resolve) => { child.on('exit', resolve); child.kill(); });
  return dev;
}

async function focus(shell) {
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  xdo('windowraise', win.id);
  xdo('windowfocus', '--sync', win.id);
}

test('a development build waits for the development server, shows it with the full table, reloads in place and opens the inspector', async (t) => {
  assert.equal(await canConnect(devPort), false, `port ${devPort} must be free for this test`);
  // No server bundle and no Node: a development build starts neither.
  const layout = makeLayout({ executable: 'quillmeadow-desktop-dev', node: false, bundle: false });
  const shell = launch(layout);
  let dev;
  t.after(async () => { await shell.stop(); if (dev) await dev.stop(); await layout.cleanup(); });
  await shell.waitForLine(/\[INFO\] development build: showing http:\/\/localhost:3000\/; the app's server is not started$/);
  await shell.waitForLine(/\[INFO\] the development server does not answer at http:\/\/localhost:3000: waiting for it$/);

  dev = startDevServer();
  await until(() => dev.results('load').length === 2, 30000, 'the page, then its reload');
  const [first, second] = dev.results('load');
  assert.equal(first.origin, 'http://localhost:3000');
  assert.deepEqual(first.name, { ok: true, value: 'Quillmeadow' });
  assert.deepEqual(first.setSize, { ok: true, value: null });
  assert.deepEqual(first.execute, { ok: false, value: 'program not allowed on the configured shell scope' });
  // The hot reload's socket reached the server, and its reload stayed in the same tab.
  assert.ok(dev.lines.includes('WEBSOCKET /_next/webpack-hmr'));
  assert.equal(second.load, 2);
  assert.deepEqual(second.name, { ok: true, value: 'Quillmeadow' });
  await shell.waitForLine(/\[INFO\] the development server answers: showing it$/);
  assert.ok(!shell.lines.some((l) => l.includes('[sidecar]')), shell.lines.join('\n'));

  // Ctrl+Shift+I opens the inspector: in the window, where it takes room from
  // the page, or in a window of its own. The page never sees the keys.
  await focus(shell);
  const windows = windowsOf(shell.pid, null).length;
  xdo('key', 'ctrl+shift+i');
  await until(() => dev.results('resized').some((h) => h < second.height) || windowsOf(shell.pid, null).length > windows,
    20000, 'the inspector to open');
  assert.deepEqual(dev.results('key'), []);
});

test('a production build never shows the development server and has no inspector', async (t) => {
  assert.equal(await canConnect(devPort), false, `port ${devPort} must be free for this test`);
  const dev = startDevServer();
  await until(() => dev.lines.includes('LISTENING'), 10000, 'the development server');
  const layout = makeLayout({ server: testServer(`
    addEventListener('keydown', (e) => { if (e.ctrlKey && e.key.length === 1) report('key', e.key); });
    addEventListener('resize', () => report('resized', innerHeight));
    await report('ready', location.origin);
  `) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await dev.stop(); await layout.cleanup(); });
  assert.match(await shell.result('ready'), /^http:\/\/127\.0\.0\.1:\d+$/);
  await focus(shell);
  xdo('key', 'ctrl+shift+i');
  // The page gets the keys itself: the shell took nothing from them.
  assert.equal(await shell.result('key'), 'I');
  assert.ok(!shell.lines.some((l) => /RESULT resized/.test(l)));
  assert.deepEqual(dev.lines, ['LISTENING']);
  assert.ok(!shell.lines.some((l) => l.includes('development')), shell.lines.join('\n'));
});

// A plain server on port 3000 at `host` (IPv6 only when it is an IPv6
// address), as another user (nobody) when `stranger`.
function portServer(host, stranger) {
  const code = `require('http').createServer((q, s) => { console.log('REQUEST ' + q.url); s.end('x'); })
    .listen({ port: ${devPort}, host: '${host}', ipv6Only: ${host.includes(':')} }, () => console.log('LISTENING'));`;
  const argv = [process.execPath, '-e', code];
  const child = stranger
    ? spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', ...argv], { stdio: ['ignore', 'pipe', 'inherit'] })
    : spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'inherit'] });
  const got = { lines: [], stop: () => new Promise((resolve) => { child.on('exit', resolve); child.kill('SIGKILL'); }) };
  child.stdout.on('data', (c) => got.lines.push(...c.toString().split('\n').filter(Boolean)));
  got.listening = until(() => got.lines.includes('LISTENING'), 10000, `the server on ${host}`);
  return got;
}

test('a development build shows nothing where another user listens at an address localhost leads to', { skip: process.getuid() !== 0 && 'needs root to run a program as another user' }, async (t) => {
  assert.equal(await canConnect(devPort), false, `port ${devPort} must be free for this test`);
  // Where localhost leads to ::1 as well, the stranger listens there; else on
  // IPv6's wildcard, which a dual-stack listener would share with 127.0.0.1.
  const v6 = (await dns.lookup('localhost', { all: true })).some((a) => a.family === 6);
  const ours = portServer('127.0.0.1', false);
  const theirs = portServer(v6 ? '::1' : '::', true);
  t.after(async () => { await ours.stop(); await theirs.stop(); });
  await Promise.all([ours.listening, theirs.listening]);
  const layout = makeLayout({ executable: 'quillmeadow-desktop-dev', node: false, bundle: false });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const where = v6 ? '\\[::1\\]' : '127\\.0\\.0\\.1';
  await shell.waitForLine(new RegExp(`\\[WARN\\] not showing the development server at http://localhost:3000: the server on ${where}:3000 belongs to another user \\(uid 65534\\)$`));
  assert.deepEqual(theirs.lines.filter((l) => l.startsWith('REQUEST')), []);
  assert.deepEqual(ours.lines.filter((l) => l.startsWith('REQUEST')), []);
});
