// The program's changes to vendored files, by path under the page's vendor folder. Each is an
// anchored replacement (see replace.mjs): the build fails when its anchor is not there exactly once.
// The version record of each package lists these reasons.

export const changes = {
  'foliate-js/fixed-layout.js': [
    {
      why: 'drop the bare import of the style-sheet polyfill: the page has no module resolver and the web view has constructable style sheets',
      anchor: "import 'construct-style-sheets-polyfill'\n",
      replacement: '',
    },
  ],
};

/** The pdf.js files that run, each of which gets the compatibility preamble at its head. */
export const preambleTargets = ['pdfjs/pdf.mjs', 'pdfjs/pdf_viewer.mjs', 'pdfjs/pdf.worker.mjs'];
