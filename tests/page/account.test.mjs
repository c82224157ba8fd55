// The page's account module and the name-in-documents switch, over a scripted command function.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { webcrypto, createHash } from 'node:crypto';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const src = process.env.OMBRA_SOURCE_DIR || '../..';
const Account = require(path.join(src, 'front/shell/account.js'));
const NameInDocuments = require(path.join(src, 'front/shell/name-in-documents.js'));

/** An Account whose commands answer from `answers` (a value, or a function of the args). */
function account(answers, settings = {}) {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push([name, args]);
    if (name === 'get_setting') return settings[args.key] ?? null;
    if (name === 'set_setting') { settings[args.key] = args.value; return null; }
    const a = answers[name];
    if (a instanceof Error) throw a;
    return typeof a === 'function' ? a(args) : a ?? null;
  };
  const acc = Account.make({ invoke, crypto: webcrypto, navigator: { platform: 'Linux x86_64' }, now: () => 42 });
  return { acc, calls, settings, names: () => calls.map((c) => c[0]) };
}

/** Answers for a sign-in whose browser comes back with `back(state)`. */
function signInAnswers(back, extra = {}) {
  let opened = null;
  return {
    begin_sign_in: 50123,
    open_in_browser: (args) => { opened = new URL(args.url); return null; },
    await_sign_in: (args) => back(opened.searchParams.get('state'), args),
    account_exchange: null,
    account_whoami: { status: 200, body: { username: 'robin@example.org', name: 'Robin' } },
    opened: () => opened,
    ...extra,
  };
}

test('signIn opens the approval page with PKCE and a state, and trades the code', async () => {
  const answers = signInAnswers((state) => ({ code: 'c1', state, error: null }));
  const { acc, calls, settings } = account(answers, { accountSite: 'http://127.0.0.1:9///' });
  const steps = [];
  const who = await acc.signIn('ombra', 'Ombra', { onStep: (s) => steps.push(s) });
  assert.deepEqual(who, { username: 'robin@example.org', name: 'Robin' });
  const url = answers.opened();
  assert.equal(url.origin + url.pathname, 'http://127.0.0.1:9/account/authorize/');
  assert.equal(url.searchParams.get('redirect'), 'http://127.0.0.1:50123/callback');
  assert.equal(url.searchParams.get('device'), 'Ombra on Linux');
  assert.equal(url.searchParams.get('app'), 'ombra');
  const state = url.searchParams.get('state');
  assert.match(state, /^[A-Za-z0-9_-]{22}$/);
  const exchange = calls.find((c) => c[0] === 'account_exchange')[1];
  assert.match(exchange.verifier, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(url.searchParams.get('challenge'), createHash('sha256').update(exchange.verifier).digest('base64url'));
  assert.deepEqual(exchange, { code: 'c1', verifier: exchange.verifier });
  assert.deepEqual(calls.find((c) => c[0] === 'await_sign_in')[1], { state }, 'the listener waits for this state');
  assert.deepEqual(steps, ['Waiting for your browser...', 'Finishing...']);
  assert.deepEqual(settings.accountState, { username: 'robin@example.org', name: 'Robin', at: 42 });
});

test('a redirect is judged by its state before its error or code', async () => {
  const cases = [
    [(s) => ({ code: 'c', state: null, error: null }), 'That sign-in did not match the one this app started.'],
    [(s) => ({ code: 'c', state: 'other', error: 'forged' }), 'That sign-in did not match the one this app started.'],
    [(s) => ({ code: 'c', state: s, error: 'access_denied' }), 'access_denied'],
    [(s) => ({ code: null, state: s, error: null }), 'The browser came back without a code.'],
  ];
  for (const [back, message] of cases) {
    const { acc, names } = account(signInAnswers(back));
    await assert.rejects(acc.signIn('ombra', 'Ombra'), { message });
    assert.ok(!names().includes('account_exchange'), message);
  }
});

test('a failed wait cancels the listener; a failed exchange shows the native text', async () => {
  const waited = account(signInAnswers(() => { throw new Error('Sign-in timed out. Nothing was changed.'); }));
  await assert.rejects(waited.acc.signIn('ombra', 'Ombra'), { message: 'The sign-in was not completed.' });
  assert.ok(waited.names().includes('cancel_sign_in'));
  const refused = account(signInAnswers((s) => ({ code: 'c', state: s }), { account_exchange: new Error('Code expired.') }));
  await assert.rejects(refused.acc.signIn('ombra', 'Ombra'), { message: 'Code expired.' });
  const bare = account(signInAnswers((s) => ({ code: 'c', state: s }), { account_exchange: new Error('') }));
  await assert.rejects(bare.acc.signIn('ombra', 'Ombra'), { message: 'The site would not issue a token.' });
});

test('refresh: nobody signed in, revoked, the site down', async () => {
  const remembered = { username: 'u', name: 'Remembered' };
  const none = account({ account_whoami: { status: 0, body: null } }, { accountState: remembered });
  assert.equal(await none.acc.refresh(), null);
  assert.equal(none.acc.sessionEnded(), null);
  const gone = account({ account_whoami: { status: 401, body: null } });
  assert.equal(await gone.acc.refresh(), null);
  assert.deepEqual(gone.acc.sessionEnded(), { reason: 'The site no longer recognises this device.', at: 42 });
  const down = account({ account_whoami: { status: 503, body: null } }, { accountCache: remembered });
  assert.deepEqual(await down.acc.refresh(), remembered);
  const unreachable = account({ account_whoami: new Error('Could not reach the account site.') }, { accountState: remembered });
  assert.deepEqual(await unreachable.acc.refresh(), remembered);
});

test('signOut clears the ended session and passes on a failure to forget', async () => {
  let answer = { status: 401, body: null };
  const { acc } = account({ account_whoami: () => answer, account_sign_out: null });
  await acc.refresh();
  await acc.signOut();
  assert.equal(acc.sessionEnded(), null);
  const kept = account({ account_sign_out: new Error('The account token could not be removed from the system keyring (locked).') });
  await assert.rejects(kept.acc.signOut(), /could not be removed/);
});

test('destinations, displayName, site and summary', async () => {
  let reply = { status: 404, body: null };
  const { acc } = account({ account_destinations: () => reply });
  assert.deepEqual(await acc.destinations(), []);
  assert.equal(acc.streamingUnavailable().reason, 'This site does not serve streaming.');
  reply = { status: 200, body: { destinations: [{ id: 1 }] } };
  assert.deepEqual(await acc.destinations(), [{ id: 1 }]);
  assert.equal(acc.streamingUnavailable(), null);

  assert.equal(acc.displayName({ name: '  ', username: 'robin@example.org' }), 'robin');
  assert.equal(acc.displayName({ name: '  Robin E  ' }), 'Robin E');
  assert.equal(acc.displayName(null), '');

  const fs = await import('node:fs');
  const native = /kDefaultSite = "([^"]+)"/.exec(fs.readFileSync(path.join(src, 'tavo-signin/site.hpp'), 'utf8'))[1];
  assert.equal(await account({}, { accountSite: '   ' }).acc.site(), native, 'the same default site on both sides');
  assert.equal(await account({}, { accountSite: 'https://a.example//' }).acc.site(), 'https://a.example');
});

