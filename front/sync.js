// OmbraSync: the window's side of signature sync. The window never holds the vault key or the
// account token: it sends the saved signature styles to sync_run, keeps the list that comes back
// and shows what the native side reports. It starts runs (at start, 1.5 s after a style changes,
// and on request), merges the returned styles into the saved ones, and owns every dialog of
// signature sync. Loads outside the page too (its run and timer logic are tested there); it then
// exports its maker instead of setting a global.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const R = root.OmbraSyncRules || (typeof require === 'function' ? require('./sync-rules.js') : null);
  const CHANGE_DELAY_MS = 1500;
  const AGAIN_DELAY_MS = 200;
  const NO_DESKTOP = 'this needs the desktop app';
  const NO_SIGN_IN = 'Signing in is not available in this window.';
  const W = R.WORDS;

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  function frameworkInvoke() {
    const bridge = app.bridge;
    return bridge && bridge.core && typeof bridge.core.invoke === 'function' ? bridge.core.invoke : null;
  }

  /**
   * An OmbraSync over page facilities, each taken from the page's globals unless given:
   * `signatures` (OmbraSignatures), `certificates` (OmbraCertificates), `account` (Account),
   * `dialogs` (OmbraDialog), `timers` ({setTimeout, clearTimeout}), `now` (milliseconds).
   */
  function make(options = {}) {
    const sync = { status: null, notes: {}, last: null, running: false, asking: false, invoke: null };
    const listeners = [];
    let timer = null;
    let again = false;
    let applying = false;
    let watching = false;
    /** A busy account's wait: no run starts before this time. */
    let notBefore = 0;

    const timers = options.timers || { setTimeout: (f, ms) => root.setTimeout(f, ms), clearTimeout: (h) => root.clearTimeout(h) };
    const now = options.now || (() => Date.now());
    const styles = () => options.signatures || app.signatures || null;
    const certificates = () => options.certificates || app.certificates || null;
    const account = () => options.account || app.account || null;
    const dialogs = () => options.dialogs || app.dialog;

    function call(name, args) {
      const fn = sync.invoke || frameworkInvoke();
      if (!fn) return Promise.reject(new Error(NO_DESKTOP));
      return Promise.resolve().then(() => fn(name, args));
    }

    function emit() {
      for (const f of listeners.slice()) {
        try { f(sync); } catch (e) { /* one listener does not stop the others */ }
      }
    }

    /** Adds a listener of every change of status, running or the outcome; answers its remover. */
    sync.on = function on(listener) {
      listeners.push(listener);
      return () => {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      };
    };

    sync.refresh = async function refresh(check) {
      let answer = null;
      try {
        answer = await call('sync_status', { check: Boolean(check) });
      } catch (e) {
        answer = null;
      }
      sync.status = R.nextStatus(sync.status, answer, Boolean(check));
      emit();
      return sync.status;
    };

    sync.ready = () => R.ready(sync.status);
    sync.describe = (style) => R.describe(style, { status: sync.status, notes: sync.notes, last: sync.last, running: sync.running, now: now() });
    sync.when = (iso) => R.when(iso, now());

    sync.setStyle = function setStyle(id, on) {
      const S = styles();
      const style = S && S.get(id);
      if (!style) return;
      const before = style.sync;
      style.sync = Object.assign({}, isObject(before) ? before : {}, { off: !on });
      try {
        S.store();
      } catch (e) {
        style.sync = before;
        throw e;
      }
    };

    sync.schedule = function schedule(ms) {
      if (!sync.ready()) return;
      if (timer !== null) timers.clearTimeout(timer);
      const wait = Math.max(ms === undefined ? CHANGE_DELAY_MS : ms, notBefore - now());
      timer = timers.setTimeout(() => {
        timer = null;
        sync.run().catch(() => {});
      }, wait);
    };

    /** The saved styles as they are stored now, or null when they cannot be read. */
    function savedStyles() {
      const S = styles();
      if (!S) return null;
      const list = S.load();
      return S.readable === false || !Array.isArray(list) ? null : list;
    }

    /** Puts the merge of a run's styles in place of the saved ones; a refused store is let go. */
    function apply(sent, back) {
      const S = styles();
      const current = savedStyles();
      if (!current) return;
      S.styles = R.fold(sent, back, current);
      if (!S.get(S.defaultId)) S.defaultId = S.styles.length ? S.styles[0].id : null;
      applying = true;
      try {
        S.store();
      } catch (e) {
        // No room here: the account still has the styles and the next run tries again.
      } finally {
        applying = false;
      }
    }

    sync.run = async function run() {
      if (sync.running) {
        again = true;
        return sync.last;
      }
      if (!sync.status) await sync.refresh(false);
      if (!sync.status.on) return null;
      sync.running = true;
      emit();
      const saved = savedStyles();
      let outcome;
      if (!saved) {
        // Sending a list the page could not read would delete the styles it lacks everywhere.
        outcome = R.failedRun(W.unreadable, []);
      } else {
        const sent = JSON.parse(JSON.stringify(saved));
        try {
          const answer = await call('sync_run', { appearances: sent });
          outcome = R.isOutcome(answer) ? answer : R.failedRun('The sync answer could not be read.', sent);
        } catch (e) {
          outcome = R.failedRun(e, sent);
        }
        if (outcome.state === 'ok' || R.differs(sent, outcome.appearances)) apply(sent, outcome.appearances);
      }
      sync.running = false;
      sync.last = outcome;
      sync.notes = isObject(outcome.status) ? outcome.status : {};
      emit();
      if (outcome.certificatesChanged === true && certificates() && typeof certificates().reload === 'function') {
        try { await certificates().reload(); } catch (e) { /* the certificates page reads again when opened */ }
      }
      await sync.refresh(false);
      // A run still out when sync was turned off here finds the vault gone: nothing to ask then.
      const question = outcome.state === 'vault-gone' || outcome.state === 'vault-changed';
      if (question && sync.status.on) sync.attention(outcome).catch(() => {});
      const wait = R.rateWait(outcome);
      if (wait !== null) {
        // The account's message promised the next try after this wait.
        notBefore = now() + wait * 1000;
        again = false;
        sync.schedule(wait * 1000);
      } else if (again) {
        again = false;
        sync.schedule(AGAIN_DELAY_MS);
      }
      return outcome;
    };

    sync.start = async function start() {
      try {
        await sync.refresh(false);
        if (sync.ready()) await sync.run();
      } catch (e) {
        // Sync never stops the page from starting.
      }
    };

    sync.init = function init(o = {}) {
      app = o || {};
      sync.invoke = typeof o.invoke === 'function' ? o.invoke : null;
      const S = styles();
      if (S && typeof S.on === 'function' && !watching) {
        watching = true;
        S.on(() => { if (!applying) sync.schedule(); });
      }
      return sync.start();
    };

    addDialogs(sync, { call, dialogs, account, certificates, now });
    return sync;
  }

  // ---- The dialogs ----

  const el = (...args) => app.signPlace.el(...args);

  const para = (text, className) => el('p', { class: className, text });

  /** A password field with its label above. */
  function field(label, id, autocomplete = 'new-password') {
    const caption = el('label', { for: id, text: label });
    const input = el('input', { type: 'password', id, autocomplete, spellcheck: 'false', autocapitalize: 'off' });
    return { wrap: el('div', { class: 'sync-field' }, caption, input), caption, input };
  }

  function tick(label, id, checked) {
    const input = el('input', { type: 'checkbox', id });
    input.checked = checked;
    return { wrap: el('label', { class: 'sync-tick' }, input, el('span', { text: label })), input };
  }

  function alertLine() {
    const line = el('p', { class: 'sync-error', role: 'alert', hidden: true });
    const show = (text) => {
      line.textContent = text || '';
      line.hidden = !text;
    };
    return { line, show };
  }

  /** Disables a dialog's button (with a working label when given) while `work` runs. */
  async function busy(button, label, work) {
    const was = button.textContent;
    button.disabled = true;
    if (label) button.textContent = label;
    try {
      return await work();
    } finally {
      button.disabled = false;
      button.textContent = was;
    }
  }

  /** Adds the dialogs of signature sync to `sync` as its members. */
  function addDialogs(sync, { call, dialogs, account, certificates, now }) {
    const ask = (title, body, buttons) => dialogs().ask({ title, body, className: 'sync-ask', buttons, cancel: null });
    const body = (id, ...kids) => el('div', { class: 'sync-dialog', id }, ...kids);
    const canRemember = () => Boolean(sync.status && sync.status.canRemember);

    /** Shows a problem {text, field} and focuses its field; answers whether there was one. */
    function problem(found, alert, fields) {
      if (!found) return false;
      alert.show(found.text);
      const target = fields[found.field];
      if (target) target.focus();
      return true;
    }

    /**
     * A primary button's work: the entry's problem when `check` finds one, else `work` with the
     * button busy. An error answers what `failed` makes of it, else its text stays in the alert
     * line with the focus on `fields.first`, and the dialog stays open.
     */
    async function attempt(o) {
      o.alert.show('');
      if (problem(o.check ? o.check() : null, o.alert, o.fields)) return undefined;
      try {
        return await busy(o.button, o.label, o.work);
      } catch (e) {
        const instead = o.failed ? o.failed(e) : undefined;
        if (instead !== undefined) return instead;
        o.alert.show(R.split(e).text);
        if (o.fields.first) o.fields.first.focus();
        return undefined;
      }
    }

    function message(title, text) {
      return ask(title, body(null, para(text)), [{ label: 'Close', value: null, primary: true }]);
    }

    /** A keyring refusal the native side reported after the vault was kept. */
    async function tellNote(note) {
      if (typeof note === 'string' && note) await message('Signature sync', note);
    }

    function runSoon() {
      sync.run().catch(() => {});
    }

    async function invitation() {
      const answer = await ask('Sync signatures across devices', body('sync-invite',
        para('Use your saved signatures and certificates on your other devices with your TavoStudio account.'),
        para('Signing in is optional. Creating, placing and saving signatures works fully on this device without an account.', 'sync-info'),
        para('Your browser will open the account site. Your signatures are then encrypted with a sync passphrase that only you know.', 'sync-note')),
      [{ label: 'Continue without signing in', value: null }, { label: 'Sign in with TavoStudio', value: 'sign-in', primary: true }]);
      if (answer !== 'sign-in') return false;
      try {
        const acc = account();
        if (!acc || typeof acc.signIn !== 'function') throw new Error(NO_SIGN_IN);
        await acc.signIn('ombra', 'Ombra');
      } catch (e) {
        await message('Not signed in', R.errorText(e));
        return false;
      }
      if (root.document) root.document.dispatchEvent(new CustomEvent('account-changed'));
      await sync.refresh(true);
      return Boolean(sync.status && sync.status.signedIn);
    }

    async function recoveryKey(key) {
      const kept = tick('I have kept a copy of my recovery key', 'sync-recovery-kept', false);
      const alert = alertLine();
      const shown = el('output', { id: 'sync-recovery-key', class: 'sync-recovery', text: key });
      await ask('Your recovery key', body('sync-recovery',
        para('If you forget your sync passphrase, this key opens your synced signatures instead. Ombra shows it once.'),
        shown,
        para('Keep it somewhere safe and apart from this device, such as a password manager or a printed page.', 'sync-note'),
        kept.wrap, alert.line),
      [
        {
          label: 'Copy', value: 'copy',
          act: async () => {
            try { await root.navigator.clipboard.writeText(key); } catch (e) { /* the key stays on screen to copy by hand */ }
            return undefined;
          },
        },
        {
          label: 'Done', value: 'done', primary: true,
          act: async () => (problem(kept.input.checked ? null : { text: W.recoveryKept, field: 'kept' }, alert, { kept: kept.input }) ? undefined : 'done'),
        },
      ]);
    }

    sync.setup = async function setup() {
      const pass = field('Create sync passphrase', 'sync-pass');
      const again = field('Confirm sync passphrase', 'sync-pass-again');
      const recovery = tick('Also make a recovery key, in case I forget the passphrase', 'sync-make-recovery', true);
      const remember = tick('Keep sync unlocked on this device', 'sync-remember', true);
      remember.wrap.hidden = !canRemember();
      const kept = tick('I have kept a safe copy of my passphrase', 'sync-pass-kept', false);
      const alert = alertLine();
      const fields = { first: pass.input, second: again.input, kept: kept.input };
      const answer = await ask('Protect your synced signatures', body('sync-setup',
        para('Your saved signatures and certificate keys are encrypted on this device before they go to your account.'),
        pass.wrap, again.wrap,
        para('Only your devices with this passphrase can open them. TavoStudio never receives the passphrase and cannot read your signatures.', 'sync-info'),
        para('This is not your account password, and resetting your account password does not unlock them. Use at least 8 characters.', 'sync-note'),
        recovery.wrap, remember.wrap, kept.wrap, alert.line),
      [
        { label: 'Not now', value: null },
        {
          label: 'Turn on sync', value: 'on', primary: true,
          act: (button) => attempt({
            button, alert, fields, label: 'Turning on…',
            check: () => R.setupProblem(pass.input.value, again.input.value, kept.input.checked),
            work: async () => {
              const args = { passphrase: pass.input.value, recovery: recovery.input.checked, rememberKey: canRemember() && remember.input.checked };
              const made = await call('sync_setup', args);
              return isObject(made) ? made : {};
            },
            failed: (e) => (R.split(e).word === 'exists' ? { exists: true } : undefined),
          }),
        },
      ]);
      if (!answer) return false;
      if (answer.exists) return sync.unlock(W.exists);
      if (typeof answer.recoveryKey === 'string' && answer.recoveryKey) await recoveryKey(answer.recoveryKey);
      await tellNote(answer.note);
      await sync.refresh(false);
      runSoon();
      return true;
    };

    sync.unlock = async function unlock(reason) {
      const secret = field('Sync passphrase', 'sync-unlock-pass', 'current-password');
      let recovery = false;
      const swap = el('button', { type: 'button', id: 'sync-use-recovery', class: 'sync-link', text: 'Use my recovery key instead' });
      swap.addEventListener('click', () => {
        recovery = !recovery;
        secret.caption.textContent = recovery ? 'Recovery key' : 'Sync passphrase';
        secret.input.type = recovery ? 'text' : 'password';
        secret.input.setAttribute('autocomplete', recovery ? 'off' : 'current-password');
        swap.textContent = recovery ? 'Use my passphrase instead' : 'Use my recovery key instead';
        secret.input.value = '';
        secret.input.focus();
      });
      const remember = tick('Keep sync unlocked on this device', 'sync-unlock-remember', true);
      remember.wrap.hidden = !canRemember();
      const alert = alertLine();
      const answer = await ask('Unlock synced signatures', body('sync-unlock',
        para(reason || 'Enter the sync passphrase you set on another device to use your synced signatures and certificates here.'),
        secret.wrap, swap, remember.wrap,
        para('Only devices with this passphrase can open your synced signatures. TavoStudio does not receive the passphrase.', 'sync-info'),
        alert.line),
      [
        { label: 'Not now', value: null },
        {
          label: 'Unlock on this device', value: 'unlock', primary: true,
          act: (button) => attempt({
            button, alert, fields: { first: secret.input }, label: 'Unlocking…',
            check: () => R.unlockProblem(secret.input.value, recovery),
            work: async () => {
              const args = { secret: secret.input.value, recovery, rememberKey: canRemember() && remember.input.checked };
              return { note: await call('sync_unlock', args), recovery };
            },
          }),
        },
      ]);
      if (!answer) return false;
      await tellNote(answer.note);
      await sync.refresh(false);
      if (answer.recovery) {
        const choose = await ask('Choose a new passphrase', body(null,
          para('You unlocked with your recovery key. Choose a new sync passphrase now, so your other devices can use it.')),
        [{ label: 'Later', value: null }, { label: 'Choose passphrase', value: 'choose', primary: true }]);
        if (choose === 'choose') await sync.changePassphrase();
      }
      runSoon();
      return true;
    };

    sync.unlockOld = async function unlockOld(reason) {
      const pass = field('Earlier sync passphrase', 'sync-old-pass', 'current-password');
      const alert = alertLine();
      const answer = await ask('Certificates from your earlier sync setup', body('sync-unlock-old',
        para(reason || 'Some certificates came from your account before sync was set up again on another device. Enter the sync passphrase you used then to keep using them.'),
        pass.wrap,
        para('Ombra then keeps them under your current sync passphrase. TavoStudio does not receive either passphrase.', 'sync-note'),
        alert.line),
      [
        { label: 'Not now', value: null },
        {
          label: 'Keep certificates', value: 'keep', primary: true,
          act: (button) => attempt({
            button, alert, fields: { first: pass.input },
            check: () => R.oldProblem(pass.input.value),
            work: () => call('sync_unlock_old', { passphrase: pass.input.value }).then(() => 'kept'),
          }),
        },
      ]);
      if (answer !== 'kept') return false;
      const certs = certificates();
      if (certs && typeof certs.reload === 'function') {
        try { await certs.reload(); } catch (e) { /* read again when the page opens */ }
      }
      await sync.refresh(false);
      sync.schedule(AGAIN_DELAY_MS);
      return true;
    };

    /** The passphrase change; answers "changed" or null. */
    sync.changePassphrase = async function changePassphrase() {
      const pass = field('New sync passphrase', 'sync-new-pass');
      const again = field('Confirm new passphrase', 'sync-new-pass-again');
      const alert = alertLine();
      return ask('Change sync passphrase', body('sync-change',
        pass.wrap, again.wrap,
        para('Your other devices ask for the new passphrase the next time they need it. Your signatures are not sent again.', 'sync-note'),
        alert.line),
      [
        { label: 'Cancel', value: null },
        {
          label: 'Change passphrase', value: 'changed', primary: true,
          act: (button) => attempt({
            button, alert, fields: { first: pass.input, second: again.input },
            check: () => R.passphraseProblem(pass.input.value, again.input.value),
            work: () => call('sync_change_passphrase', { passphrase: pass.input.value }).then(() => 'changed'),
          }),
        },
      ]);
    };

    /** The turn-off dialog; answers whether sync_turn_off was asked (it may have failed). */
    sync.turnOff = async function turnOff() {
      const remove = tick('Also delete them from my TavoStudio account, on every device', 'sync-delete-account-copy', false);
      const warning = para(`If you set sync up again afterwards with a new passphrase: ${W.reset}`, 'sync-info');
      warning.id = 'sync-reset-warning';
      warning.hidden = true;
      remove.input.addEventListener('change', () => { warning.hidden = !remove.input.checked; });
      const answer = await ask('Turn off signature sync', body('sync-turn-off',
        para('Your saved signatures and certificates stay on this device.'),
        remove.wrap, warning,
        para('Deleting from the account cannot be undone. Your other devices keep the copies they have and stop syncing.', 'sync-note')),
      [{ label: 'Cancel', value: null, primary: true }, { label: 'Turn off sync', value: 'off', danger: true }]);
      if (answer !== 'off') return false;
      try {
        await call('sync_turn_off', { deleteAccountCopy: remove.input.checked });
      } catch (e) {
        await message('Sync is still on', R.split(e).text);
      }
      sync.notes = {};
      sync.last = null;
      await sync.refresh(false);
      return true;
    };

    sync.attention = async function attention(outcome) {
      if (sync.asking || !outcome) return;
      sync.asking = true;
      try {
        if (outcome.state === 'vault-changed') {
          await sync.unlock(outcome.message);
        } else if (outcome.state === 'vault-gone') {
          const answer = await ask('Set up signature sync again', body('sync-vault-gone',
            para('Your TavoStudio account no longer has the signatures you synced from this device.'),
            para('Ombra still has them here. Set sync up again to put them back in your account.'),
            para(`If you choose a new passphrase: ${W.reset}`)),
          [{ label: 'Not now', value: null }, { label: 'Set up sync', value: 'setup', primary: true }]);
          if (answer === 'setup') {
            try {
              await call('sync_turn_off', { deleteAccountCopy: false });
            } catch (e) {
              await message('Sync is still on', R.split(e).text);
            }
            await sync.refresh(false);
            if (!sync.status.on) await sync.setup();
          }
        }
      } finally {
        sync.asking = false;
      }
    };

    async function settingsDialog() {
      let result = null;
      let locked = false;
      let stopped = false;
      const line = el('p', { id: 'sync-settings-state', class: 'sync-state' });
      const say = (text) => { line.textContent = text; };
      const sayState = () => say(R.stateLine(sync.status, sync.last, now()));
      const button = (id, text) => el('button', { type: 'button', id, class: 'ribbon-btn', text });
      const b = {
        now: button('sync-now', 'Sync now'),
        change: button('sync-change-pass', 'Change passphrase'),
        recovery: button('sync-new-recovery', 'New recovery key'),
        lock: button('sync-lock', 'Lock on this device'),
        off: button('sync-off', 'Turn off sync'),
      };
      const drawButtons = () => {
        const label = sync.running ? 'Syncing…' : 'Sync now';
        if (b.now.textContent !== label) b.now.textContent = label; // a click under way keeps its node
        b.now.disabled = sync.running || locked || stopped;
        for (const k of ['change', 'recovery', 'lock']) b[k].disabled = locked || stopped;
        b.off.disabled = stopped;
      };
      const stranded = Number(sync.status && sync.status.stranded) || 0;
      const keepOld = button('sync-keep-old', 'Enter old passphrase');
      const strandedRow = el('div', { id: 'sync-stranded', class: 'sig-locked', hidden: stranded === 0 },
        el('span', { text: R.strandedText(stranded) }), keepOld);
      const accountName = sync.status && sync.status.account ? sync.status.account : 'your TavoStudio account';
      const view = body('sync-settings',
        para(`Signed in as ${accountName}`, 'sync-account'), line, strandedRow,
        el('div', { class: 'sync-buttons' }, b.now, b.change, b.recovery, b.lock, b.off),
        para('Untick Sync beside a signature or certificate to keep it on this device only.', 'sync-note'));
      sayState();
      drawButtons();

      b.now.addEventListener('click', async () => {
        await sync.run();
        sayState();
      });
      b.change.addEventListener('click', async () => {
        if (await sync.changePassphrase() === 'changed') say('The sync passphrase was changed.');
      });
      b.recovery.addEventListener('click', async () => {
        let key;
        try {
          key = await busy(b.recovery, null, () => call('sync_new_recovery'));
        } catch (e) {
          say(R.split(e).text);
          return;
        }
        await recoveryKey(String(key));
        say('Your old recovery key no longer works.');
      });
      b.lock.addEventListener('click', async () => {
        try { await call('sync_lock'); } catch (e) { /* locking never fails; the status tells */ }
        await sync.refresh(false);
        locked = true;
        result = 'locked';
        say('Locked. Ombra asks for the sync passphrase the next time it syncs.');
        drawButtons();
      });
      b.off.addEventListener('click', async () => {
        if (!await sync.turnOff()) return;
        if (sync.status && !sync.status.on) {
          stopped = true;
          say('Sync is off on this device.');
        } else {
          sayState();
        }
        drawButtons();
      });
      keepOld.addEventListener('click', async () => {
        if (!await sync.unlockOld()) return;
        strandedRow.hidden = true;
        say('Those certificates are now kept under your current passphrase.');
      });

      const off = sync.on(() => { if (view.isConnected) drawButtons(); });
      try {
        await ask('Signature sync', view, [{ label: 'Close', value: null, primary: true }]);
      } finally {
        off();
      }
      return result;
    }

    sync.settings = async function settings() {
      let status = await sync.refresh(true);
      if (R.nextStep(status) === 'sign-in') {
        if (!await invitation()) return null;
        status = sync.status;
      }
      const step = R.nextStep(status);
      if (step === 'setup') await sync.setup();
      else if (step === 'unlock') await sync.unlock();
      else if (step === 'settings') return settingsDialog();
      return null;
    };
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { make };
  } else {
    const sync = make();
    Object.defineProperty(sync, 'make', { value: make, enumerable: false });
    root.OmbraSync = sync;
  }
})(typeof window !== 'undefined' ? window : globalThis);
