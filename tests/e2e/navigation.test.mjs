// The main window stays on the app: where pages may send it, and links opened
// in the desktop's default handler instead.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { makeLayout, launch, testServer, windowsOf, until, linkDesktop, serverPort, httpRequest, noForeignHost, foreignOrigin } from './harness.mjs';

// A frame whose click sends the whole window to about:blank.
const blankFrame = `<!doctype html><body style="margin:0;height:100vh"><script>
  document.body.onclick = () => {
    const a = document.createElement('a');
    a.target = '_top';
    a.href = 'about:blank';
    document.body.appendChild(a);
    a.click();
  };
</script></body>`;

// A page that does what the test tells it: "go <url>" sets location, "link
// <url>" points the link that covers the whole page there, "report <name>"
// says where the page is. Commands travel through the server: the test queues one
// with /queue/<command>, the page takes it with /next.
const drivenPage = testServer(`
  const a = document.createElement('a');
  a.textContent = 'away';
  a.style = 'position:fixed;left:0;top:0;right:0;bottom:0;display:block;font-size:48px';
  document.body.appendChild(a);
  await report('ready', location.href);
  for (;;) {
    // A navigation that starts cancels the page's loads: ask again.
    const command = await fetch('/next').then((r) => r.text(), () => null);
    if (command === null) continue;
    if (command.startsWith('report ')) await report(command.slice(7), location.href);
    else if (command.startsWith('go ')) location.href = command.slice(3);
    else if (command.startsWith('link ')) { a.href = command.slice(5); await report('link', a.href); }
    else if (command === 'burst') {
      // One click, many mail links.
      a.removeAttribute('href');
      a.onclick = () => { for (let i = 0; i < 6; i++) { const m = document.createElement('a'); m.href = 'mailto:n' + i + '@example.com'; m.click(); } };
      await report('burst', true);
    } else if (command === 'blank frame') {
      // A frame of another origin over the whole page whose click blanks the window.
      const f = document.createElement('iframe');
      f.style = 'position:fixed;left:0;top:0;width:100%;height:100%;border:0';
      f.src = FOREIGN + '/blank-frame';
      f.onload = () => report('frame', true);
      document.body.appendChild(f);
    }
  }
`, { extraRoutes: `
  globalThis.commands ??= []; globalThis.takers ??= [];
  if (req.url.startsWith('/queue/')) {
    const command = decodeURIComponent(req.url.slice('/queue/'.length));
    // A page that navigated may have left its request behind.
    const live = globalThis.takers.filter((r) => !r.destroyed && !r.req.destroyed);
    const taker = live.shift();
    globalThis.takers = live;
    if (taker) taker.end(command); else globalThis.commands.push(command);
    res.end('ok');
    return;
  }
  if (req.url === '/next') {
    if (globalThis.commands.length) res.end(globalThis.commands.shift()); else globalThis.takers.push(res);
    return;
  }
  if (req.url === '/blank-frame') { res.end(${JSON.stringify(blankFrame)}); return; }
  if (req.url.startsWith('/elsewhere')) {
    console.log('asked for ' + req.headers.host + req.url);
    res.end('<!doctype html><title>elsewhere</title>taken over');
    return;
  }
` });

// The shell on the driven page, with a desktop that records the links it is
// handed; `send` queues a command for the page.
async function startDrivenPage(t) {
  const desktop = linkDesktop();
  const layout = makeLayout({ server: drivenPage });
  const shell = launch(layout, { env: desktop.env });
  t.after(async () => { await shell.stop(); await layout.cleanup(); desktop.cleanup(); });
  const port = await serverPort(shell);
  const send = (command) => httpRequest(port, `/queue/${encodeURIComponent(command)}`);
  return { desktop, shell, port, send };
}

test('pages cannot move the main window off the app; links the user clicks open in the browser', { skip: noForeignHost }, async (t) => {
  const { desktop, shell, port, send } = await startDrivenPage(t);
  const home = `http://127.0.0.1:${port}/`;
  assert.equal(await shell.result('ready'), home);
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');

  // A script sends the window to another site, then back to the loading page.
  const foreign = await foreignOrigin(shell);
  await send(`go ${foreign}/elsewhere`);
  await shell.waitForLine(new RegExp(`blocked a navigation of the main window to ${foreign.replace(/\./g, '\\.')}$`));
  await send('go app://localhost/');
  await send('report first');
  assert.equal(await shell.result('first'), home);

  // The user clicks links away from the app: a site that cannot be reached,
  // one that answers, and a mail link. Each goes to the default handler.
  const clicked = [`https://example.com/clicked?n=1`, `http://localhost:${port}/elsewhere?clicked`, 'mailto:someone@example.com'];
  // The shell hands out at most one link a second (one click, one link), so
  // these clicks come a second apart, as a user's would.
  let handedOver = 0;
  for (const [i, link] of clicked.entries()) {
    await send(`link ${link}`);
    await shell.waitForLine(new RegExp(`RESULT link "${link.replace(/[?.]/g, '\\$&')}"`));
    await until(() => Date.now() - handedOver > 1100, 5000, 'a second since the last link');
    execFileSync('xdotool', ['mousemove', '--window', win.id, '200', '200', 'click', '1']);
    await until(() => desktop.opened().length === i + 1, 10000, `${link} to be handed over`);
    handedOver = Date.now();
  }
  assert.deepEqual(desktop.opened(), clicked);
  // What the shell set for its own engine stays with it: the handler gets the desktop's environment.
  assert.deepEqual(desktop.handlerEngineSetting(), clicked.map(() => 'unset'));
  await send('report last');
  assert.equal(await shell.result('last'), home);
});

