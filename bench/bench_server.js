// The server behind the benchmarks, used as the shell's bundle and, for the
// floor, run on its own. Its page measures in the browser and reports each
// figure back here, which prints "RESULT <name> <json>".
'use strict';
const http = require('http');
const mode = process.env.BENCH_MODE || 'shell';  // "shell" or "floor"
const idle = process.env.BENCH_IDLE === '1';     // page measures nothing (memory runs)
let listenedAt;

const page = `<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body><script>
const mode = ${JSON.stringify(mode)};
const report = (name, value) => fetch('/report', {method: 'POST', body: JSON.stringify({name, value})});
const stats = (xs) => { xs.sort((a, b) => a - b); return {median: xs[Math.floor(xs.length / 2)], p99: xs[Math.floor(xs.length * 0.99)]}; };
async function roundTrips(call, n) {
  for (let i = 0; i < 200; i++) await call();
  const xs = [];
  for (let i = 0; i < n; i++) { const t = performance.now(); await call(); xs.push(performance.now() - t); }
  return stats(xs);
}
// The page's load event, in wall-clock ms (the bench's clock).
addEventListener('load', () => report('loaded', performance.timeOrigin + performance.now()));
(async () => {
  if (${idle} || new URLSearchParams(location.search).has('idle')) return;
  if (mode === 'floor') {
    await report('ipc', await roundTrips(() => window.webkit.messageHandlers.echo.postMessage({enabled: true}), 2000));
    return;
  }
  const ipc = window.__QUILLMEADOW_IPC__;
  await report('ipc', await roundTrips(() => ipc.invoke('set_pip_above_fullscreen', {enabled: true}), 2000));
  const replies = [], ports = [];
  for (let i = 0; i < 50; i++) { const t = performance.now(); ports.push(await ipc.invoke('start_oauth_loopback_server')); replies.push(performance.now() - t); }
  // Close the waiting listeners.
  await Promise.all(ports.map((p) => fetch('http://127.0.0.1:' + p + '/', {mode: 'no-cors'}).catch(() => {})));
  await report('oauth_reply', stats(replies));
  let arrived;
  await ipc.listen('oauth-loopback-callback', () => arrived());
  const events = [];
  for (let i = 0; i < 30; i++) {
    const port = await ipc.invoke('start_oauth_loopback_server');
    const got = new Promise((r) => { arrived = r; });
    const t = performance.now();
    fetch('http://127.0.0.1:' + port + '/cb?code=' + i, {mode: 'no-cors'}).catch(() => {});
    await got;
    events.push(performance.now() - t);
  }
  await report('oauth_event', stats(events));
})().catch((e) => report('error', String(e)));
</script></body></html>`;

const server = http.createServer((req, res) => {
  if (listenedAt !== undefined) {
    console.log('RESULT readiness ' + JSON.stringify(performance.now() - listenedAt));
    listenedAt = undefined;
  }
  if (req.url === '/report') {
    let body = '';
    req.on('data', (c) => body += c);
    req.on('end', () => {
      const { name, value } = JSON.parse(body);
      console.log('RESULT ' + name + ' ' + JSON.stringify(value));
      res.end();
    });
    return;
  }
  // Cross-origin isolation gives the page a fine-grained clock.
  res.writeHead(200, {
    'Content-Type': 'text/html; charset=utf-8',
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
  });
  res.end(page);
});
server.listen(Number(process.env.PORT), process.env.HOSTNAME || '127.0.0.1', () => {
  listenedAt = performance.now();
  console.log('RESULT listening ' + JSON.stringify(performance.timeOrigin + listenedAt));
});
