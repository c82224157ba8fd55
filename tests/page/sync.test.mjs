// OmbraSync's runs over the real saved-styles module and a scripted command function: what a run
// sends and keeps, the timers (a change, a run asked for meanwhile, a busy account's wait), and
// what it refuses to send.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);
const SIGNATURES = path.join(root, 'front/signatures.js');
const { make } = require(path.join(root, 'front/sync.js'));
const KEY = 'ui.ombra.signatures';

class Storage {
  constructor() { this.items = new Map(); this.refuse = false; }
  getItem(k) { return this.items.has(k) ? this.items.get(k) : null; }
  setItem(k, v) {
    if (this.refuse) throw new Error('QuotaExceededError');
    this.items.set(k, String(v));
  }
}

/** A fresh saved-styles module (its listeners are its own) over a fresh local storage. */
function signatures(styles, defaultId) {
  globalThis.localStorage = new Storage();
  if (styles) localStorage.setItem(KEY, JSON.stringify({ version: 1, styles, defaultId: defaultId ?? null }));
  delete require.cache[require.resolve(SIGNATURES)];
  const S = require(SIGNATURES);
  S.load();
  return S;
}

const flush = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };

/** A clock whose timers run only when the test moves it on. */
function clock() {
  let t = 1_000_000;
  const queue = [];
  return {
    now: () => t,
    setTimeout(f, ms) { const h = { at: t + ms, f }; queue.push(h); return h; },
    clearTimeout(h) { const i = queue.indexOf(h); if (i >= 0) queue.splice(i, 1); },
    pending: () => queue.map((h) => h.at - t).sort((a, b) => a - b),
    async advance(ms) {
      const end = t + ms;
      for (;;) {
        queue.sort((a, b) => a.at - b.at);
        if (!queue.length || queue[0].at > end) break;
        const h = queue.shift();
        t = h.at;
        h.f();
        await flush();
      }
      t = end;
      await flush();
    },
  };
}

const ON = { signedIn: true, account: 'robin', on: true, unlocked: true, remembered: false, lastRun: '', canRemember: true, stranded: 0 };

/**
 * An OmbraSync over `S`; `answers` maps a command to a value, an Error, or a function of the
 * arguments (which may answer a promise). sync_run answers the appearances back as synced.
 */
function syncOver(S, answers = {}) {
  const time = clock();
  const calls = [];
  const reloads = [];
  const invoke = async (name, args) => {
    calls.push([name, JSON.parse(JSON.stringify(args ?? null))]);
    const a = name in answers ? answers[name] : name === 'sync_status' ? ON : name === 'sync_run' ? syncedBack : null;
    if (a instanceof Error) throw a;
    return typeof a === 'function' ? a(args) : a;
  };
  const sync = make({ signatures: S, timers: time, now: time.now, certificates: { reload: async () => { reloads.push(1); } } });
  sync.invoke = invoke;
  const runs = () => calls.filter((c) => c[0] === 'sync_run');
  return { sync, time, calls, runs, reloads };
}

const mark = (style, rev) => ({ ...style, sync: { off: false, uuid: `u-${style.id}`, rev, vault: 'v', hash: 'h' } });
const syncedBack = (args) => ({ state: 'ok', message: '', appearances: args.appearances.map((s) => mark(s, 1)), status: {}, certificatesChanged: false });

/** A command answer held until the test lets it go. */
function held() {
  let release;
  const promise = new Promise((r) => { release = r; });
  return { answer: () => promise, release: (v) => release(v) };
}

test('a run sends a copy of the saved styles, keeps what comes back, and makes the first style the default', async () => {
  const S = signatures([{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }], 'b');
  const { sync, runs, reloads } = syncOver(S, {
    sync_run: (args) => ({
      state: 'ok', message: '', certificatesChanged: true, status: { c: 'No room in your account' },
      appearances: [mark(args.appearances[0], 4), { id: 'c', name: 'From B', sync: { off: false, uuid: 'u-c', rev: 1, vault: 'v' } }],
    }),
  });
  const outcome = await sync.run();
  assert.equal(outcome.state, 'ok');
  assert.deepEqual(runs()[0][1].appearances, [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }]);
  const stored = JSON.parse(localStorage.getItem(KEY));
  assert.deepEqual(stored.styles.map((s) => [s.id, s.sync && s.sync.rev]), [['a', 4], ['c', 1]]);
  assert.equal(stored.defaultId, 'a');
  assert.deepEqual(sync.notes, { c: 'No room in your account' });
  assert.equal(sync.running, false);
  assert.equal(reloads.length, 1);
  assert.equal(sync.describe(S.get('c')).text, 'No room in your account');
});

