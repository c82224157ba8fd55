// The certificates page's rules (front/certificates-rules.js) as a plain module: the state words,
// the refusal words, the New certificate wizard's defaults and checks, and the dialogs' texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const load = createRequire(import.meta.url);
const R = load(path.join(root, 'front/certificates-rules.js'));
const Ombra = load(path.join(root, 'front/ombra.js'));

test('the state words: the first rule that holds', () => {
  const cases = [
    [{ expired: true, stranded: true, fromAccount: true, unlocked: true }, 'Expired'],
    [{ expired: true, notYetValid: true }, 'Expired'],
    [{ notYetValid: true, remembered: true, unlocked: true }, 'Not valid yet'],
    [{ stranded: true, fromAccount: true, unlocked: true }, 'Private key locked · from your earlier sync setup'],
    [{ fromAccount: true, unlocked: true }, 'Private key available · from your account'],
    [{ fromAccount: true, remembered: true }, 'Private key locked · unlock signature sync'],
    [{ remembered: true, unlocked: true }, 'Private key available · password remembered'],
    [{ unlocked: true }, 'Private key available'],
    [{}, 'Private key locked'],
    [null, 'Private key locked'],
  ];
  for (const [identity, want] of cases) assert.equal(R.state(identity), want, JSON.stringify(identity));
  assert.deepEqual([{}, { expired: true }, { notYetValid: true }, null].map(R.usable), [true, false, false, false]);
});

test('the problem line drops one leading machine word; message boxes keep the text whole', () => {
  const cases = [
    ['wrong-password:The password is not right for this certificate.', 'The password is not right for this certificate.'],
    ['locked:Enter the certificate\'s password.', 'Enter the certificate\'s password.'],
    ['vault-locked:Unlock signature sync first.', 'Unlock signature sync first.'],
    ['old-vault:This certificate came from your earlier sync setup.', 'This certificate came from your earlier sync setup.'],
    ['locked:wrong-password:x', 'wrong-password:x'], // one word only
    ['wrong:That passphrase does not open this certificate.', 'wrong:That passphrase does not open this certificate.'],
    ['The password needs at least 8 characters.', 'The password needs at least 8 characters.'],
    [new Error('locked:Enter it.'), 'Enter it.'],
  ];
  for (const [error, want] of cases) assert.equal(R.problemText(error), want, String(error));
  assert.equal(R.errorText('locked:Enter it.'), 'locked:Enter it.');
});

test('the wizard starts today and ends the same calendar day three years on', () => {
  const cases = [
    [new Date(2026, 11, 16, 9, 30), '2026-12-16', '2029-12-16'],
    [new Date(2028, 1, 29, 23, 59), '2028-02-29', '2031-03-01'], // no 29 February in 2031
    [new Date(2027, 0, 1, 0, 0), '2027-01-01', '2030-01-01'],
    [new Date(2026, 2, 31, 12), '2026-03-31', '2029-03-31'],
  ];
  for (const [now, from, until] of cases) {
    const v = R.wizardDefaults(now);
    assert.deepEqual([v.validFrom, v.validUntil], [from, until], now.toString());
  }
  const v = R.wizardDefaults(new Date(2026, 0, 5), { name: '  Robin Example ' });
  assert.deepEqual(v, {
    name: 'Robin Example', email: '', organisation: '', validFrom: '2026-01-05', validUntil: '2029-01-05',
    keyType: 'p256', password: '', again: '', remember: false,
  });
  assert.equal(R.wizardDefaults(new Date(2026, 0, 5), {}).name, '');
});

