// OmbraLayout: the layout a PDF opens in, in one place for the page and the native side (the build
// writes a C++ table from this file: src/preview/layout-header.mjs). The navigation pane's stored
// width, its limits and default, the ribbon's folded key, the view's automatic zoom, and the
// window's chrome as it first draws in the light theme at 100 %, in CSS pixels.
(function (root) {
  'use strict';

  const layout = {
    /** Side panes keep their widths under this prefix and the pane's key (shell/panes.js). */
    paneKeyPrefix: 'tavostudio.pane.',
    nav: { key: 'ombra.nav', min: 160, max: 480, initial: 232 },
    /** '1' when the ribbon is folded. */
    ribbonFoldedKey: 'tavoombra.ribbonCollapsed',
    /** pdf.js's automatic zoom: fit the width, at most 125 %, a landscape page whole; its padding beside and below the page. */
    autoZoom: { cssPerPoint: 96 / 72, maxScale: 1.25, sidePadding: 40, footPadding: 5 },
    /**
     * The chrome of a window showing one PDF: bands across the top (first the highest) and the
     * bottom (first the lowest), bands down the left between them (first the leftmost), the
     * document area in the rest; the scroller's client area inside that area; page 1's top in
     * the scroller as it opens. Colours are [red, green, blue] of 255. Below `narrowest` the title bar lays
     * out otherwise, and nothing is computed from this table.
     */
    chrome: {
      top: [{ size: 33, colour: [233, 237, 245] }, { size: 82, colour: [255, 255, 255] }],
      bottom: [{ size: 25, colour: [233, 237, 245] }],
      left: [{ size: 233, colour: [255, 255, 255] }, { size: 6, colour: [244, 246, 250] }],
      doc: [233, 237, 245],
      scroller: { left: 0, top: 0, right: 0, bottom: 0 },
      /** The view scrolls page 1's top to the scroller's top as it opens. */
      pageTop: 0,
      narrowest: 860,
    },
  };

  const frozen = (o) => { for (const v of Object.values(o)) if (v && typeof v === 'object') frozen(v); return Object.freeze(o); };
  frozen(layout);
  if (typeof module === 'object' && module && module.exports) module.exports = layout;
  else root.OmbraLayout = layout;
})(typeof window !== 'undefined' ? window : globalThis);
