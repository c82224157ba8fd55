// OmbraSettings: the File page's Settings page and the one stored object that holds every setting
// of this application, plus the last reading place of each document. The form edits a copy: Apply
// stores and applies it, Cancel puts the applied values back, Restore defaults fills in the
// defaults for a later Apply. The rules (defaults, merging, positions) are plain functions, so the
// file also loads in Node, where it exports them instead of setting a global.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const KEY = 'ui.ombra.settings';
  const POSITIONS_KEY = 'ui.ombra.positions';
  const THEME_KEY = 'uiTheme';
  const OLD_AUTHOR_KEY = 'ui.ombra.author';
  const POSITIONS_KEPT = 200;
  const POSITION_STORE_MS = 1500;
  const AUTHOR_MAX = 80;
  const THEMES = ['light', 'dark', 'system'];
  const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

  function deepFreeze(o) {
    for (const v of Object.values(o)) if (v && typeof v === 'object') deepFreeze(v);
    return Object.freeze(o);
  }

  const DEFAULTS = deepFreeze({
    general: { theme: 'light', scale: 100, rememberRecent: true },
    reading: { zoom: 'auto', layout: 'single', cover: false, scroll: 'continuous', direction: 'ltr', restorePosition: true },
    annotation: {
      author: '', highlight: '255,228,92', note: '255,214,64', pen: '204,32,48', shape: '204,32,48', text: '32,32,32',
      width: 2, opacity: 1, highlightOpacity: 0.4, keepTool: false,
    },
    recovery: { enabled: true, interval: 5 },
    book: { fontScale: 100, lineHeight: 1.5, margin: 'normal', page: 'light', publisherStyles: true, flow: 'paged' },
    touch: { fingerDraws: false, stylusInks: false },
    accessibility: { systemText: true, contrast: false, reduceMotion: 'system' },
  });

  /** The annotation module's swatches as select options; the same six when it is not loaded. */
  function swatchOptions() {
    const A = root.OmbraAnnotations;
    const list = A && A.SWATCHES ? A.SWATCHES : [
      { name: 'Yellow', rgb: [255, 228, 92] }, { name: 'Green', rgb: [158, 222, 120] }, { name: 'Blue', rgb: [120, 176, 255] },
      { name: 'Pink', rgb: [247, 150, 190] }, { name: 'Red', rgb: [204, 32, 48] }, { name: 'Black', rgb: [32, 32, 32] },
    ];
    return list.map((s) => [s.rgb.join(','), s.name]);
  }

  const select = (key, label, options, extra) => Object.assign({ key, label, kind: 'select', options }, extra || {});
  const check = (key, label, extra) => Object.assign({ key, label, kind: 'check' }, extra || {});
  const action = (name, label, extra) => Object.assign({ action: name, label }, extra || {});
  const swatch = (key, label) => select(key, label, swatchOptions());

  /** The form, section by section, in order. Options are [value, label]. */
  function formTable() {
    return [
      { section: 'general', title: 'General', rows: [
        select('theme', 'Theme', [['light', 'Light'], ['dark', 'Dark'], ['system', 'Same as the system']]),
        select('scale', 'Interface size', [[90, '90%'], [100, '100%'], [110, '110%'], [125, '125%'], [150, '150%']]),
        check('rememberRecent', 'Remember recent files'),
        action('clear-recent', 'Clear recent history…', { note: 'Removes every file from the recent list. The files themselves are not touched.' }),
      ] },
      { section: 'reading', title: 'Reading', note: 'Documents open with these. The View tab changes the open document only.', rows: [
        select('zoom', 'Default zoom', [['auto', 'Automatic'], ['page-fit', 'Fit page'], ['page-width', 'Fit width'], ['page-actual', 'Actual size'], [1.5, '150%'], [2, '200%']]),
        select('layout', 'Page layout', [['single', 'Single page'], ['spread', 'Two-page spread']]),
        check('cover', 'Show the first page by itself in a spread'),
        select('scroll', 'Scrolling', [['continuous', 'Continuous'], ['paged', 'Paged']]),
        select('direction', 'Reading direction', [['ltr', 'Left to right'], ['rtl', 'Right to left']]),
        check('restorePosition', 'Open a document at the page where I left it'),
      ] },
      { section: 'annotation', title: 'Annotation', rows: [
        { key: 'author', label: 'Author name on new annotations', kind: 'text', max: AUTHOR_MAX, placeholder: 'Left empty, annotations have no author' },
        swatch('highlight', 'Highlight colour'),
        swatch('note', 'Note colour'),
        swatch('pen', 'Pen colour'),
        swatch('shape', 'Line and shape colour'),
        swatch('text', 'Text box colour'),
        select('width', 'Pen and line width', [[1, '1 pt'], [2, '2 pt'], [3, '3 pt'], [4, '4 pt'], [6, '6 pt']]),
        select('opacity', 'Pen and shape opacity', [[1, '100%'], [0.8, '80%'], [0.6, '60%'], [0.4, '40%']]),
        select('highlightOpacity', 'Highlight opacity', [[0.25, '25%'], [0.4, '40%'], [0.6, '60%'], [1, '100%']]),
        check('keepTool', 'Keep a tool active after using it'),
      ] },
      { section: 'recovery', title: 'Files and recovery', rows: [
        check('enabled', 'Keep recovery drafts of unsaved changes', { note: "A draft is kept in Ombra's data folder on this device, never next to your file." }),
        select('interval', 'Write a draft after a change, within', [[2, '2 seconds'], [5, '5 seconds'], [15, '15 seconds'], [60, '1 minute']]),
        action('drafts', 'Recovery drafts'),
        action('source', 'This document'),
      ] },
      { section: 'touch', title: 'Touch and pen', rows: [
        check('fingerDraws', 'Draw with a finger when the Pen tool is on', { note: 'Off, a finger scrolls and a stylus or mouse draws.' }),
        check('stylusInks', 'A stylus draws ink whatever tool is on'),
      ] },
      { section: 'accessibility', title: 'Accessibility', rows: [
        check('systemText', 'Follow the system text size', { note: 'Applies on phones and tablets; on a computer, use Interface size.' }),
        check('contrast', 'Increase interface contrast'),
        select('reduceMotion', 'Reduce motion', [['system', 'Same as the system'], ['on', 'On'], ['off', 'Off']]),
      ] },
      { section: 'default-app', title: 'Default application', rows: [action('default-app', 'PDF files')] },
    ];
  }

  /** The book section has no controls; its values are kept to what the View tab offers. */
  const BOOK_CHOICES = {
    lineHeight: [1.2, 1.5, 1.8],
    margin: ['narrow', 'normal', 'wide'],
    page: ['light', 'sepia', 'dark'],
    flow: ['paged', 'scrolled'],
  };
  const FONT_SCALE = { min: 50, max: 300 };

  /** The values each setting may take ({section: {key: [values]}}); a key without a list takes any of its type. */
  function choices() {
    const out = { book: BOOK_CHOICES };
    for (const s of formTable()) {
      out[s.section] = {};
      for (const r of s.rows) if (r.kind === 'select') out[s.section][r.key] = r.options.map((o) => o[0]);
    }
    return out;
  }

  const typeOf = (v) => (v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v);
  const isObject = (v) => typeOf(v) === 'object';

  /** Whether a stored value may stand for a setting whose default is `fallback`. */
  function acceptable(section, key, value, fallback, allowed) {
    if (typeOf(value) !== typeOf(fallback)) return false;
    if (typeof value === 'number' && !Number.isFinite(value)) return false;
    if (value === fallback) return true;
    const list = allowed[section] && allowed[section][key];
    if (list) return list.includes(value);
    if (section === 'book' && key === 'fontScale') return value >= FONT_SCALE.min && value <= FONT_SCALE.max;
    if (section === 'annotation' && key === 'author') return value.length <= AUTHOR_MAX;
    return true;
  }

  /**
   * A stored object over the defaults: each known key takes the stored value only when it has the
   * default's JSON type and is one of the setting's choices; everything else is dropped.
   */
  function merge(stored) {
    const allowed = choices();
    const out = {};
    for (const [section, keys] of Object.entries(DEFAULTS)) {
      const given = isObject(stored) && isObject(stored[section]) ? stored[section] : {};
      out[section] = {};
      for (const [key, fallback] of Object.entries(keys)) {
        out[section][key] = acceptable(section, key, given[key], fallback, allowed) ? given[key] : fallback;
      }
    }
    return out;
  }

  const copy = (v) => JSON.parse(JSON.stringify(v));

  /** The positions kept: at most `limit` entries, those with the greatest `at`. */
  function keepNewest(positions, limit) {
    const n = limit === undefined ? POSITIONS_KEPT : limit;
    const entries = Object.entries(isObject(positions) ? positions : {});
    if (entries.length <= n) return Object.fromEntries(entries);
    entries.sort((a, b) => (Number(b[1] && b[1].at) || 0) - (Number(a[1] && a[1].at) || 0));
    return Object.fromEntries(entries.slice(0, n));
  }

  /** The page a document opens at: its stored page when above 1 and within the document, else null. */
  function startPage(values, positions, key, pageCount) {
    if (!values.reading.restorePosition || !key || !isObject(positions)) return null;
    const entry = positions[key];
    const page = isObject(entry) ? Number(entry.page) : NaN;
    return Number.isInteger(page) && page > 1 && page <= pageCount ? page : null;
  }

  const rgb = (text) => String(text).split(',').map(Number);

  /** The annotation tools' defaults (the module's own, a copy) with the settings applied. */
  function annotationDefaults(values, base) {
    const a = values.annotation;
    const out = copy(base || {});
    const set = (kind, fields) => { out[kind] = Object.assign({}, out[kind] || {}, fields); };
    set('highlight', { color: rgb(a.highlight), opacity: a.highlightOpacity });
    set('note', { color: rgb(a.note) });
    set('textbox', { color: rgb(a.text) });
    set('pen', { color: rgb(a.pen), thickness: a.width, opacity: a.opacity });
    for (const kind of ['line', 'arrow', 'rectangle', 'ellipse']) set(kind, { color: rgb(a.shape), thickness: a.width, opacity: a.opacity });
    return out;
  }

  /** The sentence about the active document in the Files and recovery section. */
  function sourceSentence(doc) {
    if (!doc) return 'No document is open.';
    const name = `\u201c${doc.name}\u201d`;
    if (doc.certified) return `${name} was certified by its author with no changes allowed, so changes are saved to a copy.`;
    if (doc.signed) return `${name} is signed. Save adds your changes after its signatures, and readers will show them as changes made after signing.`;
    const note = doc.opened && doc.opened.read_only;
    if (typeof note === 'string' && note !== '') return `${name} cannot be written in place: ${note} Save goes to a copy.`;
    return `${name} can be saved in place. Ombra writes a new file beside it and swaps it in, so the original is never half written.`;
  }

  /** The default-application block's sentence, and whether it offers the button. */
  function defaultAppSentence(status) {
    if (!isObject(status)) return { text: 'This window cannot tell which app opens PDFs.', button: false };
    if (status.isDefault === true) return { text: 'Ombra opens PDF files.', button: false };
    const current = typeof status.current === 'string' && status.current !== '' ? status.current.replace(/\.desktop$/, '') : '';
    const first = current ? `PDF files open with ${current}.` : 'No app is set for PDF files.';
    if (status.action !== 'set') {
      return { text: `${first} Ombra is not installed as an application yet, so it cannot be chosen here; install it with the TavoStudio installer.`, button: false };
    }
    return { text: first, button: true };
  }

  const Rules = { DEFAULTS, formTable, choices, merge, keepNewest, startPage, annotationDefaults, sourceSentence, defaultAppSentence };

  if (typeof module === 'object' && module && module.exports) {
    module.exports = Rules;
    return;
  }

  // ---- The page ----

  const $ = (id) => document.getElementById(id);
  const el = (tag, className, text) => {
    const n = document.createElement(tag);
    if (className) n.className = className;
    if (text !== undefined) n.textContent = text;
    return n;
  };
  const message = (e) => (e && e.message) || String(e);
  const errorText = (e) => message(e).replace(/^[a-z-]+:\s*/, '');

  let stored = null;      // the last positions write, so writes never overlap
  let positionTimer = null;
  let started = false;
  let activeSection = 'general';
  const starts = new WeakMap();
  const hooked = new WeakSet();

  const S = Object.assign({}, Rules, {
    docs: null,
    invoke: null,
    values: copy(DEFAULTS),
    positions: {},
    ready: Promise.resolve(),
  });

  function docList() {
    const d = S.docs;
    if (!d) return [];
    const l = typeof d.list === 'function' ? d.list() : d.list;
    return Array.isArray(l) ? l : [];
  }

  function activeDoc() {
    const d = S.docs;
    if (!d) return null;
    return (typeof d.active === 'function' ? d.active() : d.active) || null;
  }

  async function getSetting(key) {
    if (!S.invoke) return null;
    try {
      return await S.invoke('get_setting', { key });
    } catch (e) {
      return null;
    }
  }

  const setSetting = (key, value) => (S.invoke ? S.invoke('set_setting', { key, value }) : Promise.reject(new Error('no settings file in this window')));

  // ---- Loading ----

  S.load = async function load() {
    const [object, theme, positions] = await Promise.all([getSetting(KEY), getSetting(THEME_KEY), getSetting(POSITIONS_KEY)]);
    const given = isObject(object) ? copy(object) : {};
    const author = isObject(given.annotation) ? given.annotation.author : undefined;
    if (typeof author !== 'string' || author === '') {
      const old = await getSetting(OLD_AUTHOR_KEY);
      if (typeof old === 'string') {
        if (!isObject(given.annotation)) given.annotation = {};
        given.annotation.author = old.trim().slice(0, AUTHOR_MAX);
      }
    }
    const values = merge(given);
    if (THEMES.includes(theme)) values.general.theme = theme;
    S.values = values;
    S.positions = isObject(positions) ? positions : {};
    S.apply(values, null);
    S.fill(values);
  };

  // ---- Applying ----

  function applyTheme(theme) {
    const commands = app.commands;
    if (commands && typeof commands.applyTheme === 'function') {
      commands.applyTheme(theme);
      return;
    }
    const dark = theme === 'dark' || (theme === 'system' && root.matchMedia && root.matchMedia('(prefers-color-scheme: dark)').matches);
    if (dark) document.documentElement.dataset.theme = 'dark';
    else delete document.documentElement.dataset.theme;
    const picker = $('theme-select');
    if (picker) picker.value = theme;
  }

  function reducedMotion(setting) {
    if (setting === 'on') return true;
    if (setting !== 'system' || !root.matchMedia) return false;
    return root.matchMedia(REDUCED_MOTION).matches;
  }

  S.adoptLayer = function adoptLayer(layer) {
    if (!layer) return;
    const A = root.OmbraAnnotations;
    layer.defaults = annotationDefaults(S.values, layer.defaults || (A ? A.DEFAULTS : {}));
    layer.keepTool = S.values.annotation.keepTool;
    layer.fingerDraws = S.values.touch.fingerDraws;
    layer.stylusInks = S.values.touch.stylusInks;
  };

  S.annotationDefaults = function defaultsNow() {
    const A = root.OmbraAnnotations;
    return annotationDefaults(S.values, A ? A.DEFAULTS : {});
  };

  S.apply = function apply(values, previous) {
    const g = values.general;
    applyTheme(g.theme);
    const view = app.bridge && app.bridge.webview;
    if (view && typeof view.setZoom === 'function' && (!previous || previous.general.scale !== g.scale)) {
      Promise.resolve().then(() => view.setZoom(g.scale / 100)).catch(() => {});
    }
    const a11y = values.accessibility;
    const html = document.documentElement;
    html.classList.toggle('more-contrast', a11y.contrast);
    html.classList.toggle('reduce-motion', reducedMotion(a11y.reduceMotion));
    html.dataset.systemText = a11y.systemText ? 'on' : 'off';
    if (app.annotate) app.annotate.author = values.annotation.author;
    const keep = $('ann-keep');
    if (keep) keep.checked = values.annotation.keepTool;
    const saving = app.saving;
    if (saving) {
      saving.draftsEnabled = values.recovery.enabled;
      if (previous || values.recovery.interval !== DEFAULTS.recovery.interval) saving.draftDelay = values.recovery.interval * 1000;
    }
    for (const doc of docList()) S.adoptLayer(doc.annotations);
  };

  S.reading = function reading() {
    return S.values.reading;
  };

  // ---- The form ----

  const controls = () => Array.from(document.querySelectorAll('#settings-sections [data-section][data-key]'));

  function note(text) {
    return el('p', 'settings-note', text);
  }

  function controlRow(section, r) {
    const row = el('div', 'settings-row');
    const id = `set-${section}-${r.key}`;
    let input;
    if (r.kind === 'check') {
      const label = el('label', 'settings-check');
      input = el('input');
      input.type = 'checkbox';
      label.append(input, document.createTextNode(' ' + r.label));
      row.append(label);
    } else {
      const label = el('label', 'settings-label', r.label);
      label.htmlFor = id;
      if (r.kind === 'select') {
        input = el('select', 'ribbon-select');
        const options = r.options.slice();
        const fallback = DEFAULTS[section][r.key];
        if (!options.some((o) => o[0] === fallback)) options.push([fallback, 'Ombra default']);
        for (const [value, text] of options) {
          const o = el('option', null, text);
          o.value = String(value);
          input.append(o);
        }
      } else {
        input = el('input', 'ribbon-input');
        input.type = 'text';
        input.maxLength = r.max;
        input.placeholder = r.placeholder;
        input.spellcheck = false;
        input.autocomplete = 'off';
      }
      row.append(label, input);
    }
    input.id = id;
    input.dataset.section = section;
    input.dataset.key = r.key;
    if (r.note) row.append(note(r.note));
    return row;
  }

  function actionRow(section, r) {
    const row = el('div', 'settings-row');
    row.dataset.action = r.action;
    if (r.action === 'clear-recent') {
      const b = el('button', 'bs-btn', r.label);
      b.type = 'button';
      b.id = 'set-clear-recent';
      row.append(b);
    } else {
      row.id = `set-${section}-${r.action}`;
      row.append(el('h4', null, r.label), el('div', 'settings-action-body'));
    }
    if (r.note) row.append(note(r.note));
    return row;
  }

  S.build = function build() {
    const nav = $('settings-nav');
    const host = $('settings-sections');
    if (!nav || !host) return;
    nav.replaceChildren();
    host.replaceChildren();
    for (const s of formTable()) {
      const tab = el('button', 'settings-tab', s.title);
      tab.type = 'button';
      tab.dataset.section = s.section;
      tab.addEventListener('click', () => S.showSection(s.section));
      nav.append(tab);
      const part = el('section', 'settings-section');
      part.dataset.section = s.section;
      part.setAttribute('aria-label', s.title);
      part.append(el('h3', null, s.title));
      if (s.note) part.append(note(s.note));
      for (const r of s.rows) part.append(r.action ? actionRow(s.section, r) : controlRow(s.section, r));
      host.append(part);
    }
    S.showSection('general');
  };

  S.showSection = function showSection(section) {
    const known = formTable().some((s) => s.section === section);
    activeSection = known ? section : 'general';
    for (const t of document.querySelectorAll('#settings-nav .settings-tab')) {
      const on = t.dataset.section === activeSection;
      t.classList.toggle('active', on);
      t.setAttribute('aria-current', String(on));
    }
    for (const s of document.querySelectorAll('#settings-sections .settings-section')) s.hidden = s.dataset.section !== activeSection;
    if (activeSection === 'recovery') {
      S.drawDrafts();
      S.drawSource();
    } else if (activeSection === 'default-app') S.drawDefaultApp();
  };

  S.fill = function fill(values) {
    for (const c of controls()) {
      const v = values[c.dataset.section][c.dataset.key];
      if (c.type === 'checkbox') c.checked = v === true;
      else c.value = String(v);
    }
    showFormTheme();
    S.drawState();
  };

  /** The theme the form holds is shown at once; Apply stores it, Cancel goes back to the applied one. */
  function showFormTheme() {
    const picker = $('set-general-theme');
    if (picker && THEMES.includes(picker.value)) applyTheme(picker.value);
  }

  S.read = function read() {
    const out = copy(S.values);
    for (const c of controls()) {
      const { section, key } = c.dataset;
      const fallback = DEFAULTS[section][key];
      if (typeof fallback === 'boolean') out[section][key] = c.checked;
      else if (typeof fallback === 'number') out[section][key] = Number(c.value);
      else out[section][key] = String(c.value);
    }
    out.annotation.author = out.annotation.author.trim().slice(0, AUTHOR_MAX);
    return out;
  };

  function status(text) {
    const s = $('settings-state');
    if (s) s.textContent = text;
  }

  S.drawState = function drawState() {
    const apply = $('settings-apply');
    if (!apply) return;
    const differs = JSON.stringify(S.read()) !== JSON.stringify(S.values);
    apply.disabled = !differs;
    $('settings-cancel').disabled = !differs;
    status(differs ? 'Changes not applied yet.' : '');
    const layout = $('set-reading-layout');
    const cover = $('set-reading-cover');
    if (layout && cover) cover.disabled = layout.value !== 'spread';
    const drafts = $('set-recovery-enabled');
    const interval = $('set-recovery-interval');
    if (drafts && interval) interval.disabled = !drafts.checked;
  };

  S.save = async function save() {
    const previous = S.values;
    const values = merge(S.read());
    S.values = values;
    S.apply(values, previous);
    try {
      await setSetting(KEY, values);
      if (values.general.theme !== previous.general.theme) await setSetting(THEME_KEY, values.general.theme);
    } catch (e) {
      S.drawState();
      status(`Applied for now, but the settings could not be stored: ${errorText(e)}`);
      return false;
    }
    S.drawState();
    status('Applied.');
    return true;
  };

  function cancel() {
    S.fill(S.values);
    status('');
  }

  function restoreDefaults() {
    const values = copy(DEFAULTS);
    values.annotation.author = S.values.annotation.author;
    S.fill(values);
    status('Defaults filled in. Apply to use them. Your author name is kept.');
  }

  // ---- Reading positions ----

  function storePositions() {
    clearTimeout(positionTimer);
    positionTimer = setTimeout(() => {
      positionTimer = null;
      S.positions = keepNewest(S.positions);
      const snapshot = copy(S.positions);
      stored = Promise.resolve(stored).then(() => setSetting(POSITIONS_KEY, snapshot)).catch(() => {});
    }, POSITION_STORE_MS);
  }

  const keyOf = (doc) => (doc && doc.opened && typeof doc.opened.key === 'string' && doc.opened.key !== '' ? doc.opened.key : null);

  S.notePosition = function notePosition(doc) {
    const key = keyOf(doc);
    if (!key || typeof doc.page !== 'function') return;
    const entry = { page: doc.page(), at: Date.now() };
    if (doc.kind && doc.kind !== 'pdf' && typeof doc.place === 'function') {
      const cfi = doc.place();
      if (cfi) entry.cfi = cfi;
    }
    S.positions[key] = entry;
    storePositions();
  };

  S.position = function position(doc) {
    return starts.has(doc) ? starts.get(doc) : null;
  };

  S.bookPlace = function bookPlace(key) {
    if (!S.values.reading.restorePosition || !key) return null;
    const entry = S.positions[key];
    return isObject(entry) && typeof entry.cfi === 'string' && entry.cfi !== '' ? entry.cfi : null;
  };

  S.setBook = function setBook(values) {
    const next = merge(Object.assign({}, S.values, { book: Object.assign({}, S.values.book, values || {}) }));
    S.values.book = next.book;
    setSetting(KEY, S.values).catch(() => {});
  };

  /** A loaded document: its layer's settings, its start page, its page-change hook. */
  function adoptDocument(doc) {
    if (!doc) return;
    S.adoptLayer(doc.annotations);
    const count = typeof doc.pageCount === 'function' ? doc.pageCount() : 0;
    const entry = S.positions[keyOf(doc)];
    const page = startPage(S.values, S.positions, keyOf(doc), count);
    starts.set(doc, page);
    // A book with a stored place opened there already.
    if (page !== null && !(isObject(entry) && entry.cfi) && typeof doc.goToPage === 'function') doc.goToPage(page);
    if (!hooked.has(doc) && typeof doc.on === 'function') {
      hooked.add(doc);
      doc.on('page', () => S.notePosition(doc));
    }
  }

  // ---- The action blocks ----

  function body(row) {
    const r = $(row);
    return r ? r.querySelector('.settings-action-body') : null;
  }

  const ask = (question) => (app.dialog ? app.dialog.ask(question) : Promise.resolve(question.cancel));

  S.drawDrafts = async function drawDrafts() {
    const host = body('set-recovery-drafts');
    if (!host) return;
    let rows = [];
    try {
      rows = S.invoke ? await S.invoke('list_recoveries') : [];
    } catch (e) {
      rows = [];
    }
    const list = Array.isArray(rows) ? rows : [];
    if (list.length === 0) {
      host.replaceChildren(el('p', 'settings-note', 'There are no recovery drafts.'));
      return;
    }
    const R = root.OmbraSavingRules;
    host.replaceChildren(...list.map((row) => {
      const line = el('div', 'settings-draft');
      const when = R ? R.draftTime(row.saved) : new Date(Number(row.saved)).toLocaleString();
      line.append(el('span', null, `${row.name} \u00b7 ${when}${row.missing ? ' \u00b7 the document is gone' : ''}`));
      if (!row.missing) {
        const restore = el('button', 'bs-btn', 'Restore');
        restore.type = 'button';
        restore.addEventListener('click', async () => {
          if (app.saving) await app.saving.restore(row);
          S.drawDrafts();
        });
        line.append(restore);
      }
      const discard = el('button', 'bs-btn', 'Discard…');
      discard.type = 'button';
      discard.addEventListener('click', async () => {
        const answer = await ask({
          title: 'Discard recovery draft',
          text: `The unsaved changes kept for \u201c${row.name}\u201d will be gone. This cannot be undone.`,
          buttons: [{ label: 'Discard draft', value: 'discard', danger: true }, { label: 'Cancel', value: 'cancel' }],
          cancel: 'cancel',
        });
        if (answer !== 'discard') return;
        await S.invoke('discard_recovery', { key: row.key }).catch(() => {});
        S.drawDrafts();
      });
      line.append(discard);
      return line;
    }));
  };

  S.drawSource = function drawSource() {
    const host = body('set-recovery-source');
    if (host) host.replaceChildren(el('p', 'settings-note', sourceSentence(activeDoc())));
  };

  S.drawDefaultApp = async function drawDefaultApp() {
    const host = body('set-default-app-default-app');
    if (!host) return;
    let answer = null;
    try {
      answer = S.invoke ? await S.invoke('default_app_status') : null;
    } catch (e) {
      answer = null;
    }
    const said = defaultAppSentence(answer);
    const sentence = el('p', 'settings-note', said.text);
    host.replaceChildren(sentence);
    if (!said.button) return;
    const make = el('button', 'bs-btn', 'Use Ombra for PDF files');
    make.type = 'button';
    make.id = 'set-make-default';
    make.addEventListener('click', async () => {
      try {
        await S.invoke('make_default_app');
      } catch (e) {
        sentence.textContent = errorText(e);
        make.remove();
        return;
      }
      S.drawDefaultApp();
    });
    host.append(make);
  };

  async function clearRecent() {
    const answer = await ask({
      title: 'Clear recent history',
      text: 'Remove every file from the recent list? The files themselves are not touched.',
      buttons: [{ label: 'Clear', value: 'clear', danger: true }, { label: 'Cancel', value: 'cancel' }],
      cancel: 'cancel',
    });
    if (answer !== 'clear') return;
    try {
      await S.invoke('clear_recent_pdfs');
    } catch (e) {
      status(`The recent list could not be cleared: ${errorText(e)}`);
      return;
    }
    if (app.start && typeof app.start.refresh === 'function') app.start.refresh();
    status('The recent list is empty.');
  }

  // ---- Start ----

  function wire() {
    const host = $('settings-sections');
    host.addEventListener('input', () => S.drawState());
    host.addEventListener('change', (e) => {
      if (e.target && e.target.id === 'set-general-theme') showFormTheme();
      S.drawState();
    });
    $('settings-apply').addEventListener('click', () => { S.save(); });
    $('settings-cancel').addEventListener('click', cancel);
    $('settings-defaults').addEventListener('click', restoreDefaults);
    $('set-clear-recent').addEventListener('click', () => { clearRecent(); });
    document.addEventListener('backstage-page', (e) => {
      if (e.detail !== 'settings') return;
      S.fill(S.values);
      status('');
      S.showSection(activeSection);
    });
    const picker = $('theme-select');
    if (picker) {
      picker.addEventListener('change', () => {
        if (!THEMES.includes(picker.value)) return;
        S.values.general.theme = picker.value;
        S.fill(S.values);
      });
    }
    if (root.matchMedia) {
      const motion = root.matchMedia(REDUCED_MOTION);
      if (motion.addEventListener) motion.addEventListener('change', () => S.apply(S.values, S.values));
    }
    if (S.docs && typeof S.docs.on === 'function') {
      S.docs.on('loaded', adoptDocument);
      S.docs.on('active', () => { if (activeSection === 'recovery') S.drawSource(); });
    }
    const item = document.querySelector('.backstage-item[data-page="settings"]');
    if (item) {
      item.removeAttribute('data-later');
      item.disabled = false;
    }
  }

  S.init = function init(options) {
    app = options || {};
    const o = options || {};
    S.docs = o.docs || null;
    S.invoke = o.invoke || null;
    if (!started && $('settings-sections')) {
      started = true;
      S.build();
      wire();
    }
    S.ready = S.load().catch((e) => console.error(e));
    return S.ready;
  };

  root.OmbraSettings = S;
})(typeof window !== 'undefined' ? window : globalThis);
