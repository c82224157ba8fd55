// OmbraNav: the pane left of the documents, one mode at a time: Thumbnails, Bookmarks, Search,
// Comments, Signatures. Thumbnails are laid out at once and drawn only as they scroll near;
// search runs page by page from the page being read, yields to the page and stops when a newer
// run starts.
(function () {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const TITLES = { thumbnails: 'Thumbnails', bookmarks: 'Bookmarks', search: 'Search', comments: 'Comments', signatures: 'Signatures' };
  const THUMB_KEY = 'ombra.thumbSize';
  const THUMB_MIN = 60;
  const THUMB_MAX = 220;
  const THUMB_WIDTH = 120;
  const THUMB_REACH = '200px 0px';
  const FALLBACK_PAGE = { width: 612, height: 792 };
  const FALLBACK_RATIO = 1.294;
  const SEARCH_DELAY_MS = 250;
  const $ = (id) => document.getElementById(id);
  const el = (tag, className, text) => {
    const n = document.createElement(tag);
    if (className) n.className = className;
    if (text !== undefined) n.textContent = text;
    return n;
  };

  const Nav = {
    mode: 'thumbnails',
    open: true,
    doc: null,
    onChange: () => {},
    openExternal: () => {},
    thumbWidth: THUMB_WIDTH,
    bookmarksOf: null,
    observer: null,
  };

  const isPdf = (d) => d !== null && d.kind === 'pdf';
  const isBook = (d) => d !== null && d.kind !== 'pdf' && d.kind !== 'xps';
  /** A book or an XPS document runs its own search and reports places; a PDF is searched here. */
  const searchesItself = (d) => d !== null && d.kind !== 'pdf' && typeof d.search === 'function';
  const offered = (mode, d) => {
    if (mode === 'signatures') return d === null || isPdf(d);
    if (mode === 'thumbnails') return d === null || !isBook(d);
    return true;
  };
  const labelDiffers = (label, n) => label !== null && label !== undefined && String(label) !== String(n);

  // ---- Showing ----

  Nav.show = function show(mode, open) {
    if (mode) Nav.mode = mode;
    if (open !== undefined) Nav.open = Boolean(open);
    const d = Nav.doc;
    if (!offered(Nav.mode, d)) Nav.mode = 'bookmarks';
    const visible = Nav.open && d !== null;
    $('nav-pane').hidden = !visible;
    $('nav-handle').hidden = !visible;
    $('nav-title').textContent = isBook(d) && Nav.mode === 'bookmarks' ? 'Contents' : TITLES[Nav.mode];
    for (const b of document.querySelectorAll('#nav-pane [data-nav]')) {
      const on = b.dataset.nav === Nav.mode;
      b.hidden = !offered(b.dataset.nav, d);
      b.setAttribute('aria-selected', String(on));
      b.tabIndex = on ? 0 : -1;
    }
    const view = Nav.mode === 'thumbnails' ? 'thumbs' : Nav.mode;
    for (const v of document.querySelectorAll('#nav-body > [data-view]')) v.hidden = v.dataset.view !== view;
    $('thumb-scale').hidden = Nav.mode !== 'thumbnails';
    Nav.drawCount();
    if (visible) {
      if (Nav.mode === 'thumbnails') {
        if (Nav.thumbsOf !== d) Nav.drawThumbs();
        else { Nav.observeThumbs(); if (d) Nav.markPage(d.page()); }
      }
      else if (Nav.mode === 'bookmarks' && Nav.bookmarksOf !== d) Nav.drawBookmarks();
      else if (Nav.mode === 'comments' && app.annotate) app.annotate.drawComments();
      else if (Nav.mode === 'signatures' && app.signaturesPane) app.signaturesPane.draw();
    }
    Nav.onChange(Nav.mode, Nav.open);
  };

  Nav.drawCount = function drawCount() {
    const d = Nav.doc;
    let count = '';
    if (d && Nav.mode === 'thumbnails') count = String(d.pageCount());
    else if (Nav.mode === 'search' && search.results.length > 0) count = String(search.results.length);
    else if (d && Nav.mode === 'comments' && app.annotate) count = commentsCount(d);
    else if (Nav.mode === 'signatures' && app.signaturesPane) count = String(app.signaturesPane.count());
    $('nav-count').textContent = count;
  };

  /**
   * The Comments count once every page's annotations are read (they are read at once for it),
   * and nothing before: a count of the pages read so far would say 0 for a file full of them.
   */
  const commentsRead = new WeakMap();
  function commentsCount(d) {
    const layer = d.annotations;
    if (!layer || typeof layer.loadAll !== 'function') return String(app.annotate.count(d));
    if (!commentsRead.has(d)) {
      const state = { done: false };
      commentsRead.set(d, state);
      Promise.resolve(layer.loadAll()).catch(() => {}).then(() => {
        state.done = true;
        if (Nav.doc === d) Nav.drawCount();
      });
    }
    return commentsRead.get(d).done ? String(app.annotate.count(d)) : '';
  }

  Nav.setDocument = function setDocument(doc) {
    if (doc === Nav.doc) return;
    Nav.doc = doc || null;
    search.reset();
    Nav.bookmarksOf = null;
    // Thumbnails are laid out when they are shown, so a long document opens without them.
    Nav.thumbsOf = null;
    thumbTurn++;
    emptyThumbs();
    Nav.show();
  };

  Nav.find = function find() {
    Nav.show('search', true);
    const box = $('search-query');
    box.focus();
    box.select();
  };

  // ---- Thumbnails ----

  const thumbList = () => $('nav-body').querySelector('[data-view="thumbs"]');

  let thumbTurn = 0;

  /**
   * Only the buttons near the pane's view are in the page; the list's padding stands in for the
   * rest. Every button has page 1's proportions, so one measured stride places them all.
   */
  const thumbs = { doc: null, ratio: 1, from: 0, to: -1, stride: 0, current: 0, focus: 0 };
  /** Buttons kept on each side of those in view. */
  const THUMB_SPARE = 6;
  const THUMB_PAD = 10;
  /** Caption, padding and gap of a button beside its canvas, until one is measured. */
  const THUMB_CHROME = 36;

  function makeThumb(d, n) {
    const label = d.label(n);
    const differs = labelDiffers(label, n);
    const b = el('button', 'thumb');
    b.type = 'button';
    b.dataset.page = String(n);
    b.title = `Page ${n}` + (differs ? ` (${label})` : '');
    b.setAttribute('aria-label', b.title);
    const canvas = el('canvas');
    canvas.style.width = `${Nav.thumbWidth}px`;
    canvas.style.height = `${Math.round(Nav.thumbWidth * thumbs.ratio)}px`;
    b.append(canvas, el('span', 'thumb-caption', differs ? `${n} · ${label}` : String(n)));
    // The document is looked up at the click: a button kept after its document closed does not keep it.
    b.addEventListener('click', () => { stopAt(n); if (thumbs.doc) thumbs.doc.goToPage(n); });
    // The pane is one Tab stop: one thumbnail takes it, the arrows move within the list.
    b.tabIndex = n === thumbs.focus ? 0 : -1;
    if (n === thumbs.current) { b.classList.add('current'); b.setAttribute('aria-current', 'page'); }
    return b;
  }

  /** Page n's thumbnail holds the pane's Tab stop; the list holds it while that one is not made. */
  function stopAt(n) {
    thumbs.focus = n;
    const list = thumbList();
    let made = false;
    for (const b of list.querySelectorAll('.thumb')) {
      const on = Number(b.dataset.page) === n;
      b.tabIndex = on ? 0 : -1;
      made = made || on;
    }
    list.tabIndex = made || !thumbs.doc ? -1 : 0;
  }

  /** Arrows, Home, End and the page keys move the focus through the thumbnails. */
  function onThumbKey(e) {
    const d = thumbs.doc;
    if (!d || e.altKey || e.ctrlKey || e.metaKey) return;
    const count = d.pageCount();
    const page = Math.max(1, Math.min(count, thumbs.focus || thumbs.current || 1));
    const body = $('nav-body');
    const screenful = Math.max(1, Math.floor(body.clientHeight / thumbStride()));
    const to = {
      ArrowDown: page + 1, ArrowRight: page + 1, ArrowUp: page - 1, ArrowLeft: page - 1,
      Home: 1, End: count, PageDown: page + screenful, PageUp: page - screenful,
    }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const n = Math.max(1, Math.min(count, to));
    const b = thumbOf(n);
    stopAt(n);
    if (b) {
      b.focus({ preventScroll: true });
      reveal(b, body);
    }
  }

  function wireThumbKeys() {
    const list = thumbList();
    list.addEventListener('keydown', onThumbKey);
    // The list itself takes the Tab stop only while its thumbnail is far off: it hands it on.
    list.addEventListener('focus', (e) => {
      if (e.target !== list) return;
      const b = thumbOf(thumbs.focus || thumbs.current || 1);
      if (b) { stopAt(Number(b.dataset.page)); b.focus({ preventScroll: true }); }
    });
  }

  const thumbStride = () => thumbs.stride || Math.round(Nav.thumbWidth * thumbs.ratio) + THUMB_CHROME;

  /** Makes the buttons near the pane's view and lets go of the others. */
  function placeThumbs() {
    const d = thumbs.doc;
    if (!d || Nav.thumbsOf !== d) return;
    const body = $('nav-body');
    const list = thumbList();
    const count = d.pageCount();
    const stride = thumbStride();
    const first = Math.floor(Math.max(0, body.scrollTop - THUMB_PAD) / stride);
    const last = Math.ceil((body.scrollTop + body.clientHeight) / stride);
    const from = Math.max(0, Math.min(count - 1, first - THUMB_SPARE));
    const to = Math.min(count - 1, last + THUMB_SPARE);
    if (from !== thumbs.from || to !== thumbs.to) {
      for (const b of [...list.querySelectorAll('.thumb')]) {
        const n = Number(b.dataset.page) - 1;
        if (n < from || n > to) { if (Nav.observer) Nav.observer.unobserve(b); dropThumb(b); }
      }
      const made = [];
      const make = (a, z) => { const out = []; for (let n = a; n <= z; n++) out.push(makeThumb(d, n + 1)); made.push(...out); return out; };
      const overlap = Math.max(from, thumbs.from) <= Math.min(to, thumbs.to);
      if (overlap) {
        list.prepend(...make(from, thumbs.from - 1));
        list.append(...make(thumbs.to + 1, to));
      } else {
        list.append(...make(from, to));
      }
      thumbs.from = from;
      thumbs.to = to;
      if (Nav.observer) for (const b of made) Nav.observer.observe(b);
      stopAt(thumbs.focus);
    }
    list.style.paddingTop = `${THUMB_PAD + from * stride}px`;
    list.style.paddingBottom = `${THUMB_PAD + (count - 1 - to) * stride}px`;
    const shown = list.querySelectorAll('.thumb');
    if (!thumbs.stride && shown.length > 1) {
      thumbs.stride = shown[1].offsetTop - shown[0].offsetTop;
      if (thumbs.stride > 0 && thumbs.stride !== stride) placeThumbs();
    }
  }

  /** Takes a thumbnail out; its canvas gives back its pixels now rather than when the collector next runs. */
  function dropThumb(b) {
    const canvas = b.querySelector('canvas');
    if (canvas) canvas.width = canvas.height = 0;
    b.remove();
  }

  /** Empties the list, for another document or a new drawing. */
  function emptyThumbs() {
    dropWaitingThumbs();
    if (Nav.observer) Nav.observer.disconnect();
    const list = thumbList();
    for (const b of [...list.querySelectorAll('.thumb')]) dropThumb(b);
    list.replaceChildren();
    list.style.paddingTop = list.style.paddingBottom = '';
    thumbs.doc = null;
  }

  /** The button of page n, made and scrolled to if it was far from the pane's view. */
  function thumbOf(n) {
    const list = thumbList();
    const shown = () => list.querySelector(`.thumb[data-page="${n}"]`);
    if (!shown() && thumbs.doc) {
      const body = $('nav-body');
      body.scrollTop = THUMB_PAD + (n - 1) * thumbStride() - body.clientHeight / 2;
      placeThumbs();
    }
    return shown();
  }

  Nav.drawThumbs = async function drawThumbs() {
    const turn = ++thumbTurn;
    Nav.thumbsOf = Nav.doc;
    emptyThumbs();
    thumbList().tabIndex = -1;
    const d = Nav.doc;
    if (d === null || isBook(d)) return;
    let size = FALLBACK_PAGE;
    try { size = await d.pageSize(1); } catch (e) { size = FALLBACK_PAGE; }
    if (Nav.doc !== d || turn !== thumbTurn) return; // another document or a newer drawing
    Object.assign(thumbs, { doc: d, ratio: size.height / size.width, from: 0, to: -1, stride: 0, current: d.page(), focus: d.page() });
    Nav.observeThumbs();
    placeThumbs();
    Nav.markPage(d.page());
  };

  /**
   * Thumbnails that came within the pane's reach wait here and are drawn one at a time, each when
   * its document gives it a turn (a PDF's once the pages in its view are drawn, which share the
   * engine). One that leaves the reach before its turn is drawn when it comes back.
   */
  const waiting = new Set();
  const inReach = new WeakSet();
  let drawingThumb = false;

  function wantThumb(button) {
    waiting.add(button);
    if (!drawingThumb) drawNextThumb();
  }

  /** Forgets the thumbnails waiting: the list is made anew (a chain still waiting on a turn ends with it). */
  function dropWaitingThumbs() {
    waiting.clear();
    drawingThumb = false;
  }

  async function drawNextThumb() {
    const button = waiting.values().next().value;
    if (!button) return;
    waiting.delete(button);
    drawingThumb = true;
    const turn = thumbTurn;
    try {
      await drawThumb(button, turn);
    } finally {
      if (turn === thumbTurn) {
        drawingThumb = false;
        drawNextThumb();
      }
    }
  }

  async function drawThumb(button, turn) {
    const d = Nav.doc;
    const marker = `${Nav.thumbWidth}/${d.rotation}`;
    if (button.dataset.drawn === marker) return;
    try {
      // The document's first page comes before its thumbnails, which share its engine.
      if (d.firstPaint) await d.firstPaint;
      if (typeof d.thumbnailTurn === 'function') await d.thumbnailTurn();
      if (Nav.doc !== d || turn !== thumbTurn || !button.isConnected || !inReach.has(button)) return;
      button.dataset.drawn = marker;
      await d.renderThumbnail(Number(button.dataset.page), Nav.thumbWidth, button.querySelector('canvas'));
    } catch (e) {
      delete button.dataset.drawn;
    }
  }

  Nav.observeThumbs = function observeThumbs() {
    if (Nav.observer) Nav.observer.disconnect();
    if (typeof IntersectionObserver !== 'function') return;
    Nav.observer = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) { inReach.delete(e.target); waiting.delete(e.target); continue; }
        inReach.add(e.target);
        if (Nav.doc) wantThumb(e.target);
      }
    }, { root: $('nav-body'), rootMargin: THUMB_REACH });
    for (const b of thumbList().querySelectorAll('.thumb')) Nav.observer.observe(b);
  };

  Nav.markPage = function markPage(page) {
    thumbs.current = page;
    // The Tab stop follows the page read, unless the person is moving through the thumbnails.
    if (!thumbList().contains(document.activeElement)) stopAt(page);
    let mark = null;
    for (const b of thumbList().querySelectorAll('.thumb')) {
      const on = Number(b.dataset.page) === page;
      b.classList.toggle('current', on);
      if (on) { b.setAttribute('aria-current', 'page'); mark = b; } else b.removeAttribute('aria-current');
    }
    if (Nav.open && Nav.mode === 'thumbnails' && !$('nav-pane').hidden) mark = mark || thumbOf(page);
    if (mark && Nav.open && Nav.mode === 'thumbnails' && !$('nav-pane').hidden) reveal(mark, $('nav-body'));
    markChapter();
  };

  /** In a book's contents the entry marked is the one of the place being read, not the last one clicked. */
  function markChapter() {
    const d = Nav.doc;
    if (!isBook(d) || !d.loc) return;
    const href = d.loc.tocItem ? d.loc.tocItem.href : null;
    for (const l of $('bm-tree').querySelectorAll('.bm-link')) l.classList.toggle('current', href !== null && l.dataset.dest === href);
  }

  /** Scrolls `body` by the least amount that brings `item` wholly into its visible part. */
  function reveal(item, body) {
    const b = item.getBoundingClientRect();
    const v = body.getBoundingClientRect();
    const top = v.top + body.clientTop;
    const bottom = top + body.clientHeight;
    if (b.top < top) body.scrollTop -= top - b.top;
    else if (b.bottom > bottom) body.scrollTop += Math.min(b.bottom - bottom, b.top - top);
  }

  function setThumbWidth(width) {
    Nav.thumbWidth = width;
    try { localStorage.setItem(THUMB_KEY, String(width)); } catch (e) { /* not remembered */ }
    for (const c of thumbList().querySelectorAll('canvas')) {
      const w = parseFloat(c.style.width);
      const h = parseFloat(c.style.height);
      const ratio = w > 0 && h > 0 ? h / w : FALLBACK_RATIO;
      c.style.width = `${width}px`;
      c.style.height = `${Math.round(width * ratio)}px`;
    }
    thumbs.stride = 0;
    placeThumbs();
    Nav.observeThumbs();
  }

  // ---- Bookmarks ----

  function bookmarkItem(entry, depth, d) {
    const li = el('li');
    li.setAttribute('role', 'treeitem');
    const row = el('div', 'bm-row');
    row.style.paddingInlineStart = `${depth * 14}px`;
    const twisty = el('button', 'bm-twisty');
    twisty.type = 'button';
    twisty.tabIndex = -1;
    twisty.setAttribute('aria-hidden', 'true');
    const link = el('button', 'bm-link', entry.title || '(untitled)');
    link.type = 'button';
    if (isBook(d) && typeof entry.dest === 'string') link.dataset.dest = entry.dest;
    if (entry.bold) link.style.fontWeight = '600';
    if (entry.italic) link.style.fontStyle = 'italic';
    link.addEventListener('click', () => {
      for (const l of $('bm-tree').querySelectorAll('.bm-link.current')) l.classList.remove('current');
      link.classList.add('current');
      if (entry.dest) d.goToDestination(entry.dest);
      else if (entry.url) Nav.openExternal(entry.url);
    });
    row.append(twisty, link);
    li.append(row);
    const kids = entry.items || [];
    if (kids.length === 0) {
      twisty.style.visibility = 'hidden';
      return li;
    }
    const group = el('ul');
    group.setAttribute('role', 'group');
    for (const k of kids) group.append(bookmarkItem(k, depth + 1, d));
    li.append(group);
    const count = Number(entry.count) || 0;
    setOpen(li, depth === 0 ? count >= 0 : count > 0);
    twisty.addEventListener('click', () => setOpen(li, li.getAttribute('aria-expanded') !== 'true'));
    return li;
  }

  function setOpen(li, open) {
    li.setAttribute('aria-expanded', String(open));
    li.querySelector(':scope > ul').hidden = !open;
    li.querySelector(':scope > .bm-row > .bm-twisty').textContent = open ? '▼' : '▶';
  }

  Nav.drawBookmarks = async function drawBookmarks() {
    const d = Nav.doc;
    Nav.bookmarksOf = d;
    const tree = $('bm-tree');
    tree.replaceChildren();
    if (!d) return;
    const entries = await d.outline();
    if (Nav.doc !== d) return;
    const none = !entries || entries.length === 0;
    $('bm-empty').hidden = !none;
    $('bm-empty').textContent = isPdf(d) ? 'This PDF has no bookmarks.' : 'This document has no contents list.';
    $('bm-expand').disabled = none;
    $('bm-collapse').disabled = none;
    for (const e of entries || []) tree.append(bookmarkItem(e, 0, d));
    markChapter();
  };

  Nav.expandAll = function expandAll(open) {
    for (const li of $('bm-tree').querySelectorAll('li[aria-expanded]')) setOpen(li, open);
  };

  // ---- Search ----

  /**
   * The search state. `results` are in the document's order ({page, index} for a PDF, {cfi} for
   * a book), each with its button; a PDF is searched from the page being read onward, so results
   * from before it may come last and go in ahead of the others.
   */
  /** The search that typing starts once it pauses. */
  let typing = 0;

  const search = {
    run: 0,
    results: [],
    current: -1,
    query: '',
    options: {},
  };

  function setButtons() {
    const none = search.results.length === 0;
    $('search-prev').disabled = none;
    $('search-next').disabled = none;
  }

  search.reset = function reset() {
    search.run++;
    search.results = [];
    search.current = -1;
    search.pick = false;
    $('search-results').replaceChildren();
    $('search-cancel').hidden = true;
    $('search-status').textContent = '';
    setButtons();
    if (Nav.doc && Nav.doc.clearHighlight) Nav.doc.clearHighlight();
  };

  function hitButton(result, parts) {
    const b = el('button', 'search-hit');
    b.type = 'button';
    const mark = el('mark', null, parts.match);
    b.append(document.createTextNode(parts.before), mark, document.createTextNode(parts.after));
    b.addEventListener('click', () => search.select(search.results.indexOf(result)));
    result.button = b;
    return b;
  }

  /** Puts a group of results (a heading and their items) into the list and `results` at `at`, a group's start. */
  function insertGroup(at, heading, group) {
    const list = $('search-results');
    const next = search.results[at];
    const items = group.map((r) => { const li = el('li'); li.append(r.button); r.heading = heading; return li; });
    if (next) for (const li of [heading, ...items]) next.heading.before(li);
    else list.append(heading, ...items);
    search.results.splice(at, 0, ...group);
    if (search.current >= at) search.current += group.length;
    for (let i = at; i < search.results.length; i++) search.results[i].button.dataset.result = String(i);
  }

  const yieldTurn = () => new Promise((r) => setTimeout(r, 0));

  /** Results were added: the buttons and count follow, and a first result asked for is shown at once. */
  function resultsGrew(first) {
    setButtons();
    Nav.drawCount();
    if (search.pick && search.current < 0 && search.results.length > 0) {
      search.pick = false;
      search.select(first);
    }
  }

  /** The pages of a document of `count` pages from page `from` to the end, then from the start. */
  function pagesFrom(from, count) {
    const start = Math.min(Math.max(1, Math.round(from) || 1), Math.max(count, 1));
    return Array.from({ length: count }, (_, k) => ((start - 1 + k) % count) + 1);
  }

  /** How many pages' texts are asked of the engine at once, ahead of the page being searched. */
  const READ_AHEAD = 64;

  /**
   * The pages' texts in their order, each asked for while earlier ones are still on their way, so
   * the engine reads page after page without waiting for the search; the asking stops with the run.
   */
  function* readAhead(d, pages, going) {
    const asked = [];
    let next = 0;
    const ask = () => {
      const n = pages[next++];
      const text = Promise.resolve().then(() => d.pageText(n));
      text.catch(() => {});
      asked.push({ n, text });
    };
    while (asked.length > 0 || next < pages.length) {
      while (going() && next < pages.length && asked.length < READ_AHEAD) ask();
      if (asked.length === 0) return;
      yield asked.shift();
    }
  }

  /** Runs the search; with `selectFirst` the first result found is selected as soon as it is. */
  search.start = async function start(selectFirst) {
    const query = $('search-query').value;
    const options = { caseSensitive: $('search-case').checked, wholeWords: $('search-words').checked };
    search.reset();
    search.pick = selectFirst === true;
    search.query = query;
    search.options = options;
    Nav.drawCount();
    const d = Nav.doc;
    if (query.trim() === '' || !d) return;
    const run = search.run;
    const status = $('search-status');
    $('search-cancel').hidden = false;
    if (searchesItself(d)) return searchBook(d, run, query, options);
    const count = d.pageCount();
    let anyText = false;
    const texts = readAhead(d, pagesFrom(d.page(), count), () => run === search.run);
    for (const { n, text: asked } of texts) {
      if (run !== search.run) return;
      status.textContent = `Searching… page ${n} of ${count}`;
      let text;
      try { text = await asked; } catch (e) { continue; }
      if (run !== search.run) return;
      if (/\S/.test(text)) anyText = true;
      const found = window.Ombra.findInText(text, query, options);
      if (found.length === 0) continue;
      const label = d.label(n);
      const heading = el('li', 'search-page', `Page ${n}` + (labelDiffers(label, n) ? ` · ${label}` : ''));
      const group = found.map((m, index) => {
        const result = { page: n, index };
        hitButton(result, window.Ombra.snippet(text, m.start, m.end));
        return result;
      });
      let at = search.results.findIndex((r) => r.page > n);
      if (at < 0) at = search.results.length;
      insertGroup(at, heading, group);
      resultsGrew(at);
      await yieldTurn();
    }
    if (run !== search.run) return;
    $('search-cancel').hidden = true;
    const total = search.results.length;
    if (!anyText) status.textContent = 'No searchable text found. This PDF may be scanned images.';
    else status.textContent = total === 0 ? 'No matches' : window.Ombra.plural(total, 'match', 'matches');
  };

  async function searchBook(d, run, query, options) {
    const status = $('search-status');
    await d.search(query, options, (group) => {
      if (run !== search.run) return;
      const at = search.results.length;
      const results = (group.items || []).map((r) => {
        const x = r.excerpt || {};
        const result = { cfi: r.cfi };
        hitButton(result, { before: x.pre || '', match: x.match || query, after: x.post || '' });
        return result;
      });
      insertGroup(at, el('li', 'search-page', group.label || 'In the book'), results);
      resultsGrew(at);
    }, (fraction) => { if (run === search.run) status.textContent = `Searching… ${Math.round(fraction * 100)}%`; });
    if (run !== search.run) return;
    const total = search.results.length;
    const textless = total === 0 && d.kind === 'xps' && !(await hasText(d));
    if (run !== search.run) return;
    $('search-cancel').hidden = true;
    if (textless) status.textContent = 'No searchable text found. This document may be scanned images.';
    else if (d.searchCapped) status.textContent = `The first ${window.Ombra.plural(total, 'match', 'matches')}; the search stops there.`;
    else status.textContent = total === 0 ? 'No matches' : window.Ombra.plural(total, 'match', 'matches');
  }

  /** Whether a document of fixed pages that searches itself has any text on any page. */
  async function hasText(d) {
    for (let n = 1; n <= d.pageCount(); n++) {
      try { if (/\S/.test(await d.pageText(n))) return true; } catch (e) { /* a page that cannot be read has none */ }
    }
    return false;
  }

  search.cancel = function cancel() {
    search.run++;
    const d = Nav.doc;
    if (searchesItself(d) && d.clearHighlight) d.clearHighlight();
    $('search-cancel').hidden = true;
    const total = search.results.length;
    $('search-status').textContent = total > 0 ? `${window.Ombra.plural(total, 'match', 'matches')} (search stopped)` : 'Search stopped';
  };

  search.select = function select(index) {
    const r = search.results[index];
    if (!r || !Nav.doc) return;
    search.current = index;
    for (const x of search.results) {
      x.button.classList.toggle('current', x === r);
    }
    r.button.scrollIntoView({ block: 'nearest' });
    if (r.cfi !== undefined) Nav.doc.showMatch(r.cfi);
    else Nav.doc.highlightMatch(search.query, search.options, r.page, r.index);
  };

  search.step = function step(direction) {
    const n = search.results.length;
    if (n === 0) {
      // A search under way shows its first result when it comes.
      if (direction > 0 && !$('search-cancel').hidden) search.pick = true;
      return;
    }
    if (search.current < 0) search.select(direction > 0 ? 0 : n - 1);
    else search.select((search.current + direction + n) % n);
  };

  /** Whether the box and options ask for something other than the last search. */
  function changedSinceSearch() {
    return $('search-query').value !== search.query || $('search-case').checked !== Boolean(search.options.caseSensitive)
      || $('search-words').checked !== Boolean(search.options.wholeWords);
  }

  /**
   * The next or previous result from anywhere (F3, Ctrl+G): a changed query is searched first and
   * its first result shown; with nothing to search for, the box is shown.
   */
  search.again = function again(direction) {
    if ($('search-query').value.trim() === '') { Nav.find(); return; }
    if (changedSinceSearch()) {
      clearTimeout(typing);
      search.start(true);
    } else search.step(direction);
  };

  Nav.search = search;

  // ---- Controls ----

  function rememberedWidth() {
    let v = NaN;
    try { v = Number(localStorage.getItem(THUMB_KEY)); } catch (e) { v = NaN; }
    return Number.isFinite(v) && v >= THUMB_MIN && v <= THUMB_MAX ? v : THUMB_WIDTH;
  }

  function wireModes() {
    const buttons = () => Array.from(document.querySelectorAll('#nav-pane [data-nav]'));
    for (const b of buttons()) {
      b.addEventListener('click', () => Nav.show(b.dataset.nav, true));
      b.addEventListener('keydown', (e) => {
        if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
        e.preventDefault();
        const all = buttons();
        const next = all[(all.indexOf(b) + (e.key === 'ArrowRight' ? 1 : -1) + all.length) % all.length];
        next.focus();
      });
    }
  }

  function wireSearch() {
    const box = $('search-query');
    const later = () => { clearTimeout(typing); typing = setTimeout(() => search.start(), SEARCH_DELAY_MS); };
    box.addEventListener('input', later);
    $('search-case').addEventListener('change', later);
    $('search-words').addEventListener('change', later);
    box.addEventListener('keydown', async (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (changedSinceSearch()) {
          clearTimeout(typing);
          search.start(true);
        } else search.step(e.shiftKey ? -1 : 1);
      } else if (e.key === 'Escape' && box.value !== '') {
        e.preventDefault();
        e.stopPropagation();
        box.value = '';
        clearTimeout(typing);
        search.start();
      }
    });
    $('search-prev').addEventListener('click', () => search.step(-1));
    $('search-next').addEventListener('click', () => search.step(1));
    $('search-cancel').addEventListener('click', () => search.cancel());
  }

  Nav.init = function init(options) {
    app = options || {};
    const o = options || {};
    if (o.onChange) Nav.onChange = o.onChange;
    if (o.openExternal) Nav.openExternal = o.openExternal;
    Nav.thumbWidth = rememberedWidth();
    const slider = $('thumb-size');
    slider.value = String(Nav.thumbWidth);
    slider.addEventListener('input', () => setThumbWidth(Number(slider.value)));
    let placing = 0;
    $('nav-body').addEventListener('scroll', () => {
      if (!placing) placing = requestAnimationFrame(() => { placing = 0; placeThumbs(); });
    }, { passive: true });
    wireModes();
    wireThumbKeys();
    $('nav-close').addEventListener('click', () => Nav.show(null, false));
    $('bm-expand').addEventListener('click', () => Nav.expandAll(true));
    $('bm-collapse').addEventListener('click', () => Nav.expandAll(false));
    wireSearch();
    setButtons();
  };

  window.OmbraNav = Nav;
})();
