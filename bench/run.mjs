// Runs every benchmark and prints the tables: each figure as min/median/max
// over repeated runs, and as a ratio to its floor measured in the same run,
// with the target beside it; then the shell's launch timeline on the real app
// and the cache set-ups tried on it.
//   BENCH_RUNS       launches per peer for the demo bundle (default 5)
//   BENCH_APP_RUNS   launches per peer for the real app (default 5)
//   BENCH_CACHE_RUNS launches per cache set-up (default 3)
//   BENCH_READINESS_RUNS demo launches for listening → first request (default 15)
//   BENCH_ONLY       a comma list of sections: paint,demo,ipc,log,app,cache
//   BENCH_NEXT_STANDALONE  the real app's standalone folder (bench/next-app/build.sh)
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(fileURLToPath(new URL('.', import.meta.url)), '..');
const buildDir = process.env.QUILLMEADOW_BUILD_DIR ?? path.join(root, 'build-bench');
process.env.QUILLMEADOW_BUILD_DIR = buildDir;
const harness = await import('../tests/e2e/harness.mjs');
const { makeLayout, until, canConnect } = harness;
// Launches share one cache folder for the whole run, as one user's launches
// do (Node's compiled code, the web view's disk cache), each with a data
// folder of its own; the first/second start rows give each pair a profile of
// its own instead.
const sharedCache = fs.mkdtempSync('/tmp/qm-bench-cache-');
const launch = (layout, { env = {}, ...rest } = {}) => harness.launch(layout, { ...rest, env: { XDG_CACHE_HOME: sharedCache, ...env } });
const serverJs = fs.readFileSync(path.join(root, 'bench', 'bench_server.js'), 'utf8');
const runs = Number(process.env.BENCH_RUNS || 5);
const appRuns = Number(process.env.BENCH_APP_RUNS || 5);
const cacheRuns = Number(process.env.BENCH_CACHE_RUNS || 3);
const readinessRuns = Number(process.env.BENCH_READINESS_RUNS || 15);
const only = process.env.BENCH_ONLY ? new Set(process.env.BENCH_ONLY.split(',')) : undefined;
const section = (name) => !only || only.has(name);
const tool = (name) => path.join(buildDir, 'bench', name);

// One clock for everything: wall-clock milliseconds, as the pages and the
// servers report them.
const now = () => performance.timeOrigin + performance.now();
const waitUntil = (ms) => new Promise((r) => setTimeout(r, Math.max(0, ms - now())));

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const p99 = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * 0.99))];
const spread = (xs) => {
  const s = sorted(xs.filter((x) => x !== undefined && !Number.isNaN(x)));
  return s.length ? { min: s[0], median: median(s), max: s[s.length - 1] } : undefined;
};
const fmt = (v, digits = 1) => (v === undefined ? '-' : Number(v).toFixed(digits));
const triple = (s, d) => (s ? `${fmt(s.min, d)} / ${fmt(s.median, d)} / ${fmt(s.max, d)}` : '-');

function printTable(title, header, rows) {
  console.log(`\n${title}`);
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => '| ' + cells.map((c, i) => String(c).padEnd(widths[i])).join(' | ') + ' |';
  console.log(line(header));
  console.log('|' + widths.map((w) => '-'.repeat(w + 2)).join('|') + '|');
  for (const r of rows) console.log(line(r));
}

const rows = [];
// A figure of the shell against one floor; `limit` is the target ratio (a
// number, met when the ratio is at most it), or text.
const row = (figure, unit, shell, floor, limit, digits = 1, floorName = 'floor') => {
  const ratio = shell && floor && floor.median > 0 ? shell.median / floor.median : undefined;
  const verdict = typeof limit === 'number' && ratio !== undefined ? (ratio <= limit ? 'met' : 'MISSED') : '';
  rows.push([figure, unit, triple(shell, digits), triple(floor, digits), ratio ? fmt(ratio, 2) + 'x' : '-',
             typeof limit === 'number' ? `≤ ${limit.toFixed(2)}x ${floorName} ${verdict}` : limit]);
};

// --- /proc -------------------------------------------------------------------
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

function processTable() {
  const table = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // Fields from the state on: ppid 1, utime 11, stime 12, starttime 19.
      table.set(Number(entry), { pid: Number(entry), comm, ppid: Number(f[1]), cpuTicks: Number(f[11]) + Number(f[12]), start: Number(f[19]) });
    } catch {}
  }
  return table;
}

