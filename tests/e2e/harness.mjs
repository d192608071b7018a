// Runs the built shell for real: a copy of the executable in a folder of its
// own with a `node` link and a server bundle, under the current display.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import net from 'node:net';
import { fileURLToPath } from 'node:url';

export const buildDir = process.env.QUILLMEADOW_BUILD_DIR ?? path.resolve(fileURLToPath(new URL('.', import.meta.url)), '../../build');

// Lays out <dir>/quillmeadow-desktop, <dir>/node and the server bundle.
export function makeLayout({ server, node = true, bundle = true, executable = 'quillmeadow-desktop' } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-e2e-'));
  fs.copyFileSync(path.join(buildDir, executable), path.join(dir, 'quillmeadow-desktop'));
  fs.chmodSync(path.join(dir, 'quillmeadow-desktop'), 0o755);
  // The guardian of Node's process group, found beside the program as in the package.
  fs.copyFileSync(path.join(buildDir, 'qm-server-guard'), path.join(dir, 'qm-server-guard'));
  fs.chmodSync(path.join(dir, 'qm-server-guard'), 0o755);
  if (node) fs.symlinkSync(process.execPath, path.join(dir, 'node'));
  // The module Node loads before the server, as the build lays it out.
  fs.mkdirSync(path.join(dir, 'resources'), { recursive: true });
  fs.copyFileSync(path.join(buildDir, 'resources', 'server-preload.cjs'), path.join(dir, 'resources', 'server-preload.cjs'));
  if (bundle) {
    const web = path.join(dir, 'resources', 'standalone', 'apps', 'web');
    fs.mkdirSync(web, { recursive: true });
    if (server !== undefined) fs.writeFileSync(path.join(web, 'server.js'), server);
  }
  const shells = new Set();
  return {
    dir,
    bundleRoot: path.join(dir, 'resources', 'standalone'),
    dataHome: path.join(dir, 'data'),
    cacheHome: path.join(dir, 'cache'),
    shells,
    // Every shell started on these folders ends first, with everything it
    // started: WebKit's helpers write their data as they end, and would
    // make the folders again.
    cleanup: async () => {
      await Promise.all([...shells].map((shell) => shell.stopAndSettle('SIGKILL').catch(() => {})));
      try { fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 50 }); } catch {}
    },
  };
}

// An address of this machine that is not a loopback one: a server there is
// "another site" to the app (the wall keeps the pages off every loopback
// origin but the app's own). Test servers learn it as QM_FOREIGN_HOST.
export const foreignHost = Object.values(os.networkInterfaces()).flat()
  .find((a) => a && a.family === 'IPv4' && !a.internal)?.address;
export const noForeignHost = !foreignHost && 'this machine has no address but loopback ones for another site';

// Starts the shell; collects its output lines.
// The shells still running, ended with this test process however it ends:
// each also gets SIGKILL from the kernel should this process die first.
const running = new Set();
const endAll = () => { for (const child of running) child.kill('SIGKILL'); };
process.on('exit', endAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
  process.once(signal, () => { endAll(); process.exit(128 + os.constants.signals[signal]); });

// How long a shell asked to end, or expected to end, may take to exit.
const exitLimit = 30000;

export function launch(layout, { args = [], env = {} } = {}) {
  const foreign = foreignHost ? { QM_FOREIGN_HOST: foreignHost } : {};
  // setpriv sets the parent-death signal and execs the shell: same process, same arguments.
  const child = spawn('setpriv', ['--pdeathsig', 'SIGKILL', '--', path.join(layout.dir, 'quillmeadow-desktop'), ...args], {
    env: { ...process.env, XDG_DATA_HOME: layout.dataHome, XDG_CACHE_HOME: layout.cacheHome, NO_AT_BRIDGE: '1', ...foreign, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(child);
  const shell = { child, pid: child.pid, lines: [], stderr: '', waiters: [] };
  layout.shells?.add(shell);
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk.toString('utf8');
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      shell.lines.push(pending.slice(0, nl));
      pending = pending.slice(nl + 1);
    }
    for (const w of [...shell.waiters]) w();
  });
  child.stderr.on('data', (chunk) => { shell.stderr += chunk.toString('utf8'); });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    running.delete(child);
    for (const w of [...shell.waiters]) w();
    resolve({ code, signal });
  }));
  // Awaited, the exit has a deadline: past it the shell is killed and the wait fails.
  Object.defineProperty(shell, 'exited', {
    get: () => {
      let timer;
      const late = new Promise((_, reject) => {
        timer = setTimeout(() => {
          child.kill('SIGKILL');
          reject(new Error(`the shell did not exit within ${exitLimit} ms; got:\n${shell.lines.join('\n')}\n${shell.stderr}`));
        }, exitLimit);
      });
      return Promise.race([exited, late]).finally(() => clearTimeout(timer));
    },
  });
  // Resolves with the first line matching `pattern`, or rejects after `ms`.
  shell.waitForLine = (pattern, ms = 30000) => new Promise((resolve, reject) => {
    const check = () => {
      const line = shell.lines.find((l) => pattern.test(l));
      if (line !== undefined) { done(); resolve(line); }
    };
    const timer = setTimeout(() => { done(); reject(new Error(`no line matching ${pattern} within ${ms} ms; got:\n${shell.lines.join('\n')}\n${shell.stderr}`)); }, ms);
    const done = () => { clearTimeout(timer); shell.waiters = shell.waiters.filter((w) => w !== check); };
    shell.waiters.push(check);
    check();
  });
  // Results the test page reports through its server: "[next] RESULT <json>".
  shell.result = async (name, ms = 30000) => {
    const line = await shell.waitForLine(new RegExp(`\\[next\\] RESULT ${name} `), ms);
    return JSON.parse(line.slice(line.indexOf(`RESULT ${name} `) + `RESULT ${name} `.length));
  };
  // Every process the shell has started so far (the engine's helpers, the server's group).
  shell.descendants = () => descendantsOf(child.pid);
  // Stops the shell (SIGTERM, or `signal`) and waits until everything it had
  // started has ended too: the engine's helpers save the pages' data as they go.
  shell.stopAndSettle = async (signal = 'SIGTERM') => {
    const started = shell.descendants();
    if (child.exitCode === null && child.signalCode === null) child.kill(signal);
    const status = await shell.exited;
    await until(() => started.every((pid) => !processAlive(pid)), 20000, 'the shell\'s processes to end');
    return status;
  };
  shell.stop = () => shell.stopAndSettle('SIGTERM');
  return shell;
}

