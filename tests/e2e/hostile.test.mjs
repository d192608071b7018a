// A page of the app's server with a frame of another loopback origin in it,
// trying what a hostile page would, while another local process floods the
// sign-in listener: the sign-in still completes, for the app only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { makeLayout, launch, testServer, httpRequest, sanitized, noForeignHost, callbackUrl } from './harness.mjs';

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
  try { top.location = location.origin + '/taken'; } catch (e) {}
  addEventListener('message', (e) => parent.postMessage({tried, seen}, '*'));
  parent.postMessage('ready', '*');
})();</script>`;

test('a hostile frame learns nothing, takes nothing over, and a flood does not stop the sign-in', { skip: noForeignHost }, async (t) => {
  const layout = makeLayout({ server: testServer(`
    const frame = document.createElement('iframe');
    const ready = new Promise((resolve) => addEventListener('message', (e) => e.data === 'ready' && resolve(), {once: false}));
    frame.src = FOREIGN + '/attack';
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
  t.after(async () => { for (const s of idle) s.destroy(); await shell.stop(); await layout.cleanup(); });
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
  assert.equal(after.payload, callbackUrl(port, '/cb?code=real&state=s'));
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

// The shell's peak resident memory, in kB.
const peakKb = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]);

test('huge calls from a frame of another site are refused without the shell ever holding them', { skip: noForeignHost }, async (t) => {
  const flood = `<!doctype html><script>(async () => {
    const ipc = window.__QUILLMEADOW_IPC__;
    const settle = (p) => p.then((value) => ({ok: true, value}), (value) => ({ok: false, value}));
    const out = [];
    for (let i = 0; i < 3; i++) out.push(await settle(ipc.invoke('app:name', {pad: 'a'.repeat(100 * 1024 * 1024)})));
    // Under the size limit: refused by its name, its arguments never parsed.
    out.push(await settle(ipc.invoke('app:name', {pad: 'a'.repeat(10 * 1024 * 1024)})));
    parent.postMessage(out, '*');
  })();</script>`;
  const layout = makeLayout({ server: testServer(`
    await report('loaded', true);
    // Until the test has taken its first measure (it leaves a file named "go").
    while ((await (await fetch('/go')).text()) !== 'go') await new Promise((r) => setTimeout(r, 20));
    const frame = document.createElement('iframe');
    frame.src = FOREIGN + '/flood';
    const answers = new Promise((resolve) => addEventListener('message', (e) => Array.isArray(e.data) && resolve(e.data)));
    document.body.appendChild(frame);
    await report('flood', await answers);
    await report('app', await ipc.invoke('deep-link:get_current').then(() => 'ok', (e) => e));
  `, { extraRoutes: `
    if (req.url === '/flood') { res.end(${JSON.stringify(flood)}); return; }
    if (req.url === '/go') { res.end(require('fs').existsSync('go') ? 'go' : 'wait'); return; }
  ` }) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  await shell.result('loaded');
  const before = peakKb(shell.pid);
  fs.writeFileSync(path.join(layout.bundleRoot, 'go'), '');
  const refused = { ok: false, value: 'invalid IPC request' };
  assert.deepEqual(await shell.result('flood', 120000),
    [refused, refused, refused, { ok: false, value: 'Command app:name not allowed by ACL' }]);
  // The app's own calls go on being answered.
  assert.equal(await shell.result('app'), 'ok');
  const grew = peakKb(shell.pid) - before;
  if (!sanitized(shell.pid)) assert.ok(grew < 64 * 1024, `the shell's peak memory grew by ${grew} kB`);
});
