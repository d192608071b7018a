// The app's server as a user meets it: started, waited for, shown, logged,
// and never left behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeLayout, launch, windowsOf, until, closeWindow, withoutStamp, processAlive, buildDir } from './harness.mjs';

const demo = fs.readFileSync(path.join(buildDir, 'resources', 'standalone', 'apps', 'web', 'server.js'), 'utf8');
const quote = (p) => JSON.stringify(p);  // plain paths quote the same way
const UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/618.3.7 (KHTML, like Gecko) Version/17.4 Safari/618.3.7 QuillmeadowDesktop/1.0';

// A server that reports its pid and environment before listening.
const reportingServer = `
console.log('pid ' + process.pid);
console.log('env ' + JSON.stringify([process.env.PORT, process.env.HOSTNAME, process.env.NODE_ENV]));
require('http').createServer((q, s) => { console.log('request ' + q.url + ' ua=' + q.headers['user-agent']); s.end('<title>app</title>ok'); })
  .listen(Number(process.env.PORT), process.env.HOSTNAME);
`;

// A server that, like a real one, starts a process of its own (in its group).
const familyServer = `
const helper = require('child_process').spawn(process.execPath, ['-e', 'setInterval(() => {}, 1e9)'], {stdio: 'ignore'});
console.log('pid ' + process.pid + ' helper ' + helper.pid);
require('http').createServer((q, s) => { console.log('request ' + q.url); s.end('<title>app</title>ok'); })
  .listen(Number(process.env.PORT), process.env.HOSTNAME);
`;

const ours = (shell) => shell.lines.map(withoutStamp).filter((l) => l.startsWith('[quillmeadow_desktop_lib]'));

test('the demo app is started, waited for and shown', async (t) => {
  const layout = makeLayout({ server: demo });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const request = await shell.waitForLine(/\[next\] GET \/ ua=/);
  assert.ok(request.endsWith(`ua=${UA}`), request);
  const lines = ours(shell);
  const spawning = lines.findIndex((l) => /^\[quillmeadow_desktop_lib\]\[INFO\] \[sidecar\] spawning Node on port \d+, cwd=/.test(l));
  const port = lines[spawning].match(/port (\d+),/)[1];
  assert.equal(lines[spawning], `[quillmeadow_desktop_lib][INFO] [sidecar] spawning Node on port ${port}, cwd=${quote(layout.bundleRoot)}`);
  const serverLine = lines.indexOf(`[quillmeadow_desktop_lib][INFO] [next] Ready on http://127.0.0.1:${port}`);
  const ready = lines.indexOf(`[quillmeadow_desktop_lib][INFO] [sidecar] Next.js server ready on 127.0.0.1:${port}`);
  assert.ok(spawning === 0 && serverLine > spawning && ready > spawning, lines.join('\n'));
});

test('a missing bundle writes one error record and starts nothing', async (t) => {
  const layout = makeLayout({ bundle: false });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  await shell.waitForLine(/failed to start/);
  await until(() => windowsOf(shell.pid).length >= 1, 20000, 'the window');
  assert.deepEqual(ours(shell), [
    `[quillmeadow_desktop_lib][ERROR] [sidecar] failed to start: standalone bundle missing: ${quote(layout.bundleRoot)}`,
  ]);
});

test('a missing node is reported after the spawning record', async (t) => {
  const layout = makeLayout({ server: reportingServer, node: false });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  await shell.waitForLine(/failed to start/);
  const lines = ours(shell);
  assert.equal(lines.length, 2);
  assert.match(lines[0], /^\[quillmeadow_desktop_lib\]\[INFO\] \[sidecar\] spawning Node on port \d+, cwd=/);
  assert.equal(lines[1], `[quillmeadow_desktop_lib][ERROR] [sidecar] failed to start: failed to spawn ${path.join(layout.dir, 'node')}: No such file or directory (os error 2)`);
});

// The shell waits 30 s; the one this test runs has a shorter wait compiled in,
// and says the same: the text is fixed, the limit is a parameter.
const readinessLimit = Number(process.env.QUILLMEADOW_TEST_READINESS_MS ?? 3000);

