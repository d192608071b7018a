// The shell as a user meets it: the window on the loading page, the log, and
// the ways the process ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { makeLayout, launch, windowsOf, until, closeWindow, stampPattern, withoutStamp, processAlive, buildDir } from './harness.mjs';

// A bundle that never listens keeps the window on the loading page.
const quietServer = 'setInterval(() => {}, 1000);';

// A display of the test's own: every window mapped there is the shell's.
async function privateDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-ac', '-noreset', '-nolisten', 'tcp', '-screen', '0', '1280x1024x24'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let output = '';
  server.stderr.on('data', (chunk) => { output += chunk; });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.on('exit', () => reject(new Error(`Xvfb ended before reporting its display:\n${output}`)));
  });
  return { name: `:${number}`, stop: () => server.kill() };
}

// Watches `display` for windows being mapped; `end()` resolves with the ids of
// those mapped until then.
async function watchMaps(display) {
  const watcher = spawn(path.join(buildDir, 'tests', 'map_watch'), [], {
    env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: watcher.stdout })[Symbol.asyncIterator]();
  const next = async () => (await lines.next()).value;
  assert.equal(await next(), 'ready');
  return {
    end: async () => {
      watcher.stdin.end();
      const mapped = [];
      for (let line; (line = await next()) !== 'done';) {
        assert.ok(line !== undefined, 'the watcher ended early');
        mapped.push(line.replace(/^mapped /, ''));
      }
      return mapped;
    },
    stop: () => watcher.kill(),
  };
}

function pixel(file, x, y) {
  return execFileSync('convert', [file, '-format', `%[hex:p{${x},${y}}]`, 'info:'], { encoding: 'utf8' }).trim().slice(0, 6);
}

test('the window opens on the loading page with its title, size and limits', async (t) => {
  const layout = makeLayout({ server: quietServer });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });

  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  assert.equal(win.width, 1280);
  assert.equal(win.height, 800);
  const hints = execFileSync('xprop', ['-id', win.id, 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
  assert.match(hints, /program specified minimum size: 1024 by 640/);
  assert.doesNotMatch(hints, /maximum size/);

  // Wait until the page has painted: the background colour fills the window.
  const shot = path.join(layout.dir, 'window.png');
  await until(() => {
    try {
      execFileSync('import', ['-window', win.id, shot], { stdio: 'ignore' });
      return pixel(shot, 5, 5) === '0F1115';
    } catch { return false; }  // not mapped yet
  }, 20000, 'the loading page to paint');
  const size = execFileSync('identify', ['-format', '%wx%h', shot], { encoding: 'utf8' });
  assert.equal(size, '1280x800');
  // The ring sits in the middle, above the caption: find its accent colour.
  const crop = execFileSync('convert', [shot, '-crop', '60x60+610+340', '-format', '%c', 'histogram:info:'], { encoding: 'utf8' });
  assert.match(crop, /#7DA4FF/i, 'the ring’s accent colour is drawn');
  // The caption is light text on the dark ground below the ring.
  const caption = execFileSync('convert', [shot, '-crop', '300x40+490+405', '-format', '%[fx:maxima.r]', 'info:'], { encoding: 'utf8' });
  assert.ok(Number(caption) > 0.5, 'caption text is drawn');
  fs.copyFileSync(shot, path.join(process.env.QUILLMEADOW_BUILD_DIR ?? '.', 'loading-page.png'));
});

test('every log line has the fixed format on stdout and in the log file', async (t) => {
  const layout = makeLayout({ server: 'console.log("hello from the server"); setInterval(() => {}, 1000);' });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  await shell.waitForLine(/\[next\] hello from the server$/);
  const logFile = path.join(layout.dataHome, 'com.quillmeadow.desktop', 'logs', 'Quillmeadow.log');
  const ours = shell.lines.filter((l) => l.includes('[quillmeadow_desktop_lib]'));
  // Standard output is written first, the file right after.
  const fileLines = await until(() => {
    const text = fs.readFileSync(logFile, 'utf8');
    return ours.every((l) => text.includes(l + '\n')) && text.split('\n');
  }, 5000, 'the file to hold every line');
  assert.equal(fileLines.pop(), '', 'the file ends with a line feed');
  assert.ok(ours.length >= 2);
  for (const line of ours) {
    assert.match(line, stampPattern);
    assert.ok(fileLines.includes(line), `the file holds ${line}`);
  }
  assert.ok(ours.map(withoutStamp).includes('[quillmeadow_desktop_lib][INFO] [next] hello from the server'));
});

test('a log folder that cannot be created stops the start with no window', async (t) => {
  const layout = makeLayout({ server: quietServer });
  fs.writeFileSync(layout.dataHome, 'a file where the folder should be');
  const display = await privateDisplay();
  const maps = await watchMaps(display.name);
  t.after(async () => { maps.stop(); display.stop(); await layout.cleanup(); });
  const shell = launch(layout, { env: { DISPLAY: display.name } });
  const { code } = await shell.exited;
  assert.notEqual(code, 0);
  assert.match(shell.stderr, /^error while building the application: service log: cannot create the log directory /m);
  assert.deepEqual(shell.lines, []);
  // Not one window was shown while the shell ran.
  assert.deepEqual(await maps.end(), []);
});

// Processes working in `dir` (Node works in the bundle's folder).
function workingIn(dir) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try { if (fs.readlinkSync(`/proc/${entry}/cwd`).startsWith(dir)) found.push(Number(entry)); } catch {}
  }
  return found.filter(processAlive);
}

