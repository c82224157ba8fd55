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

  // Every section passes the page's sanitiser (book-safety.js, loaded before foliate-js as the
  // global OmbraBookSafety) before it becomes a blob; a missing sanitiser fails the section.
  'foliate-js/epub.js': [
    {
      why: 'a manifest item of a script type is never loaded',
      anchor: 'if (isScript && !this.allowScript) return null',
      replacement: 'if (isScript) return null',
    },
    {
      why: 'an item of any other markup type (a frame would show it as it is) is read and made safe as XHTML',
      anchor: '        if (!item) return null\n        const { href, mediaType } = item\n',
      replacement: '        if (!item) return null\n        if (/(?:html|xml)$/i.test(item.mediaType) && ![MIME.XHTML, MIME.HTML, MIME.SVG].includes(item.mediaType)) item.mediaType = MIME.XHTML\n        const { href, mediaType } = item\n',
    },
    {
      why: 'an XHTML, HTML or SVG section is made safe after its references became blobs',
      anchor: '            const result = new XMLSerializer().serializeToString(doc)\n',
      replacement: '            globalThis.OmbraBookSafety.safeDocument(doc)\n            const result = new XMLSerializer().serializeToString(doc)\n',
    },
    {
      why: 'a style sheet loses every foreign reference after its own were replaced',
      anchor: '? await this.replaceCSS(str, href, parents)',
      replacement: '? globalThis.OmbraBookSafety.safeCSS(await this.replaceCSS(str, href, parents))',
    },
  ],
  'foliate-js/fb2.js': [
    {
      why: "each FictionBook section's markup is made safe before it becomes a blob",
      anchor: 'const str = template(el.outerHTML)',
      replacement: 'const str = globalThis.OmbraBookSafety.safeMarkup(template(el.outerHTML), MIME.XHTML)',
    },
  ],
  'foliate-js/mobi.js': [
    {
      why: 'each Mobipocket section is made safe after its resources were replaced',
      anchor: '        await this.replaceResources(doc)\n        const result = this.serializer.serializeToString(doc)',
      replacement: '        await this.replaceResources(doc)\n        globalThis.OmbraBookSafety.safeDocument(doc)\n        const result = this.serializer.serializeToString(doc)',
    },
    {
      why: 'a KF8 flow of markup or style is made safe like a section before it becomes a blob',
      anchor: '        const result = [MIME.XHTML, MIME.HTML, MIME.CSS, MIME.SVG].includes(type)\n            ? await this.replaceResources(this.mobi.decode(raw)) : raw\n',
      replacement: '        const replaced = [MIME.XHTML, MIME.HTML, MIME.CSS, MIME.SVG].includes(type)\n            ? await this.replaceResources(this.mobi.decode(raw)) : raw\n'
        + '        const result = type === MIME.CSS ? globalThis.OmbraBookSafety.safeCSS(replaced)\n'
        + '            : [MIME.XHTML, MIME.HTML, MIME.SVG].includes(type) ? globalThis.OmbraBookSafety.safeMarkup(replaced, type) : replaced\n',
    },
    {
      why: 'each KF8 section is made safe after its resources were replaced',
      anchor: '        const url = URL.createObjectURL(\n            new Blob([this.serializer.serializeToString(doc)], { type: this.#type }))',
      replacement: '        globalThis.OmbraBookSafety.safeDocument(doc)\n        const url = URL.createObjectURL(\n            new Blob([this.serializer.serializeToString(doc)], { type: this.#type }))',
    },
  ],
  'foliate-js/view.js': [
    {
      why: 'ZIP entries are unpacked with a cap on each and on the whole (book-zip.js, the global OmbraBookZip)',
      anchor: '    const loadText = load(entry => entry.getData(new TextWriter()))\n    const loadBlob = load((entry, type) => entry.getData(new BlobWriter(type)))',
      replacement: '    globalThis.OmbraBookZip.checkEntries(entries)\n    const loadText = load(entry => globalThis.OmbraBookZip.unpackText(entry))\n    const loadBlob = load((entry, type) => globalThis.OmbraBookZip.unpack(entry, type))',
    },
  ],
};

/** The pdf.js files that run, each of which gets the compatibility preamble at its head. */
export const preambleTargets = ['pdfjs/pdf.mjs', 'pdfjs/pdf_viewer.mjs', 'pdfjs/pdf.worker.mjs'];
