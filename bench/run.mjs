// Runs every benchmark and prints one table: each figure as min/median/max
// over repeated runs, and as a ratio to the floor measured in the same run.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(fileURLToPath(new URL('.', import.meta.url)), '..');
const buildDir = path.join(root, 'build-bench');
process.env.QUILLMEADOW_BUILD_DIR = buildDir;
const { makeLayout, launch, until, canConnect } = await import('../tests/e2e/harness.mjs');
const serverJs = fs.readFileSync(path.join(root, 'bench', 'bench_server.js'), 'utf8');
const runs = Number(process.env.BENCH_RUNS || 7);

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const spread = (xs) => { const s = sorted(xs); return { min: s[0], median: median(s), max: s[s.length - 1] }; };
const fmt = (v, digits = 1) => (v === undefined ? '-' : Number(v).toFixed(digits));
const triple = (s, d) => (s ? `${fmt(s.min, d)} / ${fmt(s.median, d)} / ${fmt(s.max, d)}` : '-');
const rows = [];
const row = (figure, unit, shell, floor, target, digits = 1) => {
  const ratio = shell && floor ? shell.median / floor.median : undefined;
  rows.push([figure, unit, triple(shell, digits), triple(floor, digits), ratio ? fmt(ratio, 2) + 'x' : '-', target]);
};

// Pss of a process and all its descendants, in MB.
function treePss(pids) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  let kb = 0;
  const seen = new Set();
  const visit = (pid) => {
    if (seen.has(pid)) return;
    seen.add(pid);
    try { kb += Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]); } catch {}
    for (const c of children.get(pid) ?? []) visit(c);
  };
  pids.forEach(visit);
  return kb / 1024;
}

function startFloor(url) {
  return spawn(path.join(buildDir, 'bench', 'bench_floor'), [url], { stdio: 'ignore' });
}

// A stand-alone bench server for the floor; resolves with its port and results.
async function startServer(extraEnv = {}) {
  const port = 20000 + Math.floor(Math.random() * 5000);
  const child = spawn(process.execPath, ['-e', serverJs], { env: { ...process.env, PORT: String(port), HOSTNAME: '127.0.0.1', ...extraEnv }, stdio: ['ignore', 'pipe', 'inherit'] });
  const results = new Map();
  let buffer = '';
  child.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      const m = line.match(/^RESULT (\S+) (.*)$/);
      if (m) results.set(m[1], JSON.parse(m[2]));
    }
  });
  await until(() => canConnect(port), 10000, 'bench server');
  return { port, child, results };
}

// 1. Launch → loading page painted.
{
  const shellTimes = [], floorTimes = [];
  const loading = path.join(root, 'assets', 'index.html');
  for (let i = 0; i < runs; i++) {
    const layout = makeLayout({ server: 'setInterval(() => {}, 1000);' });
    const probe = (cmd) => {
      // A rare run never sees the colour (a window of the previous run still on top): run it again.
      for (let attempt = 0; ; attempt++) {
        try {
          return Number(execFileSync(path.join(buildDir, 'bench', 'paint_probe'), ['0f1115', '5', '5', '20000', ...cmd], { encoding: 'utf8', env: { ...process.env, XDG_DATA_HOME: layout.dataHome } }));
        } catch (e) { if (attempt === 2) throw e; }
      }
    };
    shellTimes.push(probe([path.join(layout.dir, 'quillmeadow-desktop')]));
    floorTimes.push(probe([path.join(buildDir, 'bench', 'bench_floor'), `file://${loading}`]));
    layout.cleanup();
  }
  row('launch → loading page painted', 'ms', spread(shellTimes), spread(floorTimes), '≤ 1.15x floor');
}

// 2. Server listening → the window's first request to it; 3. memory.
{
  const latencies = [], shellPss = [], floorPss = [];
  for (let i = 0; i < Math.max(runs, 15); i++) {
    const layout = makeLayout({ server: serverJs });
    const shell = launch(layout, { env: { BENCH_MODE: 'shell', BENCH_IDLE: '1' } });
    const line = await shell.waitForLine(/RESULT readiness /, 40000);
    latencies.push(Number(line.split('RESULT readiness ')[1]));
    if (i < 3) {
      // Steady state: the page idles (the ipc figures run in their own launches).
      await new Promise((r) => setTimeout(r, 4000));
      shellPss.push(treePss([shell.pid]));
    }
    await shell.stop();
    layout.cleanup();
  }
  const lat = spread(latencies);
  const p99 = sorted(latencies)[Math.min(latencies.length - 1, Math.floor(latencies.length * 0.99))];
  rows.push(['server listening → first request', 'ms', triple(lat), '-', '-', `median ≤ 120, p99 ≤ 230 (p99 here ${fmt(p99)})`]);
  for (let i = 0; i < 3; i++) {
    const server = await startServer();
    const floor = startFloor(`http://127.0.0.1:${server.port}/?idle`);
    await new Promise((r) => setTimeout(r, 5000));
    floorPss.push(treePss([floor.pid, server.child.pid]));
    floor.kill('SIGTERM');
    server.child.kill('SIGKILL');
    await new Promise((r) => floor.on('exit', r));
  }
  row('steady-state Pss (whole tree, with Node)', 'MB', spread(shellPss), spread(floorPss), '≤ 1.15x floor');
}

// 4. IPC round trip; 5. the OAuth listener.
{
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
    floor.kill('SIGTERM');
    server.child.kill('SIGKILL');
    await new Promise((res) => floor.on('exit', res));
  }
  row('IPC round trip, median', 'µs', spread(ipc.median), spread(floorIpc.median), '≤ 1.5x floor', 0);
  row('IPC round trip, p99', 'µs', spread(ipc.p99), spread(floorIpc.p99), '≤ 1.5x floor', 0);
  row('start_oauth_loopback_server reply, median', 'µs', spread(reply.median), undefined, '-', 0);
  row('browser request → event in page, median', 'µs', spread(event.median), undefined, '-', 0);
}

// 6. Log records per second.
{
  const ours = [], bare = [];
  for (let i = 0; i < runs; i++) {
    const [a, b] = execFileSync(path.join(buildDir, 'bench', 'log_bench'), ['100000'], { encoding: 'utf8' }).trim().split(' ').map(Number);
    ours.push(a / 1000); bare.push(b / 1000);
  }
  row('log records per second (flushed)', 'k/s', spread(ours), spread(bare), '≥ 0.7x bare writes');
}

const header = ['figure', 'unit', 'shell min / median / max', 'floor min / median / max', 'ratio', 'target'];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (cells) => '| ' + cells.map((c, i) => String(c).padEnd(widths[i])).join(' | ') + ' |';
console.log(line(header));
console.log('|' + widths.map((w) => '-'.repeat(w + 2)).join('|') + '|');
for (const r of rows) console.log(line(r));
process.exit(0);
