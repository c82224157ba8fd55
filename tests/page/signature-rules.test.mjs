// The plain rules of the signatures pane and the signing flow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const R = require('../../front/signature-rules.js');

const sig = (o) => Object.assign({ status: 'valid', integrity: 'intact', trusted: false, problem: '', order: 1, certificate: null }, o);
const cert = (o) => Object.assign({ name: 'Ada', organisation: '', issuer: 'Ada', selfSigned: true, fingerprint: 'ab01' }, o);

test('the line of each verdict', () => {
  const cases = [
    [{ status: 'invalid', problem: '' }, 'Signature does not match signed content'],
    [{ status: 'invalid', problem: 'the digest differs' }, 'The digest differs'],
    [{ status: 'cannot', problem: 'no certificate' }, 'Ombra cannot check it: no certificate'],
    [{ status: 'changed', trusted: true }, 'Document changed after this signature · Signer trusted'],
    [{ status: 'unknown' }, 'Signature intact · Identity not trusted'],
  ];
  for (const [s, want] of cases) assert.equal(R.line(sig(s)), want);
});

test('summary, status word and properties count the verdicts', () => {
  const one = { signatures: [sig({ status: 'changed' })] };
  const two = { signatures: [sig({}), sig({ status: 'unknown', order: 2 })] };
  const three = { signatures: [sig({}), sig({ order: 2 }), sig({ status: 'changed', order: 3 })] };
  assert.equal(R.statusWord(one), 'Signed · changed after signing');
  assert.equal(R.statusWord(two), 'Signed · 1 needs attention');
  assert.equal(R.statusWord({ signatures: [sig({})] }), 'Signed · valid');
  assert.equal(R.statusWord({ signatures: [], error: 'gone' }), 'Signatures could not be checked');
  assert.equal(R.statusWord({ signatures: [], error: 'gone', certified: true }), 'Signatures could not be checked');
  assert.equal(R.summaryLine(two), '2 signatures · 1 needs attention');
  assert.equal(R.summaryLine({ signatures: [sig({})], locked: true }), '1 signature · all valid · Certified: no changes allowed');
  assert.equal(R.summaryLine({ signatures: [] }), '');
  assert.equal(R.propertiesLine(three), '3 signatures: 2 valid, 1 changed after signing');
  assert.equal(R.propertiesLine({ signatures: [], error: 'The file cannot be read (gone).' }), 'Ombra could not check them: The file cannot be read (gone).');
});

test('a document certified with no changes allowed keeps its word only while its signatures are intact', () => {
  const certifier = sig({ status: 'unknown', certification: 1 });
  const cases = [
    [[sig({}), sig({ status: 'unknown', order: 2 })], null],
    [[certifier], null],
    [[sig({ status: 'changed', integrity: 'changed', certification: 1 })], 'Certified · changed after signing'],
    [[sig({ status: 'invalid', integrity: 'altered', certification: 1 })], 'Certified · invalid'],
    [[sig({ status: 'cannot', integrity: 'cannot' })], 'Certified · cannot check'],
    [[sig({ status: 'changed', integrity: 'changed', certification: 1 }), sig({ status: 'unknown', order: 2 })], 'Certified · 2 need attention'],
  ];
  for (const [signatures, want] of cases) assert.equal(R.statusWord({ signatures, certified: true }), want, JSON.stringify(signatures));
});

test('a changed certification that allowed no changes does not say the allowed changes are unknown', () => {
  const changed = { status: 'changed', integrity: 'changed' };
  const locked = R.integrityText(sig({ ...changed, certification: 1 }));
  assert.match(locked, /certified the document with no changes allowed/);
  assert.doesNotMatch(locked, /does not yet tell/);
  for (const certification of [2, 3, null]) assert.match(R.integrityText(sig({ ...changed, certification })), /does not yet tell which changes the signer allowed/);
});

test('a signature on a zero-sized widget is not shown on a page', () => {
  assert.equal(R.metaLine(sig({ page: 2, visible: false })), 'Not shown on a page');
  assert.match(R.metaLine(sig({ page: 2, visible: true, signedAt: '2026-10-27T11:30:00Z' })), /^Page 2 · Signed 27 Oct 2026, \d\d:30$/);
});

