// The demo server bundle: a small app page in plain Node, laid out the way the
// shell expects its server (resources/standalone/apps/web/server.js). It also
// plays a small sign-in provider (authorization page and token endpoint with
// PKCE), so "Sign in through the browser" runs the whole loopback flow.
'use strict';
const http = require('node:http');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const port = Number(process.env.PORT || 3000);
const host = process.env.HOSTNAME || '127.0.0.1';

const CLIENT_ID = 'quillmeadow-desktop';
const USER = 'ada@quillmeadow.example';
const MAX_BODY = 8 * 1024;
const MAX_PENDING = 64;               // authorizations and codes each
const REQUEST_LIFETIME_MS = 10 * 60 * 1000;
const CODE_LIFETIME_MS = 60 * 1000;

// The client module: laid out beside this file by the build; from the source
// tree when the demo runs from a checkout.
const clientModulePaths = [
  path.join(__dirname, 'desktop-client.js'),
  path.join(__dirname, '..', '..', '..', 'packages', 'desktop-client', 'index.js'),
];

const page = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quillmeadow</title>
<style>
  body { margin: 0; font-family: system-ui, sans-serif; background: #f6f7f9; color: #1a1d21; }
  header { background: #1f2430; color: #e7e9ee; padding: 14px 24px; font-weight: 600; }
  main { display: grid; grid-template-columns: 220px 1fr; min-height: calc(100vh - 48px); }
  nav { background: #fff; border-right: 1px solid #e3e6eb; padding: 16px; }
  nav a { display: block; color: #1a1d21; text-decoration: none; padding: 6px 0; }
  section { padding: 24px; }
  .card { background: #fff; border: 1px solid #e3e6eb; border-radius: 8px; padding: 16px; margin-bottom: 12px; }
  button { background: #7da4ff; border: 0; color: #fff; padding: 8px 14px; border-radius: 6px; cursor: pointer; }
  code { background: #eef0f4; padding: 2px 4px; border-radius: 4px; }
</style></head>
<body>
<header>Quillmeadow</header>
<main>
  <nav><a href="/">Notes</a><a href="/">Drafts</a><a href="/">Shared</a><a href="https://example.com/" target="_blank">Help</a></nav>
  <section>
    <div class="card"><h3>Welcome back</h3><p>This is the demo server that ships with the desktop shell.</p></div>
    <div class="card" id="link-card" hidden><h3>Opened from a link</h3><p><code id="link"></code></p></div>
    <div class="card" id="update-card" hidden><h3>Quillmeadow <span id="update-version"></span> is installed</h3>
      <p>Close the app and open it again to use it.</p></div>
    <div class="card"><button id="signin">Sign in through the browser</button>
      <p id="status">Not signed in.</p></div>
  </section>
</main>
<script>(() => {
  // Another version installed while the app runs: a restart is offered, and
  // the server told, which logs it. Then a quillmeadow: link the app was
  // started with: shown, and told to the server too (so a logged link also
  // says that the page listens for updates).
  (async () => {
    const client = await import('/desktop-client.js');
    if (!client.isDesktop()) return;
    await client.listen('app-updated', async ({ payload }) => {
      document.getElementById('update-version').textContent = payload;
      document.getElementById('update-card').hidden = false;
      await fetch('/updated', { method: 'POST', body: String(payload) });
    }).catch(() => {});
    const link = await client.startupLink();
    if (link === null) return;
    document.getElementById('link').textContent = link;
    document.getElementById('link-card').hidden = false;
    await fetch('/opened', { method: 'POST', body: link });
  })().catch(() => {});

  const CLIENT_ID = ${JSON.stringify(CLIENT_ID)};
  const button = document.getElementById('signin');
  const status = document.getElementById('status');
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      const client = await import('/desktop-client.js');
      if (!client.isDesktop()) { status.textContent = 'Not running inside the desktop shell.'; return; }
      status.textContent = 'Waiting for the browser…';
      const pkce = await client.createPkcePair();
      const state = client.randomState();
      let redirectUri;
      const callback = await client.signInWithBrowser({
        authorizationUrl: (uri) => {
          redirectUri = uri;
          return location.origin + '/oauth/authorize?' + new URLSearchParams({
            response_type: 'code', client_id: CLIENT_ID, redirect_uri: uri, state,
            code_challenge: pkce.challenge, code_challenge_method: pkce.method,
          });
        },
      });
      const answer = new URL(callback).searchParams;
      // Only the browser this sign-in sent away may finish it.
      if (answer.get('state') !== state) throw new Error('the answer does not belong to this sign-in');
      if (answer.has('error')) throw new Error('the provider said ' + answer.get('error'));
      const response = await fetch('/oauth/token', {
        method: 'POST',
        body: new URLSearchParams({
          grant_type: 'authorization_code', client_id: CLIENT_ID, code: answer.get('code') || '',
          redirect_uri: redirectUri, code_verifier: pkce.verifier,
        }),
      });
      const token = await response.json();
      if (!response.ok) throw new Error(token.error_description || token.error || ('token endpoint answered ' + response.status));
      status.textContent = 'Signed in as ' + token.user;
    } catch (err) {
      status.textContent = 'Sign-in failed: ' + (err && err.message ? err.message : err);
    } finally {
      button.disabled = false;
    }
  });
})();</script>
</body></html>`;

const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

const authorizePage = (id) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in to Quillmeadow</title></head>
<body style="font-family:system-ui,sans-serif;text-align:center;padding:4rem;color:#1a1d21;">
<h2>Sign in to Quillmeadow</h2>
<p>Quillmeadow Desktop asks to sign you in as <b>${escapeHtml(USER)}</b>.</p>
<form method="post" action="/oauth/continue">
<input type="hidden" name="request" value="${escapeHtml(id)}">
<button type="submit" name="decision" value="allow">Continue</button>
<button type="submit" name="decision" value="deny">Cancel</button>
</form>
</body></html>`;

const errorPage = (text) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign-in error</title></head>
<body style="font-family:system-ui,sans-serif;text-align:center;padding:4rem;"><h2>Sign-in error</h2><p>${escapeHtml(text)}</p></body></html>`;

const randomToken = () => crypto.randomBytes(32).toString('base64url');
const sha256 = (text) => crypto.createHash('sha256').update(text, 'ascii').digest('base64url');

// Bounded, expiring tables: the oldest entry goes first when full.
function table(lifetime) {
  const entries = new Map();
  return {
    put(key, value) {
      if (entries.size >= MAX_PENDING) entries.delete(entries.keys().next().value);
      entries.set(key, { value, expires: Date.now() + lifetime });
    },
    // Each entry is taken once.
    take(key) {
      const entry = entries.get(key);
      if (!entry) return undefined;
      entries.delete(key);
      return entry.expires > Date.now() ? entry.value : undefined;
    },
  };
}
const requests = table(REQUEST_LIFETIME_MS);
const codes = table(CODE_LIFETIME_MS);

// A loopback redirect URI on some port, as native apps register them.
function loopbackRedirect(text) {
  if (typeof text !== 'string' || text.length > 2048) return null;
  let url;
  try { url = new URL(text); } catch { return null; }
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1' || url.port === '' ||
      url.username !== '' || url.password !== '' || url.hash !== '') return null;
  return url;
}

const CHALLENGE = /^[A-Za-z0-9_-]{43}$/;
const VERIFIER = /^[A-Za-z0-9._~-]{43,128}$/;
const STATE = /^[\x21-\x7e]{1,512}$/;

function authorize(url, res) {
  const q = url.searchParams;
  const redirect = loopbackRedirect(q.get('redirect_uri'));
  if (q.get('client_id') !== CLIENT_ID) return html(res, 400, errorPage('Unknown client.'));
  if (!redirect) return html(res, 400, errorPage('The redirect URI must be a loopback address with a port.'));
  const state = q.get('state');
  if (state === null || !STATE.test(state)) return html(res, 400, errorPage('The request has no valid state.'));
  if (q.get('response_type') !== 'code' || q.get('code_challenge_method') !== 'S256' ||
      !CHALLENGE.test(q.get('code_challenge') || '')) {
    return sendBack(res, redirect, { error: 'invalid_request', state });
  }
  const id = randomToken();
  requests.put(id, { redirect: redirect.href, state, challenge: q.get('code_challenge') });
  html(res, 200, authorizePage(id));
}

function sendBack(res, redirect, params) {
  const target = new URL(redirect);
  for (const [k, v] of Object.entries(params)) target.searchParams.set(k, v);
  res.writeHead(302, { Location: target.href, 'Cache-Control': 'no-store' });
  res.end();
}

function proceed(form, res) {
  const request = requests.take(form.get('request') || '');
  if (!request) return html(res, 400, errorPage('This sign-in has expired. Start again from the app.'));
  if (form.get('decision') !== 'allow') return sendBack(res, request.redirect, { error: 'access_denied', state: request.state });
  const code = randomToken();
  codes.put(code, { redirect: request.redirect, challenge: request.challenge });
  sendBack(res, request.redirect, { code, state: request.state });
}

function token(form, res) {
  const fail = (error, description) => json(res, 400, { error, error_description: description });
  if (form.get('grant_type') !== 'authorization_code') return fail('unsupported_grant_type', 'only authorization codes are exchanged here');
  if (form.get('client_id') !== CLIENT_ID) return fail('invalid_client', 'unknown client');
  // A code is good for one exchange, whatever its outcome.
  const grant = codes.take(form.get('code') || '');
  if (!grant) return fail('invalid_grant', 'the code is unknown, used or expired');
  if (form.get('redirect_uri') !== grant.redirect) return fail('invalid_grant', 'the redirect URI does not match the authorization');
  const verifier = form.get('code_verifier') || '';
  if (!VERIFIER.test(verifier) || sha256(verifier) !== grant.challenge)
    return fail('invalid_grant', 'the code verifier does not match the challenge');
  console.log(`signed in ${USER}`);
  json(res, 200, { access_token: randomToken(), token_type: 'Bearer', expires_in: 3600, user: USER });
}

function html(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end(body);
}

function json(res, status, value) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
  res.end(JSON.stringify(value));
}

// A body of at most MAX_BODY bytes, as text.
function readBody(req, res, then) {
  const chunks = [];
  let size = 0;
  let over = false;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > MAX_BODY) { over = true; return; }
    chunks.push(chunk);
  });
  req.on('end', () => {
    if (over) return json(res, 413, { error: 'invalid_request', error_description: 'the request body is too large' });
    then(Buffer.concat(chunks).toString('utf8'));
  });
}

const readForm = (req, res, then) => readBody(req, res, (text) => then(new URLSearchParams(text)));

function serveClientModule(res) {
  for (const file of clientModulePaths) {
    let source;
    try { source = fs.readFileSync(file); } catch { continue; }
    res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
    res.end(source);
    return;
  }
  res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end('the desktop client module is not in this bundle');
}

const server = http.createServer((req, res) => {
  console.log(`${req.method} ${req.url} ua=${req.headers['user-agent'] || ''}`);
  let url;
  try { url = new URL(req.url, 'http://localhost'); } catch { return html(res, 400, errorPage('Bad request.')); }
  if (req.method === 'GET' && url.pathname === '/desktop-client.js') return serveClientModule(res);
  if (req.method === 'GET' && url.pathname === '/oauth/authorize') return authorize(url, res);
  if (req.method === 'POST' && url.pathname === '/oauth/continue') return readForm(req, res, (form) => proceed(form, res));
  if (req.method === 'POST' && url.pathname === '/oauth/token') return readForm(req, res, (form) => token(form, res));
  if (req.method === 'POST' && url.pathname === '/opened') {
    return readBody(req, res, (link) => {
      console.log(`opened with ${JSON.stringify(link)}`);  // quoted: a link cannot start a line of its own
      res.writeHead(204);
      res.end();
    });
  }
  if (req.method === 'POST' && url.pathname === '/updated') {
    return readBody(req, res, (version) => {
      console.log(`updated to ${JSON.stringify(version)}`);
      res.writeHead(204);
      res.end();
    });
  }
  html(res, 200, page);
});
server.listen(port, host, () => console.log(`Ready on http://${host}:${port}`));
// The shell's exit request ends the server through process.exit, as Next.js
// does, so that Node finishes its own work (it writes its compile cache then).
process.on('SIGTERM', () => process.exit(0));