// Strips "[date][time]" from a log line.
export const withoutStamp = (line) => line.replace(/^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]/, '');
export const stampPattern = /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] /;

// The shell's top-level windows: those named `title` (any name: null) that belong to `pid`.
export function windowsOf(pid, title = 'Quillmeadow') {
  return windowsNamed(title).filter((w) => {
    try {
      return execFileSync('xprop', ['-id', w.id, '_NET_WM_PID'], { encoding: 'utf8' }).trim().endsWith(`= ${pid}`);
    } catch { return false; }
  });
}

// Top-level windows named `title` (any name: null): [{id, width, height}].
export function windowsNamed(title) {
  let tree;
  try { tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }); } catch { return []; }
  const found = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "([^"]*)".*?\s(\d+)x(\d+)[+-]/);
    if (m && (title === null || m[2] === title)) found.push({ id: m[1], width: Number(m[3]), height: Number(m[4]) });
  }
  return found;
}

export async function until(predicate, ms = 15000, what = 'condition') {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// True once something accepts connections on the loopback port.
export const canConnect = (port) => new Promise((resolve) => {
  const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
  socket.on('error', () => resolve(false));
});

// The processes below `pid`, found through each process's parent in /proc.
export function descendantsOf(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const found = [];
  const walk = (p) => { for (const [c, pp] of parents) if (pp === p) { found.push(c); walk(c); } };
  walk(pid);
  return found;
}

// Whether the process runs under AddressSanitizer or ThreadSanitizer, whose
// allocators keep freed memory aside: its peak memory says nothing then.
export function sanitized(pid) {
  try { return /lib[at]san/.test(fs.readFileSync(`/proc/${pid}/maps`, 'utf8')); } catch { return false; }
}

export function processAlive(pid) {
  try { process.kill(pid, 0); } catch { return false; }
  // A zombie is gone for our purposes.
  try { return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z'); } catch { return false; }
}

export function closeWindow(id) {
  execFileSync(path.join(buildDir, 'tests', 'close_window'), [id]);
}

// A desktop whose default handler for web, mail and phone links records what
// it is given (`handlers: true`), or one with no handler at all. With
// `browser` (the source of a Node script run as `node <script> <notes file>
// <url>`), web links go to that script instead, after they are recorded.
export function linkDesktop({ handlers = true, browser } = {}) {
  const home = fs.mkdtempSync('/tmp/qm-xdg-');
  const opened = path.join(home, 'opened.txt');
  fs.mkdirSync(path.join(home, 'data', 'applications'), { recursive: true });
  fs.mkdirSync(path.join(home, 'config'), { recursive: true });
  fs.mkdirSync(path.join(home, 'system'), { recursive: true });
  if (handlers) {
    // Besides the link, whether the shell's own setting for the engine reached the handler.
    fs.writeFileSync(path.join(home, 'record.sh'),
      `#!/bin/sh\nprintf '%s\\n' "\${WEBKIT_DISABLE_DMABUF_RENDERER-unset}" >> ${opened}.env\nprintf '%s\\n' "$1" >> ${opened}\n`,
      { mode: 0o755 });
    const types = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
    fs.writeFileSync(path.join(home, 'data', 'applications', 'qm-recorder.desktop'),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${path.join(home, 'record.sh')} %u\nMimeType=${types.join(';')};\n`);
    fs.writeFileSync(path.join(home, 'config', 'mimeapps.list'),
      `[Default Applications]\n${types.map((t) => `${t}=qm-recorder.desktop`).join('\n')}\n`);
    if (browser !== undefined) {
      fs.writeFileSync(path.join(home, 'browser.mjs'), browser);
      fs.writeFileSync(path.join(home, 'record.sh'),
        `#!/bin/sh\nprintf '%s\\n' "$1" >> ${opened}\ncase "$1" in http:*|https:*) exec ${process.execPath} ${path.join(home, 'browser.mjs')} ${path.join(home, 'browsed.txt')} "$1";; esac\n`,
        { mode: 0o755 });
    }
  }
  return {
    // Without handlers the system's desktop entries are out of sight too; GLib
    // still needs its settings schemas.
    env: { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
           XDG_DATA_DIRS: handlers ? '/usr/share' : path.join(home, 'system'),
           ...(handlers ? {} : { GSETTINGS_SCHEMA_DIR: '/usr/share/glib-2.0/schemas' }) },
    // The links handed over so far, once each is written whole.
    opened: () => {
      try { return fs.readFileSync(opened, 'utf8').split('\n').slice(0, -1); } catch { return []; }
    },
    // WEBKIT_DISABLE_DMABUF_RENDERER as each handler saw it ("unset" when it was not set).
    handlerEngineSetting: () => {
      try { return fs.readFileSync(`${opened}.env`, 'utf8').split('\n').slice(0, -1); } catch { return []; }
    },
    // What the browser script noted, one JSON value a line.
    browsed: () => {
      try { return fs.readFileSync(path.join(home, 'browsed.txt'), 'utf8').split('\n').slice(0, -1).map((l) => JSON.parse(l)); } catch { return []; }
    },
    cleanup: () => fs.rmSync(home, { recursive: true, force: true }),
  };
}

// The port the shell chose for its server, from its spawning record.
// The origin of testServer's other site.
export async function foreignOrigin(shell) {
  const line = await shell.waitForLine(/\[next\] FOREIGN http:\/\/\S+/);
  return line.slice(line.indexOf('FOREIGN ') + 'FOREIGN '.length);
}

export async function serverPort(shell) {
  const line = await shell.waitForLine(/\[sidecar\] spawning Node on port \d+/);
  return Number(line.match(/on port (\d+)/)[1]);
}

// The payload of the oauth-loopback-callback event for a request for `target`
// to the sign-in listener on `port`.
export const callbackUrl = (port, target) => `http://127.0.0.1:${port}${target}`;

export function httpRequest(port, target, { method = 'GET', host = '127.0.0.1' } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port, path: target, method, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, rawHeaders: res.rawHeaders, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

// A server bundle whose page runs `pageScript` (an async function body that
// gets `ipc` and `report(name, value)`), and reports results to the log.
export function testServer(pageScript, { extraRoutes = '' } = {}) {
  return `
const http = require('http');
console.log('pid ' + process.pid);
const page = ${JSON.stringify(`<!doctype html><html><head><meta charset="utf-8"><title>test</title></head><body>
<script>
// Another site: the same routes at an address of this machine that is not a loopback one.
const FOREIGN = '__QM_FOREIGN__';
async function report(name, value) {
  await fetch('/report', {method: 'POST', body: JSON.stringify({name, value})});
}
(async () => {
  const ipc = window.__QUILLMEADOW_IPC__;
  try { ${pageScript} } catch (e) { await report('page-error', String(e && e.stack || e)); }
})();
</script></body></html>`)};
const handle = (req, res) => {
  ${extraRoutes}
  if (req.url === '/report') {
    let body = '';
    req.on('data', (c) => body += c);
    req.on('end', () => {
      const { name, value } = JSON.parse(body);
      console.log('RESULT ' + name + ' ' + JSON.stringify(value));
      res.end('ok');
    });
    return;
  }
  console.log('GET ' + req.url + ' ua=' + req.headers['user-agent']);
  res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
  res.end(page.replace('__QM_FOREIGN__', foreign));
};
const server = http.createServer(handle);
let foreign = '';
if (process.env.QM_FOREIGN_HOST) {
  const other = http.createServer(handle);
  other.listen(0, process.env.QM_FOREIGN_HOST, () => {
    foreign = 'http://' + process.env.QM_FOREIGN_HOST + ':' + other.address().port;
    console.log('FOREIGN ' + foreign);
    server.listen(Number(process.env.PORT), process.env.HOSTNAME);
  });
} else {
  server.listen(Number(process.env.PORT), process.env.HOSTNAME);
}
`;
}

// A private session bus for a test's desktop services (a portal, a
// notification service). It starts no services on demand (the accessibility
// bus, say), which would only slow it down for everyone on it.
export async function privateSessionBus() {
  const config = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qm-bus-')), 'session.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const bus = spawn('dbus-daemon', ['--config-file', config, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const stop = () => { bus.kill(); fs.rmSync(path.dirname(config), { recursive: true, force: true }); };
  let pending = '';
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => { stop(); reject(new Error('the private bus did not start')); }, 10000);
    bus.stdout.on('data', (chunk) => {
      pending += chunk;
      if (pending.includes('\n')) { clearTimeout(timer); resolve(pending.slice(0, pending.indexOf('\n')).trim()); }
    });
  });
  return { env: { DBUS_SESSION_BUS_ADDRESS: address }, stop };
}