test('when and dateText give empty text for missing or unreadable times', () => {
  assert.equal(R.when(null), '');
  assert.equal(R.when('not a time'), '');
  const t = new Date(2026, 9, 27, 9, 5);
  assert.equal(R.when(t.toISOString()), '27 Oct 2026, 09:05');
  assert.equal(R.dateText(t.toISOString()), '27 Oct 2026');
});

test('the signer stands as own, trusted or untrusted; a list that failed makes nobody own', () => {
  const own = sig({ trusted: true, certificate: cert({}), certificateDer: 'AA==' });
  const listed = [{ fingerprint: 'ab01', name: 'Ada', added: '' }];
  assert.equal(R.signerText(own, []), 'This certificate is one of yours, kept on this device.');
  assert.deepEqual(R.actions(own, []), []);
  assert.equal(R.signerText(own, listed), 'You trust this signer on this device.');
  assert.deepEqual(R.actions(own, listed), ['untrust']);
  assert.equal(R.standing(own, null), 'untrusted');
  assert.match(R.signerText(own, null), /^The certificate is self-signed/);
  const altered = sig({ integrity: 'altered', certificate: cert({}), certificateDer: 'AA==', page: 1 });
  assert.equal(R.signerText(altered, []), '');
  assert.deepEqual(R.actions(altered, []), ['go']);
  const issued = sig({ certificate: cert({ selfSigned: false, issuer: '' }), certificateDer: 'AA==' });
  assert.match(R.signerText(issued, []), /^The certificate was issued by an issuer, which/);
  assert.deepEqual(R.actions(issued, []), ['trust']);
});

test('facts leave out empty rows and name the kinds', () => {
  const s = sig({ signer: 'Ada', certificate: cert({ organisation: 'Lab' }), kind: 'ETSI.CAdES.detached', field: 'Sig1', page: 3 });
  const rows = Object.fromEntries(R.facts(s).map(([k, v]) => [k, v]));
  assert.deepEqual(rows, { Signer: 'Ada', Status: '✓ Valid', Certificate: 'Ada, Lab', Issuer: 'Self-signed', Field: 'Sig1, page 3', Kind: 'PAdES (CAdES detached)' });
  assert.equal(R.colonFingerprint('ab01cd'), 'AB:01:CD');
});

test('the signed copy name and the typed copy name', () => {
  assert.equal(R.signedName('Report.PDF'), 'Report-signed.pdf');
  assert.equal(R.signedName('a.pdf.pdf'), 'a.pdf-signed.pdf');
  assert.equal(R.copyName('  final ', 'x-signed.pdf'), 'final.pdf');
  assert.equal(R.copyName('', 'x-signed.pdf'), 'x-signed.pdf');
  assert.equal(R.copyName('Final.PDF', 'x'), 'Final.PDF');
  assert.equal(R.withoutMachineWord('wrong-password:The password is not right for this certificate.'), 'The password is not right for this certificate.');
  assert.equal(R.withoutMachineWord('Start signing again.'), 'Start signing again.');
});

test('the request: invisible, a given field, exactly in an empty field, elsewhere on a page', () => {
  const settings = { reason: 'Approved', location: 'Office' };
  const appearance = { bbox: [0, 0, 10, 10], content: 'q Q', images: [] };
  const field = { name: 'Approval', page: 1, rect: [72, 100, 272, 160] };
  assert.deepEqual(R.requestOf(settings, null, null, [field]), { reason: 'Approved', location: 'Office' });
  assert.deepEqual(R.requestOf(settings, null, field, []), { reason: 'Approved', location: 'Office', field: 'Approval' });
  const inside = { page: 1, bounds: [71.6, 100, 272.4, 160], appearance };
  assert.deepEqual(R.requestOf(settings, inside, null, [field]), { reason: 'Approved', location: 'Office', field: 'Approval', at: inside.bounds, appearance });
  const over = { page: 1, bounds: [71, 100, 272, 160], appearance };
  assert.deepEqual(R.requestOf(settings, over, null, [field]), { reason: 'Approved', location: 'Office', page: 1, rect: over.bounds, at: over.bounds, appearance });
  const otherPage = { page: 2, bounds: [72, 100, 272, 160], appearance };
  assert.equal(R.requestOf(settings, otherPage, null, [field]).page, 2);
});

