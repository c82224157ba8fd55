
// ---- TavoOmbra: a page's text for the page's search, read in the worker ----
// Pasted into pdf.worker.mjs before WorkerMessageHandler. Searching a long file reads every
// page's text; handed over as the engine's text items (each with its place, size and font), that
// text costs the page's own thread more than the search does. Here one page's text is made in
// the worker as the search reads it — the items' strings normalised as the engine normalises
// them, a line break after the last item of each line — with a map from it to the text layer's
// strings (the items as drawn, unnormalised, no line breaks), where a match is highlighted.

/**
 * The search text of text items and its map: flat quadruples [text offset, layer offset, text
 * length, layer length], one for each run in which the two advance together (equal lengths) and
 * one for each character (or item) whose normalised string differs in length from its own.
 */
function ombraSearchText(items, normalize) {
  const parts = [];
  const map = [];
  let text = 0;
  let layer = 0;
  let run = null;
  const close = () => { if (run) { map.push(run[0], run[1], run[2], run[2]); run = null; } };
  const same = (n) => {
    if (!run) run = [text, layer, 0];
    run[2] += n;
    text += n;
    layer += n;
  };
  const apart = (textLength, layerLength) => {
    close();
    map.push(text, layer, textLength, layerLength);
    text += textLength;
    layer += layerLength;
  };
  for (const item of items) {
    const raw = item.str;
    if (raw === undefined) continue;
    const str = normalize(raw);
    parts.push(str);
    if (str.length === raw.length) same(str.length);
    else {
      // Character by character where normalising each alone gives the item's text, so that a
      // match starting or ending inside a ligature's letters maps onto the ligature alone.
      const chars = Array.from(raw).map((c) => [c.length, normalize(c).length]);
      const joined = Array.from(raw).map((c) => normalize(c)).join('');
      if (joined !== str) apart(str.length, raw.length);
      else for (const [layerLength, textLength] of chars) if (textLength === layerLength) same(textLength); else apart(textLength, layerLength);
    }
    if (item.hasEOL) {
      close();
      parts.push('\n');
      text += 1;
    }
  }
  close();
  return { text: parts.join(''), map: Int32Array.from(map) };
}

/**
 * Answers "OmbraPageText" {pageIndex} with that page's ombraSearchText. `manager` answers the
 * document's manager (made after the handlers), `start` and `finish` keep the worker's task list.
 */
function ombraAnswerPageText(handler, manager, normalize, start, finish) {
  handler.on("OmbraPageText", async function ({ pageIndex }) {
    const page = await manager().getPage(pageIndex);
    const task = new WorkerTask("OmbraPageText: page " + pageIndex);
    start(task);
    const items = [];
    const sink = {
      desiredSize: Infinity,
      ready: Promise.resolve(),
      enqueue(chunk) {
        for (const item of chunk.items) items.push(item);
      },
    };
    try {
      await page.extractTextContent({ handler, task, sink, includeMarkedContent: false, disableNormalization: true });
    } finally {
      finish(task);
    }
    return ombraSearchText(items, normalize);
  });
}

if (typeof module === 'object' && module && module.exports) module.exports = { ombraSearchText };
