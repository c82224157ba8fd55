// OmbraSignaturesPane: every certificate signature of the active PDF with what checking found,
// the details of one, trusting or no longer trusting its signer, and the status-bar word. A
// document is checked at most once between saves; trust changes check every signed one again.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const R = root.OmbraSignatureRules;
  const $ = (id) => document.getElementById(id);
  const EMPTY_CHECK = Object.freeze({ signatures: [], locked: false });
  const NO_SIGNATURES = 'This PDF has no certificate signatures. Visual signatures placed on pages are listed under Comments.';
  const NOT_CHECKED = "Ombra could not check this file's signatures. ";

  function el(tag, className, text) {
    const n = document.createElement(tag);
    if (className) n.className = className;
    if (text !== undefined) n.textContent = text;
    return n;
  }

  function button(text, className, onClick) {
    const b = el('button', className, text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }

  const Pane = {
    docs: null,
    invoke: null,
    selected: null,
    /** The trusted-signer list as last read, or null when it could not be read. */
    trusted: [],
    /** The word this pane last wrote into the status bar. */
    shownWord: null,
  };

  const active = () => {
    const docs = Pane.docs;
    if (!docs) return null;
    return (typeof docs.active === 'function' ? docs.active() : docs.active) || null;
  };
  const nav = () => app.nav || null;
  const errorText = (e) => String(e && e.message ? e.message : e);

  Pane.init = function init(options) {
    app = options || {};
    Pane.docs = options.docs;
    Pane.invoke = options.invoke;
    $('sigdetail-close').addEventListener('click', Pane.closeDetails);
    $('sigdetail-done').addEventListener('click', Pane.closeDetails);
    $('sb-permission').addEventListener('click', () => {
      const d = active();
      if (d && d.signed && nav()) nav().show('signatures', true);
    });
    if (Pane.docs && typeof Pane.docs.on === 'function') {
      Pane.docs.on('active', () => {
        Pane.selected = null;
        Pane.closeDetails();
        Pane.drawStatus();
      });
      Pane.docs.on('loaded', (doc) => { if (doc === active()) Pane.drawStatus(); });
    }
  };

  /** The bridge's event listener (resolving to its stop), or null outside the window. */
  const listen = () => {
    const bridge = app.bridge;
    return bridge && bridge.event && typeof bridge.event.listen === 'function' ? bridge.event.listen.bind(bridge.event) : null;
  };
  let tokens = 0;

  /**
   * While a check runs, the signatures judged so far as the native side tells them, on
   * `doc.signatureProgress` {done, total, signatures}; each news is drawn when the list shows the document.
   */
  function followProgress(doc) {
    const on = listen();
    if (!on) return { token: undefined, stop: () => {} };
    const token = `${Date.now().toString(36)}-${(tokens += 1)}`;
    const progress = { done: 0, total: 0, signatures: [] };
    doc.signatureProgress = progress;
    const stopping = Promise.resolve(on(R.PROGRESS_EVENT, (event) => {
      const p = event && event.payload !== undefined ? event.payload : event;
      if (!p || p.token !== token || doc.signatureProgress !== progress) return;
      progress.done = Number(p.done) || 0;
      progress.total = Number(p.total) || 0;
      progress.signatures.push(...(Array.isArray(p.signatures) ? p.signatures : []));
      if (doc === active() && listShown()) drawProgress(doc);
    })).catch(() => null);
    return {
      token,
      stop: () => {
        if (doc.signatureProgress === progress) doc.signatureProgress = null;
        stopping.then((stop) => { if (typeof stop === 'function') stop(); });
      },
    };
  }

  /** The check of a document: cached until a save or a trust change; a failure answers its text. */
  Pane.check = function check(doc, again) {
    if (!doc || !doc.signed) return Promise.resolve(EMPTY_CHECK);
    if (!again && doc.signatureCheck) return doc.signatureCheck;
    const followed = followProgress(doc);
    doc.signatureCheck = Promise.resolve()
      .then(() => Pane.invoke('signatures_check', followed.token ? { id: doc.id, token: followed.token } : { id: doc.id }))
      .then((answer) => ({
        signatures: (answer && answer.signatures) || [],
        locked: Boolean(answer && answer.locked),
        certification: (answer && answer.certification) || null,
      }), (e) => ({ signatures: [], locked: false, error: errorText(e) }))
      .finally(followed.stop);
    return doc.signatureCheck;
  };

  Pane.summary = async function summary(doc) {
    return R.propertiesLine(await Pane.check(doc));
  };

  Pane.count = function count() {
    const d = active();
    return d && d.signed ? Number(d.signatureCount) || 0 : 0;
  };

  async function readTrusted() {
    try {
      const list = await Pane.invoke('signers_trusted', {});
      return Array.isArray(list) ? list : [];
    } catch (e) {
      return null;
    }
  }

  function item(sig) {
    const li = el('li', `sig-item status-${sig.status}`);
    if (sig.order === Pane.selected) li.classList.add('current');
    li.dataset.order = String(sig.order);
    const w = R.wordOf(sig.status);
    const status = el('span', 'sig-status');
    status.append(el('span', 'sig-symbol', w.symbol), document.createTextNode(` ${w.word}`));
    li.append(el('strong', 'sig-signer', sig.signer || 'Unknown signer'), status,
      el('span', 'sig-meta', R.metaLine(sig)), el('span', 'sig-line', R.line(sig)),
      button('Show details', 'ribbon-btn sig-show', (e) => { e.stopPropagation(); Pane.select(sig.order); }));
    li.addEventListener('click', () => {
      Pane.selected = sig.order;
      Pane.markCurrent();
      if (sig.page) goTo(sig.page);
    });
    return li;
  }

  function goTo(page) {
    const d = active();
    if (d && typeof d.goToPage === 'function') d.goToPage(page);
  }

  function drawEmpty(check) {
    const empty = $('sigs-empty');
    empty.hidden = check.signatures.length > 0;
    empty.textContent = check.error ? NOT_CHECKED + check.error : NO_SIGNATURES;
    const retry = $('sigs-retry');
    if (retry) retry.remove();
    if (check.error) {
      const again = button('Check again', 'ribbon-btn', () => { Pane.recheck(active()); });
      again.id = 'sigs-retry';
      empty.after(again);
    }
  }

  const listShown = () => Boolean(nav() && nav().mode === 'signatures' && $('sigs-list') && !$('nav-pane').hidden);

  /** The signatures judged so far, added under those already listed, and the progress line. */
  function drawProgress(doc) {
    const progress = doc.signatureProgress;
    if (!progress) return;
    const list = $('sigs-list');
    const listed = Array.from(list.children).filter((li) => li.dataset.partial === 'yes').length;
    if (listed === 0) list.replaceChildren();
    for (const sig of progress.signatures.slice(listed)) {
      const li = item(sig);
      li.dataset.partial = 'yes';
      list.append(li);
    }
    $('sigs-empty').hidden = true;
    const summary = $('sigs-summary');
    summary.textContent = R.progressLine(progress.done, progress.total || Pane.count());
    summary.hidden = false;
  }

  Pane.draw = async function draw() {
    const doc = active();
    const pending = Pane.check(doc);
    if (doc && doc.signatureProgress) drawProgress(doc);
    const check = await pending;
    if (doc !== active()) return;
    Pane.trusted = doc && check.signatures.length > 0 ? await readTrusted() : Pane.trusted;
    if (doc !== active()) return;
    $('sigs-list').replaceChildren(...check.signatures.map(item));
    drawEmpty(check);
    const summary = $('sigs-summary');
    summary.textContent = R.summaryLine(check);
    summary.hidden = summary.textContent === '';
    if (nav()) nav().drawCount();
    if (check.error) await Pane.drawStatus();
    if (Pane.selected !== null && !$('sigdetail').hidden) await Pane.drawDetails();
  };

  /** Checks one document again (after a failed check) and redraws. */
  Pane.recheck = async function recheck(doc) {
    if (!doc) return;
    doc.signatureCheck = null;
    await Pane.draw();
    await Pane.drawStatus();
    if (app.signFields) app.signFields.redraw(doc);
  };

  Pane.markCurrent = function markCurrent() {
    for (const li of $('sigs-list').children) li.classList.toggle('current', li.dataset.order === String(Pane.selected));
  };

  Pane.select = function select(order) {
    Pane.selected = order;
    Pane.markCurrent();
    $('sigdetail').hidden = false;
    $('sigdetail-handle').hidden = false;
    const inspector = $('inspector');
    if (inspector) inspector.hidden = true;
    const handle = $('inspector-handle');
    if (handle) handle.hidden = true;
    return Pane.drawDetails();
  };

  Pane.closeDetails = function closeDetails() {
    $('sigdetail').hidden = true;
    $('sigdetail-handle').hidden = true;
  };

  function factList(sig) {
    const dl = el('dl', 'inspector-facts');
    for (const [term, value, verdict] of R.facts(sig)) {
      const dd = el('dd', verdict ? `sig-status ${verdict}` : '', value);
      dl.append(el('dt', '', term), dd);
    }
    return dl;
  }

  function fingerprintBlock(fp) {
    const p = el('p', 'sig-fingerprint', 'SHA-256 fingerprint');
    p.append(el('code', '', R.colonFingerprint(fp)));
    return p;
  }

  function actionRow(sig) {
    const row = el('div', 'sig-actions');
    for (const what of R.actions(sig, Pane.trusted)) {
      if (what === 'trust') row.append(Object.assign(button('Trust this signer…', 'ribbon-btn', () => Pane.trust(sig)), { id: 'sig-trust' }));
      if (what === 'untrust') row.append(Object.assign(button('Stop trusting this signer', 'ribbon-btn', () => Pane.untrust(sig)), { id: 'sig-untrust' }));
      if (what === 'go') row.append(button('Go to signature', 'ribbon-btn', () => goTo(sig.page)));
    }
    return row;
  }

  Pane.drawDetails = async function drawDetails() {
    const doc = active();
    const check = await Pane.check(doc);
    const sig = check.signatures.find((s) => s.order === Pane.selected);
    if (!sig) {
      Pane.closeDetails();
      return;
    }
    const body = $('sigdetail-body');
    const parts = [factList(sig), el('p', 'sig-explain', R.integrityText(sig))];
    const who = R.signerText(sig, Pane.trusted);
    if (who) parts.push(el('p', 'sig-explain', who));
    const fp = sig.certificate && sig.certificate.fingerprint;
    if (fp) parts.push(fingerprintBlock(fp));
    parts.push(actionRow(sig));
    body.replaceChildren(...parts);
  };

  /** After a save of `doc`: its check is forgotten; the status word and, when shown, the list are redrawn. */
  Pane.saved = async function saved(doc) {
    if (!doc) return;
    doc.signatureCheck = null;
    if (doc !== active()) return;
    if (listShown()) await Pane.draw();
    await Pane.drawStatus();
  };

  Pane.recheckAll = async function recheckAll() {
    const docs = Pane.docs ? Pane.docs.list || [] : [];
    for (const d of docs) if (d.signed) d.signatureCheck = null;
    await Pane.draw();
    await Pane.drawStatus();
  };

  Pane.trust = async function trust(sig) {
    const name = sig.signer || (sig.certificate && sig.certificate.name) || 'Unknown signer';
    const fp = R.colonFingerprint(sig.certificate && sig.certificate.fingerprint);
    const answer = await app.dialog.ask({
      title: 'Trust this signer',
      text: [`Trust “${name}” on this device? Signatures made with this certificate will show as from a known signer.`,
        `Check the fingerprint with them first, by phone or in person: ${fp}`],
      buttons: [{ label: 'Trust', value: 'trust', primary: true }, { label: 'Cancel', value: 'cancel' }],
      cancel: 'cancel',
    });
    if (answer !== 'trust') return;
    try {
      await Pane.invoke('signer_trust', { certificate: sig.certificateDer });
    } catch (e) {
      await app.dialog.ask({ title: 'Not trusted', text: errorText(e), buttons: [{ label: 'OK', value: true, primary: true }], cancel: true });
      return;
    }
    await Pane.recheckAll();
  };

  Pane.untrust = async function untrust(sig) {
    try {
      await Pane.invoke('signer_untrust', { fingerprint: sig.certificate.fingerprint });
    } catch (e) {
      // Nothing was trusted.
    }
    await Pane.recheckAll();
  };

  Pane.drawStatus = async function drawStatus() {
    const doc = active();
    const bar = $('sb-permission');
    if (!doc || !doc.signed) {
      if (Pane.shownWord !== null && bar.textContent === Pane.shownWord) {
        bar.textContent = '';
        bar.hidden = true;
      }
      Pane.shownWord = null;
      return;
    }
    const check = await Pane.check(doc);
    if (doc !== active()) return;
    const word = R.statusWord(Object.assign({ certified: doc.certified }, check));
    if (word === null) return;
    bar.textContent = word;
    bar.hidden = false;
    Pane.shownWord = word;
  };

  /** The names of the fields that carry a signature, for the signing code. */
  Pane.signedFields = async function signedFields(doc) {
    const check = await Pane.check(doc);
    return new Set(check.signatures.map((s) => s.field).filter(Boolean));
  };

  Pane.when = R.when;

  root.OmbraSignaturesPane = Pane;
})(window);
