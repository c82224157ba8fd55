// OmbraCertificates: the certificates page: the Certificates dialog, the New certificate wizard,
// the import, export and delete dialogs and the password prompt, over the certificate commands.
// It also answers the signing flow with the list, the state words and the chosen certificate. A
// certificate's name and facts are set as text; the page never sees a key.
(function () {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const R = window.OmbraCertificatesRules;
  const { quoted } = R;
  const STEPS = ['Identity', 'Protect key', 'Review'];
  const NEXT = ['Next: protect key', 'Next: review', 'Create certificate'];
  const SYNC_PASS_MS = 300;

  /** The command function handed to init. */
  let invoke = null;
  /** The identities of the last load, newest first. */
  let list = [];

  function init(options) {
    app = options || {};
    invoke = (options && options.invoke) || null;
  }

  function call(name, args) {
    if (!invoke) return Promise.reject('this needs the desktop app');
    return invoke(name, args);
  }

  /** cert_list into `list`; a failed listing is an empty list. */
  async function load() {
    try {
      const answer = await call('cert_list');
      list = Array.isArray(answer) ? answer : [];
    } catch (e) {
      list = [];
    }
    return list;
  }

  function get(id) {
    return list.find((i) => i.id === id) || null;
  }

  /** A date-time text as "27 Oct 2026" in local time; empty for no value. */
  function dateText(text) {
    if (text === undefined || text === null || text === '') return '';
    const d = new Date(text);
    return Number.isNaN(d.getTime()) ? '' : window.Ombra.dayText(d);
  }

  // ---- Pieces of the dialogs ----

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = String(text);
    return e;
  }

  function field(label, id, type, autocomplete) {
    const wrap = el('label', 'dialog-field', label);
    const input = document.createElement(type === 'select' ? 'select' : 'input');
    input.id = id;
    if (type !== 'select') {
      input.type = type;
      input.spellcheck = false;
      if (autocomplete) input.autocomplete = autocomplete;
    }
    wrap.append(input);
    return { wrap, input };
  }

  function tick(label, id) {
    const wrap = el('label', 'dialog-check');
    const input = document.createElement('input');
    input.type = 'checkbox';
    input.id = id;
    wrap.append(input, document.createTextNode(` ${label}`));
    return { wrap, input };
  }

  /** The problem line of a dialog: hidden until it has something to say. */
  function problemLine(id) {
    const line = el('p', 'dialog-error cert-problem');
    line.id = id;
    line.setAttribute('role', 'alert');
    line.hidden = true;
    return {
      line,
      show(text, working) {
        line.textContent = text;
        line.classList.toggle('working', Boolean(working));
        line.hidden = false;
      },
      clear() {
        line.hidden = true;
        line.textContent = '';
      },
    };
  }

  const note = (text) => el('p', 'cert-note', text);
  const warning = (text) => el('p', 'cert-warning', text);

  /** A list of [label, value] facts, set as text. */
  function facts(pairs, className) {
    const dl = el('dl', className);
    for (const [label, value] of pairs) dl.append(el('dt', '', label), el('dd', '', value));
    return dl;
  }

  /**
   * Asks through the dialog helper, then gives `focus` the focus. Enter in a field presses the
   * primary button. Answers {answer, dialog}.
   */
  function open(options, focus) {
    const answer = app.dialog.ask(options);
    const dialog = options.body.closest('dialog');
    dialog.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || !(e.target instanceof HTMLInputElement) || e.target.type === 'checkbox') return;
      e.preventDefault();
      const primary = dialog.querySelector('.dialog-actions .brand-action');
      if (primary && !primary.disabled) primary.click();
    });
    if (focus) focus.focus();
    return { answer, dialog };
  }

  function messageBox(title, text) {
    return app.dialog.ask({ title, text, buttons: [{ label: 'OK', value: true, primary: true }], cancel: true });
  }

  /** Why a password asked to be remembered was not, when the answer says so. */
  async function tellNote(identity) {
    if (identity && identity.note) await messageBox('Password not remembered', identity.note);
  }

  function say(text) {
    if (app.saving && typeof app.saving.say === 'function') app.saving.say(text);
  }

  /**
   * Runs a command for a dialog's primary button: its answer closes the dialog; an error stays in
   * the problem line, without its machine word, with the password selected for another try.
   */
  async function attempt(problem, input, name, args) {
    problem.clear();
    try {
      return await call(name, args);
    } catch (e) {
      problem.show(R.problemText(e));
      input.focus();
      input.select();
      return undefined;
    }
  }

  // ---- Unlocking ----

  /** Asks for what opens the identity; answers the identity as it now is, or null. */
  async function unlock(identity, explanation) {
    if (!identity) return null;
    const sync = app.sync;
    const fromSync = async (ask) => {
      const ok = await ask();
      await load();
      return ok === true ? get(identity.id) : null;
    };
    if (identity.stranded && sync) {
      return fromSync(() => sync.unlockOld(`${quoted(identity.name)} came from your account before sync was set up again. Enter the sync passphrase you used then to keep using it.`));
    }
    if (identity.fromAccount && sync) {
      return fromSync(() => sync.unlock(`${quoted(identity.name)} came from your TavoStudio account. Enter your sync passphrase to use it on this device.`));
    }
    const unlocked = await askPassword({
      title: `Unlock ${quoted(identity.name)}`,
      text: explanation || 'Enter the password that protects this certificate\'s private key.',
      label: 'Certificate password', prefix: 'cert-unlock', button: 'Unlock',
      command: 'cert_unlock', args: { id: identity.id },
    });
    return unlocked ? get(unlocked.id) || unlocked : null;
  }

  /**
   * A password prompt with the remember box whose primary button runs a command that answers an
   * identity (`args` with the password and the box added); then the note, if any, and `load`.
   * `before` and `after` are shown above and below the fields. Answers the identity or null.
   */
  async function askPassword(o) {
    const password = field(o.label, `${o.prefix}-password`, 'password', 'current-password');
    const remember = tick('Remember the password on this device', `${o.prefix}-remember`);
    const problem = problemLine(`${o.prefix}-problem`);
    const body = el('div', 'cert-form');
    body.append(...(o.before || []), password.wrap, remember.wrap, ...(o.after || []), problem.line);
    const { answer } = open({
      title: o.title,
      text: o.text,
      body,
      buttons: [
        { label: 'Cancel', value: null },
        {
          label: o.button, value: o.button.toLowerCase(), primary: true,
          act: () => attempt(problem, password.input, o.command,
            Object.assign({}, o.args, { password: password.input.value, remember: remember.input.checked })),
        },
      ],
      cancel: null,
    }, password.input);
    const identity = await answer;
    await tellNote(identity);
    await load();
    return identity || null;
  }

  // ---- The New certificate wizard ----

  function identityPanel(v) {
    const panel = el('div', 'cert-panel');
    const grid = el('div', 'cert-grid');
    const name = field('Name', 'cert-name', 'text', 'name');
    const email = field('Email', 'cert-email', 'email', 'email');
    const org = field('Organisation', 'cert-org', 'text', 'organization');
    org.wrap.classList.add('cert-wide');
    org.wrap.append(el('span', 'cert-hint', 'Optional.'));
    const from = field('Valid from', 'cert-from', 'date');
    const until = field('Valid until', 'cert-until', 'date');
    const key = field('Key type', 'cert-key', 'select');
    for (const [value, label] of [['p256', 'ECDSA P-256 (recommended)'], ['rsa3072', 'RSA 3072-bit (for readers that need RSA)']]) {
      const option = el('option', '', label);
      option.value = value;
      key.input.append(option);
    }
    name.input.value = v.name;
    from.input.value = v.validFrom;
    until.input.value = v.validUntil;
    key.input.value = v.keyType;
    // Names are kept trimmed as they are typed; the field keeps what was typed.
    const trimmed = { name, email, organisation: org };
    for (const [k, f] of Object.entries(trimmed)) f.input.addEventListener('input', () => { v[k] = f.input.value.trim(); });
    from.input.addEventListener('input', () => { v.validFrom = from.input.value; });
    until.input.addEventListener('input', () => { v.validUntil = until.input.value; });
    key.input.addEventListener('change', () => { v.keyType = key.input.value; });
    grid.append(name.wrap, email.wrap, org.wrap, from.wrap, until.wrap, key.wrap);
    panel.append(
      note('Create a self-signed certificate for signing PDF documents.'), grid,
      warning('This identity is self-signed. Other readers may report an unknown signer unless they trust the certificate.'));
    return { panel, first: name.input };
  }

  function passwordPanel(v) {
    const panel = el('div', 'cert-panel');
    const password = field('Certificate password', 'cert-password', 'password', 'new-password');
    const again = field('Confirm password', 'cert-password-again', 'password', 'new-password');
    const remember = tick('Remember the password on this device', 'cert-remember');
    password.input.addEventListener('input', () => { v.password = password.input.value; });
    again.input.addEventListener('input', () => { v.again = again.input.value; });
    remember.input.addEventListener('change', () => { v.remember = remember.input.checked; });
    panel.append(
      note('Protect the certificate\'s private key with a password.'), password.wrap, again.wrap,
      el('p', 'cert-hint', 'This password protects the key on this device and in .p12 exports. It is separate from your account password and your sync passphrase. Without \u201cRemember\u201d, Ombra asks for it once each session.'),
      remember.wrap,
      warning('Keep the password somewhere safe. Ombra cannot read a protected key without it.'));
    return { panel, first: password.input };
  }

  function reviewPanel() {
    const panel = el('div', 'cert-panel');
    const list = el('dl', 'cert-review');
    panel.append(
      note('Check the certificate before it is made.'), list,
      warning('A self-signed certificate proves a document has not changed since you signed it. It does not prove who you are to anyone who does not already trust your certificate. Send them your public certificate (Export public certificate) if they need to.'));
    return { panel, first: null, list };
  }

  /** The New certificate wizard; answers the new identity or null. */
  async function create(prefill) {
    const v = R.wizardDefaults(undefined, prefill);
    let step = 0;
    const stepList = el('ol', 'cert-steps');
    const marks = STEPS.map((label, n) => el('li', '', `${n + 1}. ${label}`));
    stepList.append(...marks);
    const panels = [identityPanel(v), passwordPanel(v), reviewPanel()];
    const problem = problemLine('cert-problem');
    const body = el('div', 'cert-wizard');
    body.append(stepList, ...panels.map((p) => p.panel), problem.line);

    let back = null;
    let next = null;
    const draw = () => {
      marks.forEach((m, n) => {
        m.classList.toggle('current', n === step);
        if (n === step) m.setAttribute('aria-current', 'step');
        else m.removeAttribute('aria-current');
      });
      panels.forEach((p, n) => { p.panel.hidden = n !== step; });
      if (step === 2) {
        const review = facts(R.reviewFacts(v, window.Ombra.dayText), 'cert-review');
        panels[2].list.replaceWith(review);
        panels[2].list = review;
      }
      back.textContent = step === 0 ? 'Cancel' : 'Back';
      next.textContent = NEXT[step];
      problem.clear();
      (panels[step].first || next).focus();
    };
    const make = async () => {
      next.disabled = true;
      problem.show(v.keyType === 'rsa3072' ? 'Making the key. An RSA key takes a few seconds…' : 'Making the certificate…', true);
      try {
        return await call('cert_create', { identity: R.newIdentity(v), password: v.password, remember: v.remember });
      } catch (e) {
        next.disabled = false;
        problem.show(R.problemText(e));
        return undefined;
      }
    };
    const { answer, dialog } = open({
      title: 'New certificate',
      className: 'cert-dialog',
      body,
      buttons: [
        { label: 'Cancel', value: 'back', act: () => { if (step === 0) return null; step--; draw(); return undefined; } },
        {
          label: NEXT[0], value: 'next', primary: true,
          act: () => {
            const wrong = R.stepProblem(step, v);
            if (wrong) { problem.show(wrong); return undefined; }
            if (step === 2) return make();
            step++;
            draw();
            return undefined;
          },
        },
      ],
      cancel: null,
    });
    back = dialog.querySelector('.dialog-actions [data-value="back"]');
    next = dialog.querySelector('.dialog-actions [data-value="next"]');
    draw();
    const made = await answer;
    await tellNote(made);
    await load();
    return made || null;
  }

  // ---- Import and export ----

  /** Picks a .p12 or .pfx and imports it; answers the identity or null. */
  async function importP12() {
    let picked;
    try {
      picked = await call('cert_pick');
    } catch (e) {
      await messageBox('Import .p12', R.errorText(e));
      return null;
    }
    if (!picked) return null;
    return askPassword({
      title: 'Import .p12',
      before: [el('p', 'cert-file', picked.name)],
      after: [el('p', 'cert-hint', 'Ombra keeps the certificate and its key on this device under the same password. Importing a certificate does not make Ombra trust anyone.')],
      label: 'File password', prefix: 'cert-import', button: 'Import',
      command: 'cert_import', args: { token: picked.token },
    });
  }

  /** Exports the identity with its key under a new password; answers the Exported record or null. */
  async function exportP12(identity) {
    if (!identity) return null;
    const current = identity.unlocked ? null : field('Certificate password', 'cert-export-current', 'password', 'current-password');
    const password = field('Password for the file', 'cert-export-password', 'password', 'new-password');
    const again = field('Confirm password', 'cert-export-again', 'password', 'new-password');
    const problem = problemLine('cert-export-problem');
    const body = el('div', 'cert-form');
    if (current) body.append(current.wrap);
    body.append(password.wrap, again.wrap, problem.line);
    const first = current ? current.input : password.input;
    const { answer } = open({
      title: 'Export .p12',
      text: `The .p12 file contains the certificate and its private key. Anyone with the file and its password can sign as ${quoted(identity.name)}.`,
      body,
      buttons: [
        { label: 'Cancel', value: null },
        {
          label: 'Export…', value: 'export', primary: true,
          act: () => {
            const wrong = R.passwordProblem(password.input.value, again.input.value);
            if (wrong) {
              problem.show(wrong);
              password.input.focus();
              return undefined;
            }
            return attempt(problem, first, 'cert_export', {
              id: identity.id, password: current ? current.input.value : null,
              exportPassword: password.input.value, name: identity.name,
            });
          },
        },
      ],
      cancel: null,
    }, first);
    const written = await answer;
    if (written) say(`Exported ${quoted(identity.name)} with its key to ${quoted(written.name)}.`);
    await load();
    return written || null;
  }

  /** Saves the public certificate; answers the Exported record or null. */
  async function exportPublic(identity) {
    if (!identity) return null;
    try {
      const written = await call('cert_export_public', { id: identity.id, name: identity.name });
      if (written) say(`Saved the public certificate of ${quoted(identity.name)} as ${quoted(written.name)}. Send it to people who need to trust your signatures.`);
      return written || null;
    } catch (e) {
      await messageBox('Export public certificate', R.errorText(e));
      return null;
    }
  }

  // ---- Sync and delete ----

  function syncIsOn() {
    const sync = app.sync;
    return Boolean(sync && sync.status && sync.status.on);
  }

  function syncNote(id) {
    const notes = app.sync && app.sync.notes;
    if (!notes) return null;
    return typeof notes.get === 'function' ? notes.get(id) : notes[id];
  }

  /** The Sync cell of a table row; a change of its box redraws through `redraw`. */
  function syncCell(identity, redraw) {
    const on = syncIsOn();
    const cell = el('td', 'sig-sync-cell');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'cert-sync-box';
    box.setAttribute('aria-label', `Sync ${identity.name}`);
    box.checked = on && Boolean(identity.syncOn);
    box.disabled = !on;
    box.title = R.syncTip(on);
    box.addEventListener('click', (e) => e.stopPropagation());
    box.addEventListener('change', async () => {
      try {
        await call('cert_sync_set', { id: identity.id, on: box.checked });
      } catch (e) {
        // The list read back below shows what the store kept.
      }
      await load();
      const sync = app.sync;
      if (sync && typeof sync.schedule === 'function') sync.schedule(SYNC_PASS_MS);
      if (redraw) redraw();
    });
    cell.append(box, el('span', 'cert-sync-label', R.syncLabel(identity, on, syncNote(identity.id))));
    return cell;
  }

  /** Confirms and deletes; answers true when deleted. */
  async function remove(identity) {
    if (!identity) return false;
    const choice = await app.dialog.ask({
      title: 'Delete certificate',
      text: R.deleteLines(identity, syncIsOn()),
      buttons: [{ label: 'Delete', value: 'delete', danger: true }, { label: 'Cancel', value: null, primary: true }],
      cancel: null,
    });
    if (choice !== 'delete') return false;
    try {
      await call('cert_delete', { id: identity.id });
    } catch (e) {
      await messageBox('Delete certificate', R.errorText(e));
      return false;
    }
    await load();
    return true;
  }

  // ---- The Certificates dialog ----

  function toolButton(id, label, brand) {
    const b = el('button', brand ? 'ribbon-btn brand-action' : 'ribbon-btn', label);
    b.type = 'button';
    b.id = id;
    return b;
  }

  function headRow() {
    const head = el('thead');
    const tr = el('tr');
    for (const label of ['Certificate', 'Issuer', 'Valid until', 'Key/status', 'Sync']) tr.append(el('th', '', label));
    head.append(tr);
    return head;
  }

  /**
   * The Certificates dialog. With {choose: true} it answers the id chosen with "Use selected
   * certificate"; otherwise null. `selected` is the row selected first.
   */
  async function manage(options) {
    const o = options || {};
    const choose = Boolean(o.choose);
    await load();
    let selected = R.firstSelection(list, o.selected);

    const tools = el('div', 'cert-tools');
    const b = {
      add: toolButton('cert-new', 'New certificate', true),
      import: toolButton('cert-import', 'Import .p12'),
      export: toolButton('cert-export', 'Export .p12'),
      public: toolButton('cert-export-public', 'Export public certificate'),
      lock: toolButton('cert-lock', 'Lock'),
      delete: toolButton('cert-delete', 'Delete'),
    };
    tools.append(b.add, b.import, b.export, b.public, el('span', 'cert-gap'), b.lock, b.delete);
    const table = el('table', 'cert-table');
    table.id = 'cert-table';
    table.setAttribute('role', 'grid');
    table.setAttribute('aria-label', 'Certificates');
    const rows = el('tbody');
    table.append(headRow(), rows);
    const empty = el('p', 'cert-empty', 'There are no certificates on this device. Make one with New certificate, or import a .p12 or .pfx from another program.');
    empty.id = 'cert-empty';
    const detail = el('section', 'cert-detail');
    detail.id = 'cert-detail';
    const body = el('div', 'cert-manage');
    body.append(tools, table, empty, detail, el('p', 'cert-hint', 'A .p12 export contains the certificate and its private key. Protect it with a password.'));

    const buttons = [{ label: 'Close', value: null }];
    if (choose) buttons.push({ label: 'Use selected certificate', value: 'use', primary: true, act: () => (R.usable(get(selected)) ? selected : undefined) });
    const { answer, dialog } = open({ title: 'Certificates', className: 'cert-manage-dialog', body, buttons, cancel: null });
    const use = dialog.querySelector('.dialog-actions [data-value="use"]');

    const drawDetail = (i) => {
      detail.hidden = !i;
      if (!i) return detail.replaceChildren();
      const d = R.details(i, dateText);
      detail.replaceChildren(el('h3', '', d.heading), facts(d.facts, 'cert-facts'));
    };
    const drawButtons = (i) => {
      b.export.disabled = !i;
      b.public.disabled = !i;
      b.delete.disabled = !i;
      b.lock.disabled = !R.canLock(i);
      b.lock.title = R.lockTip(i);
      if (!use) return;
      use.disabled = !R.usable(i);
      if (i && !R.usable(i)) use.title = R.useTip(i);
      else use.removeAttribute('title');
    };
    const row = (i) => {
      const tr = el('tr', 'cert-row');
      tr.dataset.id = i.id;
      const who = el('td', 'cert-who');
      who.append(el('strong', '', i.name));
      if (i.email) who.append(el('div', 'cert-email', i.email));
      const status = el('td', i.expired || i.notYetValid ? 'cert-state cert-warn' : 'cert-state', R.state(i));
      tr.append(who, el('td', '', i.issuer), el('td', '', dateText(i.validUntil)), status, syncCell(i, draw));
      tr.addEventListener('click', () => select(i.id, true));
      tr.addEventListener('dblclick', () => {
        if (!choose || !R.usable(i)) return;
        select(i.id);
        use.click();
      });
      return tr;
    };
    /** The selection shown: the row marked and in the tab order, its details, the buttons. */
    function mark() {
      if (!get(selected)) selected = R.firstSelection(list, null);
      for (const tr of rows.children) {
        const on = tr.dataset.id === selected;
        tr.tabIndex = on ? 0 : -1;
        tr.setAttribute('aria-selected', String(on));
      }
      const i = get(selected);
      drawDetail(i);
      drawButtons(i);
    }
    function draw() {
      rows.replaceChildren(...list.map(row));
      table.hidden = list.length === 0;
      empty.hidden = list.length > 0;
      mark();
    }
    function select(id, focus) {
      selected = id;
      mark();
      const tr = rows.querySelector(`tr[data-id="${CSS.escape(id)}"]`);
      if (focus && tr) tr.focus();
    }
    rows.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      e.preventDefault();
      const id = R.stepSelection(list, selected, e.key === 'ArrowDown' ? 1 : -1);
      if (id) select(id, true);
    });

    /** After an action: the list again, with what came back selected. */
    const after = async (identity) => {
      await load();
      if (identity && identity.id) selected = identity.id;
      draw();
    };
    b.add.addEventListener('click', async () => after(await create()));
    b.import.addEventListener('click', async () => after(await importP12()));
    b.export.addEventListener('click', async () => { await exportP12(get(selected)); await after(null); });
    b.public.addEventListener('click', () => exportPublic(get(selected)));
    b.delete.addEventListener('click', async () => { await remove(get(selected)); await after(null); });
    b.lock.addEventListener('click', async () => {
      try {
        await call('cert_lock', { id: selected });
      } catch (e) {
        await messageBox('Lock', R.errorText(e));
      }
      await after(null);
    });

    draw();
    // The keys work on the table from the start.
    if (get(selected)) select(selected, true);
    return answer;
  }

  window.OmbraCertificates = Object.freeze({
    MIN: R.MIN,
    init, load, reload: load, get, state: R.state, usable: R.usable, dateText,
    unlock, create, importP12, exportP12, exportPublic, syncCell, remove, manage,
    get list() { return list; },
    get invoke() { return invoke; },
  });
})();
