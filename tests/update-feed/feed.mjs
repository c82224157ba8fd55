// A stand-in for the update server, on 127.0.0.1 only, serving what a test left in a folder.
// Run as `node feed.mjs <folder>`; prints {"url": ...} on its first line and serves until killed.
//   GET /updates/...    <folder>/feed.json with 200, or 204 when there is none
//   GET /files/<name>   <folder>/<name>; with <folder>/cut holding a number N, the answer
//                       announces the whole length and the connection is cut after N bytes
// Every request's path is appended to <folder>/requests.log.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const folder = process.argv[2];
const inFolder = (name) => path.join(folder, path.basename(name));

const server = http.createServer((req, res) => {
  fs.appendFileSync(inFolder('requests.log'), `${req.method} ${req.url}\n`);
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname.startsWith('/updates/')) {
    if (!fs.existsSync(inFolder('feed.json'))) {
      res.writeHead(204);
      res.end();
      return;
    }
    const body = fs.readFileSync(inFolder('feed.json'));
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
    res.end(body);
    return;
  }
  if (url.pathname.startsWith('/files/')) {
    const file = inFolder(decodeURIComponent(url.pathname.slice('/files/'.length)));
    if (!fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const body = fs.readFileSync(file);
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    const cut = fs.existsSync(inFolder('cut')) ? Number(fs.readFileSync(inFolder('cut'), 'utf8')) : -1;
    if (cut >= 0) {
      res.write(body.subarray(0, cut), () => res.socket.destroy());
      return;
    }
    res.end(body);
    return;
  }
  res.writeHead(404);
  res.end();
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ url: `http://127.0.0.1:${server.address().port}` }) + '\n');
});
