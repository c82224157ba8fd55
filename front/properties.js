// OmbraProperties: the File page's Info page and the Document properties dialog, both about the
// active document and both only reading it. The rules (sizes, page sizes, the permissions
// sentence, the details text) are plain functions, so the file also loads in Node.
(function (root) {
  'use strict';

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  const PAGES_LOOKED_AT = 500;
  const PAPER_SLACK = 3;
  const MM_PER_INCH = 25.4;
  const POINTS_PER_INCH = 72;
  const PAPERS = [
    { name: 'A4', width: 595.28, height: 841.89 },
    { name: 'Letter', width: 612, height: 792 },
    { name: 'Legal', width: 612, height: 1008 },
    { name: 'A3', width: 841.89, height: 1190.55 },
  ];
  const KIND_NAMES = { epub: 'EPUB book', fb2: 'FictionBook', mobi: 'Kindle book', cbz: 'Comic book', xps: 'XPS document', markdown: 'Markdown file' };
  const PERMISSIONS = [
    ['Copying text', 'copy', false],
    ['Printing', 'print', false],
    ['Annotating', 'annotate', true],
    ['Filling forms', 'fill', true],
    ['Changing pages and content', 'edit', true],
  ];
  const BOOK_NOTE = 'Ombra never changes a book; notes and highlights are kept beside it.';


  // The page's pure rules: in the page a global, in Node the module beside this one.
  const O = root.Ombra || (typeof require === 'function' ? require('./ombra.js') : null);
  const shortSize = (bytes) => O.fileSize(Number(bytes) || 0);
  const plural = (n, one, many) => O.plural(n, one, many);

  /** The short size with the exact count: "12 KB (12,345 bytes)". */
  function fullSize(bytes) {
    const n = Number(bytes) || 0;
    return `${shortSize(n)} (${n.toLocaleString('en-US')} bytes)`;
  }

  const near = (a, b) => Math.abs(a - b) <= PAPER_SLACK;

  /** A page size in words: "210 × 297 mm (8.26 × 11.69 in), A4". */
  function sizeText(width, height) {
    const mm = (pt) => Math.round((pt * MM_PER_INCH) / POINTS_PER_INCH);
    const inch = (pt) => String(Math.round((pt / POINTS_PER_INCH) * 100) / 100);
    let paper = null;
    for (const p of PAPERS) {
      if ((near(width, p.width) && near(height, p.height)) || (near(width, p.height) && near(height, p.width))) paper = p.name;
    }
    const base = `${mm(width)} \u00d7 ${mm(height)} mm (${inch(width)} \u00d7 ${inch(height)} in)`;
    return paper ? `${base}, ${paper}` : base;
  }

  /** The page sizes of pages looked at ({width, height} in points, in page order) in words. */
  function pageSizesText(sizes, pageCount) {
    const distinct = [];
    const seen = new Set();
    for (const s of sizes) {
      const key = `${Math.round(s.width)}x${Math.round(s.height)}`;
      if (seen.has(key)) continue;
      seen.add(key);
      distinct.push(s);
    }
    if (distinct.length === 0) return '';
    const first = sizeText(distinct[0].width, distinct[0].height);
    if (distinct.length === 1) return first;
    const where = sizes.length < pageCount ? ` in the first ${sizes.length} pages` : ' in all';
    return `${first} on page 1; ${plural(distinct.length, 'size', 'sizes')}${where}`;
  }

  /** "a", "a and b", "a, b and c". */
  function joined(list) {
    if (list.length <= 1) return list.join('');
    return `${list.slice(0, -1).join(', ')} and ${list[list.length - 1]}`;
  }

  const capital = (t) => t.charAt(0).toUpperCase() + t.slice(1);

  /** The permission rows of a PDF: [label, allowed] pairs. */
  function permissionRows(rights, certified) {
    return PERMISSIONS.map(([label, key, certifiable]) => [label, Boolean(rights && rights[key]) && !(certifiable && certified)]);
  }

  /** The Info card's sentence about what the PDF allows. */
  function permissionsSentence(rows, certified) {
    if (rows.every(([, on]) => on)) return 'Copying, printing, annotation and form filling allowed.';
    const allowed = rows.filter(([, on]) => on).map(([label]) => label.toLowerCase());
    const refused = rows.filter(([, on]) => !on).map(([label]) => label.toLowerCase());
    const end = certified ? ': the author certified it with no changes allowed.' : '.';
    const refusedPart = `${joined(refused)} not allowed`;
    if (allowed.length === 0) return capital(refusedPart) + end;
    return `${capital(joined(allowed))} allowed; ${refusedPart}${end}`;
  }

  /** The plain text of Copy details. */
  function text(facts) {
    const lines = facts.fields.map(([label, value]) => `${label}: ${value}`);
    if (!facts.book) {
      lines.push('', 'Permissions');
      for (const [label, on] of facts.permissions) lines.push(`${label}: ${on ? 'allowed' : 'not allowed'}`);
      lines.push('', `Digital signatures: ${facts.signatures}`);
    }
    return lines.join('\n');
  }

  /** The Info card's lines. */
  function cardLines(facts, doc) {
    const size = shortSize(doc.opened && doc.opened.size);
    const place = doc.opened && doc.opened.location;
    const lines = [];
    if (facts.book) lines.push(`${facts.kindName} \u00b7 ${plural(facts.count, 'location', 'locations')} \u00b7 ${size}`);
    else lines.push(`PDF document \u00b7 ${plural(facts.count, 'page', 'pages')} \u00b7 ${size}`);
    lines.push(`Location: ${place ? `${place}/${doc.name}` : doc.name}`);
    if (facts.book) lines.push(BOOK_NOTE);
    else {
      lines.push(permissionsSentence(facts.permissions, facts.certified));
      lines.push(`Digital signatures: ${facts.signed ? facts.signatures : 'none'}`);
    }
    if (facts.readOnly) lines.push(`${facts.readOnly} Changes are saved to a copy.`);
    return lines;
  }

  const kindName = (kind) => KIND_NAMES[kind] || 'Book';

  const Rules = { shortSize, fullSize, sizeText, pageSizesText, permissionRows, permissionsSentence, text, cardLines, kindName };

  if (typeof module === 'object' && module && module.exports) {
    module.exports = Rules;
    return;
  }

  // ---- Gathering ----

  const $ = (id) => document.getElementById(id);
  const trimmed = (v) => (v === null || v === undefined ? '' : String(v).trim());
  const when = (pdfText) => {
    const d = O.pdfDate(pdfText);
    return d ? d.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }) : '';
  };
  const readOnlyNote = (doc) => {
    const note = doc.opened && doc.opened.read_only;
    return typeof note === 'string' && note !== '' ? note : null;
  };

  let docs = null;
  let infoTurn = 0;

  function activeDoc() {
    if (!docs) return null;
    return (typeof docs.active === 'function' ? docs.active() : docs.active) || null;
  }

  /** The fields that every kind starts with. */
  function fileFields(doc) {
    const o = doc.opened || {};
    return [['Filename', doc.name], ['Location', trimmed(o.location)], ['File size', fullSize(o.size)]];
  }

  const kept = (fields) => fields.filter(([, v]) => v !== '' && v !== null && v !== undefined).map(([l, v]) => [l, String(v)]);

  async function pdfMetadata(doc) {
    try {
      const { info, metadata } = await doc.pdf.getMetadata();
      const xmp = (name) => (metadata && typeof metadata.get === 'function' ? trimmed(metadata.get(name)) : '');
      const i = info || {};
      return {
        title: xmp('dc:title') || trimmed(i.Title),
        author: xmp('dc:creator') || trimmed(i.Author),
        subject: xmp('dc:description') || trimmed(i.Subject),
        keywords: xmp('pdf:keywords') || trimmed(i.Keywords),
        creator: trimmed(i.Creator),
        producer: trimmed(i.Producer),
        created: when(i.CreationDate),
        modified: when(i.ModDate),
        version: trimmed(i.PDFFormatVersion),
      };
    } catch (e) {
      return { title: '', author: '', subject: '', keywords: '', creator: '', producer: '', created: '', modified: '', version: '' };
    }
  }

  async function pageSizes(doc, count) {
    const sizes = [];
    const last = Math.min(count, PAGES_LOOKED_AT);
    for (let n = 1; n <= last; n++) {
      try {
        const vp = (await doc.pdf.getPage(n)).getViewport({ scale: 1 });
        sizes.push({ width: vp.width, height: vp.height });
      } catch (e) {
        break;
      }
    }
    return pageSizesText(sizes, count);
  }

  /** "None", the signatures pane's summary of the checked signatures, else their count. */
  async function signaturesText(doc) {
    const n = Number(doc.opened && doc.opened.signatures) || 0;
    if (n === 0 && !doc.signed) return 'None';
    const pane = app.signaturesPane;
    const summary = pane && typeof pane.summary === 'function' ? trimmed(await pane.summary(doc)) : '';
    return summary || plural(Math.max(n, 1), 'signature', 'signatures');
  }

  async function gatherPdf(doc) {
    const m = await pdfMetadata(doc);
    const count = doc.pageCount();
    const rights = await doc.permissions();
    return {
      title: m.title,
      author: m.author,
      count,
      fields: kept([...fileFields(doc), ['Page count', count], ['PDF version', m.version ? `PDF ${m.version}` : ''],
        ['Page size', await pageSizes(doc, count)], ['Title', m.title], ['Author', m.author], ['Subject', m.subject],
        ['Keywords', m.keywords], ['Created by', m.creator], ['Produced by', m.producer], ['Created', m.created], ['Modified', m.modified]]),
      permissions: permissionRows(rights, Boolean(doc.certified)),
      signatures: await signaturesText(doc),
      restricted: Boolean(rights && rights.restricted),
      signed: Boolean(doc.signed),
      certified: Boolean(doc.certified),
      readOnly: readOnlyNote(doc),
    };
  }

  function gatherBook(doc) {
    let m = {};
    try {
      m = typeof doc.metadata === 'function' ? doc.metadata() || {} : {};
    } catch (e) {
      m = {};
    }
    const name = kindName(doc.kind);
    const count = typeof doc.pageCount === 'function' ? doc.pageCount() : 0;
    return {
      title: trimmed(m.title),
      author: trimmed(m.author),
      texts: { title: { lang: m.titleLang, dir: m.titleDir }, author: { lang: m.authorLang, dir: m.authorDir } },
      count,
      fields: kept([...fileFields(doc), ['Kind', name === 'Book' ? '' : name], [doc.fixed ? 'Pages' : 'Locations', count],
        ['Title', trimmed(m.title)], ['Author', trimmed(m.author)], ['Publisher', trimmed(m.publisher)], ['Language', trimmed(m.language)],
        ['Published', trimmed(m.published)], ['Identifier', trimmed(m.identifier)], ['Description', trimmed(m.description)],
        ['Tags', trimmed(m.tags)], ['Front matter', trimmed(m.frontMatter)]]),
      permissions: [],
      signatures: 'None',
      restricted: false,
      signed: false,
      certified: false,
      readOnly: null,
      book: true,
      kindName: name,
    };
  }

  /** The facts of a document (see the module's header); PDFs are asked of the engine. */
  async function gather(doc) {
    if (!doc.kind || doc.kind === 'pdf') return gatherPdf(doc);
    return gatherBook(doc);
  }

  // ---- The Info page ----

  async function showInfo() {
    const doc = activeDoc();
    if (!doc) return;
    const turn = ++infoTurn;
    const facts = await gather(doc);
    if (turn !== infoTurn || activeDoc() !== doc) return;
    $('info-name').textContent = doc.name;
    const title = $('info-title');
    const author = $('info-author');
    title.value = facts.title;
    title.placeholder = 'No title in the file';
    author.value = facts.author;
    author.placeholder = 'No author in the file';
    // a book's own texts are shown in their language and direction
    for (const [input, key] of [[title, 'title'], [author, 'author']]) {
      const own = (facts.texts && facts.texts[key]) || {};
      for (const name of ['lang', 'dir']) {
        if (own[name]) input.setAttribute(name, own[name]);
        else input.removeAttribute(name);
      }
    }
    const card = $('info-card');
    card.replaceChildren(...cardLines(facts, doc).map((line) => {
      const p = document.createElement('p');
      p.textContent = line;
      return p;
    }));
  }

  // ---- The dialog ----

  function table(rows, caption) {
    const t = document.createElement('table');
    t.className = 'properties-table';
    if (caption) {
      const c = document.createElement('caption');
      c.textContent = caption;
      t.append(c);
    }
    const tbody = document.createElement('tbody');
    for (const [label, value] of rows) {
      const tr = document.createElement('tr');
      const th = document.createElement('th');
      th.scope = 'row';
      th.textContent = label;
      const td = document.createElement('td');
      td.textContent = value;
      tr.append(th, td);
      tbody.append(tr);
    }
    t.append(tbody);
    return t;
  }

  /** Copies through the clipboard, else through a selected text area and the copy command. */
  async function copyText(value) {
    try {
      await navigator.clipboard.writeText(value);
      return true;
    } catch (e) {
      const area = document.createElement('textarea');
      area.value = value;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.append(area);
      area.select();
      let ok = false;
      try {
        ok = document.execCommand('copy');
      } catch (err) {
        ok = false;
      }
      area.remove();
      return ok;
    }
  }

  async function show() {
    const doc = activeDoc();
    if (!doc) return;
    const facts = await gather(doc);
    const body = document.createElement('div');
    body.className = 'properties-body';
    body.append(table(facts.fields));
    if (!facts.book) {
      body.append(table(facts.permissions.map(([label, on]) => [label, on ? 'Allowed' : 'Not allowed']), 'Permissions'));
      body.append(table([['Digital signatures', facts.signatures]], 'Signatures'));
    }
    const copied = document.createElement('p');
    copied.className = 'properties-copied';
    copied.setAttribute('role', 'status');
    body.append(copied);
    await app.dialog.ask({
      title: 'Document properties',
      className: 'properties-dialog',
      body,
      buttons: [
        {
          label: 'Copy details', value: 'copy',
          act: async () => {
            copied.textContent = (await copyText(text(facts))) ? 'Copied.' : 'The details could not be copied.';
            return undefined;
          },
        },
        { label: 'Close', value: 'close', primary: true },
      ],
      cancel: 'close',
    });
  }

  function init(options) {
    app = options || {};
    docs = (options && options.docs) || null;
    const properties = $('info-properties');
    if (properties) properties.addEventListener('click', () => { show().catch((e) => console.error(e)); });
    const copy = $('info-save-copy');
    if (copy) {
      copy.addEventListener('click', () => {
        const doc = activeDoc();
        if (doc && app.saving) app.saving.saveCopy(doc).catch((e) => console.error(e));
      });
    }
    document.addEventListener('backstage-page', (e) => {
      if (e.detail === 'info') showInfo().catch((err) => console.error(err));
    });
    // The Info page is there while a document is.
    const item = document.querySelector('.backstage-item[data-page="info"]');
    if (item && docs && typeof docs.on === 'function') docs.on('active', (doc) => { item.disabled = !doc; });
  }

  root.OmbraProperties = Object.assign({}, Rules, { init, gather, showInfo, show });
})(typeof window !== 'undefined' ? window : globalThis);
