// A stand-in for the maker's account site, on 127.0.0.1 only: the sign-in routes, a scripted
// fault queue and a log of every request. Run directly it prints {"port": N, "url": ...} on
// its first line and serves until killed; `--https CERT KEY` serves TLS with that pair, and
// then the control routes also on a plain port ("control").
//
// The signature store, one per account (the tokens of one username share it):
//   GET  /api/signatures/                                   {vault?: {id, rev}, items: [{id, rev}]}
//   GET  /api/signatures/vault/                             {record, rev}
//   POST /api/signatures/vault/?base_rev=N                  the record; {rev}
//   POST /api/signatures/vault/delete/                      removes the vault and every item
//   GET  /api/signatures/items/ID/                          {kind, envelope, rev}
//   POST /api/signatures/items/ID/?kind=K&base_rev=N        the envelope; {rev}
//   POST /api/signatures/items/ID/delete/
// 401 without a known token, 404 {"error": "vault"} while there is no vault, 404 {"error":
// "missing"} for an unknown item, 409 {"error": "rev", "rev": N} when the base revision is not
// the stored one (0 for nothing stored).
//
// Control routes (not part of the real site):
//   POST /_fake/faults   a JSON list of faults, each used by the next request to its route
//                        (and method, when given):
//                        {route, method, status, body, contentType, headers, hangMs, close}
//   POST /_fake/account  {token, username, name}: a token the site accepts from now on
//   POST /_fake/code     {challenge}: a sign-in code as the approval page would issue it
//   GET  /_fake/log      every request so far: {method, path, query, authorization, userAgent,
//                        contentType, body}
//   GET  /_fake/store    every account's signature store: {username: {vault, items}}
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { fileURLToPath } from 'node:url';

const base64url = (buf) => Buffer.from(buf).toString('base64url');

