// The demo app signs in through the desktop's browser for real: the page's
// button runs the client module's loopback sign-in, the "browser" follows the
// demo provider's pages back to the shell's listener, and the demo's token
// endpoint checks the PKCE verifier.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { makeLayout, launch, linkDesktop, serverPort, buildDir, canConnect, until } from './harness.mjs';

const web = path.join(buildDir, 'resources', 'standalone', 'apps', 'web');
const demo = fs.readFileSync(path.join(web, 'server.js'), 'utf8');
const clientModule = fs.readFileSync(path.join(web, 'desktop-client.js'), 'utf8');
const USER = 'ada@quillmeadow.example';

// The demo server as shipped, with one addition to its page: a probe that
// reports every text of the status line and then presses the sign-in button
// (whose own handler does the work).
const probedDemo = `
const http = require('node:http');
const probe = ${JSON.stringify(`<script>(() => {
  const line = document.getElementById('status');
  const report = () => fetch('/report', {method: 'POST', body: line.textContent});
  new MutationObserver(report).observe(line, {childList: true, characterData: true, subtree: true});
  document.getElementById('signin').click();
})();</script></body>`)};
const createServer = http.createServer;
http.createServer = (handler) => createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/report') {
    let body = '';
    req.on('data', (c) => body += c);
    req.on('end', () => { console.log('RESULT status ' + JSON.stringify(body)); res.end('ok'); });
    return;
  }
  if (req.method === 'GET' && req.url === '/') {
    const end = res.end.bind(res);
    res.end = (body) => end(String(body).replace('</body>', probe));
  }
  handler(req, res);
});
require('./demo.js');
`;

// A browser as far as sign-in needs one: it loads the link, presses the
// form's button labelled `press` and follows redirects until the page that
// ends the journey, noting each step. `forgeState` replaces the state of the
// redirect to the listener, as a forged answer would.
const browserScript = ({ press = 'Continue', forgeState = false } = {}) => `
import fs from 'node:fs';
const press = ${JSON.stringify(press)};
const forgeState = ${forgeState};
import net from 'node:net';
const [notes, start] = process.argv.slice(2);
const note = (value) => fs.appendFileSync(notes, JSON.stringify(value) + '\\n');
const unescape = (s) => s.replace(/&(amp|lt|gt|quot|#39);/g, (_, e) => ({amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'"})[e]);
try {
  let response = await fetch(start, {redirect: 'manual'});
  let html = await response.text();
  note({method: 'GET', url: start, status: response.status});
  const form = html.match(/<form method="(\\w+)" action="([^"]*)">/);
  const fields = new URLSearchParams();
  for (const m of html.matchAll(/<input type="hidden" name="([^"]*)" value="([^"]*)">/g)) fields.append(unescape(m[1]), unescape(m[2]));
  const button = html.match(new RegExp('<button type="submit" name="([^"]*)" value="([^"]*)">' + press + '<\\/button>'));
  fields.append(unescape(button[1]), unescape(button[2]));
  let url = new URL(unescape(form[2]), start).href;
  response = await fetch(url, {method: form[1].toUpperCase(), body: fields, redirect: 'manual'});
  note({method: form[1].toUpperCase(), url, status: response.status});
  for (let hops = 0; response.status >= 300 && response.status < 400 && hops < 10; ++hops) {
    const next = new URL(response.headers.get('location'), url);
    if (forgeState && next.searchParams.has('state')) next.searchParams.set('state', 'forged');
    url = next.href;
    response = await fetch(url, {redirect: 'manual'});
    html = await response.text();
    note({method: 'GET', url, status: response.status});
  }
  note({title: (html.match(/<title>([^<]*)<\\/title>/) || [])[1] ?? null, heading: (html.match(/<h2[^>]*>([^<]*)<\\/h2>/) || [])[1] ?? null});
} catch (e) {
  note({error: String(e && e.stack || e)});
}
`;

function probedLayout() {
  const layout = makeLayout({ server: probedDemo });
  const dir = path.join(layout.bundleRoot, 'apps', 'web');
  fs.writeFileSync(path.join(dir, 'demo.js'), demo);
  fs.writeFileSync(path.join(dir, 'desktop-client.js'), clientModule);
  return layout;
}

// The status texts the page showed, in order.
const statuses = (shell) => shell.lines.filter((l) => l.includes('[next] RESULT status '))
  .map((l) => JSON.parse(l.slice(l.indexOf('RESULT status ') + 'RESULT status '.length)));
