// The app remembers its user: what a page of the app's server stores (cookies
// from script and HttpOnly ones from the server, localStorage, IndexedDB) is
// there at the next start, at the same origin, however the last run ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { makeLayout, launch, windowsOf, until, closeWindow, processAlive } from './harness.mjs';

// The routes both servers below have: what the page reports goes to the
// shell's log as "RESULT <name> <json>", and /cookies says what the server saw.
const commonRoutes = `
  if (req.url === '/report') {
    let body = '';
    req.on('data', (c) => body += c);
    req.on('end', () => { const { name, value } = JSON.parse(body); console.log('RESULT ' + name + ' ' + JSON.stringify(value)); res.end(); });
    return;
  }
  if (req.url === '/cookies') return res.end(req.headers.cookie ?? '');`;

// Each start reports what it finds, then stores its own run's marks:
// cookies p_<run> (script) and s_<run> (HttpOnly, from the server), the
// localStorage item `draft` and the IndexedDB record `draft`.
const server = `
const http = require('http');
const run = process.env.QM_RUN;
console.log('pid ' + process.pid);
const page = \`<!doctype html><meta charset="utf-8"><title>data</title><script>
const run = \${JSON.stringify(run)};
const report = (name, value) => fetch('/report', {method: 'POST', body: JSON.stringify({name, value})});
function db() {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('notes', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('notes');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
}
const request = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
(async () => {
  try {
    const notes = await db();
    const found = {
      origin: location.origin,
      cookies: document.cookie.split('; ').filter(Boolean).sort(),
      serverSaw: (await (await fetch('/cookies')).text()).split('; ').filter(Boolean).sort(),
      draft: localStorage.getItem('draft'),
      record: (await request(notes.transaction('notes').objectStore('notes').get('draft'))) ?? null,
    };
    await report('found-' + run, found);
    document.cookie = 'p_' + run + '=' + run + '; max-age=31536000; path=/';
    await fetch('/sign-in');
    localStorage.setItem('draft', run);
    const tx = notes.transaction('notes', 'readwrite');
    tx.objectStore('notes').put(run, 'draft');
    await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
    await report('stored-' + run, true);
  } catch (e) { await report('stored-' + run, String(e)); }
})();
</script>\`;
http.createServer((req, res) => {
${commonRoutes}
  if (req.url === '/sign-in') {
    res.writeHead(200, {'Set-Cookie': 's_' + run + '=' + run + '; Max-Age=31536000; HttpOnly; Path=/'});
    return res.end();
  }
  res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
  res.end(page);
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
`;

// Starts the app as run `run` on the shared folders and waits until it found and stored.
async function start(layout, run) {
  const shell = launch(layout, { env: { QM_RUN: String(run) } });
  const found = await shell.result(`found-${run}`);
  assert.equal(await shell.result(`stored-${run}`), true);
  const pid = Number((await shell.waitForLine(/\[next\] pid \d+/)).match(/pid (\d+)/)[1]);
  return { shell, found, nodePid: pid };
}

// A layout whose first run has stored its marks and ended; its origin is the usual one.
async function firstStart(t) {
  const layout = makeLayout({ server });
  t.after(() => layout.cleanup());
  const first = await start(layout, 1);
  await first.shell.stopAndSettle();
  return { layout, usual: first.found.origin };
}

const marks = (run) => ({ cookies: [`p_${run}=${run}`], serverSaw: [`p_${run}=${run}`, `s_${run}=${run}`] });