test('winAnsi sends 0x80–0x9F as U+0080–U+009F, keeps Latin-1 and refuses the rest', () => {
  const cases = [
    ['Müller', '(Müller)'],
    ['€ “Ok” – …', '(\u0080 \u0093Ok\u0094 \u0096 \u0085)'],
    ['Œuvre š Ÿ', '(\u008cuvre \u009a \u009f)'],
    ['a(b)\\', '(a\\(b\\)\\\\)'],
    ['日本', null],
    ['a\u0085b', null],
  ];
  for (const [text, want] of cases) assert.equal(R.winAnsi(text), want, text);
});

test('image samples go to the signer deflated in the zlib format, as base64', async () => {
  const { inflateSync } = await import('node:zlib');
  const rgb = Uint8Array.from({ length: 3 * 64 }, (_, i) => (i * 7) % 256);
  const alpha = Uint8Array.from({ length: 64 }, (_, i) => (i % 2 ? 255 : 0));
  const pixels = (id) => (id === 'img-1' ? { width: 8, height: 8, rgb, alpha } : null);
  const composed = { bbox: [0, 0, 10, 5], content: 'q Q', images: [{ id: 'img-1', name: 'Im0' }] };
  const a = await R.appearanceOf(composed, pixels);
  assert.deepEqual(a.bbox, [0, 0, 10, 5]);
  assert.equal(a.images[0].name, 'Im0');
  assert.deepEqual(new Uint8Array(inflateSync(Buffer.from(a.images[0].rgb, 'base64'))), rgb);
  assert.deepEqual(new Uint8Array(inflateSync(Buffer.from(a.images[0].alpha, 'base64'))), alpha);
  const opaque = await R.appearanceOf(composed, () => ({ width: 8, height: 8, rgb, alpha: null }));
  assert.equal(opaque.images[0].alpha, null);
  await assert.rejects(R.appearanceOf(composed, () => null), /not ready/);
});

test('millimetres: typed with a point or a comma; the pane numbers from the top-left corner', () => {
  assert.equal(R.parseMm('12,5'), 12.5);
  assert.equal(R.parseMm(' 3 '), 3);
  for (const bad of ['', 'x', '1.2.3', null]) assert.equal(R.parseMm(bad), null);
  const box = [0, 0, 612, 792];
  const rect = [72, 692, 144, 720];
  assert.deepEqual(R.paneNumbers(rect, box), { x: '25.4', y: '25.4', w: '25.4', h: '9.9' });
  const back = R.fromPane({ x: '25,4', y: '25.4', w: '25.4', h: '9.9' }, box, false, 0, 'x');
  assert.ok(back.every((v, i) => Math.abs(v - rect[i]) < 0.2), back.join(' '));
  const kept = R.fromPane({ x: '0', y: '0', w: '50.8', h: '1' }, box, true, 2, 'w');
  assert.ok(Math.abs(kept[2] - 144) < 1e-9 && Math.abs(kept[3] - kept[1] - 72) < 1e-9);
  assert.equal(R.fromPane({ x: '0', y: '0', w: '0.5', h: '10' }, box, false, 0, 'w'), null);
  assert.equal(R.fromPane({ x: '', y: '0', w: '10', h: '10' }, box, false, 0, 'x'), null);
});

test('snapping fits a signature whose centre is in an unsigned field, 2 points inside it', () => {
  const fields = [
    { name: 'Done', page: 1, rect: [0, 0, 50, 50], signed: true },
    { name: 'Approval', page: 1, rect: [72, 100, 272, 160], signed: false },
  ];
  const placing = { page: 1, rect: [150, 110, 250, 130] };
  const snapped = R.snap(placing, fields);
  [74, 110.4, 270, 149.6].forEach((v, i) => assert.ok(Math.abs(snapped[i] - v) < 1e-9, snapped.join(' ')));
  assert.equal(R.snap({ page: 1, rect: [10, 10, 20, 20] }, fields), null);
  assert.equal(R.snap({ page: 2, rect: [150, 110, 250, 130] }, fields), null);
  const fitted = { page: 1, rect: R.fitTo(placing.rect, fields[1].rect) };
  assert.equal(R.exactField(fitted, fields).name, 'Approval');
  assert.equal(R.exactField({ page: 1, rect: [71, 100, 272, 160] }, fields), null);
});

/** [a b c d e f] applied to a point. */
const apply = (m, [x, y]) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];