export async function startSite({ cert, key } = {}) {
  const faults = [];
  const log = [];
  const codes = new Map(); // code -> challenge
  const tokens = new Map(); // token -> {username, name}
  const sockets = new Set();
  let account = { username: 'robin@example.org', name: 'Robin Example' };
  const stores = new Map(); // username -> {vault: {record, rev} | null, items: Map id -> {kind, envelope, rev}}

  function send(res, status, body, type = 'application/json', headers = {}) {
    const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text), ...headers });
    res.end(text);
  }

  function bearer(req) {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization || '');
    return m && tokens.has(m[1]) ? m[1] : null;
  }

  const storeOf = (token) => {
    const name = tokens.get(token).username;
    if (!stores.has(name)) stores.set(name, { vault: null, items: new Map() });
    return stores.get(name);
  };

  const parsedObject = (body) => {
    try {
      const j = JSON.parse(body);
      return j && typeof j === 'object' && !Array.isArray(j) ? j : null;
    } catch (e) {
      return null;
    }
  };

  // A write at base revision `base` over what is stored at `now` (0: nothing): the new revision,
  // or null after answering the conflict.
  const nextRev = (res, base, now) => {
    if (String(base) !== String(now)) {
      send(res, 409, { error: 'rev', rev: now });
      return null;
    }
    return now + 1;
  };

  function signatures(req, res, body, url) {
    const t = bearer(req);
    if (!t) return send(res, 401, { error: 'not signed in' });
    const store = storeOf(t);
    const rest = url.pathname.slice('/api/signatures/'.length);
    const base = url.searchParams.get('base_rev');
    const noVault = () => send(res, 404, { error: 'vault' });
    if (req.method === 'GET' && rest === '') {
      const items = [...store.items].map(([id, item]) => ({ id, rev: item.rev }));
      const vault = store.vault ? { id: store.vault.record.vault_id, rev: store.vault.rev } : undefined;
      return send(res, 200, vault ? { vault, items } : { items });
    }
    if (req.method === 'GET' && rest === 'vault/') {
      if (!store.vault) return noVault();
      return send(res, 200, store.vault);
    }
    if (req.method === 'POST' && rest === 'vault/') {
      const record = parsedObject(body);
      if (!record) return send(res, 400, { error: 'record' });
      const rev = nextRev(res, base, store.vault ? store.vault.rev : 0);
      if (rev === null) return;
      store.vault = { record, rev };
      return send(res, 200, { rev });
    }
    if (req.method === 'POST' && rest === 'vault/delete/') {
      store.vault = null;
      store.items.clear();
      return send(res, 200, {});
    }
    const m = /^items\/([^/]+)\/(delete\/)?$/.exec(rest);
    if (!m) return send(res, 404, { error: 'no such route' });
    const id = decodeURIComponent(m[1]);
    if (!store.vault) return noVault();
    const item = store.items.get(id);
    if (req.method === 'GET' && !m[2]) {
      if (!item) return send(res, 404, { error: 'missing' });
      return send(res, 200, item);
    }
    if (req.method === 'POST' && m[2]) {
      if (!item) return send(res, 404, { error: 'missing' });
      store.items.delete(id);
      return send(res, 200, {});
    }
    if (req.method === 'POST') {
      const kind = url.searchParams.get('kind');
      if (kind !== 'identity' && kind !== 'appearance') return send(res, 400, { error: 'kind' });
      const envelope = parsedObject(body);
      if (!envelope) return send(res, 400, { error: 'envelope' });
      const rev = nextRev(res, base, item ? item.rev : 0);
      if (rev === null) return;
      store.items.set(id, { kind, envelope, rev });
      return send(res, 200, { rev });
    }
    return send(res, 404, { error: 'no such route' });
  }

  const routes = {
    'POST /api/token/': (req, res, body) => {
      let ask = {};
      try { ask = JSON.parse(body); } catch (e) { /* answered below */ }
      const challenge = codes.get(ask.code);
      const proof = typeof ask.verifier === 'string' ? base64url(crypto.createHash('sha256').update(ask.verifier).digest()) : '';
      if (!challenge || challenge !== proof) return send(res, 400, { error: 'That sign-in code is not valid.' });
      codes.delete(ask.code);
      const token = base64url(crypto.randomBytes(24));
      tokens.set(token, account);
      send(res, 200, { token });
    },
    'GET /api/whoami/': (req, res) => {
      const t = bearer(req);
      if (!t) return send(res, 401, { error: 'not signed in' });
      send(res, 200, tokens.get(t));
    },
    'GET /api/destinations/': (req, res) => {
      if (!bearer(req)) return send(res, 401, { error: 'not signed in' });
      send(res, 200, { destinations: [{ id: 'd1', name: 'Living room' }] });
    },
    'POST /api/sign-out/': (req, res) => {
      const t = bearer(req);
      if (t) tokens.delete(t);
      send(res, 200, {});
    },
    'GET /account/authorize/': (req, res, body, url) => {
      const redirect = url.searchParams.get('redirect') || '';
      const challenge = url.searchParams.get('challenge') || '';
      const state = url.searchParams.get('state') || '';
      if (!/^http:\/\/127\.0\.0\.1:\d+\//.test(redirect)) return send(res, 400, 'bad redirect', 'text/plain');
      const code = base64url(crypto.randomBytes(16));
      codes.set(code, challenge);
      const back = `${redirect}?code=${encodeURIComponent(code)}&state=${encodeURIComponent(state)}`;
      send(res, 302, '', 'text/plain', { Location: back });
    },
    'POST /_fake/faults': (req, res, body) => {
      faults.push(...JSON.parse(body));
      send(res, 200, { queued: faults.length });
    },
    'POST /_fake/account': (req, res, body) => {
      const a = JSON.parse(body);
      account = { username: a.username ?? account.username, name: a.name ?? account.name };
      if (a.token) tokens.set(a.token, account);
      send(res, 200, {});
    },
    'POST /_fake/code': (req, res, body) => {
      const code = base64url(crypto.randomBytes(16));
      codes.set(code, JSON.parse(body).challenge);
      send(res, 200, { code });
    },
    'GET /_fake/log': (req, res) => send(res, 200, log),
    'GET /_fake/store': (req, res) => {
      const all = {};
      for (const [name, store] of stores) all[name] = { vault: store.vault, items: Object.fromEntries(store.items) };
      send(res, 200, all);
    },
  };

  async function handle(req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks).toString('utf8');
    const url = new URL(req.url, 'http://127.0.0.1');
    if (!url.pathname.startsWith('/_fake/')) {
      log.push({ method: req.method, path: url.pathname, query: url.search, authorization: req.headers.authorization || null,
        userAgent: req.headers['user-agent'] || null, contentType: req.headers['content-type'] || null, body });
    }
    const at = faults.findIndex((f) => f.route === url.pathname && (!f.method || f.method === req.method));
    if (at >= 0) {
      const f = faults.splice(at, 1)[0];
      if (f.close) return req.socket.destroy();
      if (f.hangMs) await new Promise((r) => setTimeout(r, f.hangMs));
      if (f.status) return send(res, f.status, f.body, f.contentType || 'application/json', f.headers || {});
    }
    const route = routes[`${req.method} ${url.pathname}`];
    if (!route && url.pathname.startsWith('/api/signatures/')) return signatures(req, res, body, url);
    if (!route) return send(res, 404, { error: 'no such route' });
    route(req, res, body, url);
  }

  const listen = async (server) => {
    server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return server;
  };
  const servers = [await listen(cert ? https.createServer({ cert, key }, handle) : http.createServer(handle))];
  if (cert) servers.push(await listen(http.createServer(handle)));
  const port = servers[0].address().port;
  return {
    port,
    url: `${cert ? 'https' : 'http'}://127.0.0.1:${port}`,
    control: `http://127.0.0.1:${servers[servers.length - 1].address().port}`,
    log: () => log.slice(),
    fault: (...f) => faults.push(...f),
    close: () => {
      for (const s of sockets) s.destroy();
      return Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const i = process.argv.indexOf('--https');
  const tls = i >= 0 ? { cert: fs.readFileSync(process.argv[i + 1]), key: fs.readFileSync(process.argv[i + 2]) } : {};
  const site = await startSite(tls);
  process.stdout.write(JSON.stringify({ port: site.port, url: site.url, control: site.control }) + '\n');
}