test('cookies, localStorage and IndexedDB survive a close, SIGTERM and SIGKILL at the same origin', async (t) => {
  const layout = makeLayout({ server });
  t.after(() => layout.cleanup());

  const first = await start(layout, 1);
  assert.deepEqual({ ...first.found, origin: undefined },
    { origin: undefined, cookies: [], serverSaw: [], draft: null, record: null });
  const origin = first.found.origin;
  const [win] = await until(() => windowsOf(first.shell.pid).length === 1 && windowsOf(first.shell.pid), 20000, 'the window');
  closeWindow(win.id);
  const closed = first.shell.descendants();
  assert.equal((await first.shell.exited).code, 0);
  await until(() => closed.every((pid) => !processAlive(pid)), 20000, 'the first run\'s processes to end');

  // Each later start finds what the one before stored, whichever way that one ended.
  let previous = 1;
  for (const [run, ending] of [[2, 'SIGTERM'], [3, 'SIGKILL'], [4, 'SIGTERM']]) {
    const { shell, found, nodePid } = await start(layout, run);
    const cookies = [];
    const serverSaw = [];
    for (let r = 1; r < run; r++) { cookies.push(...marks(r).cookies); serverSaw.push(...marks(r).serverSaw); }
    assert.deepEqual(found, { origin, cookies: cookies.sort(), serverSaw: serverSaw.sort(),
                              draft: String(previous), record: String(previous) }, `run ${run}`);
    await shell.stopAndSettle(ending);
    await until(() => !processAlive(nodePid), 10000, 'the server to end');
    previous = run;
  }

  // The app's folders are the user's alone, and nothing is kept under the program's name.
  const everything = [];
  for (const home of [layout.dataHome, layout.cacheHome]) {
    assert.ok(!fs.existsSync(path.join(home, 'quillmeadow-desktop')), home);
    const app = path.join(home, 'com.quillmeadow.desktop');
    for (const folder of [app, path.join(app, 'webview')])
      assert.equal(fs.statSync(folder).mode & 0o777, 0o700, folder);
    const walk = (p) => { everything.push(p); if (fs.lstatSync(p).isDirectory()) for (const e of fs.readdirSync(p)) walk(path.join(p, e)); };
    walk(app);
  }
  assert.equal(fs.statSync(path.join(layout.dataHome, 'com.quillmeadow.desktop', 'logs')).mode & 0o777, 0o700);
  if (process.getuid() === 0) {
    // Another user reaches none of it: not the cookies, not the storage, not the log.
    const readable = execFileSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '--', 'sh', '-c',
      'for f; do [ -r "$f" ] && echo "$f"; done; true', 'sh', ...everything], { encoding: 'utf8' });
    assert.equal(readable, '');
    assert.ok(everything.some((p) => p.endsWith('cookies.sqlite')));
  }
  assert.ok(fs.existsSync(path.join(layout.dataHome, 'com.quillmeadow.desktop', 'webview', 'cookies.sqlite')));
});

test('with its usual port taken the app starts elsewhere, and its origin and data are back at the next start', async (t) => {
  const { layout, usual } = await firstStart(t);

  const squatter = net.createServer().listen(Number(new URL(usual).port), '127.0.0.1');
  await new Promise((resolve) => squatter.once('listening', resolve));
  const elsewhere = await start(layout, 2);
  assert.notEqual(elsewhere.found.origin, usual);
  assert.equal(elsewhere.found.draft, null);  // another origin's storage
  await elsewhere.shell.stopAndSettle();
  await new Promise((resolve) => squatter.close(resolve));

  const back = await start(layout, 3);
  assert.equal(back.found.origin, usual);
  assert.equal(back.found.draft, '1');
  assert.equal(back.found.record, '1');
  assert.deepEqual(back.found.serverSaw, [...marks(1).serverSaw, ...marks(2).serverSaw].sort());
  await back.shell.stopAndSettle();
});

test('two instances at once both start, and neither loses what the other stored', async (t) => {
  const { layout, usual } = await firstStart(t);

  const [a, b] = await Promise.all([start(layout, 2), start(layout, 3)]);
  // One of them has the usual origin and the first run's data; the other runs at another origin.
  const [owner, other] = a.found.origin === usual ? [a, b] : [b, a];
  assert.equal(owner.found.origin, usual);
  assert.notEqual(other.found.origin, usual);
  assert.equal(owner.found.draft, '1');
  await Promise.all([a.shell.stopAndSettle(), b.shell.stopAndSettle()]);

  const next = await start(layout, 4);
  const ownerRun = owner === a ? '2' : '3';
  assert.equal(next.found.origin, usual);
  assert.equal(next.found.draft, ownerRun);
  assert.equal(next.found.record, ownerRun);
  assert.deepEqual(next.found.serverSaw, [1, 2, 3].flatMap((r) => marks(r).serverSaw).sort());
  await next.shell.stopAndSettle();
});

