// Ombra: the page's pure rules (zoom, page input, print ranges, paper, sizes, dates, the location
// history, the recent list, search matching and snippets, plurals) and the promise through which
// the PDF engine reaches the classic scripts. Every rule is a plain function of its arguments, so
// the file also loads outside the page; there it exports the namespace instead of setting a global.
(function (root) {
  'use strict';

  const ZOOM_MIN = 0.1;
  const ZOOM_MAX = 8;
  const ZOOM_STEPS = [0.1, 0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 5, 6.4, 8];
  const ZOOM_TOLERANCE = 0.000001;
  const HISTORY_LIMIT = 50;
  const SNIPPET_ROOM = 40;
  // How far past its room a snippet may reach to finish a word.
  const SNIPPET_WORD_REACH = 12;
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const KIB = 1024;
  const MIB = 1024 * 1024;
  const DAY_MS = 24 * 60 * 60 * 1000;

  /** Paper sizes in points, portrait. */
  const PAPER = Object.freeze({
    a4: Object.freeze({ name: 'A4', width: 595.28, height: 841.89 }),
    letter: Object.freeze({ name: 'Letter', width: 612, height: 792 }),
    legal: Object.freeze({ name: 'Legal', width: 612, height: 1008 }),
    a3: Object.freeze({ name: 'A3', width: 841.89, height: 1190.55 }),
  });

  let engineReady;
  const enginePromise = new Promise((resolve) => { engineReady = resolve; });

  /** The PDF engine record {pdfjsLib, viewer, documentOptions}; the same promise on every call. */
  function engine() {
    return enginePromise;
  }

  /** Resolves the engine promise; called once, by engine.js. */
  function engineLoaded(record) {
    engineReady(record);
  }

  /** The scale kept within 10 % to 800 %; a scale that is no number counts as actual size. */
  function clampZoom(scale) {
    const s = Number(scale);
    if (Number.isNaN(s)) return 1;
    return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, s));
  }

  /** The next step up (direction > 0) or down from a scale that may lie between steps. */
  function zoomStep(scale, direction) {
    const s = Number(scale);
    if (direction > 0) return ZOOM_STEPS.find((z) => z > s + ZOOM_TOLERANCE) ?? ZOOM_MAX;
    for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) if (ZOOM_STEPS[i] < s - ZOOM_TOLERANCE) return ZOOM_STEPS[i];
    return ZOOM_MIN;
  }

  /** The page box's text: "12 of 140", with " · label xii" when the printed label differs. */
  function pagePosition(page, count, label) {
    const base = `${page} of ${count}`;
    if (label === undefined || label === null || label === '' || String(label) === String(page)) return base;
    return `${base} · label ${label}`;
  }

  const noPage = (what, count) => `There is no page ${what}. Pages run from 1 to ${count}.`;

  /** The page box's input: {page} (a physical position) or {error}; labels may be null. */
  function parsePageInput(text, count, labels) {
    const t = String(text ?? '').trim();
    if (t === '') return { error: 'Type a page number.' };
    if (/^\d+$/.test(t)) {
      const n = Number(t);
      if (n >= 1 && n <= count) return { page: n };
    }
    if (Array.isArray(labels)) {
      const at = labels.indexOf(t);
      if (at >= 0) return { page: at + 1 };
    }
    return { error: noPage(t, count) };
  }

  const ASK_PAGES = 'Type the pages to print, for example 1-3, 5.';
  const RANGE = /^(\d*)\s*[-\u2013]\s*(\d*)$/;

  /** One typed part as {start, end} or {error}. */
  function pagePart(part, count) {
    let start;
    let end;
    if (/^\d+$/.test(part)) {
      start = end = Number(part);
    } else {
      const m = RANGE.exec(part);
      if (!m || (m[1] === '' && m[2] === '')) {
        return { error: `\u201c${part}\u201d is not a page or a range. Use numbers like 1-3, 5.` };
      }
      start = m[1] === '' ? 1 : Number(m[1]);
      end = m[2] === '' ? count : Number(m[2]);
    }
    const outside = (n) => `There is no page ${n} in \u201c${part}\u201d. Pages run from 1 to ${count}.`;
    if (start < 1 || start > count) return { error: outside(start) };
    if (end > count) return { error: outside(end) };
    if (start > end) return { error: `\u201c${part}\u201d runs backwards. Put the lower page first, like ${end}-${start}.` };
    return { start, end };
  }

  /** A print range as typed (1-3, 5, 8-): {pages} in the order typed, each once, or {error}. */
  function parsePageRange(text, count) {
    const t = String(text ?? '').trim();
    if (t === '') return { error: ASK_PAGES };
    const pages = [];
    const taken = new Set();
    for (const raw of t.split(/[,;]/)) {
      const part = raw.trim();
      if (part === '') continue;
      const r = pagePart(part, count);
      if (r.error) return { error: r.error };
      for (let p = r.start; p <= r.end; p++) {
        if (!taken.has(p)) {
          taken.add(p);
          pages.push(p);
        }
      }
    }
    return pages.length ? { pages } : { error: ASK_PAGES };
  }

  /** The paper of a print: {name, width, height, landscape}. */
  function printPaper(choice, orientation, page) {
    const base = Object.prototype.hasOwnProperty.call(PAPER, choice)
      ? PAPER[choice] : { name: 'Page size', width: page.width, height: page.height };
    const landscape = orientation === 'landscape' || (orientation !== 'portrait' && page.width > page.height);
    const short = Math.min(base.width, base.height);
    const long = Math.max(base.width, base.height);
    return landscape
      ? { name: base.name, width: long, height: short, landscape: true }
      : { name: base.name, width: short, height: long, landscape: false };
  }

  /** A size in words: "1 byte", "1023 bytes", "12 KB", "1.4 MB", "12 MB". */
  function fileSize(bytes) {
    const n = Number(bytes);
    if (n < KIB) return `${n} ${n === 1 ? 'byte' : 'bytes'}`;
    if (n < MIB) return `${Math.round(n / KIB)} KB`;
    const tenths = Math.round((n / MIB) * 10) / 10;
    return tenths < 10 ? `${tenths.toFixed(1)} MB` : `${Math.round(n / MIB)} MB`;
  }

  const PDF_DATE = /^(?:D:)?(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?([Zz+-])?(\d{2})?'?(\d{2})?/;

  /** A PDF date text as a time (a Date), or null when it does not read or names no real time. */
  function pdfDate(text) {
    if (typeof text !== 'string') return null;
    const m = PDF_DATE.exec(text.trim());
    if (!m) return null;
    const field = (i, none) => (m[i] === undefined ? none : Number(m[i]));
    const [year, month, day, hour, minute, second] = [field(1, 0), field(2, 1), field(3, 1), field(4, 0), field(5, 0), field(6, 0)];
    const zoneHours = field(8, 0);
    const zoneMinutes = field(9, 0);
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return null;
    if (zoneHours > 23 || zoneMinutes > 59) return null;
    const d = new Date(0);
    d.setUTCFullYear(year, month - 1, day);
    d.setUTCHours(hour, minute, second, 0);
    // Day 31 of a 30-day month rolls over into the next month: no such day.
    if (d.getUTCMonth() !== month - 1 || d.getUTCDate() !== day) return null;
    const sign = m[7] === '+' ? 1 : m[7] === '-' ? -1 : 0;
    return new Date(d.getTime() - sign * (zoneHours * 60 + zoneMinutes) * 60000);
  }

  const two = (n) => String(n).padStart(2, '0');
  const localDay = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

  /** A day in local time as "27 Oct 2026". */
  function dayText(date) {
    const d = date === undefined ? new Date() : new Date(date);
    return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
  }

  /** When a recent file was opened: "Today 14:05", "Yesterday" or "27 Oct 2026"; "" for no time. */
  function whenOpened(text, now) {
    const t = new Date(text);
    if (Number.isNaN(t.getTime())) return '';
    const today = now === undefined ? new Date() : new Date(now);
    // Rounded, because a day that changes the clock is not 24 hours long.
    const days = Math.round((localDay(today) - localDay(t)) / DAY_MS);
    if (days === 0) return `Today ${two(t.getHours())}:${two(t.getMinutes())}`;
    if (days === 1) return 'Yesterday';
    return dayText(t);
  }

  /**
   * Back and Forward locations ({page, top}) of one document, as a browser keeps its history:
   * a new jump from the middle drops the forward entries.
   */
  class LocationHistory {
    constructor(limit) {
      this.limit = limit > 0 ? limit : HISTORY_LIMIT;
      this.back = [];
      this.forward = [];
    }

    /** Records the location that a jump leaves. */
    jumped(location) {
      if (!location) return;
      const last = this.back[this.back.length - 1];
      if (last && last.page === location.page && Math.abs((last.top || 0) - (location.top || 0)) < 1) return;
      this.back.push(location);
      if (this.back.length > this.limit) this.back.splice(0, this.back.length - this.limit);
      this.forward = [];
    }

    /** The location to go back to (null when there is none); `current` goes on Forward. */
    goBack(current) {
      return this.move(this.back, this.forward, current);
    }

    /** The location to go forward to (null when there is none); `current` goes on Back. */
    goForward(current) {
      return this.move(this.forward, this.back, current);
    }

    move(from, to, current) {
      if (from.length === 0) return null;
      if (current) to.push(current);
      return from.pop();
    }

    canBack() {
      return this.back.length > 0;
    }

    canForward() {
      return this.forward.length > 0;
    }
  }

  /** The recent list as shown: rows whose name holds the query, pinned first, newest first. */
  function recentShown(rows, pins, query) {
    const q = String(query ?? '').trim().toLowerCase();
    const pinned = new Set(pins || []);
    const kept = (rows || [])
      .filter((r) => q === '' || String(r.name).toLowerCase().includes(q))
      .map((r) => Object.assign({}, r, { pinned: pinned.has(r.key) }));
    const newest = (a, b) => (a.opened < b.opened ? 1 : a.opened > b.opened ? -1 : 0);
    return kept.filter((r) => r.pinned).sort(newest).concat(kept.filter((r) => !r.pinned).sort(newest));
  }

  /** The document tab strip shows from two open documents on. */
  function showsTabStrip(openCount) {
    return openCount >= 2;
  }

  const SPECIAL = /[.*+?^${}()|[\]\\]/g;
  const WORD_BEFORE = '(?<![\\p{L}\\p{N}_])';
  const WORD_AFTER = '(?![\\p{L}\\p{N}_])';

  /** Every match of the query in the text as {start, end}; white space in the query spans runs. */
  function findInText(text, query, options) {
    const o = options || {};
    const q = String(query ?? '').trim().replace(/\s+/g, ' ');
    if (q === '') return [];
    let source = q.replace(SPECIAL, '\\$&').replace(/ /g, '\\s+');
    if (o.wholeWords) source = WORD_BEFORE + source + WORD_AFTER;
    const pattern = new RegExp(source, o.caseSensitive ? 'gu' : 'giu');
    const found = [];
    const s = String(text ?? '');
    let m;
    while ((m = pattern.exec(s)) !== null) {
      found.push({ start: m.index, end: m.index + m[0].length });
      if (m[0].length === 0) pattern.lastIndex = m.index + 1;
    }
    return found;
  }

  const single = (t) => t.replace(/\s+/g, ' ');
  const isSpace = (c) => /\s/.test(c);

  /** The match in its context: {before, match, after}, cut at word ends, "…" where text goes on. */
  function snippet(text, start, end, room) {
    const s = String(text ?? '');
    const r = room === undefined ? SNIPPET_ROOM : room;
    let from = Math.max(0, start - r);
    let to = Math.min(s.length, end + r);
    while (from > 0 && !isSpace(s[from - 1]) && start - from < r + SNIPPET_WORD_REACH) from--;
    while (to < s.length && !isSpace(s[to]) && to - end < r + SNIPPET_WORD_REACH) to++;
    return {
      before: (from > 0 ? '…' : '') + single(s.slice(from, start)).replace(/^ /, ''),
      match: single(s.slice(start, end)),
      after: single(s.slice(end, to)).replace(/ $/, '') + (to < s.length ? '…' : ''),
    };
  }

  /** A counted word: "1 match", "12 matches". */
  function plural(n, one, many) {
    return `${n} ${n === 1 ? one : many}`;
  }

  const Ombra = {
    engine, engineLoaded,
    ZOOM_MIN, ZOOM_MAX, clampZoom, zoomStep,
    pagePosition, parsePageInput, parsePageRange,
    PAPER, printPaper,
    fileSize, pdfDate, dayText, whenOpened,
    LocationHistory,
    recentShown, showsTabStrip,
    findInText, snippet, plural,
  };

  if (typeof module === 'object' && module && module.exports) module.exports = Ombra;
  else root.Ombra = Ombra;
})(typeof window !== 'undefined' ? window : globalThis);
