// The demo server bundle: a small app page in plain Node, laid out the way the
// shell expects its server (resources/standalone/apps/web/server.js).
'use strict';
const http = require('node:http');

const port = Number(process.env.PORT || 3000);
const host = process.env.HOSTNAME || '127.0.0.1';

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
    <div class="card"><button id="signin">Sign in through the browser</button>
      <p id="status">Not signed in.</p></div>
  </section>
</main>
<script>
  const ipc = window.__QUILLMEADOW_IPC__;
  document.getElementById('signin').addEventListener('click', async () => {
    const status = document.getElementById('status');
    if (!ipc) { status.textContent = 'Not running inside the desktop shell.'; return; }
    try {
      await ipc.listen('oauth-loopback-callback', (e) => { status.textContent = 'Callback: ' + e.payload; });
      const port = await ipc.invoke('start_oauth_loopback_server');
      status.textContent = 'Waiting for the browser on port ' + port + '…';
    } catch (err) {
      status.textContent = 'Error: ' + err;
    }
  });
</script>
</body></html>`;

const server = http.createServer((req, res) => {
  console.log(`${req.method} ${req.url} ua=${req.headers['user-agent'] || ''}`);
  res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
  res.end(page);
});
server.listen(port, host, () => console.log(`Ready on http://${host}:${port}`));
