// Laid out by the bench as apps/web/server.js in front of the app's own
// server (renamed next-server.js): notes, in wall-clock milliseconds
// (performance.timeOrigin + performance.now(), the bench's clock too), when
// Node started, when the server listens, each connection it accepts (the
// first is the shell's readiness probe) and each request it receives,
// as "BENCH <what> <ms> [detail]" lines on standard output.
'use strict';
const http = require('http');
const clock = () => performance.timeOrigin + performance.now();
const say = (what, ms, detail = '') => process.stdout.write(`BENCH ${what} ${ms.toFixed(1)} ${detail}\n`);
say('node-start', performance.timeOrigin);
say('node-js', clock());
const emit = http.Server.prototype.emit;
http.Server.prototype.emit = function (event, ...args) {
  if (event === 'listening') say('listening', clock());
  else if (event === 'connection') say('connection', clock());
  else if (event === 'request') say('request', clock(), `${args[0].method} ${args[0].url}`);
  return emit.call(this, event, ...args);
};
require('./next-server.js');