// The processes of the trees under `pids`; `withNode: false` leaves Node out,
// known by its executable (a Next.js server renames its process).
const nodeExecutable = fs.realpathSync(process.execPath);
const isNode = (pid) => { try { return fs.readlinkSync(`/proc/${pid}/exe`) === nodeExecutable; } catch { return false; } };
function treeOf(pids, { withNode = true } = {}) {
  const table = processTable();
  const children = new Map();
  for (const p of table.values()) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p.pid);
  }
  const found = [];
  const visit = (pid) => {
    const p = table.get(pid);
    if (!p || found.includes(p)) return;
    if (!withNode && isNode(p.pid)) return;
    found.push(p);
    for (const c of children.get(pid) ?? []) visit(c);
  };
  pids.forEach(visit);
  return found;
}

function pssOf(procs) {
  let kb = 0;
  for (const p of procs) {
    try { kb += Number(fs.readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]); } catch {}
  }
  return kb / 1024;
}
const cpuMs = (procs) => procs.reduce((sum, p) => sum + p.cpuTicks, 0) * 1000 / ticksPerSecond;
const webProcesses = (procs) => procs.filter((p) => p.comm.startsWith('WebKitWebProces')).length;
// What a process of a program's tree is: the program itself (one of `pids`),
// WebKit's web or network process, Node, or anything else (the shell's guard).
const kindOf = (p, pids) => (p.comm.startsWith('WebKitWebProces') ? 'web' : p.comm.startsWith('WebKitNetworkPr') ? 'network'
  : pids.includes(p.pid) ? 'ui' : isNode(p.pid) ? 'node' : 'other');
// A figure of each process of a tree, summed by kind.
function byKind(procs, pids, figure) {
  const sums = {};
  for (const p of procs) {
    const kind = kindOf(p, pids);
    sums[kind] = (sums[kind] ?? 0) + figure([p]);
  }
  return sums;
}
const kindLabel = (k) => (k === 'ui' ? 'the program itself' : k === 'node' ? 'Node' : `${k} process(es)`);

// --- helpers -----------------------------------------------------------------
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Reads a child's output lines into `sink(line, arrivalMs)`.
function readLines(stream, sink) {
  let pending = '';
  stream.on('data', (chunk) => {
    const at = now();
    pending += chunk.toString('utf8');
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      sink(pending.slice(0, nl), at);
      pending = pending.slice(nl + 1);
    }
  });
}

