
// ---- TavoOmbra: leader runs in text items ----
// Pasted into pdf.worker.mjs before PartialEvaluator. A text item is drawn in the text layer as
// one span stretched to the item's width; when the item holds a title, a run of leader dots set
// wider than the font's own dots and a page number (a contents line), the stretch falls on every
// letter and search highlights drift off the title. Such an item is cut where the run begins and
// ends, each piece with its own place and width; the item's text, joined, stays the same.
const OMBRA_LEADERS = new Set([".", "\u00b7", "\u2024", "\u2026", "\u2027"]);
const OMBRA_LEADER_RUN = 4;
const OMBRA_RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/;

/** Notes where a glyph just added to a horizontal item sits: its index in `str` and its span along the line. */
function ombraMarkGlyph(item, unicode, scaledDim) {
  const end = item.totalWidth + item.width * item.textAdvanceScale;
  (item.ombraGlyphs ||= []).push({ at: item.str.length, from: end - scaledDim * item.textAdvanceScale, to: end, leader: OMBRA_LEADERS.has(unicode) });
}

/** The glyph index ranges [first, last] of the item's pieces: runs of leaders and what lies between them. */
function ombraLeaderPieces(glyphs) {
  const pieces = [];
  if (glyphs.length === 0) return pieces;
  let start = 0;
  for (let i = 0; i <= glyphs.length; i++) {
    const same = i < glyphs.length && glyphs[i].leader === glyphs[start].leader;
    if (same) continue;
    const run = glyphs[start].leader && i - start >= OMBRA_LEADER_RUN;
    const last = pieces.at(-1);
    if (run || !last || last.run) pieces.push({ first: start, last: i - 1, run });
    else last.last = i - 1;
    start = i;
  }
  return pieces;
}

/**
 * Pushes the item onto `items` as `toItem` makes it, or as its pieces when it holds a leader run.
 * The white space between two pieces becomes a piece of its own over the gap.
 */
function ombraPushTextItem(items, item, toItem) {
  const glyphs = item.ombraGlyphs || [];
  item.ombraGlyphs = null;
  const pieces = item.vertical || !(item.totalWidth > 0) ? [] : ombraLeaderPieces(glyphs);
  if (!pieces.some((p) => p.run) || OMBRA_RIGHT_TO_LEFT.test(item.str.join(""))) {
    items.push(toItem(item));
    return;
  }
  const [a, b] = item.transform;
  const scale = Math.hypot(a, b);
  const piece = (strFrom, strTo, from, to, hasEOL) => toItem({
    str: item.str.slice(strFrom, strTo), totalWidth: to - from, totalHeight: item.totalHeight, vertical: false,
    transform: [...item.transform.slice(0, 4), item.transform[4] + (from * a) / scale, item.transform[5] + (from * b) / scale],
    fontName: item.fontName, hasEOL,
  });
  pieces.forEach((p, i) => {
    const next = pieces[i + 1];
    const strFrom = i === 0 ? 0 : glyphs[p.first].at;
    const strTo = next ? glyphs[p.last].at + 1 : item.str.length;
    const from = i === 0 ? 0 : glyphs[p.first].from;
    const to = next ? glyphs[p.last].to : item.totalWidth;
    items.push(piece(strFrom, strTo, from, to, !next && item.hasEOL));
    const gapTo = next ? glyphs[next.first].at : strTo;
    if (gapTo > strTo) items.push(piece(strTo, gapTo, to, glyphs[next.first].from, false));
  });
}
