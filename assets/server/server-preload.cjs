'use strict';
// Loaded by `node --require` ahead of the web app's server.
//
// The shell binds and listens on 127.0.0.1:<PORT> itself and holds that
// socket for its whole life, so no other program can take the port, not even
// between two runs of the server. Node inherits a copy of it, and this module:
//  - takes QUILLMEADOW_SERVER_FD (the inherited listening socket) and
//    QUILLMEADOW_READY_FD (the write end of a pipe the shell reads) out of
//    process.env, so nothing the server starts inherits them;
//  - turns the server's first listen on PORT into a listen on that socket;
//  - writes `listening\n` to the pipe once that server listens and closes it
//    (closes it without a word if the listen fails);
//  - answers requests to that server before the app sees them when their Host
//    is not the shell's address (421: DNS rebinding, or a request meant for
//    another server) or their Origin is not the shell's origin (403: another
//    site's page or a WebSocket opened from it).
// Without a valid QUILLMEADOW_SERVER_FD and PORT (the server run by hand) it
// changes nothing else.

const fs = require('fs');
const net = require('net');

// A descriptor number as the shell writes it: plain decimal digits.
function descriptor(text) {
  return typeof text === 'string' && /^[0-9]{1,9}$/.test(text) ? Number(text) : null;
}

function portNumber(text) {
  const port = typeof text === 'string' && /^[0-9]{1,5}$/.test(text) ? Number(text) : 0;
  return port >= 1 && port <= 65535 ? port : null;
}

const serverFd = descriptor(process.env.QUILLMEADOW_SERVER_FD);
let readyFd = descriptor(process.env.QUILLMEADOW_READY_FD);
delete process.env.QUILLMEADOW_SERVER_FD;
delete process.env.QUILLMEADOW_READY_FD;

const port = portNumber(process.env.PORT);
if (serverFd !== null && port !== null) {
  // The names the server may give the shell's address when it listens. An
  // omitted host (every address) is the server leaving the choice to its
  // host, which is the shell here; any other address is a deliberate choice
  // this module leaves alone (and the bind fails, the port being the shell's).
  const loopbackNames = new Set(['127.0.0.1', 'localhost', (process.env.HOSTNAME || '127.0.0.1').toLowerCase()]);
  const listen = net.Server.prototype.listen;
  let claimed = false;
  net.Server.prototype.listen = function (...args) {
    const call = claimed || this._handle ? null : onShellSocket(args, loopbackNames);
    if (call === null) return listen.apply(this, args);
    claimed = true;
    guard(this);
    return listen.apply(this, call);
  };
}

// The arguments that put a listen on the shell's socket, keeping its callback,
// backlog and abort signal, when `args` (in any form listen takes) ask for
// PORT on a loopback name or on no host; null for anything else.
function onShellSocket(args, loopbackNames) {
  const last = args[args.length - 1];
  const callback = typeof last === 'function' ? last : undefined;
  let wanted, host, backlog, signal;
  if (args[0] !== null && typeof args[0] === 'object') {
    const options = args[0];
    // A handle or a descriptor of the server's own wins over a port.
    if (options.fd !== undefined || options.handle !== undefined || options._handle !== undefined) return null;
    ({ port: wanted, host, backlog, signal } = options);
  } else {
    // listen(port[, host][, backlog][, callback])
    wanted = args[0];
    host = typeof args[1] === 'string' ? args[1] : undefined;
    backlog = [args[1], args[2]].find((arg) => typeof arg === 'number');
  }
  // Node also reads ports such as '0x50'; a port the shell chose is decimal.
  const samePort = wanted === port || (typeof wanted === 'string' && portNumber(wanted) === port);
  const loopback = host === undefined || host === null || host === '' ||
    (typeof host === 'string' && loopbackNames.has(host.toLowerCase()));
  if (!samePort || !loopback) return null;
  const call = [signal === undefined ? { fd: serverFd } : { fd: serverFd, signal }];
  // Node takes a backlog for a descriptor from the arguments, not the options.
  if (typeof backlog === 'number') call.push(backlog);
  if (callback) call.push(callback);
  return call;
}

