// OmbraTextSelect: a text selection in a PDF that starts outside the text (in the page's margin,
// between words, beside a line) starts at the nearest character of the line under the pointer and
// follows the pointer from there, as a reader of paper expects. Left to itself, the web view
// anchors such a press at the start of the page's text layer and selects everything up to the
// pointer without showing it. The rule (which box of which line) is a plain function, so the file
// also loads in Node.
(function (root) {
  'use strict';

  /**
   * The text box a press at (x, y) starts in: the line is the one whose boxes the pointer's height
   * crosses, else the nearest line above or below; on that line, the box nearest to x. Boxes are
   * {left, top, right, bottom} in one space. Answers {index, edge}: edge "start" or "end" when the
   * press is before or after that box, "inside" when within it; null when there are no boxes.
   */
  function startBox(boxes, x, y) {
    let line = null;
    let gap = Infinity;
    boxes.forEach((b, i) => {
      const d = y < b.top ? b.top - y : y > b.bottom ? y - b.bottom : 0;
      if (d < gap) { gap = d; line = i; }
    });
    if (line === null) return null;
    const l = boxes[line];
    const middle = (l.top + l.bottom) / 2;
    let best = null;
    let far = Infinity;
    boxes.forEach((b, i) => {
      if (!(b.top <= middle && b.bottom >= middle)) return;
      const d = x < b.left ? b.left - x : x > b.right ? x - b.right : 0;
      if (d < far) { far = d; best = i; }
    });
    const b = boxes[best];
    return { index: best, edge: x < b.left ? 'start' : x > b.right ? 'end' : 'inside' };
  }

  const Rules = { startBox };
  if (typeof document === 'undefined') {
    if (typeof module === 'object' && module && module.exports) module.exports = Rules;
    return;
  }

  // ---- The page ----

  /** The page record main.js hands over at start: the modules and services this one uses. */
  let app = {};

  /** The text spans of a page's text layer that hold text, with their boxes. */
  function spansOf(page) {
    const spans = [];
    for (const s of page.querySelectorAll('.textLayer span')) {
      const text = s.firstChild;
      if (!text || text.nodeType !== Node.TEXT_NODE || text.data.trim() === '') continue;
      const r = s.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) spans.push({ span: s, text, box: r });
    }
    return spans;
  }

  /** The selection point nearest to (x, y) in the text of `page`: {node, offset}, or null. */
  function pointIn(page, x, y) {
    const spans = spansOf(page);
    const found = startBox(spans.map((s) => s.box), x, y);
    if (!found) return null;
    const { text, box } = spans[found.index];
    if (found.edge === 'start') return { node: text, offset: 0 };
    if (found.edge === 'end') return { node: text, offset: text.data.length };
    const inside = document.caretRangeFromPoint(Math.min(Math.max(x, box.left + 1), box.right - 1), (box.top + box.bottom) / 2);
    if (inside && inside.startContainer === text) return { node: text, offset: inside.startOffset };
    return { node: text, offset: x - box.left < box.right - x ? 0 : text.data.length };
  }

  /** A press there is the engine's or the annotations' own (words, links, fields, drawings). */
  function ownedElsewhere(target) {
    if (!target || !target.closest) return true;
    if (target.closest('.annotationLayer, .ombra-annots.interactive, .page-preview, input, textarea, select, button, a')) return true;
    const span = target.closest('.textLayer span');
    return Boolean(span && span.textContent.trim() !== '');
  }

  /** The point a drag has reached: the words under the pointer, else the nearest on its line. */
  function reached(e, fallbackPage) {
    const under = document.elementFromPoint(e.clientX, e.clientY);
    const span = under && under.closest && under.closest('.textLayer span');
    if (span && span.textContent.trim() !== '') {
      const r = document.caretRangeFromPoint(e.clientX, e.clientY);
      if (r && span.contains(r.startContainer)) return { node: r.startContainer, offset: r.startOffset };
    }
    const page = (under && under.closest && under.closest('.page')) || fallbackPage;
    return page ? pointIn(page, e.clientX, e.clientY) : null;
  }

  function attach(doc) {
    const scroller = doc && doc.scroller;
    if (!scroller || doc.kind !== 'pdf' || scroller.dataset.marginSelect) return;
    scroller.dataset.marginSelect = 'on';
    scroller.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey || e.detail > 1) return;
      if (scroller.classList.contains('hand') || ownedElsewhere(e.target)) return;
      const page = e.target.closest('.page');
      if (!page || !page.contains(e.target)) return;
      const anchor = pointIn(page, e.clientX, e.clientY);
      if (!anchor) return;
      e.preventDefault();
      scroller.focus({ preventScroll: true });
      const layer = anchor.node.parentNode.closest('.textLayer');
      if (layer) layer.classList.add('selecting');
      const selection = document.getSelection();
      selection.collapse(anchor.node, anchor.offset);
      const move = (m) => {
        if ((m.buttons & 1) === 0) { stop(); return; }
        const focus = reached(m, page);
        if (focus) selection.setBaseAndExtent(anchor.node, anchor.offset, focus.node, focus.offset);
        m.preventDefault();
      };
      const stop = () => {
        document.removeEventListener('mousemove', move, true);
        document.removeEventListener('mouseup', stop, true);
      };
      document.addEventListener('mousemove', move, true);
      document.addEventListener('mouseup', stop, true);
    });
  }

  function init(record) {
    app = record || {};
    if (!app.docs) return;
    app.docs.on('loaded', attach);
    for (const d of app.docs.list) attach(d);
  }

  root.OmbraTextSelect = { init, attach, rules: Rules };
})(typeof window !== 'undefined' ? window : globalThis);
