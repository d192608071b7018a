// The server preload (assets/server/server-preload.cjs) in a real Node child,
// started as the shell starts it: a listening socket on 127.0.0.1 as fd 4, the
// write end of a pipe as fd 5, and the variables naming them.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const preload = path.resolve(here, '../../assets/server/server-preload.cjs');

// The web app's server. It records what reaches it (GET /seen answers the
// list), and listens with the call in FIXTURE_LISTEN (`done` being its
// callback). Once listening it prints READY and what it found: its address,
// its variables, a grandchild's, a second server's port and how a third
// listen on PORT ended.
const fixtureSource = String.raw`
const http = require('http');
const net = require('net');
const { execFileSync } = require('child_process');
const seen = [];
const server = http.createServer((req, res) => {
  if (req.url === '/seen') return res.end(JSON.stringify(seen));
  seen.push(req.method + ' ' + req.url);
  res.end('ok');
});
server.on('checkContinue', (req, res) => {
  seen.push('CONTINUE ' + req.url);
  res.writeContinue();
  req.resume().on('end', () => res.end('ok'));
});
server.on('upgrade', (req, socket) => {
  seen.push('UPGRADE ' + req.url);
  socket.end('HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n');
});
server.on('connect', (req, socket) => {
  seen.push('CONNECT ' + req.url);
  socket.end('HTTP/1.1 200 Connection Established\r\n\r\n');
});
server.on('error', (error) => {
  console.log('ERROR ' + error.code);
  setInterval(() => {}, 60000);
});
const quillmeadow = "Object.keys(process.env).filter((k) => k.startsWith('QUILLMEADOW_'))";
function done() {
  const grandchild = execFileSync(process.execPath, ['-p', 'JSON.stringify(' + quillmeadow + ')'], { encoding: 'utf8' });
  const other = http.createServer((req, res) => res.end('other'));
  other.listen(0, '127.0.0.1', () => {
    const third = net.createServer();
    const finish = (outcome) => console.log('READY ' + JSON.stringify({
      port: server.address().port,
      env: { PORT: process.env.PORT, HOSTNAME: process.env.HOSTNAME, quillmeadow: eval(quillmeadow) },
      grandchild: JSON.parse(grandchild),
      other: other.address().port,
      third: outcome,
    }));
    third.on('error', (error) => finish(error.code)).on('listening', () => finish('listening'));
    third.listen(Number(process.env.PORT), '127.0.0.1');
  });
}
new Function('server', 'port', 'host', 'done', process.env.FIXTURE_LISTEN)(server, process.env.PORT, process.env.HOSTNAME, done);
`;

