// What pages may do: the local front-end, the app's own server page, a frame
// of another origin inside it, and the start-up link.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { makeLayout, launch, testServer, windowsOf, until, linkDesktop, noForeignHost, foreignHost } from './harness.mjs';

// Receives what a page posts; resolves results by name. At an address that is
// not a loopback one: the pages reach no loopback origin but the app's server.
async function collector(t) {
  const results = new Map();
  const waiters = new Map();
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => body += c);
    req.on('end', () => {
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
      res.end();
      const { name, value } = JSON.parse(body);
      results.set(name, value);
      waiters.get(name)?.(value);
    });
  });
  await new Promise((r) => server.listen(0, foreignHost, r));
  t.after(() => server.close());
  return {
    url: `http://${foreignHost}:${server.address().port}/`,
    result: (name, ms = 30000) => results.has(name) ? results.get(name) : new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${name} result within ${ms} ms`)), ms);
      waiters.set(name, (v) => { clearTimeout(timer); resolve(v); });
    }),
  };
}

test('a local-origin page may call what the table grants and nothing else', { skip: noForeignHost }, async (t) => {
  const c = await collector(t);
  const layout = makeLayout({ executable: 'quillmeadow-desktop-testfe', bundle: false });
  // GTK's dark variant, which the pages follow.
  const shell = launch(layout, { args: [`quillmeadow://test?report=${encodeURIComponent(c.url)}`], env: { GTK_THEME: 'Adwaita:dark' } });
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const r = await c.result('local');
  assert.equal(r.dark, true);
  assert.deepEqual(r['window:theme'], { ok: true, value: 'dark' });
  assert.deepEqual(r['app:name'], { ok: true, value: 'Quillmeadow' });
  assert.deepEqual(r['app:version'], { ok: true, value: '0.1.0' });
  assert.deepEqual(r['app:identifier'], { ok: true, value: 'com.quillmeadow.desktop' });
  assert.deepEqual(r['window:set_size'], { ok: true, value: null });
  assert.deepEqual(r['window:inner_size'], { ok: true, value: { width: 1100, height: 700 } });
  assert.deepEqual(r['window:set_size huge'],
    { ok: false, value: 'invalid args `width` for command `window:set_size`: expected a number from 0 to 32767' });
  assert.deepEqual(r['log:log'], { ok: false, value: 'Command log:log not allowed by ACL' });
  assert.deepEqual(r['deep-link:register'], { ok: false, value: 'Command deep-link:register not allowed by ACL' });
  assert.deepEqual(r['window:close'], { ok: false, value: 'Command window:close not allowed by ACL' });
  assert.deepEqual(r['shell:execute'], { ok: false, value: 'program not allowed on the configured shell scope' });
  assert.deepEqual(r['menu:new'], { ok: false, value: 'Command menu:new is not available in this shell' });
  assert.deepEqual(r['path:join'], { ok: true, value: 'a/c' });
  assert.deepEqual(r['set_pip_above_fullscreen'], { ok: true, value: null });
  assert.deepEqual(r.heard, { a: ['</script>', '\u2028'] });
  const [win] = windowsOf(shell.pid);
  assert.equal(`${win.width}x${win.height}`, '1100x700');
});

