// OmbraCertificatesRules: the certificates page's plain rules: the key/status words of an identity,
// the refusal words of the certificate commands, the New certificate wizard's defaults and checks,
// and the texts the dialogs build from an identity. Nothing here touches the page, so the file also
// loads outside it; there it exports the rules instead of setting a global.
(function (root) {
  'use strict';

  /** The shortest password the store keeps or exports a key under, in Unicode code points. */
  const MIN = 8;
  /** The longest name and organisation a certificate holds, in code points. */
  const MAX_NAME = 64;
  const VALID_YEARS = 3;
  const FINGERPRINT_BYTES = 16;
  /** The words a certificate command puts before its sentence when the page must react. */
  const WORD = /^(wrong-password|locked|vault-locked|old-vault):/;
  const EMAIL = /^[^\s@]+@[^\s@]+$/;
  const NOT_ASCII = /[^\x00-\x7f]/;
  const DAY = /^(\d{4,})-(\d{2})-(\d{2})$/;

  const quoted = (text) => `\u201c${text}\u201d`;
  const two = (n) => String(n).padStart(2, '0');

  /** Characters as the native side counts them: code points, not UTF-16 units. */
  function length(text) {
    return Array.from(String(text ?? '')).length;
  }

  /** The Key/status words of an identity: the first rule that holds. */
  function state(identity) {
    const i = identity || {};
    if (i.expired) return 'Expired';
    if (i.notYetValid) return 'Not valid yet';
    if (i.stranded) return 'Private key locked · from your earlier sync setup';
    if (i.fromAccount && i.unlocked) return 'Private key available · from your account';
    if (i.fromAccount) return 'Private key locked · unlock signature sync';
    if (i.remembered) return 'Private key available · password remembered';
    if (i.unlocked) return 'Private key available';
    return 'Private key locked';
  }

  /** An identity one can sign with now: it exists and is in its validity. */
  function usable(identity) {
    return Boolean(identity) && !identity.expired && !identity.notYetValid;
  }

  /** A command's error as text, whole. */
  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && error.message) return String(error.message);
    return String(error);
  }

  /** A command's error for a dialog's problem line: one leading machine word and its colon go. */
  function problemText(error) {
    return errorText(error).replace(WORD, '');
  }

  /** A local day as YYYY-MM-DD. */
  function dayOf(date) {
    return `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  }

  /**
   * The wizard's first values: the prefill's name, today, and the same day three years on as the
   * local calendar counts it (from 29 February the end is 1 March).
   */
  function wizardDefaults(now, prefill) {
    const today = now === undefined ? new Date() : new Date(now);
    const until = new Date(today.getFullYear() + VALID_YEARS, today.getMonth(), today.getDate());
    const name = prefill && typeof prefill.name === 'string' ? prefill.name.trim() : '';
    return {
      name, email: '', organisation: '',
      validFrom: dayOf(today), validUntil: dayOf(until),
      keyType: 'p256', password: '', again: '', remember: false,
    };
  }

  /** The first failure of the wizard's identity step, or null. */
  function identityProblem(v) {
    if (String(v.name ?? '').trim() === '') return 'Give the certificate a name: yours, as people know you.';
    if (length(String(v.name).trim()) > MAX_NAME) return `The name can have at most ${MAX_NAME} characters.`;
    if (length(String(v.organisation ?? '').trim()) > MAX_NAME) return `The organisation can have at most ${MAX_NAME} characters.`;
    const email = String(v.email ?? '').trim();
    if (email !== '' && !EMAIL.test(email)) return `${quoted(email)} is not an email address.`;
    // The certificate's address field holds ASCII only; the store refuses anything else.
    if (NOT_ASCII.test(email)) return `${quoted(email)} is not an email address Ombra can put in a certificate.`;
    const from = String(v.validFrom ?? '');
    const until = String(v.validUntil ?? '');
    if (from === '' || until === '' || until <= from) return 'The certificate must be valid until a day after it starts.';
    return null;
  }

  /** The first failure of a new password and its confirmation, or null. */
  function passwordProblem(password, again) {
    if (length(password) < MIN) return `The password needs at least ${MIN} characters.`;
    if (password !== again) return 'The two passwords are not the same.';
    return null;
  }

  /** The wizard step's failure (0 identity, 1 password, 2 review), or null. */
  function stepProblem(step, v) {
    if (step === 0) return identityProblem(v);
    if (step === 1) return passwordProblem(v.password, v.again);
    return null;
  }

  /** What cert_create is sent of the wizard's values. */
  function newIdentity(v) {
    const text = (s) => String(s ?? '').trim();
    return {
      name: text(v.name), email: text(v.email), organisation: text(v.organisation),
      validFrom: v.validFrom, validUntil: v.validUntil, keyType: v.keyType,
    };
  }

  /** A YYYY-MM-DD day at noon local time, or null when it is no day. */
  function noonOf(day) {
    const m = DAY.exec(String(day ?? ''));
    if (!m) return null;
    return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  }

  const KEY_NAMES = Object.freeze({ p256: 'ECDSA P-256', rsa3072: 'RSA 3072-bit' });

  /** The review step's facts as [label, value] pairs; `dayText` writes a date. */
  function reviewFacts(v, dayText) {
    const n = newIdentity(v);
    const day = (d) => { const t = noonOf(d); return t ? dayText(t) : String(d); };
    const facts = [];
    if (n.name) facts.push(['Name', n.name]);
    if (n.email) facts.push(['Email', n.email]);
    if (n.organisation) facts.push(['Organisation', n.organisation]);
    facts.push(['Valid', `${day(n.validFrom)} to ${day(n.validUntil)}`]);
    facts.push(['Key type', KEY_NAMES[n.keyType] || n.keyType]);
    facts.push(['Issuer', 'Self-signed']);
    facts.push(['Kept', `On this device, encrypted with your password${v.remember ? '; the password remembered in the system keyring' : ''}`]);
    return facts;
  }

  /** The first 16 bytes of a fingerprint as AB:CD:… pairs. */
  function fingerprintText(fingerprint) {
    const hex = String(fingerprint ?? '').toUpperCase().slice(0, FINGERPRINT_BYTES * 2);
    if (hex === '') return '';
    return `${hex.match(/.{1,2}/g).join(':')}…`;
  }

  /** The detail box: its heading and its facts as [label, value] pairs, empty ones left out. */
  function details(i, dateText) {
    const issuer = i.selfSigned ? 'Self-signed' : `Issued by ${i.issuer}`;
    const when = i.expired ? ' (expired)' : i.notYetValid ? ' (not valid yet)' : '';
    const facts = [
      ['Organisation', i.organisation],
      ['Email', i.email],
      ['Valid', `${dateText(i.validFrom)} to ${dateText(i.validUntil)}${when}`],
      ['Key type', i.keyType],
      ['Identity trust', i.selfSigned ? 'Unknown to readers that do not trust this certificate' : `Trusted by readers that trust ${i.issuer}`],
      ['Fingerprint', fingerprintText(i.fingerprint)],
    ].filter(([, value]) => typeof value === 'string' && value !== '');
    return { heading: `${i.name} · ${issuer}`, facts };
  }

  /** The first selection of the Certificates dialog: the one asked for, else the first usable, else the first. */
  function firstSelection(list, selected) {
    const all = list || [];
    if (selected && all.some((i) => i.id === selected)) return selected;
    const pick = all.find(usable) || all[0];
    return pick ? pick.id : null;
  }

  /** The row one step up (-1) or down (+1) from the selected one, stopping at the ends. */
  function stepSelection(list, selected, direction) {
    const all = list || [];
    if (all.length === 0) return null;
    const at = all.findIndex((i) => i.id === selected);
    const next = at < 0 ? 0 : Math.min(all.length - 1, Math.max(0, at + direction));
    return all[next].id;
  }

  /** Lock needs a password at hand that the account does not give. */
  function canLock(i) {
    return Boolean(i) && Boolean(i.unlocked) && !i.fromAccount;
  }

  function lockTip(i) {
    return i && i.remembered
      ? 'Forget the remembered password; Ombra asks for it next time'
      : 'Forget the password for this session; Ombra asks for it next time';
  }

  /** Why "Use selected certificate" is off for an unusable identity. */
  function useTip(i) {
    return `This certificate is ${state(i).toLowerCase()}`;
  }

  /** The Sync cell's label. */
  function syncLabel(i, syncOn, note) {
    if (!syncOn || !i.syncOn) return 'Local only';
    if (note) return String(note);
    return i.synced ? 'Synced' : 'Waiting to sync';
  }

  function syncTip(syncOn) {
    return syncOn
      ? 'Keep this certificate and its private key in your account, encrypted'
      : 'Turn on signature sync to keep certificates in your account';
  }

  /** The delete question's lines. */
  function deleteLines(i, syncOn) {
    let after = 'You will no longer be able to sign with it here. Documents already signed with it stay validly signed.';
    if (i.remembered) after += ' Its remembered password is forgotten too.';
    if (i.synced && i.syncOn && syncOn) after += ' It is also removed from your TavoStudio account and your other devices.';
    return [`Delete ${quoted(i.name)} and its private key from this device?`, after];
  }

  const OmbraCertificatesRules = {
    MIN, MAX_NAME, length, state, usable, errorText, problemText,
    dayOf, wizardDefaults, identityProblem, passwordProblem, stepProblem, newIdentity, reviewFacts,
    fingerprintText, details, firstSelection, stepSelection, canLock, lockTip, useTip,
    syncLabel, syncTip, deleteLines, quoted,
  };

  if (typeof module === 'object' && module && module.exports) module.exports = OmbraCertificatesRules;
  else root.OmbraCertificatesRules = OmbraCertificatesRules;
})(typeof window !== 'undefined' ? window : globalThis);
