// OmbraSignatureRules: the plain rules of signing and of the signatures pane: the verdict words,
// the lines and counts of checked signatures, dates, fingerprints, the signed copy's name, the
// request sent to the signer and the WinAnsi text the native side draws. Nothing here touches
// the page, so the file also loads outside it; there it exports the rules instead of a global.
(function (root) {
  'use strict';

  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const VERDICTS = ['valid', 'changed', 'unknown', 'invalid', 'cannot'];
  const WORDS = Object.freeze({
    valid: Object.freeze({ symbol: '✓', word: 'Valid' }),
    changed: Object.freeze({ symbol: '!', word: 'Changed after signing' }),
    unknown: Object.freeze({ symbol: '?', word: 'Unknown signer' }),
    invalid: Object.freeze({ symbol: '×', word: 'Invalid' }),
    cannot: Object.freeze({ symbol: '–', word: 'Cannot check' }),
  });
  const KINDS = Object.freeze({ 'ETSI.CAdES.detached': 'PAdES (CAdES detached)', 'adbe.pkcs7.detached': 'PKCS#7 detached' });
  /** A field holds a placed signature exactly when its bounds lie inside within this many points. */
  const IN_FIELD_SLACK = 0.5;
  const MACHINE_WORD = /^[a-z-]+:/;

  const wordOf = (status) => WORDS[status] || WORDS.cannot;
  const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
  const two = (n) => String(n).padStart(2, '0');

  /** "27 Oct 2026" in local time; "" for a missing or unreadable time. */
  function dateText(iso) {
    if (!iso) return '';
    const t = new Date(iso);
    if (Number.isNaN(t.getTime())) return '';
    return `${t.getDate()} ${MONTHS[t.getMonth()]} ${t.getFullYear()}`;
  }

  /** "27 Oct 2026, 11:30" in local time; "" for a missing or unreadable time. */
  function when(iso) {
    const day = dateText(iso);
    if (!day) return '';
    const t = new Date(iso);
    return `${day}, ${two(t.getHours())}:${two(t.getMinutes())}`;
  }

  const upperFirst = (s) => s.charAt(0).toUpperCase() + s.slice(1);

  /** The one line under a signature in the list. */
  function line(sig) {
    if (sig.status === 'invalid') return sig.problem ? upperFirst(sig.problem) : 'Signature does not match signed content';
    if (sig.status === 'cannot') return `Ombra cannot check it: ${sig.problem || ''}`;
    const content = sig.status === 'changed' ? 'Document changed after this signature' : 'Signature intact';
    return `${content} · ${sig.trusted ? 'Signer trusted' : 'Identity not trusted'}`;
  }

  /** A signature has a place on a page only with a page and a widget that is drawn. */
  const shownOn = (sig) => (sig.visible && sig.page ? sig.page : null);

  function metaLine(sig) {
    const place = shownOn(sig) ? `Page ${sig.page}` : 'Not shown on a page';
    const at = when(sig.signedAt);
    return at ? `${place} · Signed ${at}` : place;
  }

  const attention = (n) => `${n} ${n === 1 ? 'needs' : 'need'} attention`;
  const notValid = (sigs) => sigs.filter((s) => s.status !== 'valid');

  /** The pane's summary line under the list. */
  function summaryLine(check) {
    const sigs = check.signatures || [];
    if (sigs.length === 0) return '';
    const bad = notValid(sigs).length;
    let text = `${plural(sigs.length, 'signature', 'signatures')} · ${bad === 0 ? 'all valid' : attention(bad)}`;
    if (check.locked) text += ' · Certified: no changes allowed';
    return text;
  }

  const NOT_CHECKED_WORD = 'Signatures could not be checked';

  /**
   * The status-bar word, or null when the bar keeps what the ribbon set. A document certified
   * with no changes allowed keeps the ribbon's word only while every signature is intact; a
   * check that failed never leaves it saying "Signed".
   */
  function statusWord(check) {
    const sigs = check.signatures || [];
    if (check.error) return NOT_CHECKED_WORD;
    if (sigs.length === 0) return null;
    const bad = notValid(sigs);
    if (check.certified && bad.every((s) => s.integrity === 'intact')) return null;
    const lead = check.certified ? 'Certified' : 'Signed';
    if (bad.length === 0) return 'Signed · valid';
    if (sigs.length === 1) return `${lead} · ${wordOf(bad[0].status).word.toLowerCase()}`;
    return `${lead} · ${attention(bad.length)}`;
  }

  /** The event that tells the signatures judged while a check runs. */
  const PROGRESS_EVENT = 'signatures-checked';

  /** The pane's line while the check runs: "Checking 12 of 300…" (the next one to be judged). */
  function progressLine(done, total) {
    if (!total) return 'Checking signatures…';
    return `Checking ${Math.min(done + 1, total)} of ${total}…`;
  }

  /** Document properties' line: "3 signatures: 2 valid, 1 changed after signing". */
  function propertiesLine(check) {
    if (check.error) return `Ombra could not check them: ${check.error}`;
    const sigs = check.signatures || [];
    if (sigs.length === 0) return '';
    const parts = VERDICTS.map((v) => [v, sigs.filter((s) => s.status === v).length])
      .filter(([, n]) => n > 0)
      .map(([v, n]) => `${n} ${WORDS[v].word.toLowerCase()}`);
    return `${plural(sigs.length, 'signature', 'signatures')}: ${parts.join(', ')}`;
  }

  /** A fingerprint as upper-case byte pairs joined by colons. */
  function colonFingerprint(hex) {
    return String(hex || '').toUpperCase().match(/.{1,2}/g)?.join(':') || '';
  }

  const INTEGRITY = {
    intact: () => 'The document is as it was when this signature was made.',
    changed: (p, sig) => (sig.certification === 1
      ? 'The part this signature covers is as it was signed, but changes were added after it: annotations, form values or other changes. Its signer certified the document with no changes allowed.'
      : 'The part this signature covers is as it was signed, but changes were added after it: annotations, form values or other changes. Ombra does not yet tell which changes the signer allowed.'),
    altered: (p) => `The document was altered after it was signed, or the signature is damaged: ${p}.`,
  };

  function integrityText(sig) {
    const say = INTEGRITY[sig.integrity];
    return say ? say(sig.problem || '', sig) : `Ombra cannot check this signature: ${sig.problem || ''}.`;
  }

  /**
   * How the signer stands: "own", "trusted" or "untrusted". `trustedList` is the trusted-signer
   * list, or null when it could not be read: then nobody counts as trusted, and never as own.
   */
  function standing(sig, trustedList) {
    if (!sig.trusted || trustedList === null) return 'untrusted';
    const fp = sig.certificate && sig.certificate.fingerprint;
    return trustedList.some((t) => t.fingerprint === fp) ? 'trusted' : 'own';
  }

  /** Who signed, or "" when the sentence does not apply. */
  function signerText(sig, trustedList) {
    const cert = sig.certificate;
    if (!cert || sig.integrity === 'altered') return '';
    const stand = standing(sig, trustedList);
    if (stand === 'own') return 'This certificate is one of yours, kept on this device.';
    if (stand === 'trusted') return 'You trust this signer on this device.';
    if (cert.selfSigned) return 'The certificate is self-signed, so it says who the signer claims to be and nothing more. Trust it only if you know it came from them.';
    return `The certificate was issued by ${cert.issuer || 'an issuer'}, which this device does not trust. Ombra does not check certificate authorities in this release.`;
  }

  /** The facts rows of the details, [term, value, verdict class or undefined], empty ones left out. */
  function facts(sig) {
    const cert = sig.certificate;
    const w = wordOf(sig.status);
    const certName = cert ? (cert.organisation && cert.organisation !== cert.name ? `${cert.name}, ${cert.organisation}` : cert.name) : '';
    const issuer = cert ? (cert.selfSigned ? 'Self-signed' : cert.issuer) : '';
    const field = sig.field ? (sig.page ? `${sig.field}, page ${sig.page}` : sig.field) : '';
    const rows = [
      ['Signer', sig.signer],
      ['Status', `${w.symbol} ${w.word}`, `status-${sig.status}`],
      ['Certificate', certName],
      ['Issuer', issuer],
      ['Time', when(sig.signedAt)],
      ['Reason', sig.reason],
      ['Location', sig.location],
      ['Field', field],
      ['Kind', KINDS[sig.kind] || sig.kind],
    ];
    return rows.filter((r) => r[1]);
  }

  /** The actions of the details: which of "trust", "untrust" and "go" apply. */
  function actions(sig, trustedList) {
    const stand = standing(sig, trustedList);
    const out = [];
    if (sig.certificateDer && stand === 'untrusted' && sig.integrity !== 'altered') out.push('trust');
    if (stand === 'trusted') out.push('untrust');
    if (sig.page) out.push('go');
    return out;
  }

  // ---- Signing ----

  /** The proposed name of the signed copy. */
  function signedName(name) {
    return `${String(name || 'document').replace(/\.pdf$/i, '')}-signed.pdf`;
  }

  /** The typed copy name, else the proposed one, ending in ".pdf". */
  function copyName(typed, proposed) {
    const name = String(typed || '').trim() || proposed;
    return /\.pdf$/i.test(name) ? name : `${name}.pdf`;
  }

  /** A command's failure text without a leading machine word ("locked:" and the like). */
  function withoutMachineWord(text) {
    return String(text).replace(MACHINE_WORD, '').trim();
  }

  /** Bounds [x1, y1, x2, y2] lie inside a field's rectangle within the slack. */
  function insideField(bounds, rect) {
    const [x1, y1, x2, y2] = bounds;
    const [l, b, r, t] = [Math.min(rect[0], rect[2]), Math.min(rect[1], rect[3]), Math.max(rect[0], rect[2]), Math.max(rect[1], rect[3])];
    return x1 >= l - IN_FIELD_SLACK && y1 >= b - IN_FIELD_SLACK && x2 <= r + IN_FIELD_SLACK && y2 <= t + IN_FIELD_SLACK;
  }

  /**
   * The `Request` for the signer. `placed` is {page, bounds, appearance} or null; `field` is the
   * field being signed {name}, or null; `emptyFields` the empty named signature fields of the
   * placed signature's page ({name, page, rect}).
   */
  function requestOf(settings, placed, field, emptyFields) {
    const request = { reason: settings.reason || '', location: settings.location || '' };
    if (field) {
      request.field = field.name;
      if (placed) Object.assign(request, { at: placed.bounds, appearance: placed.appearance });
      return request;
    }
    if (!placed) return request;
    const holder = (emptyFields || []).find((f) => f.name && f.page === placed.page && insideField(placed.bounds, f.rect));
    if (holder) return Object.assign(request, { field: holder.name, at: placed.bounds, appearance: placed.appearance });
    return Object.assign(request, { page: placed.page, rect: placed.bounds, at: placed.bounds, appearance: placed.appearance });
  }

  // ---- Placement geometry (PDF points, rectangles [x1, y1, x2, y2]) ----

  const PT_PER_MM = 72 / 25.4;
  const FIT_INSET = 2;
  const MIN_SIDE_PT = 2;

  /** A typed number of millimetres ("12,5" too), or null. */
  function parseMm(text) {
    const t = String(text == null ? '' : text).trim().replace(',', '.');
    if (!/^-?(\d+\.?\d*|\.\d+)$/.test(t)) return null;
    return Number(t);
  }

  const mm1 = (pt) => (Math.round((pt / PT_PER_MM) * 10) / 10).toFixed(1);

  /** The pane's numbers for a placed rectangle on a page box: X, Y from the top-left, W, H. */
  function paneNumbers(rect, box) {
    return { x: mm1(rect[0] - box[0]), y: mm1(box[3] - rect[3]), w: mm1(rect[2] - rect[0]), h: mm1(rect[3] - rect[1]) };
  }

  /**
   * The rectangle typed in the pane, or null when a number is missing or a side is under 2
   * points. With `keep`, the changed side ("w" or "h") sets the other by `ratio` (w / h).
   */
  function fromPane(values, box, keep, ratio, changed) {
    let [x, y, w, h] = ['x', 'y', 'w', 'h'].map((k) => parseMm(values[k]));
    if ([x, y, w, h].some((v) => v === null)) return null;
    [x, y, w, h] = [x, y, w, h].map((v) => v * PT_PER_MM);
    if (keep && ratio > 0 && changed === 'w') h = w / ratio;
    if (keep && ratio > 0 && changed === 'h') w = h * ratio;
    if (w < MIN_SIDE_PT || h < MIN_SIDE_PT) return null;
    const left = box[0] + x;
    const top = box[3] - y;
    return [left, top - h, left + w, top];
  }

  /** A rectangle keeping its proportions, fitted inside a field shrunk by 2 points, centred. */
  function fitTo(rect, field) {
    const [fx1, fy1, fx2, fy2] = [field[0] + FIT_INSET, field[1] + FIT_INSET, field[2] - FIT_INSET, field[3] - FIT_INSET];
    const [w, h] = [rect[2] - rect[0], rect[3] - rect[1]];
    const k = Math.min((fx2 - fx1) / w, (fy2 - fy1) / h);
    const [fw, fh] = [w * k, h * k];
    const left = fx1 + (fx2 - fx1 - fw) / 2;
    const bottom = fy1 + (fy2 - fy1 - fh) / 2;
    return [left, bottom, left + fw, bottom + fh];
  }

  /**
   * A placed rectangle given a new drawing's box: top, bottom and horizontal centre kept as the
   * page shows them, the width by its proportions. On a page a quarter turned, the shown top and
   * bottom are the rectangle's sides in the page's own space.
   */
  function restyled(rect, bbox, turn) {
    const [x1, y1, x2, y2] = rect;
    if (quarterTurn(turn) % 180 === 90) {
      const h = bbox[2] > 0 ? ((x2 - x1) * bbox[3]) / bbox[2] : y2 - y1;
      const cy = (y1 + y2) / 2;
      return [x1, cy - h / 2, x2, cy + h / 2];
    }
    const w = bbox[3] > 0 ? ((y2 - y1) * bbox[2]) / bbox[3] : x2 - x1;
    const cx = (x1 + x2) / 2;
    return [cx - w / 2, y1, cx + w / 2, y2];
  }

  /** The first unsigned field of the page whose rectangle holds the centre of `rect`. */
  function fieldUnder(rect, page, fields) {
    const cx = (rect[0] + rect[2]) / 2;
    const cy = (rect[1] + rect[3]) / 2;
    return fields.find((f) => !f.signed && !f.hidden && f.page === page && cx >= f.rect[0] && cx <= f.rect[2] && cy >= f.rect[1] && cy <= f.rect[3]) || null;
  }

  /** A placing {page, rect} snapped into the field under it: the fitted rectangle, or null. */
  function snap(placing, fields) {
    const f = fieldUnder(placing.rect, placing.page, fields);
    return f ? fitTo(placing.rect, f.rect) : null;
  }

  /** The field that holds a placing exactly (within half a point), or null. */
  function exactField(placing, fields) {
    const f = fieldUnder(placing.rect, placing.page, fields);
    return f && insideField(placing.rect, f.rect) ? f : null;
  }

  // ---- Turned pages ----

  /** A page's /Rotate as 0, 90, 180 or 270; anything not a quarter turn counts as 0. */
  function quarterTurn(rotate) {
    const r = ((Math.round(Number(rotate) || 0) % 360) + 360) % 360;
    return r % 90 === 0 ? r : 0;
  }

  /**
   * How a drawing of w × h stands upright on a page turned by `rotate`: the size it takes in the
   * page's own space and the matrices that carry it there, with y upwards (PDF) and y downwards
   * (SVG). The native side turns a certificate signature's appearance by the same matrices.
   */
  function turning(rotate, w, h) {
    switch (quarterTurn(rotate)) {
      case 90: return { size: [h, w], pdf: [0, 1, -1, 0, h, 0], svg: [0, -1, 1, 0, 0, w] };
      case 180: return { size: [w, h], pdf: [-1, 0, 0, -1, w, h], svg: [-1, 0, 0, -1, w, h] };
      case 270: return { size: [h, w], pdf: [0, -1, 1, 0, 0, w], svg: [0, 1, -1, 0, h, 0] };
      default: return null;
    }
  }

  /** A drawing's SVG text with a new view box and its content under a transform. */
  function turnedSvg(svg, size, matrix) {
    const open = svg.indexOf('>');
    if (!svg || open < 0) return svg;
    const head = svg.slice(0, open + 1).replace(/viewBox="[^"]*"/, `viewBox="0 0 ${size[0]} ${size[1]}"`);
    if (svg[open - 1] === '/') return head;
    const body = svg.slice(open + 1, svg.lastIndexOf('</svg>'));
    return `${head}<g transform="matrix(${matrix.join(' ')})">${body}</g></svg>`;
  }

  /**
   * A composed drawing as it is kept on a page turned by `rotate`, so that it shows upright
   * there: its box in the page's own space, its operators and SVG turned. Unturned pages keep it.
   */
  function turnedDrawing(composed, rotate) {
    const [, , w, h] = composed.bbox;
    const t = turning(rotate, w, h);
    if (!t) return composed;
    return Object.assign({}, composed, {
      bbox: [0, 0, t.size[0], t.size[1]],
      content: `q\n${t.pdf.join(' ')} cm\n${composed.content}\nQ`,
      svg: turnedSvg(composed.svg || '', t.size, t.svg),
    });
  }

  /** Unicode code points that WinAnsi places at 0x80–0x9F. */
  const WIN_ANSI_HIGH = [
    0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0,
    0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178,
  ];
  const TO_WIN_ANSI = new Map(WIN_ANSI_HIGH.map((cp, i) => [cp, 0x80 + i]).filter(([cp]) => cp !== 0));

  /**
   * Text as a PDF literal string in WinAnsiEncoding, or null when a character is not in it. The
   * native side takes the appearance as WinAnsi bytes, so the bytes 0x80–0x9F go as the code
   * points U+0080–U+009F.
   */
  function winAnsi(text) {
    let out = '';
    for (const ch of String(text)) {
      const cp = ch.codePointAt(0);
      if (TO_WIN_ANSI.has(cp)) out += String.fromCharCode(TO_WIN_ANSI.get(cp));
      else if ((cp >= 0x20 && cp < 0x7f) || (cp >= 0xa0 && cp <= 0xff)) out += ch;
      else return null;
    }
    return `(${out.replace(/[()\\]/g, (c) => `\\${c}`)})`;
  }

  /** Bytes compressed in the zlib format (the "deflate" compression stream), as standard base64. */
  async function deflateBase64(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
    const packed = new Uint8Array(await new Response(stream).arrayBuffer());
    let text = '';
    for (let i = 0; i < packed.length; i += 0x8000) text += String.fromCharCode(...packed.subarray(i, i + 0x8000));
    return btoa(text);
  }

  /** The appearance the signer takes: the drawing and its images' samples, compressed. */
  async function appearanceOf(composed, pixels) {
    const images = [];
    for (const image of composed.images || []) {
      const p = pixels(image.id);
      if (!p) throw new Error('The signature image is not ready');
      images.push({ name: image.name, width: p.width, height: p.height, rgb: await deflateBase64(p.rgb), alpha: p.alpha ? await deflateBase64(p.alpha) : null });
    }
    return { bbox: composed.bbox, content: composed.content, images };
  }

  const OmbraSignatureRules = {
    deflateBase64, appearanceOf,
    WORDS, VERDICTS, IN_FIELD_SLACK,
    wordOf, dateText, when, line, metaLine, shownOn, summaryLine, statusWord, propertiesLine,
    PROGRESS_EVENT, progressLine,
    colonFingerprint, integrityText, standing, signerText, facts, actions,
    signedName, copyName, withoutMachineWord, insideField, requestOf, winAnsi,
    PT_PER_MM, parseMm, paneNumbers, fromPane, fitTo, restyled, fieldUnder, snap, exactField,
    quarterTurn, turning, turnedDrawing,
  };

  if (typeof module === 'object' && module && module.exports) module.exports = OmbraSignatureRules;
  else root.OmbraSignatureRules = OmbraSignatureRules;
})(typeof window !== 'undefined' ? window : globalThis);