// Which loopback ports the engine keeps page data for, and of what kind.
function storedAt(layout) {
  const webview = path.join(layout.dataHome, 'com.quillmeadow.desktop', 'webview');
  const found = {};
  const add = (port, kind) => (found[port] ??= new Set()).add(kind);
  const list = (dir) => (fs.statSync(dir, { throwIfNoEntry: false })?.isDirectory() ? fs.readdirSync(dir) : []);
  for (const name of list(path.join(webview, 'localstorage'))) {
    const m = /^http_127\.0\.0\.1_(\d+)\.localstorage(-wal|-shm)?$/.exec(name);
    if (m) add(m[1], 'localStorage');
  }
  for (const name of list(path.join(webview, 'databases', 'indexeddb', 'v1'))) {
    const m = /^http_127\.0\.0\.1_(\d+)$/.exec(name);
    if (m) add(m[1], 'IndexedDB');
  }
  // An origin's folder names its top origin in its first bytes: the scheme, the host, the port.
  const storage = path.join(webview, 'storage');
  for (const top of list(storage)) for (const origin of list(path.join(storage, top))) {
    const bytes = fs.readFileSync(path.join(storage, top, origin, 'origin'));
    if (bytes.subarray(14, 23).toString('latin1') === '127.0.0.1') add(String(bytes.readUInt16LE(24)), 'storage');
  }
  return Object.fromEntries(Object.entries(found).map(([port, kinds]) => [port, [...kinds].sort()]));
}

test('a second instance\'s page data goes at its exit, a killed one\'s at the next start at the usual port, the usual origin\'s stays', async (t) => {
  const { layout, usual } = await firstStart(t);
  const port = (origin) => new URL(origin).port;
  // Page data is kept for `ports` alone, each with its local storage and
  // IndexedDB (the engine writes them as it goes, and makes an origin's
  // storage folder when it sees fit: there or not).
  const storedFor = async (ports) => {
    const expected = ports.map(String).sort();
    const matches = (stored) => JSON.stringify(Object.keys(stored).sort()) === JSON.stringify(expected) &&
      expected.every((p) => ['IndexedDB', 'localStorage'].every((kind) => stored[p].includes(kind)));
    try {
      await until(() => matches(storedAt(layout)), 10000, 'the page data');
    } catch {
      assert.fail(`page data for ${expected.join(', ')} alone expected, found ${JSON.stringify(storedAt(layout))}`);
    }
  };
  const usualPort = port(usual);
  await storedFor([usualPort]);

  // The usual instance, and two at ports of their own while it runs.
  const owner = await start(layout, 2);
  assert.equal(owner.found.origin, usual);
  const second = await start(layout, 3);
  const third = await start(layout, 4);
  const [secondPort, thirdPort] = [port(second.found.origin), port(third.found.origin)];
  await storedFor([usualPort, secondPort, thirdPort]);

  // Killed, the third cannot clear its data; the usual instance's next start does, but
  // leaves the second's alone while it runs.
  await third.shell.stopAndSettle('SIGKILL');
  await owner.shell.stopAndSettle();
  const next = await start(layout, 5);
  assert.equal(next.found.origin, usual);
  assert.equal(next.found.draft, '2');
  await next.shell.waitForLine(new RegExp(`removed the page data an earlier start left at http://127\\.0\\.0\\.1:${thirdPort}$`));
  await storedFor([usualPort, secondPort]);

  await second.shell.stopAndSettle();
  assert.ok(second.shell.lines.some((l) => l.endsWith(
    `removed the page data of this start's origin http://127.0.0.1:${secondPort}: its port was for this start only`)),
  second.shell.lines.join('\n'));
  await storedFor([usualPort]);
  await next.shell.stopAndSettle();

  // Cookies are the host's: the second instance's stay for every later start.
  const last = await start(layout, 6);
  assert.equal(last.found.draft, '5');
  assert.deepEqual(last.found.serverSaw, [1, 2, 3, 4, 5].flatMap((r) => marks(r).serverSaw).sort());
  await last.shell.stopAndSettle();
  await storedFor([usualPort]);
});