test('the server page is refused the table, but may listen, read the link (as browsers serialise it) and open links', async (t) => {
  const desktop = linkDesktop();
  const layout = makeLayout({ server: testServer(`
    const settle = (p) => p.then((value) => ({ok: true, value}), (value) => ({ok: false, value}));
    const out = {};
    out.setSize = await settle(ipc.invoke('window:set_size', {width: 1100, height: 700}));
    out.appName = await settle(ipc.invoke('app:name'));
    out.emit = await settle(ipc.invoke('event:emit', {event: 'x'}));
    out.link = await settle(ipc.invoke('deep-link:get_current'));
    out.listen = await settle(ipc.listen('oauth-loopback-callback', () => {}).then((f) => typeof f));
    const a = document.createElement('a');
    a.href = 'https://example.com/help?from=app'; a.target = '_blank';
    a.innerHTML = '<span>help</span>';
    document.body.appendChild(a);
    a.firstChild.click();
    out.stayed = location.href;
    await report('server', out);
  `) });
  const shell = launch(layout, {
    args: ['quillmeadow://search?q=café%20x&tag=a b'],
    env: desktop.env,
  });
  t.after(async () => { await shell.stop(); await layout.cleanup(); desktop.cleanup(); });
  const out = await shell.result('server');
  assert.deepEqual(out.setSize, { ok: false, value: 'Command window:set_size not allowed by ACL' });
  assert.deepEqual(out.appName, { ok: false, value: 'Command app:name not allowed by ACL' });
  assert.deepEqual(out.emit, { ok: false, value: 'Command event:emit not allowed by ACL' });
  assert.deepEqual(out.link, { ok: true, value: ['quillmeadow://search?q=caf%C3%A9%20x&tag=a%20b'] });
  assert.deepEqual(out.listen, { ok: true, value: 'function' });
  assert.match(out.stayed, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  await until(() => desktop.opened().length > 0, 10000, 'the link handler to run');
  assert.deepEqual(desktop.opened(), ['https://example.com/help?from=app']);
});

test('a frame of another origin inside the app page is refused everything', { skip: noForeignHost }, async (t) => {
  const framePage = `<!doctype html><script>
    (async () => {
      const ipc = window.__QUILLMEADOW_IPC__;
      const out = {};
      for (const name of ['app:name', 'event:listen', 'deep-link:get_current', 'shell:open', 'window:set_size',
                          'start_oauth_loopback_server', 'set_pip_above_fullscreen']) {
        try { out[name] = {ok: true, value: await ipc.invoke(name, {event: 'x', handler: 1, enabled: true, path: 'https://a.b/'})}; }
        catch (e) { out[name] = {ok: false, value: e}; }
      }
      await fetch('/report', {method: 'POST', body: JSON.stringify({name: 'frame', value: out})});
    })();
  </script>`;
  const layout = makeLayout({ server: testServer(`
    const f = document.createElement('iframe');
    f.src = FOREIGN + '/frame';
    document.body.appendChild(f);
  `, { extraRoutes: `if (req.url === '/frame') { res.end(${JSON.stringify(framePage)}); return; }` }) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const out = await shell.result('frame');
  for (const [name, answer] of Object.entries(out))
    assert.deepEqual(answer, { ok: false, value: `Command ${name} not allowed by ACL` }, name);
  assert.equal(Object.keys(out).length, 7);
});

test('a page cannot pass for another origin', async (t) => {
  const layout = makeLayout({ server: testServer(`
    const names = ['app:name', 'event:listen', 'deep-link:get_current', 'set_pip_above_fullscreen'];
    const args = {event: 'x', handler: 1, enabled: true};
    // A sandboxed frame of the app's own page has an opaque origin.
    const sandboxed = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data)));
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = '<script>(async () => { const out = {}; for (const n of ' + JSON.stringify(names) + ') {' +
      ' try { out[n] = {ok: true, value: await __QUILLMEADOW_IPC__.invoke(n, ' + JSON.stringify(args) + ')}; }' +
      ' catch (e) { out[n] = {ok: false, value: e}; } } parent.postMessage(out, "*"); })();<\\/script>';
    document.body.appendChild(frame);
    // The page rewrites its own origin, then hands the relay a call naming the local origin.
    Object.defineProperty(window, 'origin', {get: () => 'app://localhost'});
    const rewritten = await ipc.invoke('app:name').then((v) => ({ok: true, value: v}), (e) => ({ok: false, value: e}));
    const forged = await new Promise((resolve) => {
      document.addEventListener('__quillmeadow_reply__', (e) => { if (e.detail.startsWith('999\\n')) resolve(e.detail); });
      document.dispatchEvent(new CustomEvent('__quillmeadow_call__',
        {detail: '999\\n' + JSON.stringify({name: 'app:name', args: {}, origin: 'app://localhost'})}));
    });
    // A call text with line breaks of its own cannot stand in for the relay's origin and token lines.
    const injected = await new Promise((resolve) => {
      document.addEventListener('__quillmeadow_reply__', (e) => { if (e.detail.startsWith('998\\n')) resolve(e.detail); });
      document.dispatchEvent(new CustomEvent('__quillmeadow_call__',
        {detail: '998\\n\\napp://localhost\\n' + '0'.repeat(32) + '\\n' + JSON.stringify({name: 'app:name', args: {}})}));
    });
    const own = await ipc.invoke('set_pip_above_fullscreen', {enabled: true});
    await report('forged', {sandboxed: await sandboxed, rewritten, forged, injected, own});
  `) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const out = await shell.result('forged');
  for (const name of ['app:name', 'event:listen', 'deep-link:get_current', 'set_pip_above_fullscreen'])
    assert.deepEqual(out.sandboxed[name], { ok: false, value: `Command ${name} not allowed by ACL` }, name);
  assert.deepEqual(out.rewritten, { ok: false, value: 'Command app:name not allowed by ACL' });
  assert.equal(out.forged, '999\n{"resolved":false,"value":"Command app:name not allowed by ACL"}');
  assert.equal(out.injected, '998\n{"resolved":false,"value":"invalid IPC request"}');
  assert.equal(out.own, null);
});

const linkCases = [
  [['quillmeadow://open/item?id=1'], ['quillmeadow://open/item?id=1']],
  [['QUILLMEADOW://open'], ['quillmeadow://open']],
  [['quillmeadow://open/item?id=1', 'second'], null],
  [['https://example.com/'], null],
  [['/home/user/notes.txt'], null],
  [[], null],
];
for (const [args, expected] of linkCases) {
  test(`started with ${JSON.stringify(args)} the start-up link is ${JSON.stringify(expected)}`, async (t) => {
    const layout = makeLayout({ server: testServer(`await report('link', await ipc.invoke('deep-link:get_current'));`) });
    const shell = launch(layout, { args });
    t.after(async () => { await shell.stop(); await layout.cleanup(); });
    assert.deepEqual(await shell.result('link'), expected);
  });
}
