// The start-up module's cost per request on the real app: the bench's
// Next.js server run twice on the same Node, as the shell runs it (on an
// inherited listening socket, through resources/server-preload.cjs, every
// request checked for its Host and Origin) and bare (listening on its port
// itself), each asked for the same pages in turn, one request at a time.
// Usage: node bench/preload_cost.mjs <standalone folder> [rounds]
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const standalone = process.argv[2];
const rounds = Number(process.argv[3] ?? 300);
const preload = path.resolve(fileURLToPath(new URL('.', import.meta.url)), '../assets/server/server-preload.cjs');
const targets = ['/', '/about', '/api/hydrated?kind=none'];

const listening = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

async function start(withModule) {
  const held = net.createServer();
  await listening(held);
  const port = held.address().port;
  const env = { ...process.env, PORT: String(port), HOSTNAME: '127.0.0.1', NODE_ENV: 'production' };
  let args = ['apps/web/server.js'];
  const stdio = ['ignore', 'pipe', 'inherit'];
  if (withModule) {
    // The socket as fd 4 and the report pipe as fd 5, as the shell passes them.
    args = ['--require', preload, ...args];
    Object.assign(env, { QUILLMEADOW_SERVER_FD: '4', QUILLMEADOW_READY_FD: '5' });
    stdio.push('ignore', held._handle.fd, 'pipe');
  }
  if (!withModule) held.close();  // the server takes the port itself
  const child = spawn(process.execPath, args, { cwd: standalone, env, stdio });
  if (withModule) held.close();
  child.stdout.resume();
  // Ready when it answers.
  const deadline = Date.now() + 30000;
  for (;;) {
    if (await get(port, '/').then(() => true, () => false)) break;
    if (Date.now() > deadline) throw new Error('the server did not answer within 30 s');
    await new Promise((r) => setTimeout(r, 20));
  }
  return { port, stop: () => child.kill('SIGKILL') };
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
function get(port, target) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: target, agent, headers: { Host: `127.0.0.1:${port}` } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
  });
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const servers = { bare: await start(false), module: await start(true) };
const times = { bare: [], module: [] };
try {
  for (const s of Object.values(servers)) for (const t of targets) for (let i = 0; i < 20; ++i) await get(s.port, t);  // warm
  for (let i = 0; i < rounds; ++i) {
    // Each goes first every other round: the one asked second finds more of its path warm.
    const order = Object.entries(servers);
    if (i % 2) order.reverse();
    for (const [name, s] of order) {
      const t0 = performance.now();
      for (const target of targets) await get(s.port, target);
      times[name].push((performance.now() - t0) / targets.length);
    }
  }
} finally {
  for (const s of Object.values(servers)) s.stop();
  agent.destroy();
}
const bare = median(times.bare), withModule = median(times.module);
console.log(`per request, median of ${rounds} rounds of ${targets.join(' ')}: ` +
  `bare ${bare.toFixed(3)} ms, with the start-up module ${withModule.toFixed(3)} ms, ` +
  `${(100 * (withModule - bare) / bare).toFixed(1)} %`);