test('a cookie database that is garbage is set aside and logged, and the sign-in is saved in a fresh one', async (t) => {
  const layout = makeLayout({ server });
  t.after(() => layout.cleanup());
  const webview = path.join(layout.dataHome, 'com.quillmeadow.desktop', 'webview');
  fs.mkdirSync(webview, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(webview, 'cookies.sqlite'), 'not a database at all');
  const first = await start(layout, 1);
  await first.shell.waitForLine(/\[WARN\] the cookie database \S+cookies\.sqlite could not be used \(it is no SQLite database\): moved aside as cookies\.sqlite\.unusable-\d{8}T\d{6}Z, and a fresh one is started$/);
  await first.shell.stopAndSettle();
  const aside = fs.readdirSync(webview).filter((f) => f.startsWith('cookies.sqlite.unusable-'));
  assert.equal(aside.length, 1);
  assert.equal(fs.readFileSync(path.join(webview, aside[0]), 'utf8'), 'not a database at all');
  // The next start has the first one's sign-in.
  const second = await start(layout, 2);
  t.after(() => second.shell.stop());
  assert.deepEqual(second.found.serverSaw, marks(1).serverSaw);
});

test('a page\'s local storage that is garbage, a pipe or a folder is set aside and logged, and a fresh one keeps the page\'s data', async (t) => {
  const { layout, usual } = await firstStart(t);
  const folder = path.join(layout.dataHome, 'com.quillmeadow.desktop', 'webview', 'localstorage');
  const file = path.join(folder, `http_127.0.0.1_${new URL(usual).port}.localstorage`);
  const cases = [
    ['garbage', 'it is no SQLite database', () => fs.writeFileSync(file, 'not a database at all')],
    ['a pipe', 'it is no file', () => execFileSync('mkfifo', ['-m', '600', file])],
    ['a folder', 'it is no file', () => fs.mkdirSync(file)],
  ];
  let run = 2;
  for (const [name, why, plant] of cases) {
    for (const f of fs.readdirSync(folder)) fs.rmSync(path.join(folder, f), { recursive: true });
    plant();
    const { shell, found } = await start(layout, run);
    const line = await shell.waitForLine(/\[WARN\] the local storage file /);
    assert.match(line, new RegExp(`the local storage file ${file.replace(/[.]/g, '\\.')} could not be used \\(${why}\\): ` +
      `moved aside as ${path.basename(file).replace(/[.]/g, '\\.')}\\.unusable-\\d{8}T\\d{6}Z, and a fresh one is started$`), name);
    assert.equal(found.origin, usual, name);
    assert.equal(found.draft, null, name);
    await shell.stopAndSettle();
    run++;
  }
  // What the last of them stored is there at the next start.
  const last = await start(layout, run);
  assert.equal(last.found.draft, String(run - 1));
  await last.shell.stopAndSettle();
});

test('a web data folder that cannot be used is said in the log, not kept silent', async (t) => {
  const cases = [['a pipe', (p) => execFileSync('mkfifo', ['-m', '600', p])]];
  if (process.getuid() === 0) cases.push(['another user\'s folder', (p) => { fs.mkdirSync(p, { mode: 0o700 }); fs.chownSync(p, 65534, 65534); }]);
  for (const [name, plant] of cases) {
    const layout = makeLayout({ server });
    t.after(() => layout.cleanup());
    const app = path.join(layout.dataHome, 'com.quillmeadow.desktop');
    fs.mkdirSync(app, { recursive: true, mode: 0o700 });
    plant(path.join(app, 'webview'));
    const shell = launch(layout, { env: { QM_RUN: '1' } });
    t.after(() => shell.stop());
    const line = await shell.waitForLine(/\[WARN\] web data kept in memory only: /);
    assert.ok(line.includes(path.join(app, 'webview')), `${name}: ${line}`);
    // The log file has it too: the log is open before the web data is looked at.
    const logFile = path.join(app, 'logs', 'Quillmeadow.log');
    await until(() => fs.readFileSync(logFile, 'utf8').includes('web data kept in memory only'), 5000, `${name} in the log file`);
    await shell.stop();
  }
});

