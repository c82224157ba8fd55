// Keeping Ombra current: one quiet check 45 seconds after start, an offer bar when a newer
// version exists, and an install that first settles unsaved documents and then restarts. The
// framework's updater asks the signed feed, downloads, verifies and installs; this script only
// decides when to ask, what to say and when to restart. Publishes the global checkForUpdates.
(function (root) {
  'use strict';

  const AUTO_CHECK_MS = 45000;
  const DIALOG_RETRY_MS = 60000;
  const DOWNLOADS = 'https://tavostudio.com/download/ombra/';
  const UNREACHABLE = 'Ombra could not reach tavostudio.com to check for updates.';
  const UNSUPPORTED = 'This copy of Ombra cannot update itself.';
  const LATEST = 'Ombra is up to date.';
  const WAITS = 'The update waits until your documents are saved or closed.';
  const NEXT_START = 'The update is installed and applies when Ombra next starts.';
  const TAG = '[updates]';

  const message = (e) => (e && e.message) || String(e);

  /** The updates of one page; `env` holds the bridge, the gate, the document, saving and timers. */
  function create(env) {
    const bridge = env.bridge || null;
    const invoke = bridge && bridge.core && typeof bridge.core.invoke === 'function' ? bridge.core.invoke : null;
    const doc = env.document;
    const log = env.console || console;
    const later = env.setTimeout || setTimeout;
    const $ = (id) => doc.getElementById(id);
    let inPlace = true;
    let offered = null;

    const saving = () => (typeof env.saving === 'function' ? env.saving() : env.saving) || null;

    function say(text) {
      const s = saving();
      if (s && typeof s.say === 'function') s.say(text);
      else log.log(`${TAG} ${text}`);
    }

    async function managed() {
      if (!invoke || !env.gate) return false;
      return env.gate.managed(invoke);
    }

    /** Checks the feed; answers the update found, or null. Quiet unless `interactive`. */
    async function checkForUpdates(options) {
      const o = options || {};
      const quiet = o.interactive !== true;
      const tell = (kind, text, detail) => {
        if (quiet) return;
        if (typeof o.report === 'function') o.report(kind, detail === undefined ? text : detail);
        else say(text);
      };
      if (await managed()) {
        tell('managed', env.gate.MESSAGE);
        return null;
      }
      const updater = bridge && bridge.updater;
      if (!updater || typeof updater.check !== 'function') {
        tell('unsupported', UNSUPPORTED);
        return null;
      }
      let update;
      try {
        update = await updater.check();
      } catch (e) {
        const text = message(e);
        const word = /^([a-z-]+):\s*(.*)$/s.exec(text);
        if (word && word[1] === 'unsupported') tell('unsupported', word[2]);
        else if (word && word[1] === 'managed') tell('managed', env.gate ? env.gate.MESSAGE : word[2]);
        else {
          log.error(`${TAG} check failed:`, text);
          tell('unreachable', UNREACHABLE);
        }
        return null;
      }
      if (!update) {
        tell('latest', LATEST);
        return null;
      }
      log.log(`${TAG} update available:`, update.version);
      offer(update);
      if (!quiet && typeof o.report === 'function') o.report('available', update.version);
      return update;
    }

    function dialogOpen() {
      if (doc.querySelector('dialog[open]')) return true;
      return Array.from(doc.querySelectorAll('.modal')).some((m) => !m.hidden);
    }

    function text(t) {
      $('update-text').textContent = t;
    }

    /** Shows the offer bar, once no question is open. */
    function offer(update) {
      if (dialogOpen()) {
        log.log(`${TAG} a dialog is open; the offer waits until it closes`);
        later(() => offer(update), DIALOG_RETRY_MS);
        return;
      }
      offered = update;
      text(`Ombra ${update.version} is available.`);
      $('update-install').hidden = !inPlace;
      $('update-install').disabled = false;
      $('update-site').hidden = inPlace;
      $('update-bar').hidden = false;
    }

    async function settled() {
      const s = saving();
      if (!s || typeof s.settleBeforeRestart !== 'function') return true;
      try {
        return (await s.settleBeforeRestart()) === true;
      } catch (e) {
        return false;
      }
    }

    /** Settles the documents, downloads and installs with progress, settles again and restarts. */
    async function install(update) {
      const u = update || offered;
      if (!u) return;
      if (!(await settled())) {
        text(WAITS);
        return;
      }
      const button = $('update-install');
      button.disabled = true;
      try {
        let total = 0;
        let received = 0;
        await u.downloadAndInstall((event) => {
          if (event.event === 'Started') {
            total = Number(event.data && event.data.contentLength) || 0;
            text('Downloading...');
          } else if (event.event === 'Progress') {
            received += Number(event.data && event.data.chunkLength) || 0;
            text(total > 0 ? `Downloading... ${Math.round((received / total) * 100)}%` : 'Downloading...');
          } else if (event.event === 'Finished') text('Installing...');
        });
        if (!(await settled())) {
          text(NEXT_START);
          button.hidden = true;
          return;
        }
        text('Restarting into the new version...');
        await bridge.process.restart();
      } catch (e) {
        log.error(`${TAG} install failed:`, message(e));
        button.disabled = false;
        $('update-bar').hidden = false;
        text('That update could not be installed.');
        say(`Could not install the update: ${message(e)}`);
      }
    }

    async function automatic() {
      try {
        inPlace = invoke ? (await invoke('can_update_in_place')) === true : false;
      } catch (e) {
        inPlace = false;
      }
      await checkForUpdates({});
    }

    function start() {
      $('update-later').addEventListener('click', () => { $('update-bar').hidden = true; });
      $('update-site').addEventListener('click', () => {
        if (invoke) invoke('open_in_browser', { url: DOWNLOADS }).catch((e) => log.error(`${TAG} ${message(e)}`));
        $('update-bar').hidden = true;
      });
      $('update-install').addEventListener('click', () => { install().catch((e) => log.error(e)); });
      later(() => { automatic().catch((e) => log.error(e)); }, AUTO_CHECK_MS);
    }

    return { checkForUpdates, offer, install, automatic, start, get inPlace() { return inPlace; } };
  }

  const Updates = { create, AUTO_CHECK_MS, DIALOG_RETRY_MS, DOWNLOADS };

  if (typeof module === 'object' && module && module.exports) {
    module.exports = Updates;
    return;
  }

  const updates = create({
    bridge: root.TavoBridge || null,
    gate: root.TavoUpdateGate || null,
    document: root.document,
    saving: () => root.OmbraSaving,
  });
  updates.start();
  root.OmbraUpdates = updates;
  root.checkForUpdates = (options) => updates.checkForUpdates(options);
})(typeof window !== 'undefined' ? window : globalThis);