test('the identity step: a name, an email when given, and an end after the start', () => {
  const ok = { name: 'Robin', email: '', validFrom: '2026-12-16', validUntil: '2029-12-16' };
  const noName = 'Give the certificate a name: yours, as people know you.';
  const range = 'The certificate must be valid until a day after it starts.';
  const cases = [
    [{}, null],
    [{ validFrom: '2031-05-01', validUntil: '2034-05-01' }, null], // a start in the future is fine
    [{ validFrom: '2028-02-29', validUntil: '2031-03-01' }, null],
    [{ name: '   ' }, noName],
    [{ name: '', email: 'no at sign' }, noName], // the name comes first
    [{ email: 'robin@example.org' }, null],
    [{ email: '  robin@example.org  ' }, null],
    [{ email: 'robin' }, '“robin” is not an email address.'],
    [{ email: 'ro bin@example.org' }, '“ro bin@example.org” is not an email address.'],
    [{ email: 'a@b@c' }, '“a@b@c” is not an email address.'],
    [{ email: '@example.org' }, '“@example.org” is not an email address.'],
    [{ email: 'robin@' }, '“robin@” is not an email address.'],
    [{ email: 'röbin@example.org' }, '“röbin@example.org” is not an email address Ombra can put in a certificate.'],
    [{ email: 'robin@exämple' }, '“robin@exämple” is not an email address Ombra can put in a certificate.'],
    [{ validFrom: '' }, range],
    [{ validUntil: '' }, range],
    [{ validUntil: '2026-12-16' }, range], // the same day
    [{ validUntil: '2026-12-15' }, range],
    [{ email: 'x', validUntil: '' }, '“x” is not an email address.'], // the email before the dates
    [{ name: 'é'.repeat(64) }, null],
    [{ name: ` ${'é'.repeat(64)} ` }, null],
    [{ name: 'é'.repeat(65) }, 'The name can have at most 64 characters.'],
    [{ organisation: '🔑'.repeat(64) }, null],
    [{ organisation: '🔑'.repeat(65) }, 'The organisation can have at most 64 characters.'],
  ];
  for (const [change, want] of cases) {
    const v = Object.assign({}, ok, change);
    assert.equal(R.identityProblem(v), want, JSON.stringify(change));
    assert.equal(R.stepProblem(0, v), want);
  }
  assert.equal(R.stepProblem(2, {}), null);
});

test('passwords, names and organisations are counted in code points, as the native side counts them', () => {
  // The native rule's constant is the page's.
  const header = fs.readFileSync(path.join(root, 'src/signing/certs.hpp'), 'utf8');
  assert.equal(Number(/kMinPassword = (\d+);/.exec(header)[1]), R.MIN);
  assert.equal(Number(/kMaxCommonName = (\d+);/.exec(header)[1]), R.MAX_NAME);
  assert.equal(Number(/kMaxOrganisation = (\d+);/.exec(header)[1]), R.MAX_NAME);
  const short = `The password needs at least ${R.MIN} characters.`;
  const cases = [
    ['', short],
    ['1234567', short],
    ['12345678', null],
    ['ééééééé', short], // 7 characters, 14 bytes
    ['éééééééé', null],
    ['🔑🔑🔑🔑', short], // 8 UTF-16 units, 4 characters
    ['🔑🔑🔑🔑🔑🔑🔑', short],
    ['🔑🔑🔑🔑🔑🔑🔑🔑', null],
    ['e\u0301e\u0301e\u0301e\u0301', null], // combining marks count, as native
  ];
  for (const [password, want] of cases) {
    assert.equal(R.passwordProblem(password, password), want, password);
    assert.equal(R.stepProblem(1, { password, again: password }), want);
  }
  assert.equal(R.passwordProblem('12345678', '12345679'), 'The two passwords are not the same.');
  assert.equal(R.passwordProblem('1234567', '7654321'), short); // the length first
  assert.deepEqual(['', 'abc', 'éé', '🔑', '\ud800x'].map(R.length), [0, 3, 2, 1, 2]);
});

test('what the wizard sends and shows for review', () => {
  const v = { name: ' Robin ', email: ' ', organisation: ' Acme ', validFrom: '2026-12-16', validUntil: '2029-12-16', keyType: 'rsa3072', password: 'x', remember: true };
  assert.deepEqual(R.newIdentity(v), { name: 'Robin', email: '', organisation: 'Acme', validFrom: '2026-12-16', validUntil: '2029-12-16', keyType: 'rsa3072' });
  const days = [];
  const day = (d) => { days.push([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()]); return Ombra.dayText(d); };
  assert.deepEqual(R.reviewFacts(v, day), [
    ['Name', 'Robin'],
    ['Organisation', 'Acme'],
    ['Valid', '16 Dec 2026 to 16 Dec 2029'],
    ['Key type', 'RSA 3072-bit'],
    ['Issuer', 'Self-signed'],
    ['Kept', 'On this device, encrypted with your password; the password remembered in the system keyring'],
  ]);
  assert.deepEqual(days, [[2026, 11, 16, 12], [2029, 11, 16, 12]]); // noon, local time
  const plain = R.reviewFacts(Object.assign({}, v, { email: 'r@x.org', keyType: 'p256', remember: false }), Ombra.dayText);
  assert.deepEqual(plain.map(([k]) => k), ['Name', 'Email', 'Organisation', 'Valid', 'Key type', 'Issuer', 'Kept']);
  assert.equal(plain[4][1], 'ECDSA P-256');
  assert.equal(plain[6][1], 'On this device, encrypted with your password');
});

const robin = {
  id: 'a'.repeat(24), name: 'Robin', email: 'robin@example.org', organisation: '', issuer: 'Self-signed', selfSigned: true,
  validFrom: '2026-12-16T00:00:00Z', validUntil: '2029-12-16T00:00:00Z', expired: false, notYetValid: false, keyType: 'ECDSA P-256',
  fingerprint: '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef',
  unlocked: true, remembered: false, stranded: false, syncOn: true, synced: false, fromAccount: false,
};
const day = (text) => text.slice(0, 10);