test('a server that never listens times out after the wait while its output is still relayed', async (t) => {
  const layout = makeLayout({
    server: 'console.log("starting"); console.error("cannot bind"); setTimeout(() => process.exit(3), 500);',
    executable: 'quillmeadow-desktop-shortwait',
  });
  const started = Date.now();
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  await until(() => windowsOf(shell.pid).length >= 1, 20000, 'the window');
  await shell.waitForLine(/sidecar terminated/, 10000);
  const failure = await shell.waitForLine(/failed to start/, readinessLimit + 15000);
  assert.ok(Date.now() - started >= readinessLimit);
  assert.equal(withoutStamp(failure), '[quillmeadow_desktop_lib][ERROR] [sidecar] failed to start: Next.js server did not start within 30s');
  const lines = ours(shell);
  assert.ok(lines.includes('[quillmeadow_desktop_lib][INFO] [next] starting'));
  assert.ok(lines.includes('[quillmeadow_desktop_lib][WARN] [next] cannot bind'));
  assert.ok(lines.includes('[quillmeadow_desktop_lib][WARN] [next] sidecar terminated: code=Some(3) signal=None'));
});

test('the supervisor’s PORT, HOSTNAME and NODE_ENV replace the shell’s own', async (t) => {
  const layout = makeLayout({ server: reportingServer });
  const shell = launch(layout, { env: { PORT: '1', HOSTNAME: 'example.invalid', NODE_ENV: 'development' } });
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const ready = await shell.waitForLine(/Next\.js server ready on/);
  const port = ready.match(/:(\d+)$/)[1];
  assert.ok(shell.lines.map(withoutStamp).includes(`[quillmeadow_desktop_lib][INFO] [next] env ["${port}","127.0.0.1","production"]`));
  const request = await shell.waitForLine(/\[next\] request \/ ua=/);
  assert.ok(request.endsWith(UA));
});

const endings = {
  'closing the window': (shell) => closeWindow(windowsOf(shell.pid)[0].id),
  SIGTERM: (shell) => shell.child.kill('SIGTERM'),
  SIGKILL: (shell) => shell.child.kill('SIGKILL'),
  // The display server drops the shell's connection; the toolkit then ends the process at once.
  'a lost display connection': (shell) => execFileSync('xkill', ['-id', windowsOf(shell.pid)[0].id], { stdio: 'ignore' }),
};
for (const [how, end] of Object.entries(endings)) {
  test(`${how} leaves no process of the server behind`, async (t) => {
    const layout = makeLayout({ server: familyServer });
    const shell = launch(layout);
    t.after(async () => { await shell.stop(); await layout.cleanup(); });
    const pidLine = await shell.waitForLine(/\[next\] pid \d+ helper \d+$/);
    const [, pid, helper] = pidLine.match(/pid (\d+) helper (\d+)$/).map(Number);
    await shell.waitForLine(/\[next\] request \//);
    await until(() => windowsOf(shell.pid).length >= 1, 20000, 'the window');
    assert.ok(processAlive(pid) && processAlive(helper));
    end(shell);
    await shell.exited;
    await until(() => !processAlive(pid), 10000, `node ${pid} to end`);
    await until(() => !processAlive(helper), 10000, `the server's own process ${helper} to end`);
  });
}

test('an exit request lets the server finish on SIGTERM before it is ended', async (t) => {
  const layout = makeLayout();
  const finished = path.join(layout.dir, 'finished');
  fs.writeFileSync(path.join(layout.bundleRoot, 'apps', 'web', 'server.js'), `
process.on('SIGTERM', () => setTimeout(() => {
  require('fs').writeFileSync(${JSON.stringify(finished)}, 'saved');
  process.exit(0);
}, 100));
require('http').createServer((q, s) => { console.log('request ' + q.url); s.end('<title>app</title>ok'); })
  .listen(Number(process.env.PORT), process.env.HOSTNAME);
`);
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  await shell.waitForLine(/\[next\] request \//);
  shell.child.kill('SIGTERM');
  const { code } = await shell.exited;
  assert.equal(code, 0);
  assert.equal(fs.readFileSync(finished, 'utf8'), 'saved');
});
