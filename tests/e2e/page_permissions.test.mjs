// What a page may use beyond the document: notifications and clipboard reads
// for the app's own origins, nothing else and nothing for other origins, with
// permission queries that agree with the requests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { makeLayout, launch, testServer, serverPort, windowsOf, until, buildDir, privateSessionBus } from './harness.mjs';

// A private session bus with a notification service that prints what it is asked to show.
async function notificationDesktop() {
  const bus = await privateSessionBus();
  const service = spawn(path.join(buildDir, 'tests', 'notification_service'), [], { env: { ...process.env, ...bus.env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const shown = [];
  const lines = readline.createInterface({ input: service.stdout });
  const ready = new Promise((resolve) => lines.on('line', (line) => {
    if (line === 'ready') resolve();
    else shown.push(JSON.parse(line));
  }));
  await ready;
  return {
    env: bus.env,
    shown,
    stop: () => { service.kill(); bus.stop(); },
  };
}

// Asked the same way by the app's page and by a frame of another origin inside it.
const probe = `
  const query = (name) => navigator.permissions.query({name}).then((s) => s.state, (e) => 'error ' + e.name);
  const out = {};
  for (const name of ['notifications', 'geolocation', 'camera', 'microphone']) out[name] = await query(name);
  out.notificationRequest = await Notification.requestPermission();
  out.geolocationRequest = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
    () => resolve('granted'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code)));
  out.clipboardWithoutGesture = await navigator.clipboard.readText().then(() => 'read', (e) => e.name);
`;

test('the app is granted notifications and clipboard reads on a click; other permissions and origins are denied alike', async (t) => {
  const desktop = await notificationDesktop();
  const layout = makeLayout({ server: testServer(`
    ${probe}
    out.notificationPermission = Notification.permission;
    await report('app', out);
    // A frame of another origin asks the same: a sandboxed one (an opaque
    // origin, a secure context as its parent is, as a site over https would
    // be), reporting through the page.
    addEventListener('message', (e) => e.data && e.data.name && report(e.data.name, e.data.value));
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = await (await fetch('/foreign')).text();
    frame.style.cssText = 'position:fixed;left:500px;top:0;width:300px;height:300px;border:0';
    document.body.appendChild(frame);
    document.body.style.margin = 0;
    const button = document.createElement('button');
    button.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:400px';
    button.textContent = 'paste';
    // The engine asks for notifications and the clipboard only on a user gesture.
    button.onclick = async () => {
      const clicked = {};
      clicked.clipboard = await navigator.clipboard.readText().then((t) => t, (e) => e.name);
      clicked.notificationRequest = await Notification.requestPermission();
      clicked.notificationPermission = Notification.permission;
      clicked.notifications = await query('notifications');
      new Notification('Build finished', {body: 'All 12 checks passed'});
      await report('clicked', clicked);
      // A burst: a few reach the desktop.
      for (let i = 0; i < 300; i++) new Notification('Burst ' + i);
    };
    document.body.appendChild(button);
    await report('button', true);
  `, { extraRoutes: `
    if (req.url === '/foreign') {
      res.writeHead(200, {'Content-Type': 'text/html'});
      res.end(${JSON.stringify(`<body style="margin:0"><button id="b" style="width:300px;height:300px">paste</button><script>
      const send = (name, value) => parent.postMessage({name, value}, '*');
      // After the user's own click inside it, the frame asks for what the app may have.
      b.onclick = async () => send('foreign-clicked', {
        clipboard: await navigator.clipboard.readText().then((t) => t, (e) => e.name),
        notificationRequest: await Notification.requestPermission(),
      });
      (async () => {
        ${probe}
        await send('foreign', out);
      })();</script>`)});
      return;
    }
  ` }) });
  const shell = launch(layout, { env: desktop.env });
  let clipboard;
  t.after(async () => { clipboard?.kill(); await shell.stop(); desktop.stop(); await layout.cleanup(); });
  const port = await serverPort(shell);

  const denied = { geolocation: 'denied', camera: 'denied', microphone: 'denied', geolocationRequest: 'denied',
                   notificationRequest: 'denied', clipboardWithoutGesture: 'NotAllowedError' };
  // Not asked yet: the query and the page's permission agree.
  assert.deepEqual(await shell.result('app'), { ...denied, notifications: 'prompt', notificationPermission: 'default' });
  assert.deepEqual(await shell.result('foreign'), { ...denied, notifications: 'denied' });
  assert.ok(shell.lines.some((l) => l.endsWith(`denied a page's request for geolocation from http://127.0.0.1:${port}`)), shell.lines.join('\n'));

  // A click lets the app's page read what the user copied elsewhere.
  await shell.result('button');
  clipboard = spawn('xclip', ['-selection', 'clipboard', '-quiet', '-t', 'text/plain;charset=utf-8'], { stdio: ['pipe', 'ignore', 'ignore'] });
  clipboard.stdin.end('copied in another program');
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  await until(() => { try { return execFileSync('xclip', ['-selection', 'clipboard', '-o', '-t', 'text/plain;charset=utf-8'], { encoding: 'utf8' }) === 'copied in another program'; } catch { return false; } }, 10000, 'the clipboard');
  execFileSync('xdotool', ['mousemove', '--window', win.id, '200', '200', 'click', '1']);
  assert.deepEqual(await shell.result('clicked'), {
    clipboard: 'copied in another program', notificationRequest: 'granted', notificationPermission: 'granted', notifications: 'granted' });
  await shell.waitForLine(new RegExp(`dropping notifications from http://127\\.0\\.0\\.1:${port}: more than 10 a minute$`));
  await until(() => desktop.shown.length === 10, 20000, 'the notifications on the desktop');
  assert.equal(desktop.shown[0].summary, 'Build finished');
  assert.equal(desktop.shown[0].body, 'All 12 checks passed');
  assert.deepEqual(desktop.shown.slice(1).map((n) => n.summary), Array.from({length: 9}, (_, i) => 'Burst ' + i));

  // A click inside the frame of another site reads nothing: the request is its own, not the app's.
  execFileSync('xdotool', ['mousemove', '--window', win.id, '650', '150', 'click', '1']);
  assert.deepEqual(await shell.result('foreign-clicked'), { clipboard: 'NotAllowedError', notificationRequest: 'denied' });
  assert.ok(shell.lines.some((l) => /denied a page's request for clipboard from \S+$/.test(l) && !l.endsWith(`http://127.0.0.1:${port}`)),
    shell.lines.join('\n'));
});