test('a drawing on a turned page is turned back, so it stands upright as the page is shown', () => {
  // How a reader shows a page of /Rotate r: turned clockwise by r, y upwards.
  const shown = { 90: [0, -1, 1, 0], 180: [-1, 0, 0, -1], 270: [0, 1, -1, 0] };
  const composed = { bbox: [0, 0, 180, 42], content: '0 0 m\n180 42 l\nS', svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 180 42"><path d="M 0 0"/></svg>', images: [], alt: 'Visual signature' };
  for (const rotate of [90, 180, 270, -90, 450]) {
    const r = R.quarterTurn(rotate);
    const t = R.turning(rotate, 180, 42);
    const [W, H] = t.size;
    assert.deepEqual([W, H], r === 180 ? [180, 42] : [42, 180], `size at ${rotate}`);
    // The drawing's box lands exactly on the turned box.
    const corners = [[0, 0], [180, 0], [0, 42], [180, 42]].map((p) => apply(t.pdf, p));
    assert.deepEqual([Math.min(...corners.map((p) => p[0])), Math.min(...corners.map((p) => p[1])), Math.max(...corners.map((p) => p[0])), Math.max(...corners.map((p) => p[1]))], [0, 0, W, H]);
    // Shown on the turned page, the drawing's axes are the screen's own: no turn, no mirror.
    const [a, b, c, d] = shown[r];
    const [p, q, u, v] = t.pdf;
    assert.deepEqual([a * p + c * q, b * p + d * q, a * u + c * v, b * u + d * v].map((x) => x + 0), [1, 0, 0, 1], `upright at ${rotate}`);
    // The SVG matrix is the same placing with y downwards.
    for (const [x, y] of [[0, 0], [180, 0], [30, 12]]) {
      const [px, py] = apply(t.pdf, [x, y]);
      assert.deepEqual(apply(t.svg, [x, 42 - y]), [px, H - py], `svg at ${rotate}`);
    }
    const turned = R.turnedDrawing(composed, rotate);
    assert.deepEqual(turned.bbox, [0, 0, W, H]);
    assert.equal(turned.content, `q\n${t.pdf.join(' ')} cm\n${composed.content}\nQ`);
    assert.equal(turned.svg, `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${H}"><g transform="matrix(${t.svg.join(' ')})"><path d="M 0 0"/></g></svg>`);
  }
  assert.equal(R.turnedDrawing(composed, 0), composed);
  assert.equal(R.turnedDrawing(composed, 45), composed);
  // A quarter-turned page keeps the shown top and bottom: the sides in the page's own space.
  const got = R.restyled([100, 200, 142, 380], [0, 0, 42, 90], 90);
  [100, 245, 142, 335].forEach((v, i) => assert.ok(Math.abs(got[i] - v) < 1e-9, got.join(' ')));
});

test('another style keeps the top, the bottom and the horizontal centre; the width follows its proportions', () => {
  const cases = [
    // rect, new drawing's box, wanted
    [[100, 200, 280, 242], [0, 0, 90, 42], [145, 200, 235, 242]],
    [[100, 200, 280, 242], [0, 0, 420, 42], [-20, 200, 400, 242]],
    [[10, 10, 30, 20], [0, 0, 20, 10], [10, 10, 30, 20]],
  ];
  for (const [rect, bbox, want] of cases) {
    const got = R.restyled(rect, bbox);
    want.forEach((v, i) => assert.ok(Math.abs(got[i] - v) < 1e-9, `${rect} → ${got.join(' ')}`));
  }
  // A 180 × 42 signature whose centre is in a 200 × 50 field is fitted to 196 × 45.73, centred.
  const fitted = R.fitTo([0, 0, 180, 42], [100, 100, 300, 150]);
  assert.ok(Math.abs(fitted[2] - fitted[0] - 196) < 1e-9 && Math.abs(fitted[3] - fitted[1] - 45.7333) < 1e-3, fitted.join(' '));
  assert.ok(Math.abs((fitted[0] + fitted[2]) / 2 - 200) < 1e-9 && Math.abs((fitted[1] + fitted[3]) / 2 - 125) < 1e-9);
});

test('the progress line while signatures are checked', () => {
  assert.equal(R.progressLine(0, 0), 'Checking signatures…');
  assert.equal(R.progressLine(0, 300), 'Checking 1 of 300…');
  assert.equal(R.progressLine(12, 300), 'Checking 13 of 300…');
  assert.equal(R.progressLine(300, 300), 'Checking 300 of 300…');
});
