// A page of the app's server with a frame of another loopback origin in it,
// trying what a hostile page would, while another local process floods the
// sign-in listener: the sign-in still completes, for the app only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { makeLayout, launch, testServer, httpRequest } from './harness.mjs';

// The frame of another origin: it spies on JSON.parse, tries to listen for
// the sign-in, to take the window over, to open links and windows, then
// reports what it saw whenever its parent asks.
const attackFrame = `<!doctype html><script>(async () => {
  const ipc = window.__QUILLMEADOW_IPC__;
  const seen = [];
  const parse = JSON.parse;
  JSON.parse = function (text) { seen.push(String(text)); return parse.apply(this, arguments); };
  document.addEventListener('__quillmeadow_event__', (e) => seen.push(String(e.detail)));
  const settle = (p) => p.then((value) => ({ok: true, value}), (value) => ({ok: false, value}));
  const tried = {};
  tried.listen = await settle(ipc.listen('oauth-loopback-callback', (e) => seen.push(e.payload)));
  tried.open = await settle(ipc.invoke('shell:open', {path: 'https://example.com/' + 'a'.repeat(100000)}));
  tried.popup = window.open('https://example.com/') === null;
  try { top.location = 'http://localhost:' + location.port + '/taken'; } catch (e) {}
  addEventListener('message', (e) => parent.postMessage({tried, seen}, '*'));
  parent.postMessage('ready', '*');
})();</script>`;

test('a hostile frame learns nothing, takes nothing over, and a flood does not stop the sign-in', async (t) => {
  const layout = makeLayout({ server: testServer(`
    const frame = document.createElement('iframe');
    const ready = new Promise((resolve) => addEventListener('message', (e) => e.data === 'ready' && resolve(), {once: false}));
    frame.src = 'http://localhost:' + location.port + '/attack';
    document.body.appendChild(frame);
    await ready;
    const callback = new Promise(async (resolve) => { await ipc.listen('oauth-loopback-callback', (e) => resolve(e.payload)); });
    await report('port', await ipc.invoke('start_oauth_loopback_server'));
    const payload = await callback;
    const frameSaw = new Promise((resolve) => addEventListener('message', (e) => e.data !== 'ready' && resolve(e.data)));
    frame.contentWindow.postMessage('report', '*');
    await report('after', {payload, frame: await frameSaw, location: location.href});
  `, { extraRoutes: `
    if (req.url === '/attack') { res.end(${JSON.stringify(attackFrame)}); return; }
    if (req.url === '/taken') { console.log('TAKEN'); res.end('taken'); return; }
  ` }) });
  const shell = launch(layout);
  const idle = [];
  t.after(async () => { for (const s of idle) s.destroy(); await shell.stop(); layout.cleanup(); });
  const port = await shell.result('port');
  // Another local process holds 2,000 connections open and says nothing.
  for (let i = 0; i < 2000; i++) {
    const s = net.connect({ host: '127.0.0.1', port });
    s.on('error', () => {});
    idle.push(s);
  }
  await Promise.all(idle.map((s) => new Promise((resolve) => { s.once('connect', resolve); s.once('close', resolve); })));
  const response = await httpRequest(port, '/cb?code=real&state=s');
  assert.equal(response.status, 200);
  const after = await shell.result('after');
  assert.equal(after.payload, `http://127.0.0.1:${port}/cb?code=real&state=s`);
  assert.deepEqual(after.frame.tried, {
    listen: { ok: false, value: 'Command event:listen not allowed by ACL' },
    open: { ok: false, value: 'Command shell:open not allowed by ACL' },
    popup: true,
  });
  assert.deepEqual(after.frame.seen.filter((s) => s.includes('code=')), []);
  assert.equal(after.location, `http://127.0.0.1:${new URL(after.location).port}/`);
  assert.ok(!shell.lines.some((l) => l.includes('[next] TAKEN')));
  assert.equal(shell.child.exitCode, null);
});
