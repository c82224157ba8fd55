// OmbraStart: the File page's Open page: Open file, the drop zone, the problem box and the recent
// list with search, pins and a menu per row. Every way of opening documents (the open dialog,
// dropped files, the recent list, the command line) ends in `take` with a Choice.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const PINS_KEY = 'ui.ombra.pins';
  const MENU_GAP = 4;
  const $ = (id) => document.getElementById(id);
  const el = (tag, className, text) => {
    const n = document.createElement(tag);
    if (className) n.className = className;
    if (text !== undefined) n.textContent = text;
    return n;
  };
  const message = (e) => (e && e.message) || String(e);

  const S = {
    rows: [],
    pins: [],
    invoke: null,
    openChosen: null,
    onProblems: null,
  };

  const call = (name, args) => (S.invoke ? S.invoke(name, args) : Promise.reject(new Error('This window has no back end.')));

  function icon(name) {
    const icons = root.ShellIcons;
    return icons && icons.ICONS[name] ? icons.iconNode(document, name) : null;
  }

  // ---- Problems ----

  S.emitProblems = function emitProblems(lines) {
    if (typeof S.onProblems === 'function') S.onProblems(lines);
  };

  S.problem = function problem(lines) {
    const list = [].concat(lines || []).map((l) => String(l ?? '')).filter((l) => l !== '');
    const box = $('start-problem');
    box.textContent = list.join('\n');
    box.hidden = list.length === 0;
    const outOfSight = box.offsetParent === null || box.getClientRects().length === 0;
    if (list.length > 0 && outOfSight && app.dialog) {
      app.dialog.ask({ title: 'Could not open', text: list, buttons: [{ label: 'OK', value: 'ok', primary: true }], cancel: 'ok' });
    }
  };

  // ---- The list ----

  S.refresh = async function refresh() {
    let rows = [];
    let pins = [];
    try { rows = await call('recent_pdfs'); } catch (e) { rows = []; }
    try { pins = await call('get_setting', { key: PINS_KEY }); } catch (e) { pins = []; }
    S.rows = Array.isArray(rows) ? rows : [];
    S.pins = Array.isArray(pins) ? pins.filter((k) => typeof k === 'string') : [];
    S.draw();
  };

  function openMenu(anchor, items, label) {
    const menu = root.ContextMenu;
    if (!menu) return false;
    const box = anchor.getBoundingClientRect();
    menu.open(items, { x: box.left, y: box.bottom + MENU_GAP, label, returnFocus: anchor });
    return true;
  }

  /** The menu of one row: pin, open or locate, remove. */
  S.rowItems = function rowItems(row) {
    return [
      { label: row.pinned ? 'Unpin' : 'Pin', icon: 'star', action: () => S.setPinned(row.key, !row.pinned) },
      row.missing
        ? { label: 'Locate file…', icon: 'folderOpen', action: () => S.locate(row) }
        : { label: 'Open', icon: 'folderOpen', action: () => S.openRecent(row) },
      { separator: true },
      { label: 'Remove from recent', icon: 'trash', action: () => S.forget(row) },
    ];
  };

  /** The shown row of a table row element, for the right-click menu. */
  S.rowOf = function rowOf(tr) {
    const key = tr && tr.dataset ? tr.dataset.key : null;
    return root.Ombra.recentShown(S.rows, S.pins, '').find((r) => r.key === key) || null;
  };

  function rowMenu(row, button) {
    openMenu(button, S.rowItems(row), row.name);
  }

  function rowFor(row) {
    const tr = el('tr');
    tr.dataset.key = row.key;
    if (row.missing) tr.classList.add('missing');
    const name = el('td', 'recent-name');
    const open = el('button', 'recent-open', row.name);
    open.type = 'button';
    open.title = row.missing ? `${row.name} is not where it was. Use \u22ef to locate it.` : `Open ${row.name}`;
    open.addEventListener('click', () => S.openRecent(row));
    name.append(open);
    if (row.missing) name.append(el('span', 'recent-missing', 'Not found'));
    const place = el('td', 'recent-place', row.place);
    place.title = row.place;
    const when = el('td', 'recent-when', root.Ombra.whenOpened(row.opened));
    const actions = el('td', 'recent-actions');
    const pin = el('button', 'recent-pin');
    pin.type = 'button';
    const pinWords = row.pinned ? `Unpin ${row.name}` : `Pin ${row.name} to the top`;
    pin.title = pinWords;
    pin.setAttribute('aria-label', pinWords);
    pin.setAttribute('aria-pressed', String(row.pinned));
    const star = icon('star');
    if (star) pin.append(star); else pin.textContent = '\u2605';
    pin.addEventListener('click', () => S.setPinned(row.key, !row.pinned));
    const more = el('button', 'recent-more', '\u22ef');
    more.type = 'button';
    more.title = `More actions for ${row.name}`;
    more.setAttribute('aria-label', more.title);
    more.setAttribute('aria-haspopup', 'menu');
    more.addEventListener('click', () => rowMenu(row, more));
    actions.append(pin, more);
    tr.append(name, place, when, actions);
    return tr;
  }

  S.draw = function draw() {
    const body = $('recent-rows');
    const empty = $('recent-empty');
    const search = $('recent-search');
    body.replaceChildren();
    const none = S.rows.length === 0;
    $('recent-table').hidden = none;
    search.disabled = none;
    $('recent-clear').disabled = none;
    const shown = none ? [] : root.Ombra.recentShown(S.rows, S.pins, search.value);
    if (none) empty.textContent = 'Files you open appear here.';
    else if (shown.length === 0) empty.textContent = 'No recent file has that in its name.';
    empty.hidden = shown.length > 0;
    body.append(...shown.map(rowFor));
  };

  S.setPinned = function setPinned(key, on) {
    S.pins = S.pins.filter((k) => k !== key);
    if (on) S.pins.push(key);
    S.draw();
    call('set_setting', { key: PINS_KEY, value: S.pins }).catch(() => {});
  };

  // ---- Row actions ----

  async function takeAnswer(row, name, args) {
    let choice;
    try {
      choice = await call(name, args);
    } catch (e) {
      S.problem(`${row.name}: ${message(e)}`);
      return;
    }
    await S.take(choice);
  }

  /** A row whose file is gone says so and offers Locate and Forget; nothing goes without asking. */
  async function askMissing(row, why) {
    const dialog = app.dialog;
    if (!dialog) return S.locate(row);
    const answer = await dialog.ask({
      title: 'File not found',
      text: [why || `${row.name} is not where it was.`, 'Locate it to open it from its new place, or remove it from the recent list.'],
      buttons: [
        { label: 'Cancel', value: 'cancel' },
        { label: 'Remove from recent', value: 'forget', danger: true },
        { label: 'Locate file…', value: 'locate', primary: true },
      ],
      cancel: 'cancel',
    });
    if (answer === 'locate') return S.locate(row);
    if (answer === 'forget') return S.forget(row);
    return undefined;
  }

  S.openRecent = async function openRecent(row) {
    if (row.missing) return askMissing(row);
    let choice;
    try {
      choice = await call('open_recent_pdf', { key: row.key });
    } catch (e) {
      // Gone since the list was drawn: the same question as for a row marked missing.
      await S.refresh();
      const now = S.rows.find((r) => r.key === row.key);
      if (now && now.missing) return askMissing(now, `${row.name}: ${message(e)}`);
      S.problem(`${row.name}: ${message(e)}`);
      return undefined;
    }
    return S.take(choice);
  };

  S.locate = function locate(row) {
    return takeAnswer(row, 'locate_recent_pdf', { key: row.key });
  };

  S.forget = async function forget(row) {
    try {
      await call('forget_recent_pdf', { key: row.key });
    } catch (e) {
      S.problem(`${row.name}: ${message(e)}`);
      return;
    }
    if (S.pins.includes(row.key)) S.setPinned(row.key, false);
    await S.refresh();
  };

  S.askClear = function askClear() {
    const items = [
      { label: 'Clear the recent list. Files are not deleted.', icon: 'trash', danger: true, action: () => S.clear() },
      { label: 'Cancel', action: () => {} },
    ];
    if (!openMenu($('recent-clear'), items, 'Clear recent list')) S.clear();
  };

  S.clear = async function clear() {
    try {
      await call('clear_recent_pdfs');
    } catch (e) {
      S.problem(`The recent list could not be cleared: ${message(e)}`);
      return;
    }
    S.pins = [];
    call('set_setting', { key: PINS_KEY, value: [] }).catch(() => {});
    await S.refresh();
  };

  // ---- Opening ----

  /** `options` go to the opening (`background`: the first shown, the others in background tabs). */
  S.take = async function take(choice, options) {
    if (!choice) return;
    const opened = Array.isArray(choice.opened) ? choice.opened : [];
    const refused = Array.isArray(choice.refused) ? choice.refused : [];
    if (opened.length === 0 && refused.length === 0) return;
    const lines = refused.map((r) => `${r.name}: ${String(r.reason || '').replace(/\.$/, '')}.`);
    // Files past what one window holds were not granted: said in one sentence.
    const unopened = Number(choice.unopened) || 0;
    if (unopened > 0) {
      lines.push(`${unopened.toLocaleString('en')} more ${unopened === 1 ? 'file was' : 'files were'} not opened: a window holds at most ${opened.length} documents.`);
    }
    if (opened.length > 0 && typeof S.openChosen === 'function') {
      const more = await S.openChosen(opened, options);
      for (const l of more || []) lines.push(l);
    }
    S.problem(lines);
    if (lines.length > 0) S.emitProblems(lines);
    await S.refresh();
  };

  S.pick = async function pick() {
    let choice;
    try {
      choice = await call('pick_pdfs');
    } catch (e) {
      S.problem(`The file picker could not open: ${message(e)}`);
      return;
    }
    await S.take(choice);
  };

  function listenFramework() {
    const events = app.bridge && app.bridge.event;
    if (!events || typeof events.listen !== 'function') return;
    events.listen('ombra-dropped', (e) => {
      document.body.classList.remove('dragging');
      S.take(e && e.payload).catch((err) => console.error(err));
    });
    events.listen('tavo://drag-enter', () => document.body.classList.add('dragging'));
    events.listen('tavo://drag-leave', () => document.body.classList.remove('dragging'));
  }

  S.init = function init(options) {
    app = options || {};
    const o = options || {};
    S.invoke = o.invoke || null;
    S.openChosen = typeof o.openChosen === 'function' ? o.openChosen : null;
    if (typeof o.onProblems === 'function') S.onProblems = o.onProblems;
    $('recent-search').addEventListener('input', () => S.draw());
    $('recent-clear').addEventListener('click', () => S.askClear());
    listenFramework();
  };

  root.OmbraStart = S;
})(window);