test('a run whose saved styles cannot be read sends nothing and stores nothing', async () => {
  const S = signatures();
  localStorage.setItem(KEY, '{"version":1,"styles":[{"id":"a"'); // cut short
  const { sync, runs } = syncOver(S);
  const outcome = await sync.run();
  assert.equal(runs().length, 0);
  assert.equal(outcome.state, 'error');
  assert.equal(outcome.message, 'The saved signatures on this device could not be read, so Ombra did not sync them.');
  assert.equal(localStorage.getItem(KEY), '{"version":1,"styles":[{"id":"a"');
  assert.equal(sync.describe({ id: 'a' }).text, 'Not synced');
});

test('a failed or unreadable answer keeps every saved style', async () => {
  for (const answer of [new Error('offline:Could not reach the account site.'), { state: 'ok' }, null]) {
    const S = signatures([{ id: 'a', name: 'A', sync: { off: false, uuid: 'u', rev: 2, vault: 'v' } }], 'a');
    const before = localStorage.getItem(KEY);
    const { sync } = syncOver(S, { sync_run: answer });
    const outcome = await sync.run();
    assert.equal(outcome.state, 'error');
    assert.deepEqual(outcome.appearances.map((s) => s.id), ['a']);
    assert.equal(localStorage.getItem(KEY), before);
  }
  const S = signatures([{ id: 'a' }]);
  const { sync } = syncOver(S, { sync_run: new Error('offline:Could not reach the account site.') });
  assert.equal((await sync.run()).message, 'Could not reach the account site.');
});

test('off: no run; a failed status reads as signed out and off', async () => {
  const S = signatures([{ id: 'a' }]);
  const off = syncOver(S, { sync_status: { ...ON, on: false } });
  assert.equal(await off.sync.run(), null);
  assert.equal(off.runs().length, 0);
  const failing = syncOver(S, { sync_status: new Error('no') });
  await failing.sync.start();
  assert.deepEqual(failing.sync.status, { signedIn: false, account: '', on: false, unlocked: false, remembered: false, lastRun: '', canRemember: false, stranded: 0 });
  assert.equal(failing.runs().length, 0);
});

test('a change during a run keeps its content and the returned bookkeeping, and runs again 200 ms after the first', async () => {
  const S = signatures([{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }], 'a');
  const first = held();
  let n = 0;
  const { sync, time, runs } = syncOver(S, { sync_run: (args) => (++n === 1 ? first.answer().then(() => syncedBack(args)) : syncedBack(args)) });
  sync.init({ invoke: sync.invoke });
  await flush(); // start: refresh, then the first run, now out
  assert.equal(runs().length, 1);
  assert.equal(sync.running, true);
  S.save(Object.assign({}, S.get('a'), { name: 'A changed' }), false);
  S.remove('b');
  sync.setStyle('a', false); // unticked during the run
  assert.deepEqual(time.pending(), [1500]);
  await time.advance(1500); // the change's run finds the first still out
  assert.equal(runs().length, 1);
  first.release();
  await flush();
  const a = S.get('a');
  assert.equal(a.name, 'A changed');
  assert.deepEqual(a.sync, { off: true, uuid: 'u-a', rev: 1, vault: 'v', hash: 'h' });
  assert.equal(S.get('b'), null, 'a style deleted during the run stays deleted');
  assert.deepEqual(time.pending(), [200]);
  await time.advance(200);
  assert.equal(runs().length, 2);
  assert.equal(runs()[1][1].appearances[0].sync.off, true);
});

test('storing the merge does not start another run, and a refused store is let go', async () => {
  const S = signatures([{ id: 'a' }]);
  const { sync, time } = syncOver(S);
  sync.init({ invoke: sync.invoke });
  await flush();
  assert.deepEqual(time.pending(), []);
  localStorage.refuse = true;
  const outcome = await sync.run();
  assert.equal(outcome.state, 'ok');
  assert.deepEqual(time.pending(), []);
});

