// Serves a folder over HTTP on 127.0.0.1 (a port the system picks), as an apt
// repository's web server would: files only, nothing outside the folder.
// Prints "port <n>" once it listens, and one line per request after that.
// Usage: node static_server.mjs FOLDER
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const root = fs.realpathSync(process.argv[2]);
const server = http.createServer((req, res) => {
  let file;
  try {
    const pathname = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    file = fs.realpathSync(path.join(root, pathname));
  } catch {
    file = null;
  }
  const inside = file !== null && (file + path.sep).startsWith(root + path.sep);
  const stat = inside ? fs.statSync(file, { throwIfNoEntry: false }) : undefined;
  console.log(`${req.method} ${req.url} ${stat?.isFile() ? 200 : 404}`);
  if (!stat?.isFile() || (req.method !== 'GET' && req.method !== 'HEAD')) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Length': stat.size, 'Last-Modified': stat.mtime.toUTCString() });
  if (req.method === 'HEAD') res.end();
  else fs.createReadStream(file).pipe(res);
});
server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`));
