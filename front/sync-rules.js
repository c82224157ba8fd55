// OmbraSyncRules: the sync page's plain rules: how a native error splits into its word and its
// sentence, what a style's Sync box and Status cell say, the relative times, the merge of the
// styles a run hands back, the wait a busy account asks for, and the checks and words of the
// sync dialogs. Nothing here touches the page, so the file also loads outside it; there it
// exports the rules instead of setting a global.
(function (root) {
  'use strict';

  const MIN_PASSPHRASE = 8;
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  /** When a busy account's sentence names no wait, the page waits this long before the next run. */
  const RATE_FALLBACK_S = 60;

  const WORDS = Object.freeze({
    short: 'The sync passphrase needs at least 8 characters.',
    differ: 'The two passphrases are not the same.',
    kept: 'Tick the box once you have kept a copy of the passphrase.',
    recoveryKept: 'Tick the box once you have kept a copy.',
    noRecovery: 'Enter your recovery key.',
    noPassphrase: 'Enter your sync passphrase.',
    noOld: 'Enter the sync passphrase you used before.',
    reset: 'Certificates your other devices got from your account stay locked on each of them until your old sync passphrase is entered there.',
    exists: 'Your account already has synced signatures. Enter the sync passphrase you set on your other device.',
    unreadable: 'The saved signatures on this device could not be read, so Ombra did not sync them.',
  });

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const two = (n) => String(n).padStart(2, '0');

  /** The text of a rejection: the bridge rejects with the text itself, other callers with an Error. */
  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  /** "wrong:That does not..." -> {word: 'wrong', text: 'That does not...'}; any other text is kept whole. */
  function split(e) {
    const whole = errorText(e);
    const m = /^([a-z-]+):([\s\S]*)$/.exec(whole);
    return m ? { word: m[1], text: m[2] } : { word: '', text: whole };
  }

  /** The status a failed sync_status stands for: signed out, off and locked. */
  function signedOutStatus() {
    return { signedIn: false, account: '', on: false, unlocked: false, remembered: false, lastRun: '', canRemember: false, stranded: 0 };
  }

  /**
   * The status to keep after a refresh: the answer, with the previous account name when the
   * answer did not ask the account (no check) and the same person is still signed in.
   */
  function nextStatus(previous, answer, check) {
    if (!isObject(answer)) return signedOutStatus();
    const s = Object.assign({}, answer);
    if (!check && previous && previous.signedIn && s.signedIn && !s.account) s.account = previous.account || '';
    return s;
  }

  const ready = (status) => Boolean(status && status.on && status.unlocked && status.signedIn);

  /** "27 Oct 2026" in local time. */
  function dateText(d) {
    return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
  }

  /** The relative time of an ISO time text, as of `now` (a Date or milliseconds). */
  function when(iso, now = Date.now()) {
    const at = typeof iso === 'string' && iso ? Date.parse(iso) : NaN;
    if (!Number.isFinite(at) || at === 0) return '';
    const today = new Date(now);
    const then = new Date(at);
    const s = (today.getTime() - at) / 1000;
    if (s < 90) return 'just now';
    if (s < 3600) return `${Math.round(s / 60)} minutes ago`;
    if (s < 2 * 86400 && then.getDate() === today.getDate()) return `today at ${two(then.getHours())}:${two(then.getMinutes())}`;
    return `on ${dateText(then)}`;
  }

  const syncOf = (style) => (isObject(style) && isObject(style.sync) ? style.sync : {});

  /**
   * What a style's Sync box and Status cell show: {box, enabled, text}. `ctx` holds the sync
   * page's `status`, `notes`, `last` and `running`, and `now` for the relative time.
   */
  function describe(style, ctx) {
    const { status, notes, last, running } = ctx || {};
    const sync = syncOf(style);
    if (!status || !status.on) return { box: false, enabled: false, text: 'Local only' };
    if (sync.off === true) return { box: false, enabled: true, text: 'Local only' };
    const note = notes && isObject(style) && typeof style.id === 'string' ? notes[style.id] : undefined;
    const synced = (text) => ({ box: true, enabled: true, text });
    if (typeof note === 'string' && note) return synced(note);
    if (!status.signedIn) return synced('Waiting for sign-in');
    if (!status.unlocked) return synced('Locked on this device');
    if (last && last.state !== 'ok') return synced(last.state === 'offline' ? 'Waiting for connection' : 'Not synced');
    if (!sync.rev || !sync.vault) return synced(running ? 'Syncing…' : 'Waiting to sync');
    return synced(`Synced ${when(status.lastRun, ctx.now === undefined ? Date.now() : ctx.now)}`);
  }

  /** Whether the returned styles differ from those sent: another count, or another JSON text. */
  function differs(sent, back) {
    return sent.length !== back.length || JSON.stringify(sent) !== JSON.stringify(back);
  }

  const idOf = (style) => (isObject(style) && typeof style.id === 'string' ? style.id : null);

  /**
   * The saved styles after a run: `current` (the styles as they are now) merged with what the run
   * handed back for the styles it was sent. A style made during the run stays; one the run
   * removed goes unless it was changed meanwhile; one changed during the run keeps its content
   * with the returned bookkeeping (and its own Sync choice); styles received from the account
   * are appended in the returned order. A style deleted during the run stays deleted.
   */
  function fold(sent, back, current) {
    const sentText = new Map();
    for (const s of sent) if (idOf(s) !== null) sentText.set(s.id, JSON.stringify(s));
    const returned = new Map();
    for (const s of back) if (idOf(s) !== null && !returned.has(s.id)) returned.set(s.id, s);
    const out = [];
    for (const style of current) {
      const id = idOf(style);
      if (id === null || !sentText.has(id)) {
        out.push(style);
        continue;
      }
      const changed = JSON.stringify(style) !== sentText.get(id);
      const after = returned.get(id);
      if (!after) {
        if (changed) out.push(style);
        continue;
      }
      if (!changed) {
        out.push(after);
        continue;
      }
      const sync = Object.assign({}, syncOf(after));
      const own = syncOf(style).off;
      if (typeof own === 'boolean') sync.off = own;
      out.push(Object.assign({}, style, { sync }));
    }
    const now = new Set(current.map(idOf));
    for (const [id, style] of returned) if (!sentText.has(id) && !now.has(id)) out.push(style);
    return out;
  }

  /** The same value with every object's members in name order. */
  function sorted(v) {
    if (Array.isArray(v)) return v.map(sorted);
    if (!isObject(v)) return v;
    const out = {};
    for (const k of Object.keys(v).sort()) out[k] = sorted(v[k]);
    return out;
  }

  /** A text that changes only when what the styles show changes: their sync facts and member order do not count. */
  function contentKey(styles) {
    return JSON.stringify(sorted((styles || []).map((s) => (isObject(s) ? Object.assign({}, s, { sync: null }) : s))));
  }

  /** The seconds a busy account asked the page to wait ("rate" outcome), or null for any other outcome. */
  function rateWait(outcome) {
    if (!isObject(outcome) || outcome.state !== 'rate') return null;
    const m = /(\d+) seconds?/.exec(String(outcome.message || ''));
    return m ? Number(m[1]) : RATE_FALLBACK_S;
  }

  /** An answer of sync_run that can be merged: an object with a list of appearances. */
  const isOutcome = (v) => isObject(v) && Array.isArray(v.appearances);

  /** The outcome of a run that did not reach the account. */
  function failedRun(e, sent) {
    return { state: 'error', message: split(e).text, appearances: sent, status: {}, certificatesChanged: false };
  }

  // ---- The dialogs' checks: a problem {text, field} or null ----

  /** A new passphrase and its confirmation; `field` is 'first' or 'second'. */
  function passphraseProblem(passphrase, again) {
    if (String(passphrase).length < MIN_PASSPHRASE) return { text: WORDS.short, field: 'first' };
    if (passphrase !== again) return { text: WORDS.differ, field: 'second' };
    return null;
  }

  function setupProblem(passphrase, again, kept) {
    return passphraseProblem(passphrase, again) || (kept ? null : { text: WORDS.kept, field: 'kept' });
  }

  /** Only the emptiness test trims: the secret itself is sent as typed. */
  function unlockProblem(secret, recovery) {
    if (String(secret).trim() !== '') return null;
    return { text: recovery ? WORDS.noRecovery : WORDS.noPassphrase, field: 'first' };
  }

  const oldProblem = (passphrase) => (passphrase === '' ? { text: WORDS.noOld, field: 'first' } : null);

  // ---- Words of the page ----

  /** The settings flow's next step for a fresh status. */
  function nextStep(status) {
    if (!status || !status.signedIn) return 'sign-in';
    if (!status.on) return 'setup';
    if (!status.unlocked) return 'unlock';
    return 'settings';
  }

  /** The state line of the settings dialog. */
  function stateLine(status, last, now = Date.now()) {
    if (last && last.state !== 'ok' && last.message) return String(last.message);
    if (status && status.lastRun) return `Signatures and certificates synced ${when(status.lastRun, now)}.`;
    return 'Not synced yet.';
  }

  function strandedText(n) {
    return n === 1 ? '1 certificate from your earlier sync setup is locked.' : `${n} certificates from your earlier sync setup are locked.`;
  }

  /** The Signatures dialog's sync banner: {text, button, signedIn}. */
  function banner(status) {
    if (!status || !status.signedIn) return { text: 'This device only · Signing in is optional', button: 'Sign in to sync', signedIn: false };
    let text = 'Signed in';
    if (status.account) text += ` as ${status.account}`;
    if (!status.on) text += ' · Sync is off';
    return { text, button: status.on ? 'Sync settings' : 'Turn on sync', signedIn: true };
  }

  const lockedNoteShown = (status) => Boolean(status && status.signedIn && status.on && !status.unlocked);

  const OmbraSyncRules = {
    MIN_PASSPHRASE, WORDS, errorText, split, signedOutStatus, nextStatus, ready, when, describe,
    differs, fold, contentKey, rateWait, isOutcome, failedRun, passphraseProblem, setupProblem, unlockProblem,
    oldProblem, nextStep, stateLine, strandedText, banner, lockedNoteShown,
  };

  if (typeof module === 'object' && module && module.exports) module.exports = OmbraSyncRules;
  else root.OmbraSyncRules = OmbraSyncRules;
})(typeof window !== 'undefined' ? window : globalThis);