// Each start writes cookies <run>_0 … <run>_<n-1>, every second one HttpOnly
// from the server, then reports; and reports the cookies the server saw first.
const writer = `
const http = require('http');
const run = process.env.QM_RUN, n = Number(process.env.QM_WRITES);
const page = \`<!doctype html><meta charset="utf-8"><title>writer</title><script>
(async () => {
  const report = (name, value) => fetch('/report', {method: 'POST', body: JSON.stringify({name, value})});
  await report('saw-\${run}', (await (await fetch('/cookies')).text()).split('; ').filter(Boolean).sort());
  for (let i = 0; i < \${n}; i++) {
    const name = '\${run}_' + i;
    if (i % 2) await fetch('/set?' + name);
    else document.cookie = name + '=' + i + '; max-age=31536000; path=/';
  }
  await report('written-\${run}', true);
})();
</script>\`;
http.createServer((req, res) => {
${commonRoutes}
  if (req.url.startsWith('/set?')) {
    const name = req.url.slice(5);
    res.writeHead(200, {'Set-Cookie': name + '=' + name.split('_')[1] + '; Max-Age=31536000; HttpOnly; Path=/'});
    return res.end();
  }
  res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
  res.end(page);
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
`;

// The cookie table as the engine makes it, for a database made before the first start.
const cookieTable = 'CREATE TABLE IF NOT EXISTS moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, ' +
  'path TEXT, expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, isHttpOnly INTEGER, sameSite INTEGER);';

test('two instances writing cookies while another holds the database\'s lock lose none of them', async (t) => {
  const layout = makeLayout({ server: writer });
  t.after(() => layout.cleanup());
  const webview = path.join(layout.dataHome, 'com.quillmeadow.desktop', 'webview');
  fs.mkdirSync(webview, { recursive: true, mode: 0o700 });
  // A third writer takes the lock and keeps it while both instances write.
  const holder = spawn('sqlite3', [path.join(webview, 'cookies.sqlite')], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => holder.kill());
  let held = '';
  holder.stdout.on('data', (chunk) => { held += chunk; });
  holder.stdin.write(`${cookieTable}\nBEGIN IMMEDIATE;\nSELECT 'held';\n`);
  await until(() => held.includes('held'), 10000, 'the lock');

  const writes = 30;
  const shells = ['a', 'b'].map((run) => launch(layout, { env: { QM_RUN: run, QM_WRITES: String(writes) } }));
  t.after(() => Promise.all(shells.map((s) => s.stop())));
  for (const [i, shell] of shells.entries()) assert.equal(await shell.result(`written-${'ab'[i]}`), true);
  // The engine gave its own writes up.
  assert.match(shells.map((s) => s.stderr).join(''), /database is locked/);

  holder.stdin.end('COMMIT;\n');
  for (const shell of shells) await shell.waitForLine(/\[INFO\] cookies the engine could not save, saved: \d+$/);
  await Promise.all(shells.map((s) => s.stopAndSettle()));

  const next = launch(layout, { env: { QM_RUN: 'c', QM_WRITES: '0' } });
  t.after(() => next.stop());
  const expected = ['a', 'b'].flatMap((run) => Array.from({ length: writes }, (_, i) => `${run}_${i}=${i}`));
  assert.deepEqual(await next.result('saw-c'), expected.sort());
  for (const shell of [...shells, next]) assert.ok(!shell.lines.some((l) => l.includes('cookies not saved')), shell.lines.join('\n'));
  await next.stopAndSettle();
});