test('the detail box of an identity', () => {
  assert.deepEqual(R.details(robin, day), {
    heading: 'Robin · Self-signed',
    facts: [
      ['Email', 'robin@example.org'],
      ['Valid', '2026-12-16 to 2029-12-16'],
      ['Key type', 'ECDSA P-256'],
      ['Identity trust', 'Unknown to readers that do not trust this certificate'],
      ['Fingerprint', '01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF…'],
    ],
  });
  const issued = Object.assign({}, robin, { selfSigned: false, issuer: 'Acme CA', organisation: 'Acme', email: '', expired: true });
  const d = R.details(issued, day);
  assert.equal(d.heading, 'Robin · Issued by Acme CA');
  assert.deepEqual(d.facts.map(([k]) => k), ['Organisation', 'Valid', 'Key type', 'Identity trust', 'Fingerprint']);
  assert.equal(d.facts[1][1], '2026-12-16 to 2029-12-16 (expired)');
  assert.equal(d.facts[3][1], 'Trusted by readers that trust Acme CA');
  assert.equal(R.details(Object.assign({}, robin, { notYetValid: true }), day).facts[1][1], '2026-12-16 to 2029-12-16 (not valid yet)');
});

test('selection in the Certificates dialog', () => {
  const ids = (...marks) => marks.map(([id, extra]) => Object.assign({ id }, extra));
  const list = ids(['a', { expired: true }], ['b', {}], ['c', { notYetValid: true }]);
  const cases = [
    [list, 'c', 'c'], // the one asked for, usable or not
    [list, 'gone', 'b'], // else the first usable
    [list, undefined, 'b'],
    [ids(['a', { expired: true }], ['c', { notYetValid: true }]), null, 'a'], // else the first
    [[], 'a', null],
  ];
  for (const [rows, selected, want] of cases) assert.equal(R.firstSelection(rows, selected), want, `${selected}`);
  const moves = [['a', 1, 'b'], ['b', 1, 'c'], ['c', 1, 'c'], ['a', -1, 'a'], ['c', -1, 'b'], [null, 1, 'a']];
  for (const [from, direction, want] of moves) assert.equal(R.stepSelection(list, from, direction), want, `${from} ${direction}`);
  assert.equal(R.stepSelection([], 'a', 1), null);
});

test('lock, use and sync: what the buttons and cells say', () => {
  const cases = [
    [{ unlocked: true }, true],
    [{ unlocked: true, fromAccount: true }, false],
    [{ unlocked: false }, false],
    [null, false],
  ];
  for (const [i, want] of cases) assert.equal(R.canLock(i), want, JSON.stringify(i));
  assert.equal(R.lockTip({ remembered: true }), 'Forget the remembered password; Ombra asks for it next time');
  assert.equal(R.lockTip({}), 'Forget the password for this session; Ombra asks for it next time');
  assert.equal(R.useTip({ expired: true }), 'This certificate is expired');
  assert.equal(R.useTip({ notYetValid: true }), 'This certificate is not valid yet');
  const labels = [
    [{ syncOn: true, synced: true }, false, null, 'Local only'],
    [{ syncOn: false, synced: true }, true, null, 'Local only'],
    [{ syncOn: true, synced: true }, true, 'The account is full.', 'The account is full.'],
    [{ syncOn: true, synced: true }, true, null, 'Synced'],
    [{ syncOn: true, synced: false }, true, undefined, 'Waiting to sync'],
  ];
  for (const [i, on, note, want] of labels) assert.equal(R.syncLabel(i, on, note), want, `${JSON.stringify(i)} ${on}`);
  assert.equal(R.syncTip(false), 'Turn on signature sync to keep certificates in your account');
});

test('the delete question says what else goes', () => {
  const base = 'You will no longer be able to sign with it here. Documents already signed with it stay validly signed.';
  const cases = [
    [{}, false, base],
    [{ remembered: true }, false, `${base} Its remembered password is forgotten too.`],
    [{ synced: true, syncOn: true }, false, base],
    [{ synced: true, syncOn: true, remembered: true }, true,
      `${base} Its remembered password is forgotten too. It is also removed from your TavoStudio account and your other devices.`],
    [{ synced: true, syncOn: false }, true, base],
  ];
  for (const [extra, syncOn, want] of cases) {
    const lines = R.deleteLines(Object.assign({ name: '<b>Robin</b>' }, extra), syncOn);
    assert.deepEqual(lines, ['Delete “<b>Robin</b>” and its private key from this device?', want]);
  }
});