test('without a display the start fails as before, and the server started early is ended with the shell', async (t) => {
  // The server says where it is as soon as it runs, so a server left behind is found.
  const layout = makeLayout({ server: `console.log('pid ' + process.pid); setInterval(() => {}, 1000);` });
  t.after(() => layout.cleanup());
  const env = { DISPLAY: '', WAYLAND_DISPLAY: '' };
  const shell = launch(layout, { env });
  const { code } = await shell.exited;
  assert.notEqual(code, 0);
  assert.match(shell.stderr, /^error while building the application: failed to initialize GTK: cannot open display$/m);
  await until(() => workingIn(layout.bundleRoot).length === 0, 10000, 'nothing of the server left running');
});

test('closing the window ends the process', async (t) => {
  const layout = makeLayout({ server: quietServer });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  await shell.waitForLine(/\[sidecar\] spawning Node/);
  closeWindow(win.id);
  const { code } = await shell.exited;
  assert.equal(code, 0);
});

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} is an exit request`, async (t) => {
    const layout = makeLayout({ server: quietServer });
    const shell = launch(layout);
    t.after(() => layout.cleanup());
    await until(() => windowsOf(shell.pid).length >= 1, 20000, 'the window');
    shell.child.kill(signal);
    const { code, signal: killedBy } = await shell.exited;
    assert.equal(killedBy, null);
    assert.equal(code, 0);
  });
}

test('a closed standard output does not end the shell', async (t) => {
  const layout = makeLayout({ server: 'let n = 0; setInterval(() => console.log("tick " + n++), 5);' });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  await shell.waitForLine(/\[next\] tick \d+$/);
  shell.child.stdout.destroy();
  const seen = Math.max(...shell.lines.map((l) => Number((l.match(/\[next\] tick (\d+)$/) ?? [])[1] ?? -1)));
  // The log file shows the shell went on logging well after its output was closed.
  const logFile = path.join(layout.dataHome, 'com.quillmeadow.desktop', 'logs', 'Quillmeadow.log');
  await until(() => {
    const ticks = [...fs.readFileSync(logFile, 'utf8').matchAll(/\[next\] tick (\d+)\n/g)].map((m) => Number(m[1]));
    return ticks.some((n) => n > seen + 100);
  }, 20000, 'the log file to go on');
  assert.ok(processAlive(shell.pid));
  // Standard error says what standard output missed.
  assert.match(shell.stderr, /^Error performing logging\.\n\tattempted to log: \[[^\n]*\[next\] tick \d+\n\trecord: level=INFO target=quillmeadow_desktop_lib message=\[next\] tick \d+\n\tlogging error: failed to write to standard output: Broken pipe \(os error 32\)$/m);
  shell.child.kill('SIGTERM');
  const { code, signal } = await shell.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
});
