// The suite's shell icons: inline SVG on a 24-unit grid drawn at 16 px, stroked in the current text
// colour, so every icon follows the text and both themes with one set. Published as `Icons` and as
// `ShellIcons`, because another icon library of the suite may take the first name after this loads.
(function (root) {
  'use strict';

  const SEARCH = '<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>';
  const SPEECH = '<path d="M4 5h16v11H9l-5 4z"/>';
  const FRAME = '<rect x="3" y="5" width="18" height="14" rx="2"/>';
  const FIELD = '<rect x="3" y="7" width="18" height="10" rx="2"/>';
  const RING = '<circle cx="12" cy="12" r="9"/>';
  const SHEETS = '<rect x="8" y="8" width="12" height="12" rx="2"/>';
  /** The select-arrow token of theme.css draws this same path. */
  const CHEVRON_DOWN = 'M6 9l6 6 6-6';

  // Shapes drawn at 35 % opacity are the filled parts of a few glyphs.
  const GLYPHS = {
    cut: '<circle cx="6" cy="6" r="3"/><circle cx="6" cy="18" r="3"/><path d="M8.1 8.1L20 20M8.1 15.9L20 4"/>',
    copy: SHEETS + '<path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"/>',
    paste: '<rect x="8" y="2" width="8" height="4" rx="1"/><path d="M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2"/>',
    underline: '<path d="M7 4v6a5 5 0 0 0 10 0V4M5 20h14"/>',
    strike: '<path d="M16 6.5C15.3 5 13.9 4 12 4c-2.4 0-4 1.3-4 3 0 1.3.9 2.3 2.5 2.9M4 12h16M14.3 14.5c1.1.6 1.7 1.5 1.7 2.6 0 1.7-1.8 2.9-4 2.9-2 0-3.6-.9-4.2-2.4"/>',
    clear: RING + '<path d="M9 9l6 6M15 9l-6 6"/>',
    duplicate: SHEETS + '<path d="M4 16V6a2 2 0 0 1 2-2h10M14 11v6M11 14h6"/>',
    trash: '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3"/>',
    folderOpen: '<path d="M3 19V6a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v2"/><path d="M3 19l3-8h16l-3 8z"/>',
    spacing: '<path d="M11 6h10M11 12h10M11 18h10M5 4v16M3 6l2-2 2 2M3 18l2 2 2-2"/>',
    find: SEARCH,
    zoomIn: SEARCH + '<path d="M11 8v6M8 11h6"/>',
    zoomOut: SEARCH + '<path d="M8 11h6"/>',
    select: '<path d="M9 4c2 0 3 .6 3 2 0-1.4 1-2 3-2M9 20c2 0 3-.6 3-2 0 1.4 1 2 3 2M12 6v12M10 12h4"/>',
    print: '<path d="M6 9V3h12v6"/><rect x="3" y="9" width="18" height="8" rx="2"/><path d="M6 14h12v7H6z"/>',
    toc: '<path d="M9 6h11M9 12h11M9 18h11M4 6h.01M4 12h.01M4 18h.01"/>',
    save: '<path d="M5 3h11l5 5v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z"/><path d="M7 3v5h8V3M7 21v-7h10v7"/>',
    undo: '<path d="M9 14L4 9l5-5"/><path d="M4 9h11a5 5 0 0 1 0 10h-3"/>',
    redo: '<path d="M15 14l5-5-5-5"/><path d="M20 9H9a5 5 0 0 0 0 10h3"/>',
    refresh: '<path d="M20 11A8 8 0 0 0 5.1 7.5M4 4v4h4M4 13a8 8 0 0 0 14.9 3.5M20 20v-4h-4"/>',
    external: '<path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
    star: '<path d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3l-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z"/>',
    rename: '<rect x="3" y="7" width="13" height="10" rx="2"/><path d="M20 4v16M18 4h4M18 20h4M7 12h5"/>',
    colour: '<path d="M12 3s6 6.5 6 11a6 6 0 0 1-12 0c0-4.5 6-11 6-11z"/><path d="M9 15a3 3 0 0 0 3 3" stroke-width="1.5"/>',
    selectAll: '<path d="M4 8V5a1 1 0 0 1 1-1h3M16 4h3a1 1 0 0 1 1 1v3M20 16v3a1 1 0 0 1-1 1h-3M8 20H5a1 1 0 0 1-1-1v-3M11 4h2M11 20h2M4 11v2M20 11v2"/><rect x="8" y="8" width="8" height="8" rx="1" fill="currentColor" fill-opacity="0.35"/>',
    commentAdd: SPEECH + '<path d="M12 8v5M9.5 10.5h5"/>',
    comments: SPEECH + '<path d="M8 9h8M8 12h5"/>',
    shapes: '<rect x="3" y="3" width="10" height="10" rx="1"/><circle cx="16" cy="16" r="5" fill="currentColor" fill-opacity="0.35"/>',
    rotateLeft: '<path d="M4 4v5h5"/><path d="M4.6 9A8 8 0 1 1 4.3 13.5"/>',
    rotateRight: '<path d="M20 4v5h-5"/><path d="M19.4 9a8 8 0 1 0 .3 4.5"/>',
    pageFirst: '<path d="M6 5v14M18 6l-6 6 6 6"/>',
    pagePrevious: '<path d="M15 6l-6 6 6 6"/>',
    pageNext: '<path d="M9 6l6 6-6 6"/>',
    pageLast: '<path d="M18 5v14M6 6l6 6-6 6"/>',
    locationBack: RING + '<path d="M12 8l-4 4 4 4M8 12h8"/>',
    locationForward: RING + '<path d="M12 8l4 4-4 4M16 12H8"/>',
    hand: '<path d="M8 13V5.5a1.5 1.5 0 0 1 3 0V11M11 10V4.5a1.5 1.5 0 0 1 3 0V11M14 10.5V6a1.5 1.5 0 0 1 3 0v5M17 9.5a1.5 1.5 0 0 1 3 0V14a7 7 0 0 1-7 7h-1a7 7 0 0 1-5.6-2.8L3.6 15a1.5 1.5 0 0 1 2.3-1.9L8 15"/>',
    selectAnnotation: '<path d="M5 3l13 6.5-5.5 1.8L10.7 17z"/><path d="M13 12l5 5"/><rect x="15" y="3" width="6" height="4" rx="1" stroke-width="1.5"/>',
    fitPage: '<rect x="5" y="3" width="14" height="18" rx="2"/><path d="M9 8l3-3 3 3M9 16l3 3 3-3"/>',
    fitWidth: FRAME + '<path d="M8 9l-3 3 3 3M16 9l3 3-3 3"/>',
    actualSize: FRAME + '<path d="M7.5 10L9 9v6M14.5 10L16 9v6M12 10.5v.01M12 13.5v.01"/>',
    thumbnails: '<rect x="4" y="4" width="6" height="7" rx="1"/><rect x="14" y="4" width="6" height="7" rx="1"/><rect x="4" y="14" width="6" height="6" rx="1"/><rect x="14" y="14" width="6" height="6" rx="1"/>',
    bookmark: '<path d="M6 3h12v18l-6-4-6 4z"/>',
    highlighter: '<path d="M9 11l-5 5v3h6l5-5"/><path d="M9 11l7-7 4 4-7 7z"/><path d="M3 21h8" stroke-width="3" stroke-opacity="0.35"/>',
    pen: '<path d="M16 3l5 5L8 21H3v-5z"/><path d="M13 6l5 5"/>',
    eraser: '<path d="M7 21h13M4.6 14.4l9-9a2 2 0 0 1 2.8 0l3.2 3.2a2 2 0 0 1 0 2.8L12 19l-2 2H7l-2.4-2.4a2 2 0 0 1 0-2.8z"/><path d="M9 10l6 6"/>',
    textBox: '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M8 9h8M12 9v7"/>',
    line: '<path d="M5 19L19 5"/>',
    arrow: '<path d="M5 19L19 5M10 5h9v9"/>',
    rectangle: '<rect x="4" y="6" width="16" height="12" rx="1"/>',
    ellipse: '<ellipse cx="12" cy="12" rx="9" ry="6.5"/>',
    singlePage: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/>',
    readingMode: '<path d="M3 5h6a3 3 0 0 1 3 3v12a2 2 0 0 0-2-2H3zM21 5h-6a3 3 0 0 0-3 3v12a2 2 0 0 1 2-2h7z"/>',
    fullScreen: '<path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5"/>',
    formFields: '<rect x="3" y="5" width="18" height="5" rx="1"/><rect x="3" y="14" width="18" height="5" rx="1"/><path d="M6 7.5h5M6 16.5h3"/>',
    fieldPrevious: FIELD + '<path d="M13 10l-3 2 3 2"/>',
    fieldNext: FIELD + '<path d="M11 10l3 2-3 2"/>',
    requiredCheck: '<path d="M7 4v8M3.5 6l7 4M10.5 6l-7 4M12 17l3 3 6-7"/>',
    sign: '<path d="M3 17c3 0 4-8 6-8s0 8 2 8 2-3 4-3 1 3 3 3"/><path d="M3 21h18" stroke-width="1.5"/>',
    signatures: '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M7 13c1.5 0 2-4 3-4s0 4 1 4 1-1.5 2-1.5.5 1.5 1.5 1.5M7 16.5h10"/>',
    certificate: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M7 8h10M7 11h4"/><circle cx="16" cy="15" r="3"/><path d="M14.5 17.6L14 21l2-1 2 1-.5-3.4"/>',
    chevronDown: `<path d="${CHEVRON_DOWN}"/>`,
  };

  const OPEN = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="16" height="16" fill="none" ' +
    'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">';

  const ICONS = Object.freeze(Object.fromEntries(Object.entries(GLYPHS).map(([name, inner]) => [name, OPEN + inner + '</svg>'])));

  /** The icon as a node of `doc`; the markup is this file's own, never outside text. */
  function iconNode(doc, name) {
    const t = doc.createElement('template');
    t.innerHTML = ICONS[name];
    return t.content.firstChild;
  }

  /**
   * Puts icon `name` on the element with id `id`: the tooltip and accessible name are the element's
   * title, else its own words (which become its title). With options.keepText its words (its title
   * when it has none) are drawn after the icon and the element gets the class with-label.
   */
  function apply(id, name, options) {
    const doc = root.document;
    const el = doc && doc.getElementById(id);
    if (!el || !Object.prototype.hasOwnProperty.call(ICONS, name)) return;
    const words = el.textContent.trim();
    const title = el.getAttribute('title') || words;
    if (title && !el.hasAttribute('title')) el.setAttribute('title', title);
    if (title && !el.hasAttribute('aria-label')) el.setAttribute('aria-label', title);
    el.replaceChildren(iconNode(doc, name));
    if (options && options.keepText) {
      const span = doc.createElement('span');
      span.textContent = words || title;
      el.append(span);
      el.classList.add('with-label');
    }
    el.classList.add('ribbon-icon-btn');
  }

  const Icons = Object.freeze({ ICONS, apply, iconNode });
  root.Icons = Icons;
  root.ShellIcons = Icons;
})(typeof window !== 'undefined' ? window : globalThis);
