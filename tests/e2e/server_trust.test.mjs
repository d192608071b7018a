// The window shows, and trusts, only the live server the shell started: the
// server's port is the shell's own from the start of the run to its end, so
// nobody else can listen there, not even once Node is gone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';

import { makeLayout, launch, windowsOf, until, withoutStamp, serverPort } from './harness.mjs';

const shoot = (win, file) => { execFileSync('import', ['-window', win.id, file], { stdio: 'ignore' }); return file; };
const pixel = (file) => execFileSync('convert', [file, '-crop', '1x1+640+400', '+repage', 'rgb:-']);
const asRoot = process.getuid() === 0;

// Another user's program (as root; else this user's) trying to take the
// app's port in a tight loop, on every address a connection to 127.0.0.1
// could reach; it says how often it tried, and whether it ever got it.
function squatterOf(port) {
  const code = `
    const net = require('net');
    const hosts = ['127.0.0.1', '0.0.0.0', '::'];
    let attempts = 0;
    const attempt = () => {
      const server = net.createServer();
      server.once('error', () => {
        if (++attempts % 50 === 0) console.log('ATTEMPTS ' + attempts);
        setImmediate(attempt);
      });
      server.listen(${port}, hosts[attempts % hosts.length], () => console.log('BOUND ' + JSON.stringify(server.address())));
    };
    attempt();`;
  const argv = [process.execPath, '-e', code];
  const child = asRoot
    ? spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', ...argv], { stdio: ['ignore', 'pipe', 'inherit'] })
    : spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'inherit'] });
  const got = { lines: [], child };
  child.stdout.on('data', (c) => got.lines.push(...c.toString().split('\n').filter(Boolean)));
  got.attempts = () => Math.max(0, ...got.lines.filter((l) => l.startsWith('ATTEMPTS ')).map((l) => Number(l.split(' ')[1])));
  got.bound = () => got.lines.filter((l) => l.startsWith('BOUND'));
  // Waits until it has tried `more` times from now.
  got.triesMore = (more) => { const from = got.attempts(); return until(() => got.attempts() >= from + more, 20000, 'the squatter\'s attempts'); };
  got.stop = () => child.kill('SIGKILL');
  return got;
}

test('when Node dies the window shows the shell\'s own page, and nobody else can take the port', async (t) => {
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
  t.after(async () => { squatter?.stop(); await shell.stop(); await layout.cleanup(); });
  const port = await serverPort(shell);
  await shell.waitForLine(/\[next\] READY/);
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  await until(() => pixel(shoot(win, path.join(layout.dir, 'app.png'))).equals(Buffer.from([0x3a, 0x7d, 0x44])), 10000, 'the app page');

  // Someone else tries the port from before Node dies until the shell's page is shown.
  squatter = squatterOf(port);
  await squatter.triesMore(50);
  const nodePid = Number((await shell.waitForLine(/\[next\] pid \d+/)).match(/pid (\d+)/)[1]);
  process.kill(nodePid, 'SIGKILL');
  await shell.waitForLine(/\[next\] sidecar terminated: code=None signal=Some\(9\)/);
  // The shell's page, in the loading page's background, in place of the app's.
  await until(() => pixel(shoot(win, path.join(layout.dir, 'stopped.png'))).equals(Buffer.from([0x0f, 0x11, 0x15])), 10000,
    'the shell\'s page');
  await squatter.triesMore(100);
  assert.deepEqual(squatter.bound(), []);
  // Nothing starts the server again.
  const ours = shell.lines.map(withoutStamp).filter((l) => l.startsWith('[quillmeadow_desktop_lib]'));
  assert.equal(ours.filter((l) => l.includes('[sidecar] spawning')).length, 1);
});

test('after Node is killed, another user trying the port in a tight loop never gets it while the shell lives', async (t) => {
  const trials = 20;
  const layout = makeLayout({ server: `console.log('pid ' + process.pid);
    require('http').createServer((q, s) => s.end('app')).listen(Number(process.env.PORT), process.env.HOSTNAME);` });
  t.after(() => layout.cleanup());
  for (let trial = 0; trial < trials; ++trial) {
    const shell = launch(layout);
    let squatter;
    try {
      const port = await serverPort(shell);
      const nodePid = Number((await shell.waitForLine(/\[next\] pid \d+/)).match(/pid (\d+)/)[1]);
      await shell.waitForLine(/\[sidecar\] Next\.js server ready/);
      squatter = squatterOf(port);
      await squatter.triesMore(50);
      process.kill(nodePid, 'SIGKILL');
      await shell.waitForLine(/\[next\] sidecar terminated/);
      await squatter.triesMore(100);
      assert.deepEqual(squatter.bound(), [], `trial ${trial}`);
    } finally {
      squatter?.stop();
      await shell.stop();
    }
  }
});