// Every wait has a deadline: what it waits for may never come.
const WAIT_MS = 10_000;
function deadline(promise, what) {
  let timer;
  const expired = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${WAIT_MS} ms`)), WAIT_MS);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

let fixture;
before(() => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'server-preload-'));
  fixture = path.join(dir, 'server.js');
  fs.writeFileSync(fixture, fixtureSource);
});
after(() => fs.rmSync(path.dirname(fixture), { recursive: true, force: true }));

// Starts the fixture under the preload. With `shellSocket`, fd 4 is a socket
// listening on a free port, whose copy here is closed at once, as the shell
// keeps only its own; without, the port is merely free and fd 4 unused.
// `env` overrides the shell's variables (undefined removes one).
async function start({ listen = 'server.listen(Number(port), host, done)', env = {}, shellSocket = true } = {}) {
  const shell = net.createServer();
  shell.listen(0, '127.0.0.1');
  await once(shell, 'listening');
  const port = shell.address().port;
  const ownEnv = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith('QUILLMEADOW_')));
  const child = spawn(process.execPath, ['--require', preload, fixture], {
    stdio: ['ignore', 'pipe', 'pipe', 'ignore', shellSocket ? shell._handle.fd : 'ignore', 'pipe'],
    env: {
      ...ownEnv, PORT: String(port), HOSTNAME: '127.0.0.1',
      QUILLMEADOW_SERVER_FD: '4', QUILLMEADOW_READY_FD: '5', FIXTURE_LISTEN: listen, ...env,
    },
  });
  shell.close();
  const exited = once(child, 'exit');
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
  const ready = child.stdio[5];
  let reported = '';
  ready.setEncoding('utf8').on('data', (text) => { reported += text; });
  const ended = once(ready, 'end').then(() => reported);
  const lines = [];
  let waiters = [];
  let pending = '';
  child.stdout.setEncoding('utf8').on('data', (text) => {
    const parts = (pending + text).split('\n');
    pending = parts.pop();
    lines.push(...parts);
    waiters = waiters.filter((check) => !check());
  });
  exited.then(() => waiters.forEach((check) => check(true)));
  return {
    child, port,
    // What the pipe carried, once the child's end of it is closed.
    report: () => deadline(ended, 'end of the ready pipe'),
    reported: () => reported,
    // The rest of the first line starting with `prefix`.
    line: (prefix) => deadline(new Promise((resolve, reject) => {
      const check = (gone) => {
        const found = lines.find((l) => l.startsWith(prefix));
        if (found !== undefined) resolve(found.slice(prefix.length));
        else if (gone) reject(new Error(`the server ended before printing ${prefix}: ${stderr}`));
        return found !== undefined || gone === true;
      };
      if (!check()) waiters.push(check);
    }), prefix),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}

// Sends `request` as written and reads until the server closes the connection.
async function exchange(port, request) {
  const socket = net.connect(port, '127.0.0.1');
  const chunks = [];
  socket.on('data', (chunk) => chunks.push(chunk));
  socket.write(request);
  try {
    await deadline(once(socket, 'close'), 'end of the connection');
  } finally {
    socket.destroy();
  }
  let raw = Buffer.concat(chunks).toString('latin1');
  const interim = 'HTTP/1.1 100 Continue\r\n\r\n';
  const continued = raw.startsWith(interim);
  if (continued) raw = raw.slice(interim.length);
  const end = raw.indexOf('\r\n\r\n');
  const [statusLine, ...fields] = raw.slice(0, end).split('\r\n');
  const headers = {};
  for (const field of fields) {
    const colon = field.indexOf(':');
    headers[field.slice(0, colon).toLowerCase()] = field.slice(colon + 1).trim();
  }
  return { continued, statusLine, headers, body: raw.slice(end + 4) };
}

const get = (port, target, host = `127.0.0.1:${port}`) =>
  exchange(port, `GET ${target} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`);

describe('on the shell socket', () => {
  let server;
  let ready;
  before(async () => {
    server = await start();
    ready = JSON.parse(await server.line('READY '));
  });
  after(() => server?.stop());

  test('the server listens on it, reports once, and keeps the variables from its children', async () => {
    assert.equal(await server.report(), 'listening\n');
    assert.equal(ready.port, server.port);
    // A later listen on PORT is left alone, and fails: the port is the shell's.
    assert.equal(ready.third, 'EADDRINUSE');
    assert.deepEqual(ready.env, { PORT: String(server.port), HOSTNAME: '127.0.0.1', quillmeadow: [] });
    assert.deepEqual(ready.grandchild, []);
    const answer = await get(server.port, '/');
    assert.deepEqual([answer.statusLine, answer.body], ['HTTP/1.1 200 OK', 'ok']);
  });

  test('a second server in the process keeps its own port, unguarded', async () => {
    assert.ok(ready.other > 0 && ready.other !== server.port);
    const answer = await get(ready.other, '/', 'evil.example');
    assert.deepEqual([answer.statusLine, answer.body], ['HTTP/1.1 200 OK', 'other']);
  });

  test('requests reach the app only from the shell\'s address and origin', async (t) => {
    const port = server.port;
    const authority = `127.0.0.1:${port}`;
    const otherAuthority = `127.0.0.1:${port === 65535 ? port - 1 : port + 1}`;
    const refusal = (statusLine, body) => ({
      statusLine, body,
      headers: { 'content-type': 'text/plain; charset=utf-8', 'content-length': String(body.length), 'connection': 'close' },
    });
    const misdirected = refusal('HTTP/1.1 421 Misdirected Request', 'misdirected request\n');
    const forbidden = refusal('HTTP/1.1 403 Forbidden', 'forbidden origin\n');
    const ok = { statusLine: 'HTTP/1.1 200 OK', body: 'ok' };
    const upgrade = ['Connection: Upgrade', 'Upgrade: websocket', 'Sec-WebSocket-Version: 13',
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=='];
    // Accepted requests close the connection themselves; refused ones leave
    // it open, so the refusal has to close it.
    const cases = [
      { name: 'the shell\'s Host', lines: ['GET /plain HTTP/1.1', `Host: ${authority}`, 'Connection: close'], answer: ok, seen: 'GET /plain' },
      { name: 'the shell\'s Origin', lines: ['GET /same-origin HTTP/1.1', `Host: ${authority}`, `Origin: http://${authority}`, 'Connection: close'], answer: ok, seen: 'GET /same-origin' },
      { name: 'OPTIONS *', lines: ['OPTIONS * HTTP/1.1', `Host: ${authority}`, 'Connection: close'], answer: ok, seen: 'OPTIONS *' },
      { name: 'absolute form naming the shell', lines: [`GET http://${authority}/absolute HTTP/1.1`, `Host: ${authority}`, 'Connection: close'], answer: ok, seen: `GET http://${authority}/absolute` },
      { name: 'Expect: 100-continue', lines: ['POST /continue HTTP/1.1', `Host: ${authority}`, 'Expect: 100-continue', 'Content-Length: 5', 'Connection: close'], body: 'hello', answer: { ...ok, continued: true }, seen: 'CONTINUE /continue' },
      { name: 'a WebSocket from the shell\'s origin', lines: ['GET /socket HTTP/1.1', `Host: ${authority}`, `Origin: http://${authority}`, ...upgrade], answer: { statusLine: 'HTTP/1.1 101 Switching Protocols', body: '' }, seen: 'UPGRADE /socket' },

      { name: 'Host localhost', lines: ['GET /r1 HTTP/1.1', `Host: localhost:${port}`], answer: misdirected },
      { name: 'Host of another port', lines: ['GET /r2 HTTP/1.1', `Host: ${otherAuthority}`], answer: misdirected },
      { name: 'Host of another site', lines: ['GET /r3 HTTP/1.1', 'Host: evil.example'], answer: misdirected },
      { name: 'no Host', lines: ['GET /r4 HTTP/1.0'], answer: misdirected },
      { name: 'a second Host after the shell\'s', lines: ['GET /r5 HTTP/1.1', `Host: ${authority}`, 'Host: evil.example'], answer: misdirected },
      { name: 'a long Host', lines: ['GET /r6 HTTP/1.1', `Host: ${'a'.repeat(8000)}`], answer: misdirected },
      { name: 'absolute form naming another site', lines: ['GET http://evil.example/r7 HTTP/1.1', `Host: ${authority}`], answer: misdirected },
      { name: 'absolute form with the shell\'s authority after user info', lines: [`GET http://evil@${authority}/r8 HTTP/1.1`, `Host: ${authority}`], answer: misdirected },
      { name: '* for GET', lines: ['GET * HTTP/1.1', `Host: ${authority}`], answer: misdirected },
      { name: 'CONNECT', lines: [`CONNECT ${authority} HTTP/1.1`, `Host: ${authority}`], answer: misdirected },
      { name: 'a WebSocket with another site\'s Host', lines: ['GET /r9 HTTP/1.1', 'Host: evil.example', `Origin: http://${authority}`, ...upgrade], answer: misdirected },
      { name: 'another site\'s Host and Origin', lines: ['GET /r10 HTTP/1.1', 'Host: evil.example', 'Origin: http://evil.example'], answer: misdirected },

      { name: 'Origin of another site', lines: ['GET /f1 HTTP/1.1', `Host: ${authority}`, 'Origin: http://evil.example'], answer: forbidden },
      { name: 'Origin null', lines: ['GET /f2 HTTP/1.1', `Host: ${authority}`, 'Origin: null'], answer: forbidden },
      { name: 'Origin of another port', lines: ['GET /f3 HTTP/1.1', `Host: ${authority}`, `Origin: http://${otherAuthority}`], answer: forbidden },
      { name: 'Origin over https', lines: ['GET /f4 HTTP/1.1', `Host: ${authority}`, `Origin: https://${authority}`], answer: forbidden },
      { name: 'the shell\'s Origin twice', lines: ['GET /f5 HTTP/1.1', `Host: ${authority}`, `Origin: http://${authority}`, `Origin: http://${authority}`], answer: forbidden },
      { name: 'a body from another site', lines: ['POST /f6 HTTP/1.1', `Host: ${authority}`, 'Origin: http://evil.example', 'Content-Length: 5'], body: 'hello', answer: forbidden },
      { name: 'Expect: 100-continue from another site', lines: ['POST /f7 HTTP/1.1', `Host: ${authority}`, 'Origin: http://evil.example', 'Expect: 100-continue', 'Content-Length: 5'], answer: forbidden },
      { name: 'a WebSocket from another site', lines: ['GET /f8 HTTP/1.1', `Host: ${authority}`, 'Origin: http://evil.example', ...upgrade], answer: forbidden },
    ];
    const seenBefore = JSON.parse((await get(port, '/seen')).body);
    for (const c of cases) {
      await t.test(c.name, async () => {
        const answer = await exchange(port, `${c.lines.join('\r\n')}\r\n\r\n${c.body ?? ''}`);
        const { date, ...headers } = answer.headers;
        assert.deepEqual(
          { statusLine: answer.statusLine, body: answer.body, continued: answer.continued, ...(c.answer.headers && { headers }) },
          { continued: false, ...c.answer });
      });
    }
    const seen = JSON.parse((await get(port, '/seen')).body).slice(seenBefore.length);
    assert.deepEqual(seen, cases.filter((c) => c.seen).map((c) => c.seen));
  });
});