test('after a busy account the next run waits the seconds its message promised', async () => {
  const S = signatures([{ id: 'a' }]);
  let n = 0;
  const { sync, time, runs } = syncOver(S, {
    sync_run: (args) => (++n === 1
      ? { state: 'rate', message: 'The account is busy. Ombra will try again in 30 seconds.', appearances: args.appearances, status: { a: 'Waiting to send' } }
      : syncedBack(args)),
  });
  await sync.run();
  assert.deepEqual(time.pending(), [30000]);
  assert.equal(sync.describe(S.get('a')).text, 'Waiting to send');
  S.save(Object.assign({}, S.get('a'), { name: 'edited meanwhile' }), false);
  sync.schedule(); // as the change listener does
  assert.deepEqual(time.pending(), [30000]);
  await time.advance(29999);
  assert.equal(runs().length, 1);
  await time.advance(1);
  assert.equal(runs().length, 2);
  assert.equal(runs()[1][1].appearances[0].name, 'edited meanwhile');
});

test('schedule runs only when signed in, on and unlocked', async () => {
  for (const [status, want] of [[ON, [1500]], [{ ...ON, unlocked: false }, []], [{ ...ON, signedIn: false }, []], [{ ...ON, on: false }, []]]) {
    const S = signatures([{ id: 'a' }]);
    const { sync, time } = syncOver(S, { sync_status: status });
    await sync.refresh(false);
    sync.schedule();
    assert.deepEqual(time.pending(), want, JSON.stringify(status));
  }
});

test('setStyle keeps the other bookkeeping; a refused store puts the old choice back', async () => {
  const S = signatures([{ id: 'a', sync: { off: false, uuid: 'u', rev: 3, vault: 'v', hash: 'h' } }, { id: 'b' }]);
  const { sync } = syncOver(S);
  sync.setStyle('a', false);
  assert.deepEqual(JSON.parse(localStorage.getItem(KEY)).styles[0].sync, { off: true, uuid: 'u', rev: 3, vault: 'v', hash: 'h' });
  sync.setStyle('b', true);
  assert.deepEqual(S.get('b').sync, { off: false });
  localStorage.refuse = true;
  assert.throws(() => sync.setStyle('a', true), /no room/i);
  assert.equal(S.get('a').sync.off, true);
});

test('a vault that changed or went asks once through attention; listeners all hear, one throwing', async () => {
  const S = signatures([{ id: 'a' }]);
  const { sync } = syncOver(S, { sync_run: (args) => ({ state: 'vault-changed', message: 'Signature sync was set up again on another device. Enter the new sync passphrase to continue.', appearances: args.appearances, status: {} }) });
  const asked = [];
  sync.attention = async (o) => { asked.push(o.state); };
  const heard = [];
  sync.on(() => { throw new Error('a broken listener'); });
  const off = sync.on((s) => heard.push(s.running));
  await sync.run();
  assert.deepEqual(asked, ['vault-changed']);
  assert.ok(heard.includes(true) && heard.at(-1) === false);
  off();
  const count = heard.length;
  await sync.refresh(false);
  assert.equal(heard.length, count);
});

test('a run that finds the vault gone after sync was turned off here asks nothing', async () => {
  const S = signatures([{ id: 'a' }]);
  let on = true;
  const { sync } = syncOver(S, {
    sync_status: () => ({ ...ON, on }),
    sync_run: (args) => { on = false; return { state: 'vault-gone', message: 'Your account no longer has the signatures you synced.', appearances: args.appearances, status: {} }; },
  });
  const asked = [];
  sync.attention = async (o) => { asked.push(o.state); };
  await sync.refresh(false);
  await sync.run();
  assert.deepEqual(asked, []);
  const still = syncOver(S, { sync_run: (args) => ({ state: 'vault-gone', message: '', appearances: args.appearances, status: {} }) });
  still.sync.attention = async (o) => { asked.push(o.state); };
  await still.sync.run();
  assert.deepEqual(asked, ['vault-gone']);
});

test('without check a refresh keeps the account name it had', async () => {
  const S = signatures();
  let answer = { ...ON, account: 'robin' };
  const { sync, calls } = syncOver(S, { sync_status: () => answer });
  await sync.refresh(true);
  answer = { ...ON, account: '' };
  await sync.refresh(false);
  assert.equal(sync.status.account, 'robin');
  assert.deepEqual(calls.map((c) => c[1]), [{ check: true }, { check: false }]);
});
