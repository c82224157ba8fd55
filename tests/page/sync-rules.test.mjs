// The sync page's plain rules (front/sync-rules.js): the word:sentence split, what a style's Sync
// box and Status cell say, the relative times, the merge of the styles a run hands back, the
// busy account's wait, and the checks and words of the sync dialogs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const R = createRequire(import.meta.url)(path.join(root, 'front/sync-rules.js'));

test('an error splits at its first colon only after a lower-case word', () => {
  const cases = [
    ['wrong:That does not open your synced signatures. Check it and try again.', 'wrong', 'That does not open your synced signatures. Check it and try again.'],
    ['vault-gone:Your account no longer has the signatures you synced.', 'vault-gone', 'Your account no longer has the signatures you synced.'],
    ['rate:The account is busy: wait.\nSecond line', 'rate', 'The account is busy: wait.\nSecond line'],
    ['short:', 'short', ''],
    ['Signature sync was set up again on another device. Unlock it with the new passphrase first.', '', 'Signature sync was set up again on another device. Unlock it with the new passphrase first.'],
    ['Wrong:capital first', '', 'Wrong:capital first'],
    ['the sync vault:x', '', 'the sync vault:x'],
    ['e2e:digits are not a word', '', 'e2e:digits are not a word'],
    [':nothing before', '', ':nothing before'],
  ];
  for (const [whole, word, text] of cases) assert.deepEqual(R.split(whole), { word, text }, whole);
  assert.deepEqual(R.split(new Error('offline:Could not reach the account site.')), { word: 'offline', text: 'Could not reach the account site.' });
});

test('describe: the first row that holds gives the box, whether it can change, and the words', () => {
  const on = { signedIn: true, on: true, unlocked: true, lastRun: '2026-12-16T10:00:00Z' };
  const now = Date.parse('2026-12-16T10:01:00Z');
  const synced = { id: 'a', sync: { off: false, uuid: 'u', rev: 3, vault: 'v' } };
  const fresh = { id: 'a' };
  const ok = { state: 'ok' };
  const cases = [
    ['no status', synced, { status: null }, [false, false, 'Local only']],
    ['sync off', synced, { status: { ...on, on: false } }, [false, false, 'Local only']],
    ['style set to local only', { id: 'a', sync: { off: true, rev: 3, vault: 'v' } }, { status: on, notes: { a: 'x' } }, [false, true, 'Local only']],
    ['a note from the run', synced, { status: { ...on, signedIn: false }, notes: { a: 'No room in your account' } }, [true, true, 'No room in your account']],
    ['signed out', synced, { status: { ...on, signedIn: false }, notes: {} }, [true, true, 'Waiting for sign-in']],
    ['locked', synced, { status: { ...on, unlocked: false } }, [true, true, 'Locked on this device']],
    ['offline run', synced, { status: on, last: { state: 'offline' } }, [true, true, 'Waiting for connection']],
    ['failed run', synced, { status: on, last: { state: 'error' } }, [true, true, 'Not synced']],
    ['never synced, idle', fresh, { status: on, last: ok }, [true, true, 'Waiting to sync']],
    ['never synced, running', fresh, { status: on, last: null, running: true }, [true, true, 'Syncing…']],
    ['revision without a vault', { id: 'a', sync: { rev: 2 } }, { status: on }, [true, true, 'Waiting to sync']],
    ['synced', synced, { status: on, last: ok }, [true, true, 'Synced just now']],
  ];
  for (const [what, style, ctx, [box, enabled, text]] of cases) {
    assert.deepEqual(R.describe(style, { now, ...ctx }), { box, enabled, text }, what);
  }
});

test('when: just now up to 89 s, rounded minutes, today at, else the date', () => {
  const now = new Date(2026, 11, 16, 15, 30, 0).getTime();
  const ago = (s) => new Date(now - s * 1000).toISOString();
  const cases = [
    [ago(0), 'just now'],
    [ago(89), 'just now'],
    [ago(90), '2 minutes ago'],
    [ago(149), '2 minutes ago'],
    [ago(3599), '60 minutes ago'],
    [ago(3600), 'today at 14:30'],
    [new Date(2026, 11, 16, 0, 5).toISOString(), 'today at 00:05'],
    [new Date(2026, 11, 15, 23, 59).toISOString(), 'on 15 Dec 2026'],
    [new Date(2026, 10, 16, 15, 0).toISOString(), 'on 16 Nov 2026'],
    ['', ''],
    ['not a time', ''],
    ['1970-01-01T00:00:00Z', ''],
    [undefined, ''],
  ];
  for (const [iso, want] of cases) assert.equal(R.when(iso, now), want, String(iso));
});

test('fold: made, removed, replaced, changed during the run, received, deleted during the run', () => {
  const s = (id, extra = {}) => ({ id, name: id, ...extra });
  const sync = (rev, off = false) => ({ off, uuid: `u-${rev}`, rev, vault: 'v', hash: 'h' });
  const sent = [s('kept'), s('gone'), s('gone-but-edited'), s('edited'), s('unticked'), s('deleted')];
  const back = [
    s('kept', { sync: sync(1) }), s('edited', { sync: sync(2) }), s('unticked', { sync: sync(3) }),
    s('deleted', { sync: sync(4) }), s('from-b', { sync: sync(5) }), s('kept', { name: 'a second copy' }), s('from-c', { sync: sync(6) }),
  ];
  const current = [
    s('new'), s('kept'), s('gone'), s('gone-but-edited', { name: 'renamed' }),
    s('edited', { name: 'changed', sync: { off: false, uuid: 'old' } }), s('unticked', { sync: { off: true } }),
  ];
  assert.deepEqual(R.fold(sent, back, current), [
    s('new'),
    s('kept', { sync: sync(1) }),
    s('gone-but-edited', { name: 'renamed' }),
    s('edited', { name: 'changed', sync: sync(2) }),
    s('unticked', { sync: sync(3, true) }),
    s('from-b', { sync: sync(5) }),
    s('from-c', { sync: sync(6) }),
  ]);
  // A received style whose id a style made meanwhile has taken is not added twice.
  assert.deepEqual(R.fold([], [s('x', { sync: sync(1) })], [s('x')]), [s('x')]);
});