test('the listen calls that take the shell socket, and those left alone', async (t) => {
  const cases = [
    { name: 'port and HOSTNAME', listen: 'server.listen(Number(port), host, done)' },
    { name: 'port as a string, no host', listen: 'server.listen(port, done)' },
    { name: 'options naming localhost', listen: 'server.listen({ port: Number(port), host: "localhost" }, done)' },
    { name: 'a backlog, no callback', listen: 'server.listen(Number(port), "127.0.0.1", 7); server.on("listening", done)' },
    // Some other address: Node binds it itself, which the shell's port refuses.
    { name: 'another address', listen: 'server.listen(Number(port), "0.0.0.0", done)', error: 'EADDRINUSE' },
    // The server takes a port of its own; the fixture's later listen on PORT
    // is then the first, and takes the shell socket.
    { name: 'port 0', listen: 'server.listen(0, host, done)', ownPort: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const server = await start({ listen: c.listen });
      t.after(() => server.stop());
      if (c.error) {
        assert.equal(await server.line('ERROR '), c.error);
        assert.equal(server.reported(), '');
        return;
      }
      const ready = JSON.parse(await server.line('READY '));
      assert.equal(await server.report(), 'listening\n');
      if (c.ownPort) {
        assert.notEqual(ready.port, server.port);
        assert.equal(ready.third, 'listening');
        return;
      }
      assert.equal(ready.port, server.port);
      assert.equal(ready.third, 'EADDRINUSE');
      const answer = await get(server.port, '/');
      assert.deepEqual([answer.statusLine, answer.body], ['HTTP/1.1 200 OK', 'ok']);
    });
  }
});

test('a listen that fails on the shell socket closes the pipe without a report', async (t) => {
  // fd 3 is /dev/null: no socket to listen on.
  const server = await start({ env: { QUILLMEADOW_SERVER_FD: '3' } });
  t.after(() => server.stop());
  assert.equal(await server.report(), '');
  assert.equal(server.child.exitCode, null, 'the pipe is closed by the server, not by its end');
  assert.equal(await server.line('ERROR '), 'EINVAL');
});

test('without a valid QUILLMEADOW_SERVER_FD the server listens and answers as it would alone', async (t) => {
  for (const value of [undefined, '', 'four', '-4', '4.0', ' 4']) {
    await t.test(JSON.stringify(value ?? null), async (t) => {
      const server = await start({ shellSocket: false, env: { QUILLMEADOW_SERVER_FD: value } });
      t.after(() => server.stop());
      const ready = JSON.parse(await server.line('READY '));
      assert.equal(ready.port, server.port);
      assert.deepEqual(ready.env.quillmeadow, []);
      const answer = await get(server.port, '/', 'evil.example');
      assert.deepEqual([answer.statusLine, answer.body], ['HTTP/1.1 200 OK', 'ok']);
      await server.stop();
      assert.equal(await server.report(), '');
    });
  }
});
