// The loopback wall: the app's pages, and every frame in them, reach no
// program on this machine but the app's own server, whatever spelling of a
// loopback address they use; the server answers only requests meant for it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';

import { makeLayout, launch, until, serverPort } from './harness.mjs';

const asRoot = process.getuid() === 0;

// A listener on every loopback address (:: takes IPv4 too) at a port of its
// own, run as another user where the tests can (as root), that counts the
// connections it gets: any one of them would have carried the app's cookies.
function listenerOfAnotherUser() {
  const code = `
    const server = require('net').createServer((socket) => { console.log('CONNECTION'); socket.destroy(); });
    server.listen(0, '::', () => console.log('LISTENING ' + server.address().port));`;
  const argv = [process.execPath, '-e', code];
  const child = asRoot
    ? spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', ...argv], { stdio: ['ignore', 'pipe', 'inherit'] })
    : spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'inherit'] });
  const got = { lines: [], stop: () => child.kill('SIGKILL') };
  child.stdout.on('data', (c) => got.lines.push(...c.toString().split('\n').filter(Boolean)));
  got.port = until(() => {
    const line = got.lines.find((l) => l.startsWith('LISTENING '));
    return line && Number(line.split(' ')[1]);
  }, 10000, 'the other listener');
  return got;
}

// Spellings of the loopback addresses, as a page may write them.
const spellings = ['127.0.0.1', '127.1', '2130706433', '0x7f.0.0.1', '127.0.0.2', 'localhost', 'LOCALHOST.',
  'app.localhost', '[::1]', '[0:0:0:0:0:0:0:1]', '[::]', '0.0.0.0', '0', '[::ffff:127.0.0.1]', '[::ffff:0.0.0.0]'];

// Every kind of load at `base`, in the calling document; settles when each
// has failed or loaded, or after `ms`.
const attempts = String(function attemptAll(base, ms) {
  const settle = (start) => new Promise((resolve) => { start(resolve); setTimeout(resolve, ms); });
  const jobs = [
    settle((done) => { const i = new Image(); i.onload = i.onerror = done; i.src = base + '/image'; }),
    settle((done) => fetch(base + '/fetch', { mode: 'no-cors', credentials: 'include' }).then(done, done)),
    settle((done) => { try { const w = new WebSocket(base.replace('http', 'ws') + '/socket'); w.onerror = w.onclose = done; } catch { done(); } }),
    settle((done) => { try { const s = new EventSource(base + '/events'); s.onerror = () => { s.close(); done(); }; } catch { done(); } }),
    settle((done) => { const f = document.createElement('iframe'); f.onload = done; f.src = base + '/frame'; document.body.append(f); }),
    settle((done) => {
      const name = 'target' + Math.random();
      const f = document.createElement('iframe'); f.name = name; f.onload = done; document.body.append(f);
      const form = document.createElement('form'); form.method = 'POST'; form.action = base + '/form'; form.target = name;
      document.body.append(form); form.submit();
    }),
    settle((done) => { const s = document.createElement('script'); s.onload = s.onerror = done; s.src = base + '/script'; document.head.append(s); }),
    settle((done) => { const l = document.createElement('link'); l.rel = 'prefetch'; l.onload = l.onerror = done; l.href = base + '/prefetch'; document.head.append(l); }),
    settle((done) => { try { navigator.sendBeacon(base + '/beacon', 'x'); } catch {} done(); }),
  ];
  return Promise.all(jobs);
});

function wallPage(otherPort) {
  return `
    const http = require('http');
    const page = \`<!doctype html><body><script>
      ${attempts}
      const bases = ${JSON.stringify(spellings)}.map((h) => 'http://' + h + ':${otherPort}');
      const inFrame = () => new Promise((resolve) => {
        // A frame of another origin (opaque: sandboxed) tries the same.
        addEventListener('message', (e) => { if (e.data === 'frame done') resolve(); });
        const f = document.createElement('iframe');
        f.sandbox = 'allow-scripts allow-forms';
        f.srcdoc = '<body><script>' + attemptAll.toString() + ';Promise.all(' + JSON.stringify(bases) +
          '.map((b) => attemptAll(b, 2000))).then(() => parent.postMessage("frame done", "*"));<' + '/script>';
        document.body.append(f);
      });
      Promise.all([...bases.map((b) => attemptAll(b, 2000)), inFrame()])
        .then(() => fetch('/own', { method: 'POST', body: 'x' }))
        .then((r) => r.text()).then((t) => fetch('/done?own=' + t));
    </script>\`;
    http.createServer((req, res) => {
      if (req.url === '/own') { res.end('reached'); return; }
      if (req.url.startsWith('/done')) console.log('DONE ' + req.url);
      res.setHeader('Set-Cookie', 'session=secret; HttpOnly; Path=/');
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(page);
    }).listen(Number(process.env.PORT), process.env.HOSTNAME);`;
}

test('the app page and a frame in it reach no other loopback listener, in any spelling, while the app\'s own requests work', async (t) => {
  const other = listenerOfAnotherUser();
  t.after(() => other.stop());
  const otherPort = await other.port;
  const layout = makeLayout({ server: wallPage(otherPort) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const done = await shell.waitForLine(/\[next\] DONE /, 60000);
  assert.match(done, /DONE \/done\?own=reached$/);
  assert.deepEqual(other.lines.filter((l) => l === 'CONNECTION'), []);
});

// A raw request to the app's server, as a browser page or a program elsewhere would send it.
function rawRequest(port, lines) {
  return new Promise((resolve, reject) => {
    let answer = '';
    const socket = net.connect(port, '127.0.0.1', () => socket.write(lines.join('\r\n') + '\r\n\r\n'));
    socket.on('data', (c) => { answer += c.toString('latin1'); });
    socket.on('end', () => resolve(answer));
    socket.on('error', reject);
  });
}

test('the server answers only requests meant for it: another Host gets 421, another Origin 403, and the app sees neither', async (t) => {
  const server = `
    require('http').createServer((req, res) => { console.log('APP SAW ' + req.url); res.end('app'); })
      .listen(Number(process.env.PORT), process.env.HOSTNAME);`;
  const layout = makeLayout({ server });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const port = await serverPort(shell);
  await shell.waitForLine(/\[sidecar\] Next\.js server ready/);
  const cases = [
    { target: '/rebound', headers: ['Host: attacker.example'], status: '421 Misdirected Request' },
    { target: '/named', headers: [`Host: localhost:${port}`], status: '421 Misdirected Request' },
    { target: '/posted', headers: [`Host: 127.0.0.1:${port}`, 'Origin: https://attacker.example'], status: '403 Forbidden' },
    { target: '/ours', headers: [`Host: 127.0.0.1:${port}`, `Origin: http://127.0.0.1:${port}`], status: '200 OK' },
  ];
  for (const c of cases) {
    const answer = await rawRequest(port, [`GET ${c.target} HTTP/1.1`, ...c.headers, 'Connection: close']);
    assert.equal(answer.split('\r\n')[0], `HTTP/1.1 ${c.status}`, c.target);
  }
  await shell.waitForLine(/\[next\] APP SAW \/ours/);
  const seen = shell.lines.filter((l) => l.includes('[next] APP SAW')).map((l) => l.slice(l.indexOf('APP SAW')));
  assert.deepEqual(seen.filter((l) => l !== 'APP SAW /'), ['APP SAW /ours']);
});
