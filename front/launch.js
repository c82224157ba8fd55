// What the page knows as it begins: whether the program was started with a document to open (its
// address then says open=pdf or open=book). Started with a PDF, the first page drawn natively is
// put in page 1's place before the page's scripts run, and the PDF engine's worker starts as they
// begin, so its 2 MB script loads beside the page's own instead of after them (pdf-document.js
// hands it to the engine). Either way the File page is not drawn before the document, and while
// keys are pressed the opening's long steps wait for a pause in the typing. The page's
// scripts (inert tags that the build writes, in their order) run from here, once the page has
// been drawn.
(function (root) {
  'use strict';

  const said = (kind) => new RegExp(`(?:^\\?|&)open=${kind}(?:&|$)`).test(root.location.search);
  const pdf = said('pdf');
  const opening = pdf || said('book');
  const html = root.document && root.document.documentElement;
  // The layout the saved state gives, before the page's scripts read it (shell/panes.js, the
  // ribbon's collapse): the picture is put where the PDF view will put page 1.
  const layout = root.OmbraLayout;
  const NAV_WIDTH = layout.paneKeyPrefix + layout.nav.key;
  const RIBBON_COLLAPSED = layout.ribbonFoldedKey;
  const LATER = 'script[type="ombra/later"]';

  let worker = null;
  /** Its 2 MB script passes through this thread as it loads: after the first drawing, not before. */
  function startWorker() {
    if (!pdf || typeof root.Worker !== 'function') return;
    try {
      worker = new root.Worker('vendor/pdfjs/pdf.worker.mjs', { type: 'module' });
      // One that failed to load is not handed on: the engine then makes its own.
      worker.addEventListener('error', () => { if (worker) worker.terminate(); worker = null; }, { once: true });
    } catch (e) {
      // The engine makes its own worker, as without a PDF.
    }
  }

  function stored(key) {
    try { return root.localStorage.getItem(key); } catch (e) { return null; }
  }

  /** Started with a PDF: the navigation pane's place is kept from the first drawing on. */
  function holdLayout() {
    if (!pdf || !html) return;
    html.classList.add('launch-pdf');
    const width = Number(stored(NAV_WIDTH));
    if (stored(NAV_WIDTH) === null || !Number.isFinite(width)) return;
    html.style.setProperty('--pane-nav', `${Math.min(layout.nav.max, Math.max(layout.nav.min, width))}px`);
  }

  /** Whether the page's first layout puts page 1 where the picture is drawn for. */
  const earlyPlace = (answer) => Boolean(answer && answer.auto === true && stored(RIBBON_COLLAPSED) !== '1');

  const bodyReady = () => new Promise((resolve) => {
    if (root.document.readyState !== 'loading') resolve();
    else root.document.addEventListener('DOMContentLoaded', () => resolve(), { once: true });
  });
  const frame = () => new Promise((resolve) => root.requestAnimationFrame(() => resolve()));

  /** Page 1's top at the top of its scroller, as the PDF view scrolls it when it lays out its pages. */
  function showTop(place) {
    const scroller = place.closest('.doc-scroller');
    if (scroller) scroller.scrollTop = place.offsetTop;
  }

  /** The picture in the page's own first layout, marked once a frame with it has been drawn. */
  async function showEarly(answer) {
    await bodyReady();
    const place = root.document.getElementById('launch-page');
    const picture = root.document.getElementById('launch-picture');
    if (!place || !picture) return false;
    picture.classList.toggle('landscape', answer.width > answer.height);
    picture.src = `data:${answer.type};base64,${answer.picture}`;
    try { await picture.decode(); } catch (e) { return false; }
    html.classList.add('launch-shown');
    showTop(place);
    await frame();
    await frame();
    const r = place.getBoundingClientRect();
    root.performance.mark('ombra-preview', { detail: { left: r.left, top: r.top, width: r.width, height: r.height } });
    answer.place = place;
    tellShown();
    return true;
  }

  /** The page shows page 1 itself: the window's own picture of it, over the page until now, goes. */
  let told = false;
  function tellShown() {
    if (told || !bridge) return;
    told = true;
    Promise.resolve(bridge.invoke('first_page_shown', {})).catch(() => {});
  }

  // The launched PDF's first page, drawn natively while this page loads (page-preview.js).
  const bridge = root.TavoBridge && root.TavoBridge.core;

  let preview = pdf && bridge ? Promise.resolve(bridge.invoke('first_page_preview', {})).catch(() => null) : null;
  /**
   * Settles once the picture is on screen, or when it is not to be shown before the scripts: also
   * when it is not drawn within EARLY_WAIT_MS (a heavy page), since the scripts wait for this; the
   * view then shows it when it comes.
   */
  const EARLY_WAIT_MS = 300;
  // Under test: the page waits here, drawn but for page 1 and its scripts, until released.
  let release = () => {};
  const holding = /(?:^\?|&)hold=1(?:&|$)/.test(root.location.search) ? new Promise((resolve) => { release = resolve; }) : null;
  const drawn = preview ? Promise.resolve(holding).then(() => new Promise((resolve) => {
    let late = false;
    const timer = root.setTimeout(() => { late = true; resolve(false); }, EARLY_WAIT_MS);
    preview.then((answer) => {
      if (late) return;
      root.clearTimeout(timer);
      resolve(earlyPlace(answer) ? showEarly(answer) : false);
    }).catch(() => { root.clearTimeout(timer); resolve(false); });
  })).catch(() => false) : null;

  /** The page's scripts, in their order: classic ones first, then the modules, as in the markup. */
  function runScripts() {
    for (const tag of root.document.querySelectorAll(LATER)) {
      const s = root.document.createElement('script');
      if (tag.hasAttribute('data-module')) s.type = 'module';
      s.async = false;
      s.src = tag.dataset.src;
      tag.replaceWith(s);
    }
  }

  /** Started with a document, the first time the File page is drawn is marked (none when it opens). */
  function watchFilePage() {
    const page = root.document.getElementById('backstage');
    if (!opening || !page || typeof root.MutationObserver !== 'function') return;
    const seen = new root.MutationObserver(() => {
      if (page.classList.contains('hidden')) return;
      root.performance.mark('ombra-file-page');
      seen.disconnect();
    });
    seen.observe(page, { attributes: true, attributeFilter: ['class'] });
  }

  // Keys come first: while someone types as the program starts, the opening's long steps (the
  // page's scripts, the document's loading and first drawing) wait for a pause in the typing.
  const PAUSE_MS = 80;
  const LONGEST_WAIT_MS = 2000;
  const now = () => (root.performance ? root.performance.now() : Date.now());
  let lastKey = -Infinity;
  let settled = false;
  if (typeof root.addEventListener === 'function') root.addEventListener('keydown', () => { lastKey = now(); }, true);

  // Keys pressed before the page can act on them are held, in order, and handed on once it can
  // (settle): shortcuts as key presses, typed characters as text into the field that then has the
  // focus. A question asked meanwhile (a PDF's password) and a field being typed in get their keys
  // at once. A press on the document area meanwhile is refused visibly: the pointer there says the
  // window is busy.
  const held = [];
  let heldCount = 0;
  const editable = (el) => Boolean(el && (el.isContentEditable || el.tagName === 'TEXTAREA'
    || (el.tagName === 'INPUT' && /^(text|search|password|number|email|url|tel)$/.test(el.type))));
  const asking = () => Boolean(root.document && root.document.querySelector('dialog[open]'));
  const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

  function hold(e) {
    if (settled || !e.isTrusted || MODIFIERS.has(e.key) || asking() || editable(e.target)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    held.push({ key: e.key, code: e.code, keyCode: e.keyCode, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey });
    heldCount += 1;
  }
  /** The keypress and input that follow a held keydown go with it. */
  function swallow(e) {
    if (settled || !e.isTrusted || asking() || editable(e.target)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }
  // A document on screen takes its presses: the page's modules are set up before the launched
  // documents open, and a large one still opening must not hold the others.
  const documentShown = () => {
    const host = root.document.getElementById('viewer-host');
    return Boolean(host && !host.hidden);
  };
  function refuse(e) {
    const onPages = e.target && e.target.closest && e.target.closest('#doc-area');
    if (settled || !e.isTrusted || !onPages || asking() || documentShown()) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }
  if (root.document && typeof root.addEventListener === 'function') {
    root.addEventListener('keydown', hold, true);
    root.addEventListener('keypress', swallow, true);
    root.addEventListener('keyup', swallow, true);
    root.addEventListener('mousedown', refuse, true);
    root.addEventListener('pointerdown', refuse, true);
    root.addEventListener('click', refuse, true);
    if (html) html.classList.add('launch-busy');
  }

  /** Whether a held key types a character: one character, without Ctrl, Alt or Meta. */
  const typesText = (k) => !k.ctrlKey && !k.altKey && !k.metaKey && [...k.key].length === 1;

  /** Hands the held keys on, in order, as the page now handles them. */
  function replay() {
    const d = root.document;
    for (const k of held.splice(0)) {
      const target = d.activeElement || d.body;
      const event = new root.KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true, composed: true }, k));
      // Some listeners read the older key codes.
      Object.defineProperty(event, 'keyCode', { value: k.keyCode });
      const handled = !target.dispatchEvent(event);
      const field = d.activeElement;
      if (handled || !editable(field)) continue;
      if (typesText(k)) d.execCommand('insertText', false, k.key);
      else if (k.key === 'Backspace') d.execCommand('delete');
      else if (k.key === 'Delete') d.execCommand('forwardDelete');
    }
  }

  /** Settles once no key has been pressed for PAUSE_MS (at once when none was, or once the launch is over). */
  function typingPause() {
    const since = now();
    return new Promise((resolve) => {
      const check = () => {
        const t = now();
        if (settled || t - lastKey >= PAUSE_MS || t - since >= LONGEST_WAIT_MS) resolve();
        else root.setTimeout(check, PAUSE_MS - (t - lastKey));
      };
      check();
    });
  }

  // Keys belong to the element that had the focus when they were pressed. The window hands the
  // page its keys one by one and its presses apart from them, so when the page is slow a click
  // pressed after some keys can arrive before them and move the focus first (the last letters
  // of a note then land on the page). Such a key, late and pressed before the press that moved
  // the focus, goes to the field that had the focus then: its text into that field, any other key
  // to it as a key press.
  const LATE_MS = 100;
  let lastPress = null; // {at: when pressed, from: the focus before it}

  function onPressArrives(e) {
    if (!e.isTrusted || !settled) return;
    const from = root.document.activeElement;
    lastPress = { at: e.timeStamp, from: from && from !== root.document.body ? from : null };
  }

  /** Types a key into a text field that no longer has the focus, as typing there would. */
  function typeInto(field, k) {
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    let data = null;
    if (typesText(k)) {
      data = k.key;
      field.setRangeText(data, start, end, 'end');
    } else if (k.key === 'Backspace' && (start !== end || start > 0)) {
      field.setRangeText('', start === end ? start - 1 : start, end, 'end');
    } else return false;
    field.dispatchEvent(new root.InputEvent('input', { bubbles: true, inputType: data ? 'insertText' : 'deleteContentBackward', data }));
    field.dispatchEvent(new root.Event('change', { bubbles: true }));
    return true;
  }

  /** Whether a key that arrives now was pressed before the press that has since moved the focus. */
  function overtaken(e) {
    if (!e.isTrusted || !settled || !lastPress || !lastPress.from || MODIFIERS.has(e.key)) return false;
    const field = lastPress.from;
    return now() - e.timeStamp > LATE_MS && e.timeStamp < lastPress.at && field.isConnected && field !== root.document.activeElement;
  }

  function onKeyArrives(e) {
    if (!overtaken(e)) return;
    const field = lastPress.from;
    const k = { key: e.key, code: e.code, keyCode: e.keyCode, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey };
    e.preventDefault();
    e.stopImmediatePropagation();
    const textField = (field.tagName === 'INPUT' || field.tagName === 'TEXTAREA') && editable(field) && !field.readOnly && !field.disabled;
    if (textField && typeInto(field, k)) return;
    const copy = new root.KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true, composed: true }, k));
    field.dispatchEvent(copy);
  }

  if (root.document && typeof root.addEventListener === 'function') {
    root.addEventListener('keydown', onKeyArrives, true);
    root.addEventListener('keypress', (e) => { if (overtaken(e)) { e.preventDefault(); e.stopImmediatePropagation(); } }, true);
    root.addEventListener('pointerdown', onPressArrives, true);
  }

  // Listening now: the keys and presses the window held since it was made come here, in order.
  if (root.TavoBridge && root.TavoBridge.window) {
    if (root.performance && root.performance.mark) root.performance.mark('ombra-input-ready');
    Promise.resolve(root.TavoBridge.window.inputReady()).catch(() => {});
  }

  if (html) holdLayout();
  if (root.document) Promise.all([bodyReady(), drawn, holding]).then(typingPause).then(() => { watchFilePage(); startWorker(); runScripts(); });

  root.OmbraLaunch = Object.freeze({
    pdf,
    /** Started with a document to open: the File page waits until it is known to have opened none. */
    opening,
    /** The first page's picture asked for as the page began, once; null after that or when none. */
    takePreview() {
      const p = preview;
      preview = null;
      return p && drawn.then(() => p);
    },
    /** The worker started here, once; null after that or when none was started. */
    takeWorker() {
      const w = worker;
      worker = null;
      return w;
    },
    /** While the launch lasts, settles at a pause in the typing; after it, at once. */
    typingPause,
    /** How many key presses were held until the page could take them. */
    get heldKeys() { return heldCount; },
    /** Under test: the page held at its start goes on. */
    release: () => release(),
    /** The page shows page 1 (or will show no document): the window's picture of it goes. */
    shown: tellShown,
    /**
     * The launch is over: the held keys are handed on, and what was kept for it goes (a picture
     * no view took, the pane's place).
     */
    settle() {
      if (settled) return;
      settled = true;
      if (html) html.classList.remove('launch-busy');
      if (root.document) replay();
      tellShown();
      if (!html) return;
      html.classList.remove('launch-pdf', 'launch-shown');
      const left = root.document.getElementById('launch-view');
      if (left) left.remove();
    },
  });
})(window);