const MISDIRECTED = { status: 421, reason: 'Misdirected Request', body: 'misdirected request\n' };
const FORBIDDEN = { status: 403, reason: 'Forbidden', body: 'forbidden origin\n' };
// The events an HTTP server hands the app a request with: (req, res) for the
// first three, (req, socket, head) for the last two.
const WITH_RESPONSE = new Set(['request', 'checkContinue', 'checkExpectation']);
const WITH_SOCKET = new Set(['upgrade', 'connect']);

// Sits in front of the server's own emit: reports the first 'listening' or
// 'error' to the shell, and answers refused requests in place of the app.
function guard(server) {
  const authority = `127.0.0.1:${port}`;
  const origin = `http://${authority}`;
  const emit = server.emit;
  server.emit = function (event, ...args) {
    if (readyFd !== null && (event === 'listening' || event === 'error')) report(event === 'listening');
    if (WITH_RESPONSE.has(event) || WITH_SOCKET.has(event)) {
      let refusal;
      try {
        refusal = refusalOf(args[0], authority, origin);
      } catch {
        refusal = MISDIRECTED;
      }
      if (refusal !== null) {
        refuse(refusal, WITH_SOCKET.has(event), args[0], args[1]);
        return true;
      }
    }
    return emit.call(this, event, ...args);
  };
}

function report(listening) {
  const fd = readyFd;
  readyFd = null;
  // The shell may be gone; it learns of a failed listen by its own wait.
  try {
    if (listening) fs.writeSync(fd, 'listening\n');
  } catch {}
  try {
    fs.closeSync(fd);
  } catch {}
}

// Why the request may not reach the app, or null when it may. Headers are
// read from rawHeaders, so a repeated Host or Origin is seen as such whatever
// Node makes of it in req.headers.
function refusalOf(req, authority, origin) {
  const hosts = headerValues(req.rawHeaders, 'host');
  const target = req.url;
  const targetHere = target.startsWith('/') ||
    (target === '*' && req.method === 'OPTIONS') ||
    sameAscii(/^http:\/\/([^/?#]*)/i.exec(target)?.[1], authority);
  if (hosts.length !== 1 || !sameAscii(hosts[0], authority) || !targetHere) return MISDIRECTED;
  const origins = headerValues(req.rawHeaders, 'origin');
  if (origins.length > 1 || (origins.length === 1 && !sameAscii(origins[0], origin))) return FORBIDDEN;
  return null;
}

function headerValues(rawHeaders, name) {
  const values = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
    if (rawHeaders[i].toLowerCase() === name) values.push(rawHeaders[i + 1]);
  }
  return values;
}

// `text` equal to `expected` (lower case) with ASCII letters of any case.
function sameAscii(text, expected) {
  return typeof text === 'string' && text.length === expected.length &&
    text.replace(/[A-Z]+/g, (letters) => letters.toLowerCase()) === expected;
}

// Answers with the refusal and closes the connection: through the response
// object, or for an upgrade or CONNECT, written on the bare socket.
function refuse({ status, reason, body }, bare, req, target) {
  const headers = {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': String(Buffer.byteLength(body)),
    'Connection': 'close',
  };
  try {
    if (bare) {
      // Node took its own error listener off the socket when it handed it over.
      target.on('error', () => {});
      const lines = Object.entries(headers).map(([name, value]) => `${name}: ${value}\r\n`).join('');
      target.end(`HTTP/1.1 ${status} ${reason}\r\n${lines}\r\n${body}`, () => target.destroy());
    } else {
      // Connection: close ends the connection once the answer is out, however
      // much of a body the client still means to send.
      req.resume();
      target.writeHead(status, reason, headers).end(body);
    }
  } catch {
    try {
      (bare ? target : req.socket).destroy();
    } catch {}
  }
}
