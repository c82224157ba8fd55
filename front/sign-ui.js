// OmbraSignUI: signing the active PDF with a stored certificate: the "Sign PDF with a
// certificate" dialog, signing one signature field, and the two calls that sign (sign_prepare,
// then sign_pdf with the document's bytes). The signed copy is saved under a new name and opens
// as a new document; the original file is never written.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const R = root.OmbraSignatureRules;
  const $ = (id) => document.getElementById(id);
  const CANNOT_CHANGE = 'This PDF cannot be changed, so it cannot be signed.';
  const NO_APPEARANCE = 'No visible appearance: the signature is in the file, and readers list it, but nothing is drawn on a page.';
  const SELF_SIGNED_WARNING = 'Readers that do not trust this certificate may show “Unknown signer”. A self-signed certificate does not establish a trusted identity: it proves the document has not changed since you signed it.';
  const COPY_HINT = 'The original file is kept. Changes made to the signed copy later show as changes after signing.';
  const MS_PER_DAY = 86400000;

  const UI = { docs: null, invoke: null, certPending: null };

  const active = () => {
    const docs = UI.docs;
    if (!docs) return null;
    return (typeof docs.active === 'function' ? docs.active() : docs.active) || null;
  };
  const saving = () => app.saving || null;
  const Place = () => app.signPlace;
  const Styles = () => app.signatures;
  const certificates = () => app.certificates || null;
  const errorText = (e) => String(e && e.message ? e.message : e);
  const say = (text) => { if (saving()) saving().say(text); };
  const authorName = () => (app.annotate && app.annotate.author) || '';

  const el = (...args) => app.signPlace.el(...args);

  UI.init = function init(options) {
    app = options || {};
    UI.docs = options.docs;
    UI.invoke = options.invoke;
    const sign = $('sign-place');
    if (sign) sign.addEventListener('click', () => {
      const doc = active();
      if (doc && doc.annotations && doc.annotations.placing) UI.cancel();
      else UI.place(null, null).catch((e) => say(errorText(e)));
    });
    const manage = $('sign-manage');
    if (manage) manage.addEventListener('click', () => { Place().manage(); });
    const certs = $('sign-certificates');
    if (certs) {
      certs.removeAttribute('data-later');
      delete certs.dataset.readyTitle;
      certs.title = 'Certificates for signing';
      certs.disabled = !active();
      certs.addEventListener('click', () => { chooseCertificate().catch((e) => say(errorText(e))); });
    }
    document.addEventListener('keydown', (e) => {
      const doc = active();
      if (e.key !== 'Escape' || e.defaultPrevented || !doc || !doc.annotations || !doc.annotations.placing) return;
      if (document.querySelector('dialog[open]')) return;
      UI.cancel();
    });
    if (UI.docs && typeof UI.docs.on === 'function') {
      UI.docs.on('loaded', (d) => app.signFields.watch(d));
      UI.docs.on('active', () => { UI.certPending = null; Place().hidePane(); });
    }
  };

  /** The Certificates dialog; with a changeable document, the chosen certificate signs it. */
  async function chooseCertificate() {
    const store = certificates();
    if (!store || typeof store.manage !== 'function') return;
    const doc = active();
    if (!changeable(doc)) {
      await store.manage({});
      return;
    }
    const id = await store.manage({ choose: true });
    if (id) await UI.certSign({ certificate: id });
  }

  /** Starts placing a style (the default when none is named), in `field` ({page, rect}) when given. */
  UI.place = async function place(styleId, field) {
    const doc = active();
    if (!doc || !doc.annotations) return;
    if (!changeable(doc)) {
      say('This PDF cannot be changed, so a signature cannot be placed on it.');
      return;
    }
    UI.certPending = null;
    await Place().visualSign(doc, styleId, field);
  };

  /** Why a signature cannot be placed on the active document now, or '' when it can. */
  UI.placeBlocked = function placeBlocked() {
    const doc = active();
    if (!doc || !doc.annotations) return 'Open a PDF to place a signature';
    return changeable(doc) ? '' : 'This PDF cannot be changed';
  };

  /** The Create signature dialog (Change, given a style) and the Signatures dialog. */
  UI.create = (style, kind) => Place().createStyle(style, kind);
  UI.manage = () => Place().manage();
  /** Another style for the signature being placed. */
  UI.restyle = (styleId) => Place().restyle(active(), styleId);
  /** The pane's main button. */
  UI.finish = () => { const b = $('sign-done'); if (b && !b.disabled) b.click(); };
  /** Cancel: the placing and any waiting certificate signature are dropped. */
  UI.cancel = () => { UI.certPending = null; Place().cancelPlacing(active()); };
  UI.showPane = (on) => { if (!on) { UI.certPending = null; Place().hidePane(); } };
  UI.drawPane = () => Place().drawPane();
  UI.loadFields = (doc, page) => app.signFields.pageFields(doc, page);
  UI.drawFields = (doc, page, layerDiv) => app.signFields.drawFields(doc, page, layerDiv);
  UI.signedFields = async (doc) => {
    const all = await app.signFields.allFields(doc);
    return new Set(all.filter((f) => f.signed).map((f) => f.name));
  };

  /** Called by the annotation interface: a placing dropped (another tool, Escape) closes the pane. */
  UI.layerChanged = function layerChanged(layer, what) {
    if (layer && layer.doc && layer.doc !== active()) return;
    if (what === 'tool' && layer.tool !== 'place-signature') {
      UI.certPending = null;
      Place().hidePane();
    } else if (what === 'placing') {
      Place().drawPane();
    }
  };

  // ---- Certificates ----

  /** Usable: valid from its start to its end. */
  function usable(c) {
    const store = certificates();
    if (store && typeof store.usable === 'function') return store.usable(c);
    const now = Date.now();
    const from = c.validFrom ? Date.parse(c.validFrom) : -Infinity;
    const until = c.validUntil ? Date.parse(c.validUntil) + MS_PER_DAY : Infinity;
    return !(now < from) && !(now > until);
  }

  function stateWord(c) {
    const store = certificates();
    if (store && typeof store.state === 'function') return String(store.state(c));
    return Date.parse(c.validUntil) < Date.now() ? 'Expired' : 'Not yet valid';
  }

  async function loadCertificates() {
    try {
      const list = await UI.invoke('cert_list', {});
      return Array.isArray(list) ? list : [];
    } catch (e) {
      return [];
    }
  }

  function certEntry(c) {
    const text = `${c.name} · ${c.selfSigned ? 'Self-signed' : c.issuer}${usable(c) ? '' : ` · ${stateWord(c).toLowerCase()}`}`;
    return el('option', { value: c.id, disabled: !usable(c), text });
  }

  function certInfo(c) {
    if (!c) return 'Make a certificate to sign with. It takes a few seconds.';
    const parts = [c.email, `Valid until ${R.dateText(c.validUntil)}`, c.keyType].filter(Boolean);
    let text = parts.join(' · ');
    if (!c.unlocked && c.fromAccount) {
      text += c.stranded
        ? ' · From your earlier sync setup: Ombra asks for that passphrase'
        : ' · From your account: Ombra asks for your sync passphrase';
    }
    return text;
  }

  // ---- Fields ----

  const signatureFields = (doc) => app.signFields.allFields(doc);

  const fieldTitle = (f) => f.label || f.name;

  // ---- The dialog ----

  function changeable(doc) {
    if (!doc || !doc.annotations) return false;
    const s = saving();
    return !(s && typeof s.directSaveBlocked === 'function' && s.directSaveBlocked(doc));
  }

  /** The one entry of the appearance list with a placing: the style where it is placed. */
  function placedEntry(placing, field) {
    const name = placing.styleName || 'Signature';
    return field ? `${name} · in the “${fieldTitle(field)}” field` : `${name} · as placed on page ${placing.page}`;
  }

  /** The dialog's controls, made once per dialog; with a placing its appearance is fixed. */
  function dialogBody(doc, field, placing) {
    const styles = Styles().styles;
    const entries = placing ? [el('option', { value: '', text: placedEntry(placing, field), disabled: true })]
      : styles.length ? styles.map((st) => el('option', { value: st.id, text: `${st.name} · ${Styles().describe(st)}` }))
        : [el('option', { value: '', text: 'No saved signature: create one with Sign' })];
    const style = el('select', { id: 'cs-style', 'aria-label': 'Appearance', disabled: Boolean(placing) }, ...entries);
    const def = Styles().defaultStyle();
    if (def && !placing) style.value = def.id;
    const left = el('div', { class: 'cs-column' },
      el('label', { class: 'cs-label', for: 'cs-style', text: 'Appearance' }), style,
      el('div', { id: 'cs-preview', class: 'cs-preview' }),
      el('label', { class: 'cs-check' }, el('input', { type: 'checkbox', id: 'cs-visible', checked: Boolean(placing) || styles.length > 0 }), document.createTextNode(' Place a visible appearance')));
    const right = el('div', { class: 'cs-column' },
      el('label', { class: 'cs-label', for: 'cs-cert', text: 'Certificate' }), el('select', { id: 'cs-cert' }),
      el('p', { id: 'cs-cert-info', class: 'cs-info' }),
      el('div', { class: 'cs-buttons' },
        certificates() && certificates().manage ? el('button', { type: 'button', id: 'cs-manage', class: 'ribbon-btn', text: 'Manage certificates' }) : null,
        certificates() && certificates().create ? el('button', { type: 'button', id: 'cs-new-cert', class: 'ribbon-btn brand-action', text: 'New certificate', hidden: true }) : null),
      el('label', { class: 'cs-label', for: 'cs-password', id: 'cs-password-label', text: 'Certificate password' }),
      el('input', { type: 'password', id: 'cs-password', autocomplete: 'off' }),
      el('label', { class: 'cs-check', id: 'cs-remember-label' }, el('input', { type: 'checkbox', id: 'cs-remember' }), document.createTextNode(' Remember the password on this device')),
      el('label', { class: 'cs-label', for: 'cs-reason', text: 'Reason' }), el('input', { type: 'text', id: 'cs-reason', value: def && def.reason && !placing ? def.reason : '' }),
      el('label', { class: 'cs-label', for: 'cs-location', text: 'Location' }), el('input', { type: 'text', id: 'cs-location', placeholder: 'For example, Office' }));
    const below = el('div', { class: 'cs-below' },
      el('div', { id: 'cs-warning', class: 'cert-warning', hidden: true }, el('strong', { text: 'Self-signed identity' }), el('p', { text: SELF_SIGNED_WARNING })),
      el('label', { class: 'cs-label', for: 'cs-name', text: 'Save signed copy as' }),
      el('input', { type: 'text', id: 'cs-name', value: R.signedName(doc.name) }),
      el('p', { class: 'cs-hint', text: COPY_HINT }),
      el('p', { id: 'cs-problem', class: 'cs-problem', role: 'alert' }));
    return el('div', { class: 'cert-sign' }, el('div', { class: 'cs-columns' }, left, right), below);
  }

  /** The preview of the placing or the chosen style, or why there is none; the main button says what comes next. */
  function drawPreview(body, field, placing) {
    const box = body.querySelector('#cs-preview');
    const visible = body.querySelector('#cs-visible').checked;
    const style = Styles().get(body.querySelector('#cs-style').value);
    const next = visible && !placing && !field;
    const main = body.closest('dialog') && body.closest('dialog').querySelector('.dialog-actions button[data-value="sign"]');
    if (main) main.textContent = next ? 'Next: place the signature' : 'Sign and save a copy…';
    box.classList.toggle('dimmed', !visible || !(style || placing));
    if (!visible) { box.textContent = NO_APPEARANCE; return; }
    if (!style && !placing) { box.textContent = 'Create a signature with Sign first, or sign without a visible appearance.'; return; }
    try {
      box.replaceChildren(Styles().svgElement(placing ? placing.sig : Styles().compose(style, new Date()), 300, 110));
    } catch (e) {
      box.textContent = errorText(e);
    }
  }

  function fillCertificates(body, list, wanted) {
    const select = body.querySelector('#cs-cert');
    const ok = list.filter(usable);
    const chosen = ok.find((c) => c.id === wanted) || ok[0] || null;
    select.replaceChildren(...(list.length ? list.map(certEntry) : [el('option', { value: '', disabled: true, text: 'No certificate on this device' })]));
    select.value = chosen ? chosen.id : '';
    const fresh = body.querySelector('#cs-new-cert');
    if (fresh) fresh.hidden = list.length > 0;
    drawCertificate(body, list);
  }

  function drawCertificate(body, list) {
    const c = list.find((x) => x.id === body.querySelector('#cs-cert').value) || null;
    body.querySelector('#cs-cert-info').textContent = certInfo(c);
    const askPassword = Boolean(c && !c.unlocked && !c.fromAccount);
    for (const id of ['cs-password', 'cs-password-label', 'cs-remember-label']) body.querySelector(`#${id}`).hidden = !askPassword;
    body.querySelector('#cs-warning').hidden = !(c && c.selfSigned);
  }

  /** Unlocks the chosen certificate when it needs it; answers a problem text or ''. */
  async function unlocked(c, body) {
    if (c.unlocked) return '';
    if (c.fromAccount) {
      const store = certificates();
      const now = store && typeof store.unlock === 'function' ? await store.unlock(c) : null;
      return now && now.unlocked ? '' : 'Unlock signature sync with your sync passphrase to sign with this certificate.';
    }
    const password = body.querySelector('#cs-password');
    try {
      await UI.invoke('cert_unlock', { id: c.id, password: password.value, remember: body.querySelector('#cs-remember').checked });
      return '';
    } catch (e) {
      password.select();
      return R.withoutMachineWord(errorText(e));
    }
  }

  /**
   * The "Sign PDF with a certificate" dialog. Options: `field` (sign that field), `certificate`
   * (the identity to select). Resolves when signed or cancelled.
   */
  UI.certSign = async function certSign(options) {
    const o = options || {};
    const doc = active();
    if (!changeable(doc)) {
      say(CANNOT_CHANGE);
      return;
    }
    let list = await loadCertificates();
    const placing = o.placing || null;
    const body = dialogBody(doc, o.field || null, placing);
    fillCertificates(body, list, o.certificate);
    body.querySelector('#cs-cert').addEventListener('change', () => drawCertificate(body, list));
    const preview = () => drawPreview(body, o.field || null, placing);
    body.querySelector('#cs-style').addEventListener('change', () => {
      const st = Styles().get(body.querySelector('#cs-style').value);
      const reason = body.querySelector('#cs-reason');
      if (st && st.reason && !reason.value) reason.value = st.reason;
      preview();
    });
    body.querySelector('#cs-visible').addEventListener('change', preview);
    setTimeout(preview, 0);
    const manage = body.querySelector('#cs-manage');
    if (manage) manage.addEventListener('click', async () => {
      const id = await certificates().manage({ choose: true, selected: body.querySelector('#cs-cert').value });
      list = await loadCertificates();
      fillCertificates(body, list, id);
    });
    const fresh = body.querySelector('#cs-new-cert');
    if (fresh) fresh.addEventListener('click', async () => {
      const made = await certificates().create({ name: authorName() });
      list = await loadCertificates();
      fillCertificates(body, list, made && made.id);
    });
    const problem = (text) => { body.querySelector('#cs-problem').textContent = text; };
    let settings = null;
    const answer = await app.dialog.ask({
      title: o.field ? `Sign “${fieldTitle(o.field)}” with a certificate` : 'Sign PDF with a certificate',
      body,
      className: 'cert-sign-dialog',
      buttons: [
        { label: 'Cancel', value: 'cancel' },
        {
          label: 'Sign and save a copy…', value: 'sign', primary: true,
          act: async () => {
            const c = list.find((x) => x.id === body.querySelector('#cs-cert').value);
            if (!c) return problem('Choose a certificate to sign with, or make one.');
            const locked = await unlocked(c, body);
            if (locked) return problem(locked);
            const visible = body.querySelector('#cs-visible').checked;
            const style = Styles().get(body.querySelector('#cs-style').value);
            if (visible && !style && !placing) return problem('Create a signature with Sign first, or untick Place a visible appearance.');
            settings = {
              certificate: c.id,
              reason: body.querySelector('#cs-reason').value.trim(),
              location: body.querySelector('#cs-location').value.trim(),
              name: R.copyName(body.querySelector('#cs-name').value, R.signedName(doc.name)),
              visible,
              style: style ? style.id : '',
            };
            return 'sign';
          },
        },
      ],
      cancel: 'cancel',
    });
    if (answer !== 'sign' || !settings) return;
    const field = o.field || null;
    if (placing || !settings.visible) {
      if (placing && !settings.visible) Place().cancelPlacing(doc);
      await UI.signNow(settings, settings.visible ? placing : null, field);
      return;
    }
    const style = Styles().get(settings.style);
    UI.certPending = settings;
    try {
      await Place().place(doc, style, null, true);
    } catch (e) {
      UI.certPending = null;
      say(`This signature could not be placed: ${errorText(e)}`);
      return;
    }
    await Place().showPane(doc, () => { UI.signNow(UI.certPending, Place().placed(doc), null); }, true);
  };

  /** Signs a signature field {page, rect, name, label} with the first usable certificate. */
  UI.signField = async function signField(field) {
    const doc = active();
    if (!changeable(doc)) {
      say(CANNOT_CHANGE);
      return;
    }
    Place().cancelPlacing(doc);
    let list = await loadCertificates();
    let chosen = list.find(usable) || null;
    const store = certificates();
    if (!chosen && store && store.create && store.importP12) {
      const made = await askForCertificate(field, store);
      if (!made) return;
      list = await loadCertificates();
      chosen = list.find((c) => c.id === made.id && usable(c)) || list.find(usable) || null;
      if (!chosen) return;
    }
    if (!chosen) return;
    const style = Styles().defaultStyle() || (await Place().createStyle());
    if (!style) return;
    let placing;
    try {
      const sig = Styles().compose(style, new Date());
      await Styles().prepare(sig);
      // Fitted as the page shows the field; the signer turns the drawing the same way.
      const turn = R.quarterTurn((await doc.pdf.getPage(field.page)).rotate);
      const shown = R.turnedDrawing(sig, turn).bbox;
      const bounds = R.fitTo([0, 0, shown[2], shown[3]], field.rect).map((v) => Math.round(v * 100) / 100);
      placing = { page: field.page, bounds, sig, styleName: style.name };
    } catch (e) {
      say(`This signature could not be prepared: ${errorText(e)}`);
      return;
    }
    await UI.certSign({ field, placing, certificate: chosen.id });
  };

  /** No certificate yet: make one or import one; answers the new identity, or null. */
  async function askForCertificate(field, store) {
    const answer = await app.dialog.ask({
      title: `Sign “${fieldTitle(field)}”`,
      text: ['A signature field is signed with a certificate, which shows the document has not changed since it was signed. There is no certificate on this device yet.',
        'Make one now, or import one you have (a .p12 or .pfx file).'],
      buttons: [{ label: 'Cancel', value: 'cancel' }, { label: 'Import .p12…', value: 'import' }, { label: 'Make a certificate', value: 'make', primary: true }],
      cancel: 'cancel',
    });
    if (answer === 'make') return store.create({ name: authorName() });
    if (answer === 'import') return store.importP12();
    return null;
  }

  // ---- Signing ----

  /** Unsaved annotations or form values: the signed copy must carry them. */
  function unsavedEdits(doc) {
    const set = doc.annotations && doc.annotations.set;
    if (set && typeof set.isModified === 'function' && set.isModified()) return true;
    const storage = doc.pdf && doc.pdf.annotationStorage;
    if (!storage) return false;
    const prefix = root.OmbraAnnotationLayer ? root.OmbraAnnotationLayer.STORAGE_PREFIX : 'pdfjs_internal_editor_';
    for (const [key] of storage) if (!String(key).startsWith(prefix)) return true;
    return false;
  }

  /** The body of sign_pdf: the bytes with the unsaved edits written in, or empty for the file as saved. */
  async function bodyOf(doc) {
    const s = saving();
    if (s) s.commitEdit(doc);
    if (!unsavedEdits(doc)) return new Uint8Array(0);
    return s.bytesOf(doc);
  }

  async function notSigned(text) {
    await app.dialog.ask({
      title: 'Not signed',
      text: [R.withoutMachineWord(text), 'Nothing was saved.'],
      buttons: [{ label: 'OK', value: true, primary: true }],
      cancel: true,
    });
  }

  /** A placing {page, bounds, sig} with the appearance the signer takes. */
  async function withAppearance(placing) {
    await Styles().prepare(placing.sig);
    return Object.assign({}, placing, { appearance: await R.appearanceOf(placing.sig, Styles().pixels) });
  }

  /** Builds the request, signs, and opens the signed copy. */
  UI.signNow = async function signNow(settings, placing, field) {
    const doc = active();
    let chosen;
    try {
      const placed = placing ? await withAppearance(placing) : null;
      const empty = placed && !field ? (await signatureFields(doc)).filter((f) => !f.signed) : [];
      const request = R.requestOf(settings, placed, field || null, empty);
      say('Signing…');
      const body = await bodyOf(doc);
      const token = await UI.invoke('sign_prepare', { prepare: { request, certificate: settings.certificate, name: settings.name }, id: doc.id });
      const answer = await UI.invoke('sign_pdf', body, { headers: { 'ombra-id': doc.id, 'ombra-token': token } });
      if (!answer) {
        say('Signing cancelled. Nothing was saved.');
        return null;
      }
      chosen = answer.chosen;
    } catch (e) {
      await notSigned(errorText(e));
      return null;
    }
    UI.certPending = null;
    Place().cancelPlacing(doc);
    await saving().openChosen([chosen]);
    say(`Signed and saved as “${chosen.name}”. “${doc.name}” is unchanged.`);
    if (app.nav) app.nav.show('signatures', true);
    return chosen;
  };

  root.OmbraSignUI = UI;
})(window);