const finalStatus = (shell) => shell.waitForLine(/\[next\] RESULT status "(Signed in as|Sign-in failed|Not running)/, 60000)
  .then((l) => JSON.parse(l.slice(l.indexOf('RESULT status ') + 'RESULT status '.length)));

test('the demo page signs in through the browser with PKCE and shows the user', async (t) => {
  const desktop = linkDesktop({ browser: browserScript() });
  const layout = probedLayout();
  const shell = launch(layout, { env: desktop.env });
  t.after(async () => { await shell.stop(); await layout.cleanup(); desktop.cleanup(); });
  const port = await serverPort(shell);

  assert.equal(await finalStatus(shell), `Signed in as ${USER}`);
  assert.deepEqual(statuses(shell), ['Waiting for the browser…', `Signed in as ${USER}`]);
  await shell.waitForLine(new RegExp(`\\[next\\] signed in ${USER.replace(/\./g, '\\.')}$`));

  // The browser was handed the demo provider's authorization URL for a
  // loopback redirect, with a state and an S256 challenge.
  const [opened] = desktop.opened();
  const authorize = new URL(opened);
  assert.equal(`${authorize.origin}${authorize.pathname}`, `http://127.0.0.1:${port}/oauth/authorize`);
  const q = authorize.searchParams;
  assert.equal(q.get('response_type'), 'code');
  assert.equal(q.get('code_challenge_method'), 'S256');
  assert.match(q.get('code_challenge'), /^[A-Za-z0-9_-]{43}$/);
  assert.match(q.get('state'), /^[A-Za-z0-9_-]{43}$/);
  const redirect = new URL(q.get('redirect_uri'));
  assert.equal(redirect.hostname, '127.0.0.1');
  assert.equal(redirect.pathname, '/callback');
  assert.notEqual(redirect.port, String(port));

  // It pressed Continue, was sent to the listener with a code and the same
  // state, and the shell's listener answered with its closing page.
  const steps = await until(() => { const b = desktop.browsed(); return b.length === 4 && b; }, 10000, 'the browser to finish');
  assert.deepEqual(steps[0], { method: 'GET', url: opened, status: 200 });
  assert.deepEqual(steps[1], { method: 'POST', url: `http://127.0.0.1:${port}/oauth/continue`, status: 302 });
  const callback = new URL(steps[2].url);
  assert.equal(`${callback.origin}${callback.pathname}`, redirect.href);
  assert.equal(callback.searchParams.get('state'), q.get('state'));
  assert.match(callback.searchParams.get('code'), /^[A-Za-z0-9_-]{43}$/);
  assert.equal(steps[2].status, 200);
  assert.deepEqual(steps[3], { title: 'Quillmeadow', heading: 'You can close this tab' });
  assert.deepEqual(desktop.opened(), [opened]);
});

test('the page shows why a sign-in failed', async (t) => {
  const cases = [
    { name: 'no browser on the desktop', desktop: { handlers: false }, status: 'Sign-in failed: Operation not supported' },
    { name: 'the user cancels', desktop: { browser: browserScript({ press: 'Cancel' }) },
      status: 'Sign-in failed: the provider said access_denied' },
    { name: 'an answer with another state', desktop: { browser: browserScript({ forgeState: true }) },
      status: 'Sign-in failed: the answer does not belong to this sign-in' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const desktop = linkDesktop(c.desktop);
      const layout = probedLayout();
      const shell = launch(layout, { env: desktop.env });
      t.after(async () => { await shell.stop(); await layout.cleanup(); desktop.cleanup(); });
      assert.equal(await finalStatus(shell), c.status);
      assert.ok(!shell.lines.some((l) => l.includes('[next] signed in ')), 'nobody signed in');
    });
  }
});

// The demo's provider alone, without a window: what its token endpoint refuses.
test('the demo token endpoint exchanges a code once, and only with the verifier of its challenge', async (t) => {
  const port = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => { const { port } = probe.address(); probe.close(() => resolve(port)); });
  });
  const server = spawn(process.execPath, [path.join(web, 'server.js')], { env: { ...process.env, PORT: String(port), HOSTNAME: '127.0.0.1' }, stdio: 'ignore' });
  t.after(() => server.kill());
  await until(() => canConnect(port), 10000, 'the demo server');
  const base = `http://127.0.0.1:${port}`;
  const redirectUri = 'http://127.0.0.1:41234/callback';

  // Authorizes one sign-in with the challenge of `verifier`; returns its code.
  const authorize = async (verifier) => {
    const challenge = createHash('sha256').update(verifier).digest('base64url');
    const page = await fetch(`${base}/oauth/authorize?${new URLSearchParams({
      response_type: 'code', client_id: 'quillmeadow-desktop', redirect_uri: redirectUri, state: 's1',
      code_challenge: challenge, code_challenge_method: 'S256' })}`).then((r) => r.text());
    const request = page.match(/name="request" value="([^"]*)"/)[1];
    const back = await fetch(`${base}/oauth/continue`, { method: 'POST', body: new URLSearchParams({ request, decision: 'allow' }), redirect: 'manual' });
    assert.equal(back.status, 302);
    const location = new URL(back.headers.get('location'));
    assert.equal(location.searchParams.get('state'), 's1');
    return location.searchParams.get('code');
  };
  const exchange = async (code, verifier, extra = {}) => {
    const r = await fetch(`${base}/oauth/token`, { method: 'POST', body: new URLSearchParams({
      grant_type: 'authorization_code', client_id: 'quillmeadow-desktop', code, redirect_uri: redirectUri, code_verifier: verifier, ...extra }) });
    return { status: r.status, body: await r.json() };
  };
  const verifier = randomBytes(32).toString('base64url');
  const mismatch = { status: 400, body: { error: 'invalid_grant', error_description: 'the code verifier does not match the challenge' } };
  const used = { status: 400, body: { error: 'invalid_grant', error_description: 'the code is unknown, used or expired' } };

  // A wrong verifier is refused, and burns the code.
  let code = await authorize(verifier);
  assert.deepEqual(await exchange(code, randomBytes(32).toString('base64url')), mismatch);
  assert.deepEqual(await exchange(code, verifier), used);
  // The challenge itself is no verifier.
  code = await authorize(verifier);
  assert.deepEqual(await exchange(code, createHash('sha256').update(verifier).digest('base64url')), mismatch);
  // Another redirect URI than the one authorized is refused.
  code = await authorize(verifier);
  assert.deepEqual(await exchange(code, verifier, { redirect_uri: 'http://127.0.0.1:41235/callback' }),
    { status: 400, body: { error: 'invalid_grant', error_description: 'the redirect URI does not match the authorization' } });
  // The right verifier signs in, once.
  code = await authorize(verifier);
  const ok = await exchange(code, verifier);
  assert.equal(ok.status, 200);
  assert.equal(ok.body.user, USER);
  assert.deepEqual(await exchange(code, verifier), used);
});
