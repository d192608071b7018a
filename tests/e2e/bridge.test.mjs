// The page bridge and the native commands, called from the app's own page in
// the real window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { makeLayout, launch, testServer, httpRequest, until, canConnect, callbackUrl } from './harness.mjs';

const closingPage = [
  '<!doctype html>',
  '<html><head><meta charset="utf-8"><title>Quillmeadow</title></head>',
  '<body style="font-family:system-ui,-apple-system,sans-serif;text-align:center;padding:4rem;color:#1a1d21;">',
  '<h2 style="margin-bottom:0.5rem">You can close this tab</h2>',
  '<p>Sign-in complete. Return to Quillmeadow to continue.</p>',
  '</body></html>',
].join('\n');

async function withPage(t, pageScript) {
  const layout = makeLayout({ server: testServer(pageScript) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  return shell;
}

const refused = async (port) => !(await canConnect(port));

// Page code: each sign-in callback's payload reported as the result "callback".
const reportCallbacks = `await ipc.listen('oauth-loopback-callback', (e) => report('callback', e.payload));`;

// The first callback the page reported is the one for `target` on `port`.
const assertCallback = async (shell, port, target) =>
  assert.equal(await shell.result('callback'), callbackUrl(port, target));

test('the sign-in callback reaches the page and the browser gets the closing page', async (t) => {
  const shell = await withPage(t, `
    ${reportCallbacks}
    const port = await ipc.invoke('start_oauth_loopback_server');
    await report('port', {port, type: typeof port});
  `);
  const { port, type } = await shell.result('port');
  assert.equal(type, 'number');
  assert.ok(Number.isInteger(port) && port >= 1 && port <= 65535);
  const target = '/cb?code=a%2Fb&state=x';
  const response = await httpRequest(port, target);
  assert.equal(response.status, 200);
  assert.equal(response.body.toString('utf8'), closingPage);
  assert.equal(Number(response.headers['content-length']), Buffer.byteLength(closingPage));
  assert.equal(response.headers['content-type'], 'text/html; charset=utf-8');
  await assertCallback(shell, port, target);
  await until(() => refused(port), 5000, 'the listener to close');
});

test('the call convention, through the real bridge', async (t) => {
  const shell = await withPage(t, `
    const cases = [
      ['set_pip_above_fullscreen', {enabled: true}],
      ['set_pip_above_fullscreen', {enabled: false}],
      ['set_pip_above_fullscreen', {}],
      ['set_pip_above_fullscreen', {enabled: 'true'}],
      ['set_pip_above_fullscreen', {enabled: 1}],
      ['set_pip_above_fullscreen', {enabled: null}],
      ['set_pip_above_fullscreen', new Uint8Array([1, 2, 3])],
      ['start_oauth_loopback_server', new Uint8Array([1, 2, 3]).buffer],
      ['start_oauth_loopback_server', {port: 8080}],
      ['Start_oauth_loopback_server', {}],
      ['start_oauth_loopback_server ', {}],
      ['start_oauth_loopback_servex', {}],
    ];
    const out = [];
    for (const [name, args] of cases) {
      try { const v = await ipc.invoke(name, args); out.push({ok: true, type: typeof v, value: v}); }
      catch (e) { out.push({ok: false, value: e}); }
    }
    await report('cases', out);
  `);
  const out = await shell.result('cases');
  const argsError = (detail) => ({ ok: false, value: `invalid args \`enabled\` for command \`set_pip_above_fullscreen\`: ${detail}` });
  assert.deepEqual(out.slice(0, 7), [
    { ok: true, type: 'object', value: null },
    { ok: true, type: 'object', value: null },
    argsError('command set_pip_above_fullscreen missing required key enabled'),
    argsError('invalid type: string "true", expected a boolean'),
    argsError('invalid type: integer `1`, expected a boolean'),
    argsError('invalid type: null, expected a boolean'),
    argsError('command set_pip_above_fullscreen expected a value for key enabled but the IPC call used a bytes payload'),
  ]);
  for (const r of out.slice(7, 9)) {
    assert.equal(r.ok, true);
    assert.equal(r.type, 'number');
    assert.notEqual(r.value, 8080);
  }
  assert.deepEqual(out.slice(9), [
    { ok: false, value: 'Command Start_oauth_loopback_server not found' },
    { ok: false, value: 'Command start_oauth_loopback_server  not found' },
    { ok: false, value: 'Command start_oauth_loopback_servex not found' },
  ]);
});

test('two listeners give two ports and two independent callbacks', async (t) => {
  const shell = await withPage(t, `
    ${reportCallbacks}
    const a = await ipc.invoke('start_oauth_loopback_server');
    const b = await ipc.invoke('start_oauth_loopback_server');
    await report('ports', [a, b]);
  `);
  const [a, b] = await shell.result('ports');
  assert.notEqual(a, b);
  await httpRequest(b, '/second');
  await assertCallback(shell, b, '/second');
  await httpRequest(a, '/first');
  await shell.waitForLine(new RegExp(`RESULT callback "http://127\\.0\\.0\\.1:${a}/first"`));
});

test('a callback URL with quotes, </script> and U+2028 arrives percent-encoded and runs nothing', async (t) => {
  const shell = await withPage(t, `
    window.pwned = false;
    await ipc.listen('oauth-loopback-callback', (e) => report('callback', {url: e.payload, pwned: window.pwned}));
    await report('port', await ipc.invoke('start_oauth_loopback_server'));
  `);
  const port = await shell.result('port');
  // Sent raw, the way a hostile page or redirect could: what may not stand in
  // a URL arrives percent-encoded, the escapes that were there as they were.
  const target = `/cb?x="');window.pwned=true;//</script><script>window.pwned=true</script>\u2028%E2%80%A8`;
  await new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port }, () => {
      s.end(Buffer.from(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`, 'utf8'));
    });
    s.on('data', () => {});
    s.on('close', resolve);
  });
  const got = await shell.result('callback');
  assert.equal(got.url, callbackUrl(port, `/cb?x=%22');window.pwned=true;//%3C/script%3E%3Cscript%3Ewindow.pwned=true%3C/script%3E%E2%80%A8%E2%80%A8`));
  assert.equal(got.pwned, false);
});

test('a silent connection before the redirect does not block it', async (t) => {
  const shell = await withPage(t, `
    ${reportCallbacks}
    await report('port', await ipc.invoke('start_oauth_loopback_server'));
  `);
  const port = await shell.result('port');
  const silent = net.connect({ host: '127.0.0.1', port });
  t.after(() => silent.destroy());
  await new Promise((r) => silent.on('connect', r));
  const response = await httpRequest(port, '/cb?code=late');
  assert.equal(response.body.toString('utf8'), closingPage);
  await assertCallback(shell, port, '/cb?code=late');
});

// Whether this machine has an IPv6 loopback to connect to at all.
const ipv6Loopback = () => new Promise((resolve) => {
  const server = net.createServer();
  server.once('error', () => resolve(false));
  server.listen(0, '::1', () => server.close(() => resolve(true)));
});

test('the IPv6 loopback is not served', async (t) => {
  if (!(await ipv6Loopback())) {
    t.skip('this machine has no IPv6 loopback');
    return;
  }
  const shell = await withPage(t, `await report('port', await ipc.invoke('start_oauth_loopback_server'));`);
  const port = await shell.result('port');
  const v6 = await new Promise((resolve) => {
    const s = net.connect({ host: '::1', port });
    s.on('connect', () => { s.destroy(); resolve('connected'); });
    s.on('error', (e) => resolve(e.code));
  });
  assert.equal(v6, 'ECONNREFUSED');
  await httpRequest(port, '/');
});

test('ten thousand rapid calls from the page are each answered', async (t) => {
  const shell = await withPage(t, `
    const calls = [];
    for (let i = 0; i < 10000; i++) calls.push(ipc.invoke('set_pip_above_fullscreen', {enabled: i % 2 === 0}));
    const answers = await Promise.allSettled(calls);
    await report('rapid', {
      resolved: answers.filter((a) => a.status === 'fulfilled' && a.value === null).length,
      other: answers.filter((a) => a.status !== 'fulfilled' || a.value !== null).map((a) => String(a.reason ?? a.value)).slice(0, 3),
    });
  `);
  assert.deepEqual(await shell.result('rapid', 120000), { resolved: 10000, other: [] });
});

test('a call is always settled: after document.open(), and when the page stops it reaching the shell', async (t) => {
  const shell = await withPage(t, `
    const settle = (p) => p.then((v) => ({ok: true, value: v}), (e) => ({ok: false, value: e}));
    document.open();
    document.write('<p>rewritten</p>');
    document.close();
    const rewritten = await settle(ipc.invoke('set_pip_above_fullscreen', {enabled: true}));
    window.addEventListener('__quillmeadow_call__', (e) => e.stopImmediatePropagation(), true);
    const stopped = await settle(ipc.invoke('set_pip_above_fullscreen', {enabled: true}));
    await report('settled', {rewritten, stopped});
  `);
  assert.deepEqual(await shell.result('settled'), {
    rewritten: { ok: true, value: null },
    stopped: { ok: false, value: 'the bridge is not available in this document' },
  });
});

test('an event reaches the frame that listened, and nothing of the page around it', async (t) => {
  // A frame of the app's own page signs in; the page around it listens for
  // something else under the same handler id and spies on JSON.parse.
  const signinFrame = `<!doctype html><script>(async () => {
    const ipc = window.__QUILLMEADOW_IPC__;
    const payload = await new Promise(async (resolve) => {
      await ipc.listen('oauth-loopback-callback', (e) => resolve(e.payload));
      const port = await ipc.invoke('start_oauth_loopback_server');
      await fetch('/report', {method: 'POST', body: JSON.stringify({name: 'port', value: port})});
    });
    parent.postMessage(payload, '*');
  })();</script>`;
  const layout = makeLayout({ server: testServer(`
    const spied = [];
    const parse = JSON.parse;
    JSON.parse = function (text) { spied.push(String(text)); return parse.apply(this, arguments); };
    const heard = [];
    await ipc.listen('x', (e) => heard.push(e));
    const fromFrame = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data)));
    const frame = document.createElement('iframe');
    frame.src = '/signin';
    document.body.appendChild(frame);
    const payload = await fromFrame;
    await report('frames', {payload, heard: heard.length, spied: spied.filter((t) => t.includes('code=')).length});
  `, { extraRoutes: `if (req.url === '/signin') { res.end(${JSON.stringify(signinFrame)}); return; }` }) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const port = await shell.result('port');
  await httpRequest(port, '/cb?code=secret&state=s');
  assert.deepEqual(await shell.result('frames'), { payload: callbackUrl(port, '/cb?code=secret&state=s'), heard: 0, spied: 0 });
});