// Top-level windows created and mapped on the display, as they happen.
function watchWindows() {
  const child = spawn(tool('x_events'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const maps = [];
  let ready;
  const started = new Promise((r) => { ready = r; });
  readLines(child.stdout, (line) => {
    if (line === 'ready') ready();
    const m = line.match(/^map (\S+)/);
    if (m) maps.push(Number(m[1]));
  });
  return { started, firstMapAfter: (t) => maps.find((m) => m >= t), stop: () => child.kill('SIGTERM') };
}

function startFloor(url, port, { milestones } = {}) {
  const floor = spawn(tool('bench_floor'), port ? [url, String(port)] : [url], {
    stdio: ['ignore', 'ignore', milestones ? 'pipe' : 'ignore'],
    env: milestones ? { ...process.env, LD_PRELOAD: tool('libmilestone_shim.so') } : process.env,
  });
  if (milestones) readLines(floor.stderr, (line) => milestones.take(line));
  floor.exited = new Promise((r) => floor.on('exit', r));
  return floor;
}

// The milestones the preloaded shim prints (bench/tools/milestone_shim.cpp):
// the first time of each, in wall-clock ms.
function milestoneRecorder() {
  const seen = new Map();
  return {
    take(line) {
      const m = line.match(/^BENCH_MILESTONE (.+) (\d+(?:\.\d+)?)$/);
      if (m && !seen.has(m[1])) seen.set(m[1], Number(m[2]));
    },
    at: (what) => seen.get(what),
  };
}
async function stopAll(...children) {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
  await Promise.all(children.map((c) => (c.exitCode === null && c.signalCode === null ? new Promise((r) => c.on('exit', r)) : undefined)));
}

// A stand-alone bench server for the floor; resolves with its port and results.
async function startServer(extraEnv = {}) {
  const port = await freePort();
  const child = spawn(process.execPath, ['-e', serverJs], { env: { ...process.env, PORT: String(port), HOSTNAME: '127.0.0.1', ...extraEnv }, stdio: ['ignore', 'pipe', 'inherit'] });
  const results = new Map();
  readLines(child.stdout, (line) => {
    const m = line.match(/^RESULT (\S+) (.*)$/);
    if (m) results.set(m[1], JSON.parse(m[2]));
  });
  await until(() => canConnect(port), 10000, 'bench server');
  return { port, child, results };
}

const overallStart = now();

// 1. Launch → loading page painted.
if (section('paint')) {
  const shellTimes = [], floorTimes = [];
  const loading = path.join(root, 'assets', 'index.html');
  for (let i = 0; i < runs; i++) {
    const layout = makeLayout({ server: 'setInterval(() => {}, 1000);' });
    const probe = (cmd) => {
      // A rare run never sees the colour (a window of the previous run still on top): run it again.
      for (let attempt = 0; ; attempt++) {
        try {
          return Number(execFileSync(tool('paint_probe'), ['0f1115', '5', '5', '20000', ...cmd], { encoding: 'utf8', env: { ...process.env, XDG_DATA_HOME: layout.dataHome, XDG_CACHE_HOME: sharedCache } }));
        } catch (e) { if (attempt === 2) throw e; }
      }
    };
    shellTimes.push(probe([path.join(layout.dir, 'quillmeadow-desktop')]));
    floorTimes.push(probe([tool('bench_floor'), `file://${loading}`]));
    layout.cleanup();
  }
  row('demo: launch → loading page painted', 'ms', spread(shellTimes), spread(floorTimes), 1.15);
}

// 2. Demo bundle: launch → loaded, CPU to loaded + 3 s, Pss; listening → first request.
if (section('demo')) {
  const loaded = [], cpu = [], pss = [], pssNode = [], latencies = [], cpuBy = [], pssBy = [];
  const readiness = { probe: [], after: [], webLate: [] };
  const floorLoaded = [], floorCpu = [], floorPss = [], floorPssNode = [], floorCpuBy = [], floorPssBy = [];
  for (let i = 0; i < Math.max(runs, readinessRuns); i++) {
    const full = i < runs;  // the first launches measure everything, the rest only the latency
    const layout = makeLayout({ server: serverJs });
    const t0 = now();
    const shell = launch(layout, { env: { BENCH_MODE: 'shell', BENCH_IDLE: '1', LD_PRELOAD: tool('libmilestone_shim.so') } });
    let readyAt;
    shell.waitForLine(/\[sidecar\] Next\.js server ready/, 40000).then(() => { readyAt = now(); }, () => {});
    const at = await shell.result('loaded', 40000);
    const line = await shell.waitForLine(/RESULT readiness /, 40000);
    latencies.push(Number(line.split('RESULT readiness ')[1]));
    // Where that time goes: the probe, then what the window still had to do.
    const listening = await shell.result('listening', 40000);
    const loadingPage = Number(/BENCH_MILESTONE loading page committed (\S+)/.exec(shell.stderr)?.[1]);
    readiness.probe.push(readyAt - listening);
    readiness.after.push(listening + latencies.at(-1) - readyAt);
    // No commit at all: the navigation replaced a loading page not yet shown.
    readiness.webLate.push(!(loadingPage <= readyAt));
    if (full) {
      loaded.push(at - t0);
      await waitUntil(at + 3000);
      const busy = treeOf([shell.pid]);
      cpu.push(cpuMs(busy));
      cpuBy.push(byKind(busy, [shell.pid], cpuMs));
      await waitUntil(at + 5000);
      pss.push(pssOf(treeOf([shell.pid], { withNode: false })));
      pssNode.push(pssOf(treeOf([shell.pid])));
      pssBy.push(byKind(treeOf([shell.pid]), [shell.pid], pssOf));
    }
    await shell.stop();
    layout.cleanup();
    if (!full) continue;

    const server = await startServer();
    const serverCpu = cpuMs(treeOf([server.child.pid]));
    const f0 = now();
    const floor = startFloor(`http://127.0.0.1:${server.port}/?idle`);
    const fat = await until(() => server.results.get('loaded'), 40000, 'floor loaded');
    floorLoaded.push(fat - f0);
    await waitUntil(fat + 3000);
    const floorTree = treeOf([floor.pid]);
    const serverUsed = cpuMs(treeOf([server.child.pid])) - serverCpu;
    floorCpu.push(cpuMs(floorTree) + serverUsed);
    floorCpuBy.push({ ...byKind(floorTree, [floor.pid], cpuMs), node: serverUsed });
    await waitUntil(fat + 5000);
    floorPss.push(pssOf(treeOf([floor.pid])));
    floorPssNode.push(pssOf(treeOf([floor.pid, server.child.pid])));
    floorPssBy.push({ ...byKind(treeOf([floor.pid]), [floor.pid], pssOf), node: pssOf(treeOf([server.child.pid])) });
    await stopAll(floor, server.child);
  }
  row('demo: launch → loaded', 'ms', spread(loaded), spread(floorLoaded), 0.90);
  row('demo: Pss of the tree without Node', 'MB', spread(pss), spread(floorPss), 0.70);
  row('demo: Pss of the tree with Node', 'MB', spread(pssNode), spread(floorPssNode), '-');
  row('demo: CPU to loaded + 3 s (with Node)', 'ms', spread(cpu), spread(floorCpu), 0.70);
  // Where the CPU time and the memory go, process by process (the floor's Node: its server, from the floor's launch on).
  for (const k of ['ui', 'web', 'network', 'node', 'other'])
    row(`demo: CPU of ${kindLabel(k)}`, 'ms', spread(cpuBy.map((r) => r[k] ?? 0)), spread(floorCpuBy.map((r) => r[k] ?? 0)), '-');
  for (const k of ['ui', 'web', 'network', 'node', 'other'])
    row(`demo: Pss of ${kindLabel(k)}`, 'MB', spread(pssBy.map((r) => r[k] ?? 0)), spread(floorPssBy.map((r) => r[k] ?? 0)), '-');
  rows.push(['demo: server listening → first request', 'ms', triple(spread(latencies)), '-', '-',
             `median ≤ 110 ${median(latencies) <= 110 ? 'met' : 'MISSED'}, p99 ≤ 220 ${p99(latencies) <= 220 ? 'met' : 'MISSED'} (p99 ${fmt(p99(latencies))}, n=${latencies.length})`]);
  rows.push(['demo:   of which listening → probe success logged', 'ms', triple(spread(readiness.probe)), '-', '-', '-']);
  rows.push(['demo:   of which probe success logged → first request', 'ms', triple(spread(readiness.after)), '-', '-',
             `loading page not yet committed at the probe's success in ${readiness.webLate.filter(Boolean).length} of ${readiness.webLate.length}`]);
}

// 3. IPC round trip; the OAuth listener.
if (section('ipc')) {
  const ipc = { median: [], p99: [] }, floorIpc = { median: [], p99: [] };
  const reply = { median: [], p99: [] }, event = { median: [], p99: [] };
  for (let i = 0; i < 3; i++) {
    const layout = makeLayout({ server: serverJs });
    const shell = launch(layout, { env: { BENCH_MODE: 'shell' } });
    const r = await shell.result('ipc', 60000);
    ipc.median.push(r.median * 1000); ipc.p99.push(r.p99 * 1000);
    const o = await shell.result('oauth_reply', 60000);
    reply.median.push(o.median * 1000); reply.p99.push(o.p99 * 1000);
    const e = await shell.result('oauth_event', 60000);
    event.median.push(e.median * 1000); event.p99.push(e.p99 * 1000);
    await shell.stop();
    layout.cleanup();

    const server = await startServer({ BENCH_MODE: 'floor' });
    const floor = startFloor(`http://127.0.0.1:${server.port}/`);
    await until(() => server.results.get('ipc'), 60000, 'floor ipc result');
    const f = server.results.get('ipc');
    floorIpc.median.push(f.median * 1000); floorIpc.p99.push(f.p99 * 1000);
    await stopAll(floor, server.child);
  }
  row('demo: IPC round trip, median', 'µs', spread(ipc.median), spread(floorIpc.median), 1.0, 0);
  row('demo: IPC round trip, p99', 'µs', spread(ipc.p99), spread(floorIpc.p99), 1.2, 0);
  row('demo: start_oauth_loopback_server reply, median', 'µs', spread(reply.median), undefined, '-', 0);
  row('demo: browser request → event in page, median', 'µs', spread(event.median), undefined, '-', 0);
}

// 4. Log records per second.
if (section('log')) {
  const ours = [], bare = [];
  for (let i = 0; i < runs; i++) {
    const [a, b] = execFileSync(tool('log_bench'), ['100000'], { encoding: 'utf8' }).trim().split(' ').map(Number);
    ours.push(a / 1000); bare.push(b / 1000);
  }
  row('log records per second (flushed)', 'k/s', spread(ours), spread(bare), '≥ 0.7x bare writes');
}

// --- the real Next.js app ------------------------------------------------------
// The app's standalone tree with the bench's hooks in front of its server.
function hookedStandalone() {
  const source = process.env.BENCH_NEXT_STANDALONE;
  if (!source) throw new Error('BENCH_NEXT_STANDALONE is not set (bench/run.sh builds the app)');
  const target = path.join(path.dirname(buildDir), `${path.basename(buildDir)}-app-hooked`);
  fs.rmSync(target, { recursive: true, force: true });
  fs.cpSync(source, target, { recursive: true, verbatimSymlinks: true });
  const web = path.join(target, 'apps', 'web');
  fs.renameSync(path.join(web, 'server.js'), path.join(web, 'next-server.js'));
  fs.copyFileSync(path.join(root, 'bench', 'next_hooks.js'), path.join(web, 'server.js'));
  return target;
}

// What one launch on the real app showed: the server's BENCH lines, the
// shell's log lines (with their arrival), the beacons.
function appRecorder(t0) {
  const rec = { t0, events: [], requests: [], beacons: [], logs: [] };
  rec.take = (line, arrival) => {
    const m = line.match(/BENCH (\S+) (\S+) ?(.*)$/);
    if (m) {
      const at = Number(m[2]);
      rec.events.push({ what: m[1], at, detail: m[3] });
      if (m[1] === 'request') {
        rec.requests.push({ at, detail: m[3] });
        const b = m[3].match(/^POST \/api\/hydrated\?(.*)$/);
        if (b) rec.beacons.push({ at, ...Object.fromEntries(new URLSearchParams(b[1])) });
      }
      return;
    }
    rec.logs.push({ line, arrival });
  };
  rec.first = (what) => rec.events.find((e) => e.what === what)?.at;
  rec.beacon = (kind, page = '/') => rec.beacons.find((b) => b.kind === kind && (kind === 'navigation' || b.page === page));
  rec.logArrival = (pattern) => rec.logs.find((l) => pattern.test(l.line))?.arrival;
  // Requests per URL between two times; the largest count and the total.
  rec.counts = (from, to) => {
    const per = new Map();
    for (const r of rec.requests) {
      if (r.at < from || r.at > to || r.detail.startsWith('POST /api/hydrated')) continue;
      per.set(r.detail, (per.get(r.detail) ?? 0) + 1);
    }
    const twice = [...per].filter(([, n]) => n > 1).map(([u, n]) => `${u} ×${n}`);
    return { total: [...per.values()].reduce((a, b) => a + b, 0), most: Math.max(0, ...per.values()), twice };
  };
  return rec;
}

// The load → reload → client-side navigation sequence of one launch, and the
// steady state 3 s after it.
async function finishScenario(rec, pids) {
  await until(() => rec.beacon('navigation'), 30000, 'the client-side navigation');
  const load = rec.beacon('load'), reload = rec.beacon('reload'), nav = rec.beacon('navigation');
  const firstLoad = rec.counts(rec.t0, load.at);
  const reloadCounts = rec.counts(load.at + 0.01, reload.at);
  const navCounts = rec.counts(reload.at + 0.01, nav.at);
  await waitUntil(nav.at + 3000);
  const procs = treeOf(pids, { withNode: false });
  const pssBy = byKind(procs, pids, pssOf);
  return {
    hydrated: load.at - rec.t0, reload: Number(reload.ms), navigation: Number(nav.ms),
    pss: pssOf(procs), pssBy, webProcesses: webProcesses(procs),
    loadRequests: firstLoad.total, mostFetches: firstLoad.most, twice: firstLoad.twice,
    reloadRequests: reloadCounts.total, navRequests: navCounts.total,
  };
}

function appLayout(hooked) {
  const layout = makeLayout({ bundle: false });
  fs.mkdirSync(path.join(layout.dir, 'resources'), { recursive: true });
  fs.symlinkSync(hooked, path.join(layout.dir, 'resources', 'standalone'));
  return layout;
}

// One launch on the real app; with `profile` (a layout of appLayout's), on
// that layout's own data and cache folders, which it leaves for the next.
async function launchShellOnApp(hooked, windows, env = {}, { profile } = {}) {
  const layout = profile ?? appLayout(hooked);
  const t0 = now();
  const preload = [env.LD_PRELOAD, tool('libmilestone_shim.so')].filter(Boolean).join(' ');
  const ownCache = profile ? { XDG_CACHE_HOME: layout.cacheHome } : {};
  const shell = launch(layout, { env: { ...env, ...ownCache, LD_PRELOAD: preload } });
  const rec = appRecorder(t0);
  const milestones = milestoneRecorder();
  readLines(shell.child.stdout, (line, at) => rec.take(line, at));
  readLines(shell.child.stderr, (line) => milestones.take(line));
  const startTicks = processTable().get(shell.pid)?.start;
  await until(() => rec.beacon('load'), 60000, 'the shell hydrating the app');
  // Web processes alive at hydration, started at (ticks since the shell's own start) → ms.
  const tree = treeOf([shell.pid]);
  const startOf = (comm) => {
    const found = tree.filter((p) => p.comm.startsWith(comm));
    return found.length && startTicks !== undefined ? t0 + (Math.max(...found.map((p) => p.start)) - startTicks) * 1000 / ticksPerSecond : undefined;
  };
  const webStart = startOf('WebKitWebProces'), networkStart = startOf('WebKitNetworkPr');
  const result = await finishScenario(rec, [shell.pid]);
  const timeline = {
    'libraries loaded': milestones.at('libraries loaded'),
    'GTK ready': milestones.at('GTK ready'),
    'window created': milestones.at('window created'),
    'window mapped': windows.firstMapAfter(t0),
    'set-up step: Node spawn logged': rec.logArrival(/\[sidecar\] spawning Node/),
    'Node process started': rec.first('node-start'),
    'Node runs the server script': rec.first('node-js'),
    'server listening': rec.first('listening'),
    "the probe's connection accepted": rec.first('connection'),
    'probe success logged': rec.logArrival(/\[sidecar\] Next\.js server ready/),
    "app's web process started (10 ms ticks)": webStart,
    'loading page committed (web process up)': milestones.at('loading page committed'),
    'navigation': milestones.at('navigation'),
    'network process started (10 ms ticks)': networkStart,
    'first request': rec.first('request'),
    'app page committed': milestones.at('app page committed'),
    'hydrated (beacon)': rec.beacon('load').at,
  };
  for (const k of Object.keys(timeline)) if (timeline[k] !== undefined) timeline[k] -= t0;
  if (profile) {
    await shell.stopAndSettle();  // the engine's helpers have written the profile
  } else {
    await shell.stop();
    layout.cleanup();
  }
  return { ...result, timeline, readiness: rec.first('request') - rec.first('listening') };
}

// The app's own server, for the floors.
function startAppServer(hooked, port, rec) {
  const child = spawn(process.execPath, ['apps/web/server.js'], {
    cwd: hooked, env: { ...process.env, PORT: String(port), HOSTNAME: '127.0.0.1', NODE_ENV: 'production' }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  readLines(child.stdout, (line, at) => rec.take(line, at));
  return child;
}

async function floorOnApp(hooked, windows, { cold }) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}/`;
  const milestones = milestoneRecorder();
  let rec, server, floor;
  if (cold) {
    rec = appRecorder(now());
    server = startAppServer(hooked, port, rec);
    floor = startFloor(url, port, { milestones });
  } else {
    rec = appRecorder(0);
    server = startAppServer(hooked, port, rec);
    await until(() => canConnect(port), 30000, 'the app server');
    rec.t0 = now();
    floor = startFloor(url, undefined, { milestones });
  }
  await until(() => rec.beacon('load'), 60000, 'the floor hydrating the app');
  const result = await finishScenario(rec, [floor.pid]);
  const t0 = rec.t0;
  const timeline = {
    'libraries loaded': milestones.at('libraries loaded'),
    'GTK ready': milestones.at('GTK ready'),
    'window created': milestones.at('window created'),
    'window mapped': windows.firstMapAfter(t0),
    'Node process started': cold ? rec.first('node-start') : undefined,
    'server listening': cold ? rec.first('listening') : undefined,
    'navigation': milestones.at('navigation'),
    'first request': rec.first('request'),
    'app page committed': milestones.at('app page committed'),
    'hydrated (beacon)': rec.beacon('load').at,
  };
  for (const k of Object.keys(timeline)) if (timeline[k] !== undefined) timeline[k] -= t0;
  await stopAll(floor, server);
  return { ...result, timeline, readiness: cold ? rec.first('request') - rec.first('listening') : undefined };
}

const pick = (list, key) => list.map((r) => r[key]);

if (section('app') || section('cache')) {
  const hooked = hookedStandalone();
  const windows = watchWindows();
  await windows.started;
  // One launch of each first, not counted: the app's files in the page cache.
  await launchShellOnApp(hooked, windows);

  if (section('app')) {
    const shell = [], cold = [], warm = [];
    for (let i = 0; i < appRuns; i++) {
      warm.push(await floorOnApp(hooked, windows, { cold: false }));
      cold.push(await floorOnApp(hooked, windows, { cold: true }));
      shell.push(await launchShellOnApp(hooked, windows));
    }
    row('app: launch → hydrated', 'ms', spread(pick(shell, 'hydrated')), spread(pick(cold, 'hydrated')),
        Number(process.env.BENCH_COLD_LIMIT ?? 0.85), 1, 'cold floor');
    // Absolute limits on the shell's own waits.
    const within = (figure, values, limit) => {
      const s = spread(values);
      rows.push([figure, 'ms', triple(s), '-', '-', `median ≤ ${limit} ${s.median <= limit ? 'met' : 'MISSED'}`]);
    };
    within('app: launch → Node process started', shell.map((r) => r.timeline['Node process started']), 40);
    within("app: server listening → the probe's connection", shell.map((r) => r.timeline["the probe's connection accepted"] - r.timeline['server listening']), 20);
    row('app: launch → hydrated', 'ms', spread(pick(shell, 'hydrated')), spread(pick(warm, 'hydrated')), '(vs the floor with its server running)');
    row('app: Pss of the tree without Node', 'MB', spread(pick(shell, 'pss')), spread(pick(warm, 'pss')), 0.75);
    const lat = pick(shell, 'readiness');
    rows.push(['app: server listening → first request', 'ms', triple(spread(lat)), triple(spread(pick(cold, 'readiness'))) + ' (cold floor)', '-',
               `median ≤ 110 ${median(lat) <= 110 ? 'met' : 'MISSED'}, p99 ≤ 220 ${p99(lat) <= 220 ? 'met' : 'MISSED'} (p99 ${fmt(p99(lat))}, n=${lat.length})`]);
    row('app: reload → hydrated', 'ms', spread(pick(shell, 'reload')), spread(pick(warm, 'reload')), '-');
    row('app: client-side navigation → mounted', 'ms', spread(pick(shell, 'navigation')), spread(pick(warm, 'navigation')), '-');
    row('app: requests in the first load (most for one URL)', 'n', spread(pick(shell, 'loadRequests')), spread(pick(warm, 'loadRequests')),
        `most fetches of one URL: shell ${Math.max(...pick(shell, 'mostFetches'))}, floor ${Math.max(...pick(warm, 'mostFetches'))}`, 0);
    row('app: web processes alive at steady state', 'n', spread(pick(shell, 'webProcesses')), spread(pick(warm, 'webProcesses')), '-', 0);
    for (const k of ['ui', 'web', 'network', 'other'])
      row(`app: Pss of the ${k === 'ui' ? 'program itself' : `${k} process(es)`}`, 'MB', spread(shell.map((r) => r.pssBy[k] ?? 0)), spread(warm.map((r) => r.pssBy[k] ?? 0)), '-');

    const names = [...new Set([...Object.keys(shell[0].timeline), ...Object.keys(cold[0].timeline)])];
    const med = (list, k) => spread(list.map((r) => r.timeline[k]));
    const timelineRows = names.map((k) => [k, triple(med(shell, k), 0), triple(med(cold, k), 0), triple(med(warm, k), 0)]);
    // The gaps of each launch (the medians above come from different launches).
    const gap = (list, from, to) => spread(list.map((r) => r.timeline[to] - r.timeline[from]));
    for (const [from, to] of [['libraries loaded', 'GTK ready'], ['GTK ready', 'window created'],
                              ['window created', 'set-up step: Node spawn logged'], ['set-up step: Node spawn logged', 'Node process started'], ['Node process started', 'Node runs the server script'],
                              ['Node runs the server script', 'server listening'], ['server listening', "the probe's connection accepted"],
                              ['server listening', 'probe success logged'],
                              ['probe success logged', 'navigation'], ['loading page committed (web process up)', 'navigation'],
                              ['navigation', 'first request'],
                              ['first request', 'app page committed'], ['app page committed', 'hydrated (beacon)']])
      timelineRows.push([`gap: ${from} → ${to}`, triple(gap(shell, from, to), 0), triple(gap(cold, from, to), 0), triple(gap(warm, from, to), 0)]);
    printTable(`Launch timeline on the real app, ms from process start (min / median / max of ${appRuns})`,
               ['milestone', 'shell', 'cold floor', 'floor, server running'], timelineRows);
    // A user's first start (no profile, cold caches) against the next one on
    // the same profile: cookies and storage back, the disk cache warm.
    const first = [], second = [];
    for (let i = 0; i < appRuns; i++) {
      const profile = appLayout(hooked);
      first.push(await launchShellOnApp(hooked, windows, {}, { profile }));
      second.push(await launchShellOnApp(hooked, windows, {}, { profile }));
      profile.cleanup();
    }
    row('app: launch → hydrated, second start vs first', 'ms', spread(pick(second, 'hydrated')), spread(pick(first, 'hydrated')), 0.80, 1, 'first start');
    row('app: requests in the load, second start vs first', 'n', spread(pick(second, 'loadRequests')), spread(pick(first, 'loadRequests')), '-', 0);
    row('app: Pss without Node, second start vs first', 'MB', spread(pick(second, 'pss')), spread(pick(first, 'pss')), '-');
    const twice = [...new Set(shell.flatMap((r) => r.twice))];
    if (twice.length) console.log(`URLs the shell fetched more than once in one load: ${twice.join(', ')}`);
  }

  if (section('cache')) {
    const setUps = [
      ['as built', {}],
      ['document viewer', { BENCH_CACHE_MODEL: 'viewer' }],
      ['web browser, page cache off', { BENCH_CACHE_MODEL: 'web-browser', BENCH_PAGE_CACHE: '0' }],
      ['document browser, page cache off', { BENCH_CACHE_MODEL: 'document-browser', BENCH_PAGE_CACHE: '0' }],
      ['web browser, page cache on', { BENCH_CACHE_MODEL: 'web-browser', BENCH_PAGE_CACHE: '1' }],
      ['document browser, page cache on', { BENCH_CACHE_MODEL: 'document-browser', BENCH_PAGE_CACHE: '1' }],
    ];
    const shim = tool('libcache_model_shim.so');
    const results = setUps.map(() => []);
    for (let i = 0; i < cacheRuns; i++) {
      for (const [j, [, env]] of setUps.entries()) {
        const extra = Object.keys(env).length ? { ...env, LD_PRELOAD: shim } : {};
        results[j].push(await launchShellOnApp(hooked, windows, extra));
      }
    }
    const cacheRows = setUps.map(([name], j) => {
      const r = results[j];
      return [name, triple(spread(pick(r, 'hydrated')), 0), triple(spread(pick(r, 'reload')), 0), triple(spread(pick(r, 'navigation')), 0),
              triple(spread(pick(r, 'pss')), 0), `${median(pick(r, 'loadRequests'))} / ${Math.max(...pick(r, 'mostFetches'))}`,
              String(median(pick(r, 'reloadRequests'))), String(median(pick(r, 'navRequests'))), String(Math.max(...pick(r, 'webProcesses')))];
    });
    printTable(`Cache set-ups on the real app (the shell, min / median / max of ${cacheRuns})`,
               ['set-up', 'launch → hydrated ms', 'reload ms', 'navigation ms', 'Pss w/o Node MB', 'load requests / most for one URL',
                'reload requests', 'navigation requests', 'web processes'], cacheRows);
  }
  windows.stop();
}

printTable('Figures', ['figure', 'unit', 'shell min / median / max', 'floor min / median / max', 'ratio', 'target'], rows);
console.log(`\n(${((now() - overallStart) / 1000).toFixed(0)} s; load average before the run: ${process.env.BENCH_LOAD ?? '-'})`);
fs.rmSync(sharedCache, { recursive: true, force: true });
process.exit(0);
