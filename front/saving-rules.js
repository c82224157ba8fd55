// OmbraSavingRules: the saving module's plain rules: a copy's suggested name, the draft text of a
// document and how a draft is applied back, the per-document draft timers, the refusal words of a
// save and the words of the saving questions. Nothing here touches the page, so the file also
// loads outside it; there it exports the rules instead of setting a global.
(function (root) {
  'use strict';

  const DRAFT_VERSION = 1;
  const REFUSAL = /^(changed|readonly|unsafe):/;

  /** The extensions of each kind, the kind's default first. */
  const KIND_EXTENSIONS = Object.freeze({
    pdf: Object.freeze(['pdf']),
    epub: Object.freeze(['epub']),
    fb2: Object.freeze(['fb2', 'fbz']),
    mobi: Object.freeze(['mobi', 'azw3', 'azw', 'prc']),
    cbz: Object.freeze(['cbz']),
    xps: Object.freeze(['xps', 'oxps']),
    markdown: Object.freeze(['md', 'mkd', 'mdown', 'markdown']),
  });

  const ANY_KIND = new Set(Object.values(KIND_EXTENSIONS).flat());

  /** Scan.PDF -> Scan (copy).PDF; story.zip as an EPUB -> story.zip (copy).epub; report -> report (copy).pdf. */
  function copyName(name, kind) {
    const own = KIND_EXTENSIONS[kind] || KIND_EXTENSIONS.pdf;
    const text = String(name ?? '');
    const dot = text.lastIndexOf('.');
    const written = dot > 0 ? text.slice(dot + 1) : '';
    if (!ANY_KIND.has(written.toLowerCase())) return `${text} (copy).${own[0]}`;
    const extension = own.includes(written.toLowerCase()) ? written : own[0];
    return `${text.slice(0, dot)} (copy).${extension}`;
  }

  /** Every value of a Map or of a plain object. */
  function valuesOf(m) {
    if (!m) return [];
    if (typeof m.values === 'function' && !Array.isArray(m)) return Array.from(m.values());
    return Object.values(m);
  }

  /**
   * The draft of an annotation set as compact JSON: the records that are new or changed from the
   * file, the file records deleted, and each touched field with its raw value (null for none).
   * `typed` are records as the screen shows them with words not yet committed: each takes the
   * place of its record, so the draft holds what was typed.
   */
  function draftText(set, rawValue, typed) {
    const shown = new Map((typed || []).map((r) => [r.key, r]));
    const records = valuesOf(set.records)
      .filter((r) => r.ref === null || r.ref === undefined || set.isChanged(r.key) || shown.has(r.key))
      .map((r) => shown.get(r.key) || r);
    const touched = typeof set.touchedFields === 'function' ? Array.from(set.touchedFields()) : [];
    const fields = touched.map((id) => {
      const value = rawValue ? rawValue(id) : undefined;
      return { id, value: value === undefined ? null : value };
    });
    return JSON.stringify({ version: DRAFT_VERSION, records, deleted: valuesOf(set.deleted), fields });
  }

  const isRecord = (r) => r !== null && typeof r === 'object' && typeof r.key === 'string';

  /**
   * A draft text read back as {changes, fields}: each record as changed to the draft's, each
   * deleted record as deleted, and the fields that have a value. Throws on text that is not a draft.
   */
  function draftChanges(text) {
    const draft = JSON.parse(text);
    if (draft === null || typeof draft !== 'object') throw new Error('the draft is not an object');
    const list = (v) => (Array.isArray(v) ? v : []);
    const changes = list(draft.records).filter(isRecord).map((r) => ({ key: r.key, after: r }))
      .concat(list(draft.deleted).filter(isRecord).map((r) => ({ key: r.key, after: null })));
    const fields = list(draft.fields)
      .filter((f) => f && typeof f.id === 'string' && f.value !== null && f.value !== undefined);
    return { changes, fields };
  }

  const SLACK = 1; // points, and colour steps: what the file gives back is rounded by the writer

  const near = (a, b) => Math.abs(Number(a) - Number(b)) <= SLACK;
  /** Two lists of numbers (or of lists of numbers) alike to the slack; both missing counts as alike. */
  function alike(a, b) {
    if (a === undefined || a === null || b === undefined || b === null) return (a ?? null) === (b ?? null);
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((v, i) => (Array.isArray(v) ? alike(v, b[i]) : near(v, b[i])));
  }

  // What a mark is, beside where it is: two marks on the same words in two colours are two marks.
  const WORDS = ['kind', 'contents', 'text'];
  const SHAPES = ['rect', 'quads', 'line', 'color', 'fill'];

  const sameMark = (f, r) => f.page === r.page
    && WORDS.every((k) => (f[k] || '') === (r[k] || ''))
    && SHAPES.every((k) => alike(f[k], r[k]))
    && near((f.opacity ?? 1) * 100, (r.opacity ?? 1) * 100);

  /**
   * The draft's changes without the new records that the file already holds: a save that wrote
   * them, then was cut off before its draft went, leaves both. The file holds a new record when
   * one of its records is that same mark: kind, page, words, colour and shape (to a point). A
   * record saved by this window keeps no file reference until the file is read again, so the
   * draft holds it too; another mark on the same words is not it.
   */
  function notInFile(changes, fileRecords) {
    // Each file record stands for one new record at most: two alike notes, one saved, keep one.
    const held = fileRecords.filter((r) => r && r.ref);
    const takes = (r) => {
      const at = held.findIndex((f) => sameMark(f, r));
      if (at >= 0) held.splice(at, 1);
      return at >= 0;
    };
    return changes.filter((c) => !(c.after && (c.after.ref === null || c.after.ref === undefined) && takes(c.after)));
  }

  /**
   * One pending timer per document: a newer schedule cancels the older, so a burst of edits ends
   * in one run, `delay` after its last edit, but never later than `ceiling` after the first
   * schedule since the last run, however steadily the edits go on.
   */
  class DraftTimers {
    constructor(clock) {
      const c = clock || {};
      this.setTimer = c.setTimeout || ((fn, ms) => setTimeout(fn, ms));
      this.clearTimer = c.clearTimeout || ((h) => clearTimeout(h));
      this.now = c.now || (() => Date.now());
      this.timers = new Map();
      this.firsts = new Map();
    }

    schedule(key, delay, run, ceiling) {
      this.stop(key);
      const now = this.now();
      if (!this.firsts.has(key)) this.firsts.set(key, now);
      const wait = ceiling === undefined ? delay : Math.max(0, Math.min(delay, this.firsts.get(key) + ceiling - now));
      const handle = this.setTimer(() => {
        if (this.timers.get(key) !== handle) return;
        this.timers.delete(key);
        this.firsts.delete(key);
        run();
      }, wait);
      this.timers.set(key, handle);
    }

    cancel(key) {
      this.stop(key);
      this.firsts.delete(key);
    }

    stop(key) {
      if (!this.timers.has(key)) return;
      this.clearTimer(this.timers.get(key));
      this.timers.delete(key);
    }

    pending(key) {
      return this.timers.has(key);
    }
  }

  /** A refusal's text, and the machine word the page keys on ("changed", "readonly", "unsafe") with the rest. */
  function refusal(error) {
    const text = typeof error === 'string' ? error : error && error.message ? String(error.message) : String(error);
    const m = REFUSAL.exec(text);
    return m ? { word: m[1], rest: text.slice(m[0].length), text } : { word: null, rest: text, text };
  }

  const CERTIFIED = 'This PDF was certified by its author with no changes allowed, so it opens read-only. Changes must be saved to a copy.';

  const FORMS_ONLY = 'This PDF was certified by its author for form filling and signing only, so comments and markup cannot be saved into it. Changes must be saved to a copy.';

  /**
   * Why the document's certification keeps these changes out of its file, or null: every change
   * when it allows none (ISO 32000-1, 12.8.2.2: /P 1), comments and markup when it allows only
   * form filling, page templates and signing (/P 2). `annotated`: the changes add, change or
   * remove annotations.
   */
  function certificationBlock(doc, annotated) {
    if (doc.certified) return CERTIFIED;
    const level = doc.opened && doc.opened.certification;
    return level === 2 && annotated ? FORMS_ONLY : null;
  }

  /** The question before a save over a file whose signature covers bytes past its end. */
  function pastEndQuestion(name) {
    return {
      title: 'A signature will no longer match',
      text: [`A signature in \u201c${name}\u201d covers bytes past the end of the file, so nothing can be added to the file without breaking it for every reader.`,
        'Save a copy to keep this file as it is, or save over it anyway.'],
      buttons: [{ label: 'Save a copy…', value: 'copy', primary: true }, { label: 'Save anyway', value: 'save' }, { label: 'Cancel', value: 'cancel' }],
      cancel: 'cancel',
    };
  }

  /** Why Save cannot write this document where it is, or null. */
  function blockedReason(doc) {
    if (doc.certified) return CERTIFIED;
    const note = doc.opened && doc.opened.read_only;
    if (typeof note === 'string' && note !== '') return `${note} Changes must be saved to a copy.`;
    return null;
  }

  const quoted = (name) => `\u201c${name}\u201d`;

  /** What a written copy says; `moved` when edits came in while it was written. */
  function copyMessage(copy, name, stillModified, moved) {
    if (moved) {
      return `Saved a copy as ${quoted(copy)}, without what you changed while it was being saved. ${quoted(name)} still has its unsaved changes.`;
    }
    return `Saved a copy as ${quoted(copy)}.${stillModified ? ` ${quoted(name)} still has its unsaved changes.` : ''}`;
  }

  /** The question before closing a modified document. */
  function closeQuestion(name, blocked) {
    return {
      title: 'Unsaved changes',
      text: [`${quoted(name)} has changes that are not saved.`].concat(blocked ? [blocked] : []),
      buttons: [
        blocked ? { label: 'Save a copy and close', value: 'copy', primary: true } : { label: 'Save', value: 'save', primary: true },
        { label: 'Discard changes', value: 'discard', danger: true },
        { label: 'Cancel', value: 'cancel' },
      ],
      cancel: 'cancel',
    };
  }

  /** The question when the file changed outside since it was opened. */
  function changedQuestion(name, modified) {
    return {
      title: 'Changed outside Ombra',
      text: [`${quoted(name)} was changed by another program since Ombra opened it.`,
        modified ? 'Reload shows the new version and discards your unsaved changes here. Save a copy keeps them in a new file.' : 'Reload shows the new version.'],
      buttons: [
        { label: 'Reload', value: 'reload', primary: !modified },
        { label: 'Save a copy…', value: 'copy', primary: modified },
        { label: 'Cancel', value: 'cancel' },
      ],
      cancel: 'cancel',
    };
  }

  /** The question of one recovery draft at start; `when` is its time in the person's words. */
  function draftQuestion(row, when) {
    const text = [`Ombra kept unsaved changes to ${quoted(row.name)} from ${when}. A recovery draft is not a saved file: restoring opens the document with these changes unsaved.`];
    if (row.missing) text.push('The document is no longer where it was, so the draft cannot be restored.');
    else if (row.changed) text.push('The document was changed since then, so the changes may not be where they were.');
    const buttons = row.missing ? [] : [{ label: 'Restore', value: 'restore', primary: true }];
    buttons.push({ label: 'Discard draft', value: 'discard', danger: true }, { label: 'Decide later', value: 'later' });
    return { title: 'Recovery draft found', text, buttons, cancel: 'later' };
  }

  /** A draft's time as a medium date and a short time in the person's locale. */
  function draftTime(saved, locale) {
    return new Date(Number(saved)).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  }

  const OmbraSavingRules = {
    KIND_EXTENSIONS, copyName,
    draftText, draftChanges, notInFile, DraftTimers,
    refusal, blockedReason, certificationBlock, pastEndQuestion, copyMessage,
    closeQuestion, changedQuestion, draftQuestion, draftTime,
  };

  if (typeof module === 'object' && module && module.exports) module.exports = OmbraSavingRules;
  else root.OmbraSavingRules = OmbraSavingRules;
})(typeof window !== 'undefined' ? window : globalThis);