test('the summary says signed in only while the native side holds a token', async () => {
  const state = { accountState: { name: 'N', username: 'U' } };
  const out = { signedIn: false, name: '', username: '' };
  const cases = [
    ['a token and a remembered account', { account_signed_in: true }, state, { signedIn: true, name: 'N', username: 'U' }],
    ['a token and nothing remembered', { account_signed_in: true }, {}, out],
    ['a remembered account without a token (a restart with the keyring off)', { account_signed_in: false }, state, out],
    ['the native side cannot tell', { account_signed_in: new Error('the keyring failed') }, state, out],
  ];
  for (const [what, answers, settings, want] of cases) {
    const { acc, names } = account(answers, { ...settings });
    assert.deepEqual(await acc.summary(), want, what);
    assert.ok(!names().includes('account_whoami'), `${what}: the site is never asked`);
  }
});

test('outside the desktop app every call fails plainly', async () => {
  await assert.rejects(Account.signIn('ombra', 'Ombra'), { message: 'this needs the desktop app' });
});

// ---- the switch, over a few stand-in elements ----

function element(tag) {
  const e = { tag, children: [], attributes: {}, listeners: {}, textContent: '', className: '', checked: false };
  e.append = (...kids) => e.children.push(...kids);
  e.addEventListener = (name, fn) => { e.listeners[name] = fn; };
  e.ownerDocument = documentStub;
  return e;
}
const documentStub = { createElement: element, createTextNode: (text) => ({ text }) };

test('the switch: off line without a preview, on shows the name, a refused write goes back', async () => {
  const calls = [];
  let refuse = false;
  const invoke = async (name, args) => {
    calls.push(name);
    if (name === 'name_in_documents_get') return false;
    if (name === 'name_in_documents_preview') return 'Robin';
    if (name === 'name_in_documents_set') { if (refuse) throw new Error('disk full'); return null; }
  };
  const into = element('div');
  const m = await NameInDocuments.mount({ into, invoke, scope: 'For every app of the suite.' });
  const [label, line, scope] = into.children;
  assert.equal(label.className, 'name-in-documents');
  assert.equal(label.children[1].text, ' Put my name in documents I save');
  assert.equal(scope.textContent, 'For every app of the suite.');
  assert.equal(line.textContent, 'Documents you save record no name. The author you set in a document stays.');
  assert.ok(!calls.includes('name_in_documents_preview'));

  m.input.checked = true;
  await m.input.listeners.change();
  await m.refresh();
  assert.equal(line.textContent, 'Documents you save record Robin as the last person to save them.');

  refuse = true;
  m.input.checked = false;
  await m.input.listeners.change();
  assert.equal(m.input.checked, true);
  assert.equal(line.textContent, 'The setting was not saved: disk full');
  assert.equal(await NameInDocuments.mount({ into: element('div'), invoke: async () => { throw new Error('x'); } }), null);
});

test('no page script touches the token', async () => {
  const fs = await import('node:fs');
  const dirs = ['front', 'front/shell'].map((d) => path.join(src, d));
  for (const dir of dirs) {
    for (const f of fs.readdirSync(dir).filter((n) => n.endsWith('.js'))) {
      const text = fs.readFileSync(path.join(dir, f), 'utf8');
      assert.doesNotMatch(text, /accountToken|Authorization|Bearer/i, f);
    }
  }
});
