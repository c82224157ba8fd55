// A small PDF form for the end-to-end tests: text fields, a box, a radio group and a list on page
// 1, more fields on page 2, and a highlight (markup) on page 1. `certified` adds a signature
// dictionary and a DocMDP entry that allows no changes.
import { assemble } from './pdfs.mjs';

const REQUIRED = 2;
const RADIO = (1 << 15) | (1 << 14);
const COMBO = 1 << 17;

/** {pages: 2 by default, size: [w, h] points, certified, markup: true} */
export function formPdf(options = {}) {
  const o = Object.assign({ pages: 2, size: [612, 792], markup: true }, options);
  const [w, h] = o.size;
  const objs = [];
  const add = (x) => { objs.push(x); return objs.length; };
  const catalog = add(null);
  const pagesRef = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const on = add({ dict: '/Type /XObject /Subtype /Form /BBox [0 0 14 14]', stream: Buffer.from('0 g 2 2 10 10 re f\n') });
  const off = add({ dict: '/Type /XObject /Subtype /Form /BBox [0 0 14 14]', stream: Buffer.from('\n') });
  const pageRefs = Array.from({ length: o.pages }, () => add(null));
  const fields = [];
  const annots = pageRefs.map(() => []);
  const text = (page, name, label, y, flags = 0, extra = '') => {
    const ref = add(`<< /Type /Annot /Subtype /Widget /FT /Tx /T (${name}) /TU (${label}) /Ff ${flags} /F 4 /Rect [200 ${y} 450 ${y + 22}] /DA (/Helv 12 Tf 0 g) /P ${pageRefs[page - 1]} 0 R${extra} >>`);
    fields.push(ref);
    annots[page - 1].push(ref);
  };
  text(1, 'name', 'Full name', 700, REQUIRED);
  text(1, 'city', 'City', 660, REQUIRED);
  const agree = add(`<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /TU (I agree) /Ff ${REQUIRED} /F 4 /Rect [200 620 214 634] /V /Off /AS /Off /MK << >> /AP << /N << /Yes ${on} 0 R /Off ${off} 0 R >> >> /P ${pageRefs[0]} 0 R >>`);
  fields.push(agree);
  annots[0].push(agree);
  const group = add(null);
  const kids = ['Red', 'Blue'].map((v, i) => add(`<< /Type /Annot /Subtype /Widget /Parent ${group} 0 R /F 4 /Rect [${200 + i * 40} 580 ${214 + i * 40} 594] /AS /Off /MK << >> /AP << /N << /${v} ${on} 0 R /Off ${off} 0 R >> >> /P ${pageRefs[0]} 0 R >>`));
  objs[group - 1] = `<< /FT /Btn /T (colour) /TU (Colour) /Ff ${RADIO | REQUIRED} /V /Off /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] >>`;
  fields.push(group);
  annots[0].push(...kids);
  const size = add(`<< /Type /Annot /Subtype /Widget /FT /Ch /T (size) /TU (Size) /Ff ${COMBO} /F 4 /Rect [200 540 300 562] /Opt [(S) (M) (L)] /V (M) /DV (M) /DA (/Helv 12 Tf 0 g) /P ${pageRefs[0]} 0 R >>`);
  fields.push(size);
  annots[0].push(size);
  if (o.markup) {
    annots[0].push(add(`<< /Type /Annot /Subtype /Square /F 4 /Rect [60 400 560 500] /C [1 0 0] /IC [1 0 0] /BS << /W 4 >> /P ${pageRefs[0]} 0 R >>`));
  }
  if (o.pages > 1) {
    text(2, 'phone', 'Phone', 700, REQUIRED);
    text(2, 'notes', 'Notes', 660, 0);
  }
  pageRefs.forEach((ref, i) => {
    const content = add({ dict: '', stream: Buffer.from(`BT /F1 18 Tf 72 ${h - 60} Td (Form page ${i + 1}) Tj ET\n`, 'latin1') });
    const list = annots[i] || [];
    const a = list.length ? ` /Annots [${list.map((r) => `${r} 0 R`).join(' ')}]` : '';
    objs[ref - 1] = `<< /Type /Page /Parent ${pagesRef} 0 R /MediaBox [0 0 ${w} ${h}] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R${a} >>`;
  });
  objs[pagesRef - 1] = `<< /Type /Pages /Kids [${pageRefs.map((r) => `${r} 0 R`).join(' ')}] /Count ${o.pages} >>`;
  let extra = '';
  if (o.certified) {
    const sig = add(`<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <00> /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P 1 /V /1.2 >> >>] >>`);
    extra += ` /Perms << /DocMDP ${sig} 0 R >>`;
  }
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pagesRef} 0 R /AcroForm << /Fields [${fields.map((r) => `${r} 0 R`).join(' ')}] /DR << /Font << /Helv ${font} 0 R >> >> /DA (/Helv 12 Tf 0 g) >>${extra} >>`;
  return assemble(objs, catalog);
}

/** A PDF of `count` plain pages of one size, for the print tests. */
export function plainPdf(count, [w, h] = [612, 792]) {
  const objs = [];
  const add = (x) => { objs.push(x); return objs.length; };
  const catalog = add(null);
  const pagesRef = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const refs = [];
  for (let i = 0; i < count; i++) {
    const content = add({ dict: '', stream: Buffer.from(`BT /F1 24 Tf 72 ${h - 80} Td (Page ${i + 1}) Tj ET\n`, 'latin1') });
    refs.push(add(`<< /Type /Page /Parent ${pagesRef} 0 R /MediaBox [0 0 ${w} ${h}] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objs[pagesRef - 1] = `<< /Type /Pages /Kids [${refs.map((r) => `${r} 0 R`).join(' ')}] /Count ${count} >>`;
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pagesRef} 0 R >>`;
  return assemble(objs, catalog);
}

/**
 * A radio group as LaTeX's hyperref writes it with pdfTeX: one widget per choice, each a field
 * of the same name with the group's value (/V /Second), an appearance only for its own on state,
 * no /AS, and only the first widget listed in the form's fields. The on state is a filled square.
 */
export function latexRadioPdf(choices = ['First', 'Second', 'Third'], chosen = 'Second') {
  const objs = [];
  const add = (x) => { objs.push(x); return objs.length; };
  const catalog = add(null);
  const pagesRef = add(null);
  const helv = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const zadb = add('<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>');
  const dot = add({ dict: '/Type /XObject /Subtype /Form /BBox [0 0 20 20]', stream: Buffer.from('0 g 2 2 16 16 re f\n') });
  const pageRef = add(null);
  const widgets = choices.map((c, i) => add(`<< /Type /Annot /Subtype /Widget /F 4 /P ${pageRef} 0 R /T (choice) /FT /Btn /Ff 49152 /H /P /BS << /W 1 /S /S >> /MK << /BC [1 0 0] /CA (H) >> /DA (/ZaDb 12 Tf 0 0 1 rg) /V /${chosen} /DV /${chosen} /AP << /N << /${c} ${dot} 0 R >> >> /Rect [${RADIO_X + i * RADIO_STEP} ${RADIO_Y} ${RADIO_X + i * RADIO_STEP + 20} ${RADIO_Y + 20}] >>`));
  const labels = choices.map((c, i) => `BT /F1 12 Tf ${RADIO_X + 26 + i * RADIO_STEP} ${RADIO_Y + 5} Td (${c}) Tj ET`).join('\n');
  const content = add({ dict: '', stream: Buffer.from(`BT /F1 18 Tf 72 720 Td (Pick one) Tj ET\n${labels}\n`, 'latin1') });
  objs[pageRef - 1] = `<< /Type /Page /Parent ${pagesRef} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${helv} 0 R >> >> /Contents ${content} 0 R /Annots [${widgets.map((w) => `${w} 0 R`).join(' ')}] >>`;
  objs[pagesRef - 1] = `<< /Type /Pages /Kids [${pageRef} 0 R] /Count 1 >>`;
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${pagesRef} 0 R /AcroForm << /Fields [${widgets[0]} 0 R] /DR << /Font << /ZaDb ${zadb} 0 R /Helv ${helv} 0 R >> >> /DA (/Helv 10 Tf 0 g) /NeedAppearances true >> >>`;
  return assemble(objs, catalog);
}
/** Where latexRadioPdf puts its buttons, in points from the page's bottom left: 20 pt squares. */
export const RADIO_X = 100;
export const RADIO_Y = 600;
export const RADIO_STEP = 140;