test('a page of the app whose address has a fragment stays shown', async (t) => {
  const { shell, port, send } = await startDrivenPage(t);
  const home = `http://127.0.0.1:${port}/`;
  assert.equal(await shell.result('ready'), home);
  await send('go /?second#part');
  // The main frame's commit comes before the page runs: a refusal would be logged by then.
  const readies = () => shell.lines.filter((l) => l.includes('[next] RESULT ready ')).length;
  await until(() => readies() === 2, 20000, 'the second page');
  assert.ok(!shell.lines.some((l) => l.includes(`blocked a navigation of the main window to http://127.0.0.1:${port}`)));
  await send('report anchored');
  assert.equal(await shell.result('anchored'), `${home}?second#part`);
});

test('open refuses what it does not launch, answers a failed launch, and survives a link of any length', async (t) => {
  const desktop = linkDesktop({ handlers: false });
  const layout = makeLayout({ server: testServer(`
    const settle = (p) => p.then((value) => ({ok: true, value}), (value) => ({ok: false, value}));
    const open = (path) => settle(ipc.invoke('shell:open', {path}));
    const long = 'https://example.com/' + 'a'.repeat(100000);
    const out = {};
    out.long = await open(long);
    out.refused = [];
    for (const path of ['https://example.com/\\u0000@evil.example', 'https://example.com/\\r\\nx', 'https://example.com/a\\tb',
                        'https://example.com/\\u001b[31m', 'https://example.com/a b', 'file:///etc/passwd'])
      out.refused.push(await open(path));
    // The link script hands a clicked target="_blank" link to open by itself.
    const a = document.createElement('a');
    a.href = long; a.target = '_blank';
    document.body.appendChild(a);
    a.click();
    out.after = await settle(ipc.invoke('set_pip_above_fullscreen', {enabled: true}));
    await report('open', out);
  `) });
  const shell = launch(layout, { env: desktop.env });
  t.after(async () => { await shell.stop(); await layout.cleanup(); desktop.cleanup(); });
  const out = await shell.result('open');
  // No handler for https on this desktop: the launch fails, and so does the call.
  assert.deepEqual(out.long, { ok: false, value: 'Operation not supported' });
  assert.deepEqual(out.refused, ['https://example.com/\u0000@evil.example', 'https://example.com/\r\nx', 'https://example.com/a\tb',
    'https://example.com/\u001b[31m', 'https://example.com/a b', 'file:///etc/passwd']
    .map((path) => ({ ok: false, value: `the path \`${path}\` is not allowed to be opened` })));
  assert.deepEqual(out.after, { ok: true, value: null });
  await shell.waitForLine(/failed to open a link: Operation not supported/);
  assert.equal(shell.child.exitCode, null);
});

test('one click opens at most one link, and a frame cannot blank the window', { skip: noForeignHost }, async (t) => {
  const { desktop, shell, port, send } = await startDrivenPage(t);
  await shell.result('ready');
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  const click = () => execFileSync('xdotool', ['mousemove', '--window', win.id, '200', '200', 'click', '1']);

  await send('burst');
  await shell.result('burst');
  click();
  await until(() => desktop.opened().length === 1, 10000, 'the first link to be handed over');
  await shell.waitForLine(/not opening another link so soon: mailto$/);
  assert.deepEqual(desktop.opened(), ['mailto:n0@example.com']);

  await send('blank frame');
  await shell.result('frame');
  click();
  await shell.waitForLine(/blocked a navigation of the main window to about$/);
  // The app's page is shown again.
  await until(() => shell.lines.filter((l) => l.includes('RESULT ready')).length === 2, 20000, 'the page to come back');
  await send('report back');
  assert.equal(await shell.result('back'), `http://127.0.0.1:${port}/`);
});

test('the loading page is not in the history: Back leaves the app where it is', async (t) => {
  const layout = makeLayout({ server: testServer(`
    const loaded = Math.random().toString(36).slice(2);
    addEventListener('keydown', (e) => { if (e.key === 'q') report('key', {loaded, length: history.length}); });
    await report('ready', {loaded, length: history.length});
  `) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  const ready = await shell.result('ready');
  assert.equal(ready.length, 1);
  execFileSync('xdotool', ['windowfocus', '--sync', win.id, 'key', 'alt+Left', 'key', 'BackSpace']);
  // Still the same document: the page that loaded first answers the next key.
  await until(() => { execFileSync('xdotool', ['type', 'q']); return shell.lines.some((l) => l.includes('RESULT key ')); },
    10000, 'the page to answer');
  assert.deepEqual(await shell.result('key'), ready);
  assert.equal(shell.lines.filter((l) => l.includes('[next] GET / ')).length, 1, 'the app page was loaded once');
});
