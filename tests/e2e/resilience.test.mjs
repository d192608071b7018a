// Faults of the user's machine the app comes back from: the engine's web
// process killed under the page (a crash, the out-of-memory killer).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { makeLayout, launch, testServer, serverPort, windowsOf, until, descendantsOf, closeWindow, processAlive, sanitized } from './harness.mjs';

const shoot = (win, file) => { execFileSync('import', ['-window', win.id, file], { stdio: 'ignore' }); return file; };
const pixel = (file, at = '640+400') => execFileSync('convert', [file, '-crop', `1x1+${at}`, '+repage', 'rgb:-']);
const webProcesses = (pid) => descendantsOf(pid).filter((p) => {
  try { return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
});

test('a killed web process brings the app page back; after three within a minute the shell\'s page offers to try again', async (t) => {
  const layout = makeLayout({ server: testServer(`
    document.body.style.cssText = 'margin:0;height:100vh;background:#3a7d44';
    await report('loaded', true);
  `) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const port = await serverPort(shell);
  const loads = () => shell.lines.filter((l) => l.includes('[next] RESULT loaded')).length;
  const crashes = () => shell.lines.filter((l) => / the web process of the page \S+ crashed$/.test(l)).length;
  await until(() => loads() === 1, 20000, 'the app page');
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  const showing = (rgb) => until(() => pixel(shoot(win, path.join(layout.dir, 'w.png'))).equals(Buffer.from(rgb)), 15000, `the colour ${rgb}`);
  const kill = async (n) => {
    const victims = webProcesses(shell.pid);
    assert.ok(victims.length > 0);
    for (const p of victims) process.kill(p, 'SIGKILL');
    await until(() => crashes() === n, 15000, `crash ${n} noticed`);
  };

  for (const n of [1, 2]) {
    await kill(n);
    await until(() => loads() === n + 1, 20000, `the app page back after crash ${n}`);
  }
  await showing([0x3a, 0x7d, 0x44]);
  // The third within the minute: the shell's page, and it stays through a fourth.
  await kill(3);
  await showing([0x0f, 0x11, 0x15]);
  await kill(4);
  await showing([0x0f, 0x11, 0x15]);
  assert.equal(loads(), 3);
  assert.deepEqual(shell.lines.filter((l) => l.includes('the web process of the page')).map((l) => l.split('[WARN] ')[1]), [
    ...Array(3).fill(`the web process of the page http://127.0.0.1:${port} crashed`),
    'the web process of the page app://localhost crashed']);

  // Its button tries again.
  // The page's background may be painted before its button: wait for the button's colour.
  const button = ['-fill', 'black', '+opaque', '#7da4ff', '-fill', 'white', '-opaque', '#7da4ff'];
  const shot = await until(() => {
    const taken = shoot(win, path.join(layout.dir, 'stopped.png'));
    const lit = Number(execFileSync('convert', [taken, ...button, '-format', '%[fx:maxima]', 'info:'], { encoding: 'utf8' }));
    return lit > 0 && taken;
  }, 15000, 'the button that tries again');
  const found = execFileSync('convert', [shot, ...button, '-trim', '-format', '%[fx:page.x+w/2] %[fx:page.y+h/2]', 'info:'],
    { encoding: 'utf8' }).trim().split(' ').map(Number);
  execFileSync('xdotool', ['windowraise', win.id, 'mousemove', '--window', win.id, String(Math.round(found[0])), String(Math.round(found[1]))]);
  // A click the page takes before it has seen the pointer arrive misses the link: click again now and then.
  let clicked = 0;
  await until(() => {
    if (Date.now() - clicked > 500) { execFileSync('xdotool', ['click', '1']); clicked = Date.now(); }
    return loads() === 4;
  }, 20000, 'the app page after trying again');
  await showing([0x3a, 0x7d, 0x44]);
});

test('a killed network process is started again by the engine, and the page goes on reaching its server', async (t) => {
  const layout = makeLayout({ server: testServer(`
    let n = 0;
    setInterval(() => report('tick', n++).catch(() => {}), 100);
  `) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const ticks = () => shell.lines.filter((l) => l.includes('[next] RESULT tick')).length;
  await until(() => ticks() >= 2, 20000, 'the page reaching its server');
  const network = () => descendantsOf(shell.pid).filter((p) => {
    try { return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitNetworkPr'); } catch { return false; }
  });
  const killed = network();
  assert.ok(killed.length > 0);
  for (const p of killed) process.kill(p, 'SIGKILL');
  const after = ticks();
  await until(() => ticks() >= after + 3, 20000, 'the page reaching its server again');
  assert.ok(network().every((p) => !killed.includes(p)));
});

test('a closed window leaves the screen at once, while a server slow to stop takes its time', async (t) => {
  const layout = makeLayout({ server: testServer(`await report('loaded', true);`).replace(
    "console.log('pid ' + process.pid);",
    "console.log('pid ' + process.pid); process.on('SIGTERM', () => setTimeout(() => process.exit(0), 2000));") });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  await shell.result('loaded');
  const nodePid = Number((await shell.waitForLine(/\[next\] pid \d+/)).match(/pid (\d+)/)[1]);
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  closeWindow(win.id);
  await until(() => windowsOf(shell.pid).length === 0, 10000, 'the window to go');
  // Gone while the server is still finishing.
  assert.ok(processAlive(nodePid));
  assert.equal((await shell.exited).code, 0);
  assert.ok(!processAlive(nodePid));
});

test('two instances writing one log at once: every record since the last fresh start is in the file, within the limit', async (t) => {
  const server = (tag) => testServer(`await report('loaded', true);`).replace("console.log('pid ' + process.pid);",
    `console.log('pid ' + process.pid); for (let i = 0; i < 400; i++) console.log('${tag} ' + i + ' ' + 'x'.repeat(i % 50)); console.log('${tag} done');`);
  const a = makeLayout({ server: server('A') });
  const b = makeLayout({ server: server('B') });
  const shells = [launch(a), launch(b, { env: { XDG_DATA_HOME: a.dataHome } })];
  t.after(async () => { for (const s of shells) await s.stop(); await a.cleanup(); await b.cleanup(); });
  await Promise.all(shells.map((s, i) => s.waitForLine(new RegExp(`\\[next\\] ${'AB'[i]} done$`))));
  for (const s of shells) await s.stop();
  const file = fs.readFileSync(path.join(a.dataHome, 'com.quillmeadow.desktop', 'logs', 'Quillmeadow.log'), 'utf8');
  const longest = Math.max(...shells.flatMap((s) => s.lines.map((l) => Buffer.byteLength(l) + 1)));
  assert.ok(Buffer.byteLength(file) <= 40000 + longest, `${Buffer.byteLength(file)} bytes`);
  const lines = file.split('\n').slice(0, -1);
  for (const tag of ['A', 'B']) {
    // The instance's numbered records (its "done" as 400) in the file: a run
    // without a gap up to its last, or none when a fresh start came after it.
    const numbers = lines.map((l) => l.match(new RegExp(`\\[next\\] ${tag} (\\d+|done)( |$)`))).filter(Boolean)
      .map((m) => (m[1] === 'done' ? 400 : Number(m[1])));
    assert.deepEqual(numbers, Array.from({ length: numbers.length }, (_, i) => 401 - numbers.length + i), tag);
  }
  assert.ok(lines.length > 100);
});

test('a flood of server output without line feeds passes through the shell in bounded memory, every byte logged', async (t) => {
  const flood = testServer(`await report('loaded', true);`).replace("console.log('pid ' + process.pid);", `console.log('pid ' + process.pid);
    const start = setInterval(() => {
      if (!require('fs').existsSync('go')) return;
      clearInterval(start);
      const chunk = Buffer.alloc(1024 * 1024, 'y');
      let n = 0;
      (function more() {
        while (n < 64) { n++; if (!process.stdout.write(chunk)) return process.stdout.once('drain', more); }
        process.stdout.write('\\ndone\\n');
      })();
    }, 20);`);
  const layout = makeLayout({ server: flood });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  await shell.result('loaded');
  const peak = () => Number(fs.readFileSync(`/proc/${shell.pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]);
  const quiet = peak();
  fs.writeFileSync(path.join(layout.bundleRoot, 'go'), '');
  await shell.waitForLine(/\[next\] done$/, 120000);
  const grew = peak() - quiet;
  if (!sanitized(shell.pid)) assert.ok(grew < 24 * 1024, `the shell's peak memory grew by ${grew} kB`);
  const logged = shell.lines.filter((l) => /\[next\] y+$/.test(l)).reduce((sum, l) => sum + l.length - l.indexOf('[next] ') - 7, 0);
  assert.equal(logged, 64 * 1024 * 1024);
});