test('differs: another count or another text', () => {
  const a = [{ id: 'a' }];
  assert.equal(R.differs(a, [{ id: 'a' }]), false);
  assert.equal(R.differs(a, [{ id: 'a', sync: {} }]), true);
  assert.equal(R.differs(a, []), true);
});

test('contentKey: the sync facts and the order of members do not count; content and order of styles do', () => {
  const a = { id: 'a', name: 'A', kind: 'draw', sync: { rev: 1 } };
  const key = R.contentKey([a, { id: 'b' }]);
  assert.equal(R.contentKey([{ sync: { rev: 9, uuid: 'u' }, kind: 'draw', name: 'A', id: 'a' }, { id: 'b' }]), key);
  assert.notEqual(R.contentKey([{ ...a, name: 'A2' }, { id: 'b' }]), key);
  assert.notEqual(R.contentKey([{ id: 'b' }, a]), key);
  assert.notEqual(R.contentKey([a]), key);
});

test('a busy account names its wait; other outcomes ask none', () => {
  assert.equal(R.rateWait({ state: 'rate', message: 'The account is busy. Ombra will try again in 30 seconds.' }), 30);
  assert.equal(R.rateWait({ state: 'rate', message: 'The account is busy.' }), 60);
  assert.equal(R.rateWait({ state: 'offline', message: 'in 30 seconds' }), null);
  assert.equal(R.rateWait(null), null);
  assert.equal(R.isOutcome({ appearances: [] }), true);
  assert.equal(R.isOutcome({ state: 'ok' }), false);
});

test('the dialogs\' checks, in their order', () => {
  const astral = '\u{1F511}'.repeat(4); // four characters, eight UTF-16 units
  const cases = [
    [R.setupProblem('short', 'short', true), { text: 'The sync passphrase needs at least 8 characters.', field: 'first' }],
    [R.setupProblem('1234567', '1234567', false), { text: 'The sync passphrase needs at least 8 characters.', field: 'first' }],
    [R.setupProblem('12345678', '12345679', false), { text: 'The two passphrases are not the same.', field: 'second' }],
    [R.setupProblem('12345678', '12345678', false), { text: 'Tick the box once you have kept a copy of the passphrase.', field: 'kept' }],
    [R.setupProblem('12345678', '12345678', true), null],
    [R.passphraseProblem(astral, astral), null],
    [R.unlockProblem('   ', true), { text: 'Enter your recovery key.', field: 'first' }],
    [R.unlockProblem('', false), { text: 'Enter your sync passphrase.', field: 'first' }],
    [R.unlockProblem('  ABCD-EFGH  ', true), null],
    [R.oldProblem(''), { text: 'Enter the sync passphrase you used before.', field: 'first' }],
    [R.oldProblem(' '), null],
  ];
  for (const [got, want] of cases) assert.deepEqual(got, want);
});

test('status after a refresh: a failure is signed out and off; the account name is kept without a check', () => {
  const before = { signedIn: true, account: 'robin', on: true, unlocked: true };
  assert.deepEqual(R.nextStatus(before, null, false), {
    signedIn: false, account: '', on: false, unlocked: false, remembered: false, lastRun: '', canRemember: false, stranded: 0,
  });
  assert.equal(R.nextStatus(before, { signedIn: true, account: '' }, false).account, 'robin');
  assert.equal(R.nextStatus(before, { signedIn: true, account: '' }, true).account, '');
  assert.equal(R.nextStatus(before, { signedIn: false, account: '' }, false).account, '');
  assert.equal(R.nextStatus(before, { signedIn: true, account: 'sam' }, false).account, 'sam');
});

test('the words of the settings flow and the banner', () => {
  const on = { signedIn: true, account: 'robin', on: true, unlocked: true, lastRun: '' };
  assert.deepEqual([null, { ...on, signedIn: false }, { ...on, on: false }, { ...on, unlocked: false }, on].map(R.nextStep),
    ['sign-in', 'sign-in', 'setup', 'unlock', 'settings']);
  const now = Date.parse('2026-12-16T10:00:30Z');
  assert.equal(R.stateLine(on, { state: 'offline', message: 'Could not reach the account site.' }, now), 'Could not reach the account site.');
  assert.equal(R.stateLine({ ...on, lastRun: '2026-12-16T10:00:00Z' }, { state: 'ok', message: '' }, now), 'Signatures and certificates synced just now.');
  assert.equal(R.stateLine(on, null, now), 'Not synced yet.');
  assert.deepEqual([1, 3].map(R.strandedText), ['1 certificate from your earlier sync setup is locked.', '3 certificates from your earlier sync setup are locked.']);
  assert.deepEqual(R.banner(null), { text: 'This device only · Signing in is optional', button: 'Sign in to sync', signedIn: false });
  assert.deepEqual(R.banner({ ...on, on: false }), { text: 'Signed in as robin · Sync is off', button: 'Turn on sync', signedIn: true });
  assert.deepEqual(R.banner({ ...on, account: '' }), { text: 'Signed in', button: 'Sync settings', signedIn: true });
  assert.deepEqual([on, { ...on, unlocked: false }, { ...on, unlocked: false, on: false }].map(R.lockedNoteShown), [false, true, false]);
});
