// OmbraSaving: the page's side of saving. Save writes the PDF's incremental update over the opened
// file only when asked; Save a copy writes somewhere new and leaves the original unsaved; unsaved
// PDF edits are kept as a recovery draft a few seconds after each change and offered at the next
// start; closing a document or the window asks first. The back end refuses to write over a file
// that changed outside or whose original bytes would not survive; each refusal has its way out.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const R = root.OmbraSavingRules;
  const DRAFT_DELAY_MS = 5000;
  // However steadily the edits go on, a draft is written at most this many delays after the first.
  const DRAFT_CEILING = 2;
  // A draft that could not be written is tried again this long after.
  const DRAFT_RETRY_MS = 10000;
  const NOTE_MS = 8000;
  // Long enough to read a sentence with two paths in it.
  const ASIDE_NOTE_MS = 30000;
  // The engine writes the update in its worker; a file that keeps it busy this long is not waited for.
  const WRITE_LIMIT_MS = 120000;
  const RESTORE_LABEL = 'Restore recovery draft';
  const SAVE_BUTTONS = ['cmd-save', 'form-save', 'form-save-copy'];
  const FILE_PAGES = ['save-copy', 'share'];
  const OK = [{ label: 'OK', value: 'ok', primary: true }];

  let docs = null;
  let invoke = null;
  let openChosenBy = null;
  let fileWatch = null;
  let noteTimer = null;
  // On this window's own clock, whatever loaded the rules.
  const timers = new R.DraftTimers({ setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h), now: () => Date.now() });

  const $ = (id) => document.getElementById(id);
  const quoted = (name) => `\u201c${name}\u201d`;
  const textOf = (e) => R.refusal(e).text;
  const ask = (question) => app.dialog.ask(question);
  const tellOK = (title, text) => ask({ title, text, buttons: OK, cancel: 'ok' });

  // The list's members are read through these, so a list that offers them as fields or as
  // functions serves the same.
  function list() {
    if (!docs) return [];
    const l = typeof docs.list === 'function' ? docs.list() : docs.list;
    return Array.isArray(l) ? l : [];
  }

  function active() {
    if (!docs) return null;
    return (typeof docs.active === 'function' ? docs.active() : docs.active) || null;
  }

  const isOpen = (doc) => list().includes(doc);
  const isPdf = (doc) => !doc.kind || doc.kind === 'pdf';
  const setOf = (doc) => (doc.annotations && doc.annotations.set) || null;
  const storageOf = (doc) => (doc.pdf && doc.pdf.annotationStorage) || null;

  function historyStep(doc) {
    const set = setOf(doc);
    return set && typeof set.top === 'function' ? set.top() : null;
  }

  /** Turns words still being typed (a text box, a form field) into history steps. */
  function commitEdit(doc) {
    if (!doc) return;
    const layer = doc.annotations;
    if (layer && typeof layer.commitEdit === 'function') layer.commitEdit();
    if (typeof doc.flushFields === 'function') doc.flushFields();
  }

  /** Unsaved changes as the history stands, without committing typing (drafts, the changed-outside bar). */
  function modifiedAsIs(doc) {
    const set = setOf(doc);
    if (set && typeof set.isModified === 'function') return Boolean(set.isModified());
    if (typeof doc.isModified === 'function') return Boolean(doc.isModified());
    return Boolean(doc.modified);
  }

  /** The records whose words are being typed and are not yet a step (a draft holds them too). */
  function typedOf(doc) {
    const layer = doc.annotations;
    return layer && typeof layer.typedRecords === 'function' ? layer.typedRecords() : [];
  }

  /** Whether a draft has anything to hold: unsaved changes, or words typed on screen. */
  const draftWanted = (doc) => modifiedAsIs(doc) || typedOf(doc).length > 0;

  /** Unsaved changes, counting words still being typed: asked before acting on a document. */
  function isModified(doc) {
    commitEdit(doc);
    return modifiedAsIs(doc);
  }

  /** Tells the annotation interface what happened ("saved", "edit", "unsaved"). */
  function tell(doc, what) {
    const layer = doc.annotations;
    if (!layer) return;
    if (typeof layer.changed === 'function') layer.changed(what);
    else if (layer.opts && typeof layer.opts.onChange === 'function') layer.opts.onChange(layer, what);
  }

  /** The document's save state, told to the documents' state (the status bar shows the active one's). */
  function status(doc, text, className) {
    // A refusal's words stay until the next edit, whoever redraws the status meanwhile.
    const kept = className === 'unsaved' && text !== 'Unsaved' ? { text, className } : null;
    docs.report(doc, { save: { text, className }, kept });
  }

  function say(text, ms = NOTE_MS) {
    const note = $('save-note');
    if (!note) return;
    note.textContent = String(text);
    note.hidden = false;
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => { note.hidden = true; }, ms);
  }

  /** Says which state files the back end set aside since it was last asked (each is told once). */
  async function tellSetAside() {
    if (!invoke) return;
    let notes;
    try {
      notes = await invoke('set_aside_notes');
    } catch (e) {
      return;
    }
    if (Array.isArray(notes) && notes.length > 0) say(notes.join(' '), ASIDE_NOTE_MS);
  }

  function directSaveBlocked(doc) {
    return R.blockedReason(doc);
  }

  /**
   * The opened bytes followed by an incremental update holding the edits; fails with a reason when
   * the engine has not written them within the limit (what it answers later is dropped).
   */
  /** The engine's writes under way, by document id: what ends one when its file changes outside. */
  const writing = new Map();
  const CHANGED_WHILE_WRITING = 'changed:The file was changed outside Ombra since it was opened.';

  /** A change of an open file reported while the engine writes it: the engine reads the file as it
   *  is now, so that write cannot finish; the save ends as changed outside at once. */
  function changedWhileWriting(id, change) {
    const stop = change === 'changed' ? writing.get(id) : null;
    if (stop) stop(new Error(CHANGED_WHILE_WRITING));
  }

  async function bytesOf(doc) {
    const layer = doc.annotations;
    if (layer && typeof layer.toStorage === 'function') layer.toStorage();
    if (!doc.pdf || typeof doc.pdf.saveDocument !== 'function') throw new Error('this document has no PDF to write');
    let timer = null;
    const late = new Promise((resolve, reject) => {
      const [n, unit] = S.writeLimit >= 60000 ? [Math.round(S.writeLimit / 60000), 'minute'] : [Math.ceil(S.writeLimit / 1000), 'second'];
      const within = `${n} ${unit}${n === 1 ? '' : 's'}`;
      timer = setTimeout(() => reject(new Error(`the document engine did not finish writing it within ${within}; the file on disk is unchanged`)), S.writeLimit);
    });
    const outside = new Promise((resolve, reject) => writing.set(doc.id, reject));
    try {
      return await Promise.race([doc.pdf.saveDocument(), late, outside]);
    } catch (e) {
      if (textOf(e) === CHANGED_WHILE_WRITING) throw e;
      // Where the engine's writer stops at the file's structure, its words say where it stopped,
      // not what that means for the file.
      if (!STRUCTURE.test(textOf(e))) throw e;
      console.error(e);
      throw new Error(UNWRITABLE);
    } finally {
      clearTimeout(timer);
      writing.delete(doc.id);
    }
  }

  const STRUCTURE = /cannot take an update|reading 'toString'|evaluating 'ref\.toString'|XRef entry|XRefEntry|null is not an object|Cannot read properties of (null|undefined)/;
  const UNWRITABLE = "This file's structure cannot take an added update (its pages are not objects an update can change), so Ombra cannot write your changes into it or into a copy of it.";

  /** The headers that let the back end read the saved bytes back as the window read them. */
  function readingHeaders(doc) {
    const headers = { 'ombra-id': doc.id };
    // Held only in memory while the document is open; it opens the bytes for that reading.
    if (doc.password) headers['ombra-password'] = encodeURIComponent(doc.password);
    return headers;
  }

  // ---- Recovery drafts ----

  /** Schedules a draft, or writes it at once when `now`: then answers whether one was written. */
  function keepDraft(doc, now) {
    // A schedule keeps the time of the first edit not yet drafted, for the ceiling of the wait.
    const off = !S.draftsEnabled || !invoke || !isPdf(doc);
    if (now || off) timers.cancel(doc);
    if (off) return Promise.resolve(false);
    const write = async () => {
      const set = setOf(doc);
      if (!S.draftsEnabled || !set || !isOpen(doc) || !draftWanted(doc)) return false;
      const storage = storageOf(doc);
      const draft = R.draftText(set, storage ? (id) => storage.getRawValue(id) : null, typedOf(doc));
      try {
        await invoke('write_recovery', { id: doc.id, draft });
      } catch (e) {
        draftNotWritten(doc, textOf(e), write);
        return false;
      }
      await draftWritten(doc);
      return true;
    };
    if (now) return write();
    timers.schedule(doc, S.draftDelay, write, S.draftDelay * DRAFT_CEILING);
    return Promise.resolve(false);
  }

  // The documents whose last draft could not be written: said once, until a draft is written.
  const undrafted = new WeakSet();

  /** A draft that could not be written is said once and tried again later, and at the next change. */
  function draftNotWritten(doc, reason, write) {
    if (!undrafted.has(doc)) {
      undrafted.add(doc);
      const why = reason.replace(/\.?$/, '.');
      say(`The recovery draft of ${quoted(doc.name)} could not be written. ${why[0].toUpperCase()}${why.slice(1)} `
        + 'Your changes are only in this window until it can be; Ombra tries again.', ASIDE_NOTE_MS);
    }
    timers.schedule(doc, S.draftRetry, write);
  }

  function draftWritten(doc) {
    if (undrafted.delete(doc)) say(`The recovery draft of ${quoted(doc.name)} is written again.`);
    return dropReplaced(doc);
  }

  async function dropDraft(doc) {
    timers.cancel(doc);
    undrafted.delete(doc);
    if (!invoke) return;
    await dropReplaced(doc);
    try {
      await invoke('discard_recovery', { id: doc.id });
    } catch (e) {
      // A draft that cannot be removed is offered again at the next start.
    }
  }

  /** After an edit, or a word typed that is not yet a step: the draft follows some seconds later. */
  function edited(doc) {
    if (doc) docs.report(doc, { kept: null });
    if (doc && draftWanted(doc)) keepDraft(doc, false);
  }

  // ---- Save ----

  /** Asks to save to a copy instead, for the reason given; the copy's result, or false. */
  async function offerCopy(doc, blocked) {
    const answer = await ask({
      title: 'Save to a copy',
      text: blocked,
      buttons: [{ label: 'Save a copy…', value: 'copy', primary: true }, { label: 'Cancel', value: 'cancel' }],
      cancel: 'cancel',
    });
    return answer === 'copy' ? saveCopy(doc) : false;
  }

  /** The changes add, change or remove annotations (form values are not annotations), as the writer would write them. */
  function annotated(doc) {
    const set = setOf(doc);
    if (!set || !set.records) return false;
    for (const [key, r] of set.records) if (r.editable && (!set.isFileRecord(key, r) || set.isChanged(key))) return true;
    return Array.from(set.deleted ? set.deleted.values() : []).some((r) => r.ref);
  }

  /**
   * What the document's signatures ask before its file takes a save: the copy its certification
   * requires, or, once per document, the question when a signature covers bytes past the end of
   * the file. Null to go on with the save; otherwise the save's answer.
   */
  async function signedSaveDecision(doc) {
    const formsOnly = isPdf(doc) && doc.opened && doc.opened.certification === 2;
    const blocked = R.certificationBlock(doc, Boolean(formsOnly) && annotated(doc));
    if (blocked) return offerCopy(doc, blocked);
    if (!isPdf(doc) || !(doc.opened && doc.opened.pastEnd) || doc.pastEndAnswered) return null;
    const answer = await ask(R.pastEndQuestion(doc.name));
    if (answer === 'copy') return saveCopy(doc);
    if (answer !== 'save') return false;
    doc.pastEndAnswered = true;
    return null;
  }

  async function save(target) {
    const doc = target || active();
    if (!doc) return false;
    // A file's read-only note may be out of date (the file or its folder made writable since):
    // the back end looks again at every save, and its refusal brings the same question.
    if (doc.certified) return offerCopy(doc, directSaveBlocked(doc));
    if (!isModified(doc)) {
      status(doc, 'Saved', 'saved');
      return true;
    }
    const decided = await signedSaveDecision(doc);
    if (decided !== null) return decided;
    if (!isPdf(doc)) return saveBeside(doc);
    status(doc, 'Saving…', 'saving');
    // An edit made while the bytes are written is not in them.
    const noted = historyStep(doc);
    let bytes;
    try {
      bytes = await bytesOf(doc);
    } catch (e) {
      if (textOf(e) === CHANGED_WHILE_WRITING) return refused(doc, R.refusal(e));
      return saveFailed(doc, textOf(e) === UNWRITABLE ? UNWRITABLE : `Ombra could not prepare the file: ${textOf(e)}`, textOf(e) === UNWRITABLE ? 'final' : 'retry');
    }
    try {
      await invoke('save_pdf', bytes, { headers: readingHeaders(doc) });
    } catch (e) {
      return refused(doc, R.refusal(e));
    }
    const set = setOf(doc);
    if (set) set.markSaved(noted);
    if (doc.opened && doc.opened.read_only) doc.opened.read_only = null; // it took the save
    const still = isModified(doc);
    if (still) await keepDraft(doc, true);
    else await dropDraft(doc);
    doc.signatureCheck = null;
    if (app.signaturesPane && typeof app.signaturesPane.saved === 'function') app.signaturesPane.saved(doc);
    tell(doc, 'saved');
    status(doc, still ? 'Unsaved' : 'Saved', still ? 'unsaved' : 'saved');
    return !still;
  }

  /**
   * A book or XPS document keeps its annotations beside it and counts as modified only while
   * their last write failed: Save writes them again.
   */
  async function saveBeside(doc) {
    const layer = doc.annotations;
    if (layer && typeof layer.persist === 'function') {
      try {
        await layer.persist();
      } catch (e) {
        // The layer reports its own failure and stays modified.
      }
    }
    return !modifiedAsIs(doc);
  }

  async function refused(doc, r) {
    if (r.word === 'changed') {
      // Whatever Reload or Save a copy come to, the edits are on disk first.
      await keepDraft(doc, true);
      return changedOutside(doc, true);
    }
    if (r.word === 'readonly') {
      // The file cannot be written as it is now; its note stands until a save goes through.
      const note = r.rest || 'The file is read-only.';
      if (doc.opened) doc.opened.read_only = note;
      else doc.opened = { read_only: note };
      status(doc, 'Unsaved', 'unsaved');
      return offerCopy(doc, directSaveBlocked(doc));
    }
    // The bytes that were refused as unsafe would be refused again: only a copy is a way on.
    return saveFailed(doc, r.word === 'unsafe' ? r.rest : r.text, r.word === 'unsafe' ? 'copy' : 'retry');
  }

  /** The ways on after a failed save: Retry first where trying again may work, else a copy, or none. */
  const FAILED_BUTTONS = {
    retry: [{ label: 'Retry', value: 'retry', primary: true }, { label: 'Save a copy…', value: 'copy' }],
    copy: [{ label: 'Save a copy…', value: 'copy', primary: true }],
    final: [],
  };

  async function saveFailed(doc, reason, way = 'retry') {
    status(doc, 'Save failed', 'unsaved');
    const drafted = await keepDraft(doc, true);
    const answer = await ask({
      title: 'Save failed',
      text: [reason, drafted ? 'Your changes are still here and in a recovery draft.' : 'Your changes are still here.'],
      buttons: [...FAILED_BUTTONS[way], { label: 'Dismiss', value: 'dismiss', primary: way === 'final' }],
      cancel: 'dismiss',
    });
    if (answer === 'retry') return save(doc);
    if (answer === 'copy') return saveCopy(doc);
    return false;
  }

  // ---- Copies ----

  async function saveCopy(target) {
    const doc = target || active();
    if (!doc) return false;
    commitEdit(doc);
    const noted = historyStep(doc);
    const name = R.copyName(doc.name, doc.kind || 'pdf');
    let copied;
    try {
      if (!isPdf(doc) || !isModified(doc)) {
        copied = await invoke('save_copy_unchanged', { id: doc.id, name });
      } else {
        const bytes = await bytesOf(doc);
        // Header values are ASCII; the back end decodes the name as UTF-8.
        copied = await invoke('save_copy', bytes, { headers: Object.assign(readingHeaders(doc), { 'ombra-name': encodeURIComponent(name) }) });
      }
    } catch (e) {
      // The engine's write stopped by a change of the file is said without its machine word.
      const r = R.refusal(e);
      await tellOK('The copy was not saved', r.word === 'changed' ? r.rest : r.text);
      return false;
    }
    if (!copied) return false;
    const copyName = copied.name || name;
    const still = isModified(doc);
    if (historyStep(doc) !== noted) {
      await keepDraft(doc, true);
      say(R.copyMessage(copyName, doc.name, true, true));
      return false;
    }
    say(R.copyMessage(copyName, doc.name, still, false));
    return true;
  }

  async function share(target) {
    const doc = target || active();
    if (!doc) return false;
    const answer = await ask({
      title: 'Share a copy',
      text: 'This computer has no system share sheet for Ombra to hand the file to. Save a copy with your changes, then share it from where you saved it.',
      buttons: [{ label: 'Save a copy…', value: 'copy', primary: true }, { label: 'Cancel', value: 'cancel' }],
      cancel: 'cancel',
    });
    return answer === 'copy' ? saveCopy(doc) : false;
  }

  async function exportAnnotations(target) {
    const doc = target || active();
    const layer = doc && doc.annotations;
    if (!layer || typeof layer.exportAll !== 'function') return false;
    let file;
    try {
      if (typeof layer.loadAll === 'function') await layer.loadAll();
      file = await layer.exportAll();
    } catch (e) {
      await tellOK('The annotations were not exported', textOf(e));
      return false;
    }
    if (!file) return false;
    say(`Exported ${layer.set.list().length} annotations as ${quoted(file)}.`);
    return true;
  }

  // ---- Closing ----

  /**
   * Asks about a modified document; true when it is settled. Discard changes drops its draft at
   * once, or, given `discarded`, only notes the document there for the caller to drop later.
   */
  async function confirmClose(doc, discarded) {
    if (!isModified(doc)) return true;
    if (active() !== doc && docs && typeof docs.activate === 'function') docs.activate(doc);
    const answer = await ask(R.closeQuestion(doc.name, directSaveBlocked(doc)));
    if (answer === 'save') return save(doc);
    if (answer === 'copy') return saveCopy(doc);
    if (answer === 'discard') {
      if (discarded) discarded.push(doc);
      else await dropDraft(doc);
      return true;
    }
    return false;
  }

  async function close(target) {
    const doc = target || active();
    if (!doc || !(await confirmClose(doc))) return false;
    await docs.close(doc);
    return true;
  }

  /**
   * Asks about every modified document in turn; null at the first that is not settled, else the
   * documents whose changes were discarded. Their drafts stay until the window really goes, so a
   * Cancel on a later document keeps the earlier ones recoverable.
   */
  async function settleAll() {
    const discarded = [];
    for (const doc of list().slice()) {
      if (!(await confirmClose(doc, discarded))) return null;
    }
    return discarded;
  }

  const dropDrafts = (discarded) => Promise.all(discarded.map(dropDraft));

  async function settleBeforeRestart() {
    const discarded = await settleAll();
    if (!discarded) return false;
    await dropDrafts(discarded);
    return true;
  }

  function anyUnsaved() {
    return list().some(isModified);
  }

  // ---- Outside changes ----

  async function changedOutside(doc, saving) {
    if (saving) status(doc, 'Not saved', 'unsaved');
    else status(doc, '', '');
    const answer = await ask(R.changedQuestion(doc.name, isModified(doc)));
    if (answer === 'reload') {
      await reload(doc);
      return false;
    }
    if (answer === 'copy') return saveCopy(doc);
    return false;
  }

  async function reload(doc) {
    if (fileWatch) fileWatch.forget(doc.id);
    let read = false;
    try {
      read = (await docs.reload(doc)) === true;
    } catch (e) {
      read = false;
    }
    if (!read) {
      await tellOK('Could not reload', `Ombra could not read ${quoted(doc.name)} as it is now. What you see here is unchanged.`);
      return false;
    }
    // A report of the change this reload answers can come in while it reads; the window now
    // shows the file as it is, so that report must not stay queued before other files' reports.
    if (fileWatch) fileWatch.forget(doc.id);
    await dropDraft(doc);
    return true;
  }

  /** A document as the changed-outside bar needs it, or null when the id is not open here. */
  function watched(id) {
    const doc = list().find((d) => d.id === id);
    if (!doc) return null;
    const pdf = isPdf(doc);
    return {
      name: doc.name,
      dirty: () => modifiedAsIs(doc),
      reload: () => reload(doc),
      saveCopy: () => saveCopy(doc),
      cannotSave: !pdf,
      markDirty: () => {
        if (!pdf) return;
        const set = setOf(doc);
        if (set) {
          set.markUnsaved();
          tell(doc, 'unsaved');
          return;
        }
        // No annotation set yet: the document itself carries the mark.
        doc.modified = true;
        if (docs && typeof docs.drawTabs === 'function') docs.drawTabs();
      },
    };
  }

  // ---- Drafts at start ----

  /**
   * First the state files set aside, then one question per draft no running window holds (the
   * back end leaves out this window's own drafts and another live window's). Marks the page's
   * root with data-drafts="offered" at the end, when every question is answered.
   */
  async function offerDrafts() {
    try {
      await tellSetAside();
      await askAboutDrafts();
    } finally {
      if (document.documentElement) document.documentElement.dataset.drafts = 'offered';
    }
  }

  async function askAboutDrafts() {
    // A draft is restored into an open document; without the documents there is nothing to offer.
    if (!invoke || !docs) return;
    let rows;
    try {
      rows = await invoke('list_recoveries');
    } catch (e) {
      return;
    }
    for (const row of Array.isArray(rows) ? rows : []) {
      const answer = await ask(R.draftQuestion(row, R.draftTime(row.saved)));
      if (answer === 'restore') {
        await restore(row);
      } else if (answer === 'discard') {
        try {
          await invoke('discard_recovery', { key: row.key });
        } catch (e) {
          // Offered again at the next start.
        }
      }
    }
  }

  function openChosen(chosen) {
    if (openChosenBy) return openChosenBy(chosen);
    return docs.openChosen(chosen);
  }

  async function restore(row) {
    let restored;
    try {
      restored = await invoke('restore_recovery', { key: row.key });
    } catch (e) {
      say(textOf(e));
      return false;
    }
    const before = new Set(list());
    await openChosen([restored.chosen]);
    // A file that was open already takes its draft in the tab it is in.
    const doc = list().filter((d) => !before.has(d)).pop() || docs.lastShown || null;
    if (!doc) return false;
    if (!restored.draft) return true; // a kept original: the file itself is the recovery
    try {
      await applyDraft(doc, restored.draft);
    } catch (e) {
      say(`Ombra could not apply the recovery draft to ${quoted(doc.name)}: ${textOf(e)}`);
      return true;
    }
    // The restored document keeps the draft under its own key from now on; the old one goes once
    // the new one is written, however late (or when the file already held everything), so a
    // crash in between loses nothing.
    replacing.set(doc, row.key);
    if (!modifiedAsIs(doc)) await dropReplaced(doc);
    else await keepDraft(doc, true);
    return true;
  }

  // Restored documents by the key of the draft they were restored from, until their own is written.
  const replacing = new WeakMap();

  async function dropReplaced(doc) {
    const key = replacing.get(doc);
    if (key === undefined) return;
    replacing.delete(doc);
    try {
      await invoke('discard_recovery', { key });
    } catch (e) {
      // Offered again at the next start.
    }
  }

  const copyOf = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  async function applyDraft(doc, text) {
    const drafted = R.draftChanges(text);
    const { fields } = drafted;
    const layer = doc.annotations;
    const set = setOf(doc);
    if (!set) throw new Error('this document takes no annotations');
    if (typeof layer.loadAll === 'function') await layer.loadAll();
    const changes = R.notInFile(drafted.changes, Array.from(set.records.values()));
    const signatures = app.signatures;
    if (signatures && typeof signatures.prepare === 'function') {
      for (const c of changes) if (c.after && c.after.kind === 'signature' && c.after.sig) await signatures.prepare(c.after.sig);
    }
    if (changes.length > 0) {
      set.apply(changes, RESTORE_LABEL);
      if (typeof layer.rerender === 'function') layer.rerender();
      if (typeof layer.drawAll === 'function') layer.drawAll();
    }
    const storage = storageOf(doc);
    const steps = fields.map((f) => {
      const before = storage ? copyOf(storage.getRawValue(f.id)) : undefined;
      if (typeof set.onField === 'function') set.onField(f.id, f.value);
      else if (storage) storage.setValue(f.id, f.value);
      return { id: f.id, before, after: f.value };
    });
    if (steps.length > 0) set.applyFields(steps, RESTORE_LABEL);
    if (changes.length > 0 || steps.length > 0) tell(doc, 'edit');
  }

  // ---- Start ----

  function wire(id, run) {
    const el = $(id);
    if (!el) return;
    el.addEventListener('click', () => { run(active()).catch((e) => console.error(e)); });
  }

  function onKey(e) {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || String(e.key).toLowerCase() !== 's') return;
    const doc = active();
    if (!doc) return;
    e.preventDefault();
    // A question already up is answered first.
    if (document.querySelector('dialog[open]')) return;
    (e.shiftKey ? saveCopy(doc) : save(doc)).catch((err) => console.error(err));
  }

  function forgetDocument(doc) {
    timers.cancel(doc);
    if (fileWatch && doc) fileWatch.forget(doc.id);
  }

  function init(options) {
    app = options || {};
    const o = options || {};
    docs = o.docs || null;
    invoke = o.invoke || null;
    openChosenBy = typeof o.openChosen === 'function' ? o.openChosen : null;
    S.draftDelay = DRAFT_DELAY_MS;
    for (const id of SAVE_BUTTONS) {
      const el = $(id);
      if (el) el.removeAttribute('data-later');
    }
    for (const page of FILE_PAGES) {
      const item = document.querySelector(`.backstage-item[data-page="${page}"]`);
      if (!item) continue;
      item.removeAttribute('data-later');
      item.removeAttribute('title');
    }
    wire('bs-save-copy', saveCopy);
    wire('bs-export-annotations', exportAnnotations);
    wire('bs-share', share);
    document.addEventListener('keydown', onKey);
    if (docs && typeof docs.on === 'function') docs.on('closed', forgetDocument);
    // A file a crash left half written by a save in place was put back as it opened: said once.
    if (docs && typeof docs.on === 'function') docs.on('loaded', (doc) => { if (doc && doc.opened && doc.opened.restored) say(doc.opened.restored); });
    if (root.TavoFileWatch && invoke) {
      fileWatch = root.TavoFileWatch.install({
        // Through the documents' own channel, like every other call about a document.
        invoke: (name, args, options) => (docs && docs.invoke ? docs.invoke(name, args, options) : invoke(name, args, options)),
        ids: () => list().map((d) => d.id),
        doc: watched,
        after: document.querySelector('.ribbon'),
        changed: changedWhileWriting,
      });
    }
    if (root.TavoCloseGuard) {
      let discarded = [];
      root.TavoCloseGuard.install({
        what: 'document',
        isDirty: anyUnsaved,
        ask: async () => {
          const settled = await settleAll();
          discarded = settled || [];
          return settled ? 'discard' : 'cancel';
        },
        save: async () => {},
        // Runs only when the window closes.
        discard: () => dropDrafts(discarded.splice(0)),
      });
    }
  }

  const S = {
    draftsEnabled: true,
    draftDelay: DRAFT_DELAY_MS,
    draftRetry: DRAFT_RETRY_MS,
    writeLimit: WRITE_LIMIT_MS,
    init, save, saveCopy, share, exportAnnotations, say,
    close, confirmClose, settleBeforeRestart, anyUnsaved,
    edited, keepDraft, dropDraft, offerDrafts, restore, openChosen,
    changedOutside, reload, directSaveBlocked, bytesOf, commitEdit,
    get fileWatch() { return fileWatch; },
  };

  root.OmbraSaving = S;
})(window);
