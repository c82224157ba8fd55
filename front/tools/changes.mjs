// The program's changes to vendored files, by path under the page's vendor folder. Each is an
// anchored replacement (see replace.mjs): the build fails when its anchor is not there exactly once.
// The version record of each package lists these reasons.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The writers pasted into pdf.js's worker (kept as a file of their own to be read as code). */
const writers = fs.readFileSync(path.join(here, 'pdfjs-writers.js'), 'utf8');
/** The cutting of text items at leader runs, pasted into the worker the same way. */
const leaders = fs.readFileSync(path.join(here, 'pdfjs-leaders.js'), 'utf8');
/** The bound on a picture drawn at the size of a far larger mask, pasted the same way. */
const images = fs.readFileSync(path.join(here, 'pdfjs-images.js'), 'utf8');
/** How an update chains and counts, and pages held as direct objects, pasted the same way. */
const saving = fs.readFileSync(path.join(here, 'pdfjs-save.js'), 'utf8');

const before = (text) => (anchor) => text + anchor;
const after = (text) => (anchor) => anchor + text;

const SAVE_SIGNATURE = `        case AnnotationEditorType.SIGNATURE:
          promises.push(StampAnnotation.createNewAnnotation(xref, annotation, changes, {}));
          break;
`;
const PRINT_SIGNATURE = `        case AnnotationEditorType.SIGNATURE:
          promises.push(StampAnnotation.createNewPrintAnnotation(annotationGlobals, xref, annotation, {
            evaluatorOptions: options
          }));
          break;
`;
const PAGE_SAVE = `    const newData = await AnnotationFactory.saveNewAnnotations(partialEvaluator, this.xref, task, annotations, imagePromises, changes);
`;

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
      why: 'media types compared by their essence; a spine item of any type but markup or a picture is read as XHTML',
      anchor: 'const MIME = {\n',
      replacement: before(`const ombraEssence = type => String(type ?? '').split(';')[0].trim().toLowerCase()
// A page of the book's own making around a picture or an SVG shown as a section (the view needs a body)
const ombraPage = node => {
    const ns = 'http://www.w3.org/1999/xhtml'
    const doc = document.implementation.createDocument(ns, 'html', null)
    const body = doc.createElementNS(ns, 'body')
    doc.documentElement.append(doc.createElementNS(ns, 'head'), body)
    if (node) body.append(doc.importNode(node, true))
    return doc
}
const ombraPicturePage = url => {
    const img = document.createElementNS('http://www.w3.org/1999/xhtml', 'img')
    img.setAttribute('src', url)
    img.setAttribute('alt', '')
    return new XMLSerializer().serializeToString(globalThis.OmbraBookSafety.safeDocument(ombraPage(img)))
}
// A cover drawn as one picture in an SVG told to stretch (calibre's) keeps the picture's shape
const ombraKeepCoverShape = doc => {
    for (const svg of Array.from(doc.getElementsByTagName('svg')))
        if (svg.getAttribute('preserveAspectRatio') === 'none' && svg.getElementsByTagName('image').length === 1
            && !/\\S/.test(svg.textContent)) svg.setAttribute('preserveAspectRatio', 'xMidYMid meet')
}
const ombraSectionType = type => {
    const t = ombraEssence(type)
    return ['application/xhtml+xml', 'text/html', 'image/svg+xml'].includes(t)
        || /^image\\/(?:png|jpeg|gif|webp|avif|bmp)$/.test(t) ? t : 'application/xhtml+xml'
}
`),
    },
    {
      why: 'every manifest item keeps only the essence of its media type',
      anchor: '                item.href = resolveHref(item.href)\n',
      replacement: after('                item.mediaType = ombraEssence(item.mediaType)\n'),
    },
    {
      why: 'a spine item is shown and searched as markup of a known kind',
      anchor: '            return {\n                id: item.href,\n',
      replacement: before('            item.mediaType = ombraSectionType(item.mediaType)\n'),
    },
    {
      why: 'a section is searched as the display reads it: HTML when it is not well-formed XHTML',
      anchor: '        const str = await this.loadText(item.href)\n        return this.parser.parseFromString(str, item.mediaType)\n',
      replacement: `        const str = await this.loadText(item.href)
        if (/^image\\/(?!svg)/.test(item.mediaType)) return ombraPage(null)
        const doc = this.parser.parseFromString(str, item.mediaType)
        if (item.mediaType === MIME.XHTML && (doc.querySelector('parsererror') || !doc.documentElement?.namespaceURI))
            return this.parser.parseFromString(str, MIME.HTML)
        return doc.documentElement?.localName === 'svg' ? ombraPage(doc.documentElement) : doc
`,
    },
    {
      why: 'a manifest item of a script type is never loaded',
      anchor: 'if (isScript && !this.allowScript) return null',
      replacement: 'if (isScript) return null',
    },
    {
      why: 'an item of any other markup type (a frame would show it as it is) is read and made safe as XHTML; a picture shown as a section is put in a page',
      anchor: '        if (!item) return null\n        const { href, mediaType } = item\n',
      replacement: `        if (!item) return null
        if (/(?:html|xml)$/i.test(item.mediaType) && ![MIME.XHTML, MIME.HTML, MIME.SVG].includes(item.mediaType)) item.mediaType = MIME.XHTML
        if (!parents.length && /^image\\/(?!svg)/.test(item.mediaType) && !this.#cache.has(item.href)) {
            const picture = await this.createURL(\`\${item.href}#ombra-picture\`,
                Promise.resolve().then(() => this.loadBlob(item.href)), item.mediaType, item.href)
            return this.createURL(item.href, ombraPicturePage(picture), MIME.XHTML)
        }
        const { href, mediaType } = item
`,
    },
    {
      why: 'an XHTML, HTML or SVG section is made safe after its references became blobs; an SVG shown as a section is put in a page; a stretched cover keeps its shape',
      anchor: '            const result = new XMLSerializer().serializeToString(doc)\n',
      replacement: `            const svgPage = !parents.length && doc.documentElement?.localName === 'svg'
            if (svgPage) doc = ombraPage(doc.documentElement)
            if (!parents.length) ombraKeepCoverShape(doc)
            globalThis.OmbraBookSafety.safeDocument(doc)
            const result = new XMLSerializer().serializeToString(doc)
            if (svgPage) return this.createURL(href, result, MIME.XHTML, parent)
`,
    },
    {
      why: 'a style sheet loses every foreign reference after its own were replaced',
      anchor: '? await this.replaceCSS(str, href, parents)',
      replacement: '? globalThis.OmbraBookSafety.safeCSS(await this.replaceCSS(str, href, parents))',
    },
  ],
  'foliate-js/fb2.js': [
    {
      why: 'entity declarations that could grow are dropped before the book is parsed',
      anchor: "const str = new TextDecoder('utf-8').decode(buffer)",
      replacement: "const str = globalThis.OmbraBookSafety.withoutEntities(new TextDecoder('utf-8').decode(buffer))",
    },
    {
      why: 'entity declarations that could grow are dropped before a book of another encoding is parsed',
      anchor: 'const str = new TextDecoder(encoding).decode(buffer)',
      replacement: 'const str = globalThis.OmbraBookSafety.withoutEntities(new TextDecoder(encoding).decode(buffer))',
    },
    {
      why: "each FictionBook section's markup is made safe before it becomes a blob",
      anchor: 'const str = template(el.outerHTML)',
      replacement: 'const str = globalThis.OmbraBookSafety.safeMarkup(template(el.outerHTML), MIME.XHTML)',
    },
  ],
  'foliate-js/mobi.js': [
    {
      why: 'entity declarations that could grow are dropped from a KF8 section before it is parsed',
      anchor: '        return this.mobi.decode(skeleton)\n',
      replacement: '        return globalThis.OmbraBookSafety.withoutEntities(this.mobi.decode(skeleton))\n',
    },
    {
      why: "entity declarations that could grow are dropped from a KF8 book's package before it is parsed",
      anchor: 'this.parser.parseFromString(xmlStr, MIME.XML)',
      replacement: 'this.parser.parseFromString(globalThis.OmbraBookSafety.withoutEntities(xmlStr), MIME.XML)',
    },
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
      why: "search falls back to the book's language tag (not its description object), so a search without Match case ignores case",
      anchor: '{ defaultLocale: this.language, ...opts }',
      replacement: '{ ...opts, defaultLocale: this.language.canonical }',
    },
    {
      why: 'ZIP entries are unpacked with a cap on each and on the whole (book-zip.js, the global OmbraBookZip)',
      anchor: '    const loadText = load(entry => entry.getData(new TextWriter()))\n    const loadBlob = load((entry, type) => entry.getData(new BlobWriter(type)))',
      replacement: '    globalThis.OmbraBookZip.checkEntries(entries)\n    const loadText = load(entry => globalThis.OmbraBookZip.unpackText(entry))\n    const loadBlob = load((entry, type) => globalThis.OmbraBookZip.unpack(entry, type))',
    },
  ],
  'pdfjs/pdf.worker.mjs': [
    {
      why: 'writers for Underline, StrikeOut, Square, Circle, Line, Text and the visual signature stamp',
      anchor: 'class FileAttachmentAnnotation extends MarkupAnnotation {\n',
      replacement: before(writers),
    },
    {
      why: 'save the annotation types pdf.js has no editor for through those writers; refuse any other',
      anchor: SAVE_SIGNATURE,
      replacement: after(`        default:
          promises.push(ombraWriterOrFail(annotation.annotationType).createNewAnnotation(xref, annotation, changes, {
            changes, evaluator, task
          }));
          break;
`),
    },
    {
      why: 'print the annotation types pdf.js has no editor for through those writers',
      anchor: PRINT_SIGNATURE,
      replacement: after(`        default:
          promises.push(ombraWriterOrFail(annotation.annotationType).createNewPrintAnnotation(annotationGlobals, xref, annotation, {
            evaluatorOptions: options
          }));
          break;
`),
    },
    {
      why: 'identity keys (/P, /M, /NM) on every written annotation, rich text and default style on text boxes; a page held as a direct object (in its parent\'s /Kids, or as the catalog\'s /Pages) gets a reference of its own in the update',
      anchor: PAGE_SAVE,
      replacement: after('    const ombraPage = this.ref ? { ref: this.ref, parent: null } : ombraPageRef(this, changes);\n'
        + '    ombraMarkIdentity(ombraPage.ref, annotations, newData.annotations, changes);\n'),
    },
    {
      why: 'how an update chains to the file and counts its offsets, a page held as a direct object, and XFA without datasets',
      anchor: 'function updateXFA({\n',
      replacement: before(saving),
    },
    {
      why: 'the page is written under that reference, with its new parent',
      anchor: '    const dict = pageDict.clone();\n    dict.set("Annots", annotationsArray);\n    changes.put(this.ref, {\n',
      replacement: '    const dict = pageDict.clone();\n    dict.set("Annots", annotationsArray);\n    if (ombraPage.parent) dict.set("Parent", ombraPage.parent);\n    changes.put(ombraPage.ref, {\n',
    },
    {
      why: 'an XFA form without a datasets packet gets an empty one rather than failing the save',
      anchor: '    const datasets = xref.fetchIfRef(xfaDatasetsRef);\n    xfaData = writeXFADataForAcroform(datasets.getString(), changes);\n',
      replacement: '    xfaData = writeXFADataForAcroform(ombraDatasets(xref, xfaDatasetsRef), changes);\n',
    },
    {
      why: 'a form dictionary the catalog holds directly is written in the catalog',
      anchor: '  changes.put(acroFormRef, {\n    data: dict\n  });\n}\n',
      replacement: '  ombraPutAcroForm(xref, acroFormRef, dict, changes);\n}\n',
    },
    {
      why: 'an update chains to the last startxref (also of a linearized file), with offsets counted as the file counts its own',
      anchor: '      const [stream, acroForm, acroFormRef, startXRef, xref, _structTreeRoot] = await Promise.all(globalPromises);\n',
      replacement: after('      const ombraChain = ombraUpdateChain(stream, startXRef, xref);\n'),
    },
    {
      why: 'the update\'s /Prev',
      anchor: '          fileIds: xref.trailer.get("ID") || null,\n          startXRef,\n',
      replacement: '          fileIds: xref.trailer.get("ID") || null,\n          startXRef: ombraChain.prev,\n',
    },
    {
      why: 'the update\'s offsets',
      anchor: '        useXrefStream: isDict(xref.topDict, "XRef")\n      }).finally(',
      replacement: '        useXrefStream: isDict(xref.topDict, "XRef"),\n        ombraShift: ombraChain.shift,\n        ombraRebuilt: ombraChain.rebuilt\n      }).finally(',
    },
    {
      why: 'the update\'s offsets count from where the file counts its own',
      anchor: '  xfaData = null,\n  useXrefStream = false\n}) {\n',
      replacement: '  xfaData = null,\n  useXrefStream = false,\n  ombraShift = 0,\n  ombraRebuilt = false\n}) {\n',
    },
    {
      why: 'the first offset of the update, so counted',
      anchor: '  let baseOffset = originalData.length;\n  const lastByte = originalData.at(-1);\n',
      replacement: '  let baseOffset = originalData.length - ombraShift;\n  const lastByte = originalData.at(-1);\n',
    },
    {
      why: 'the update of a file whose cross-reference was rebuilt names every object of the file, so no reader is led to its broken table',
      anchor: '  await (useXrefStream ? getXRefStreamTable(xrefInfo, baseOffset, newRefs, newXref, buffer) : getXRefTable(xrefInfo, baseOffset, newRefs, newXref, buffer));\n',
      replacement: (anchor) => '  const ombraKnown = ombraRebuilt && !useXrefStream ? ombraKnownObjects(xref, originalData, ombraShift, newRefs, xrefInfo.newRef.num) : null;\n  if (ombraKnown) await ombraWholeTable(xrefInfo, baseOffset, newRefs, ombraKnown, newXref, buffer);\n  else' + anchor.slice(1),
    },
    {
      why: "a line's ends as the file gives them, beside pdf.js's sorted box of them, so an edited line keeps its direction",
      anchor: '    this.data.lineCoordinates = Util.normalizeRect(lineCoordinates);\n',
      replacement: after('    this.data.ombraLine = Array.from(lineCoordinates);\n'),
    },
    {
      why: "a free text without appearance takes its font size from its /DS when its /DA names none",
      anchor: '      this.data.defaultAppearanceData.fontSize ||= 10;\n',
      replacement: '      this.data.defaultAppearanceData.fontSize ||= ombraSizeFromStyle(params.dict) || 10;\n',
    },
    {
      why: 'a font file is read from a copy of its bytes: the font parsers repair charstrings and tables in the array they are handed, which for a file stored unfiltered is the document itself, whose bytes a save writes',
      anchor: '          if (fontFile.isEmpty) {\n            throw new FormatError("FontFile is empty");\n          }\n',
      replacement: after('          if (fontFile instanceof Stream) {\n            const own = fontFile.getByteRange(fontFile.start, fontFile.end).slice();\n            fontFile = new Stream(own, 0, own.length, fontFile.dict);\n          }\n'),
    },
    {
      why: 'a picture whose mask is far larger than itself is drawn at a bounded size, the mask sampled to it',
      anchor: 'class PDFImage {\n',
      replacement: before(images),
    },
    {
      why: 'the bounded drawn size',
      anchor: '  get drawWidth() {\n    return Math.max(this.width, this.smask?.width || 0, this.mask?.width || 0);\n  }\n  get drawHeight() {\n    return Math.max(this.height, this.smask?.height || 0, this.mask?.height || 0);\n  }\n',
      replacement: '  get drawWidth() {\n    return ombraDrawSize(this)[0];\n  }\n  get drawHeight() {\n    return ombraDrawSize(this)[1];\n  }\n',
    },
    {
      why: 'a one-bit mask drawn at another size is sampled from its packed rows, not first unpacked at its full size',
      anchor: '    const comps = this.getComponents(imgArray);\n    const resolvedDestWidth = destWidth ?? srcWidth;\n',
      replacement: (anchor) => '    if (bpc === 1 && ombraSampledBits(this, imgArray, buffer, { destWidth, destHeight, invertOutput, maxRows, offset, stride }, rowBytes)) {\n      return;\n    }\n' + anchor,
    },
    {
      why: 'cutting text items at leader runs, so a contents line\'s title is drawn in the text layer at its own width',
      anchor: 'class PartialEvaluator {\n',
      replacement: before(leaders),
    },
    {
      why: 'where each glyph of a horizontal text item sits',
      anchor: '        if (!intersector) {\n          textChunk.str.push(glyphUnicode);\n        }\n',
      replacement: '        if (!intersector) {\n          if (!font.vertical) ombraMarkGlyph(textChunk, glyphUnicode, scaledDim);\n          textChunk.str.push(glyphUnicode);\n        }\n',
    },
    {
      why: 'a text item with a leader run is given out as its pieces',
      anchor: '      textContent.items.push(runBidiTransform(textContentItem));\n',
      replacement: '      ombraPushTextItem(textContent.items, textContentItem, runBidiTransform);\n',
    },
  ],
  'pdfjs/pdf_viewer.mjs': [
    {
      why: 'a page that arrives after its document was closed finds no page view: leave it',
      anchor: '            const pageView = this._pages[pageNum - 1];\n            if (!pageView.pdfPage) {\n',
      replacement: '            const pageView = this._pages[pageNum - 1];\n            if (pageView && !pageView.pdfPage) {\n',
    },
    {
      why: 'a text layer that is not being selected is left as it is on every key and selection change, so typing elsewhere does not lay out every drawn text layer again',
      anchor: '    const reset = (end, textLayer) => {\n      textLayer.append(end);\n',
      replacement: '    const reset = (end, textLayer) => {\n      if (end.parentNode === textLayer && textLayer.lastChild === end && !end.style.width && !end.style.height && !textLayer.classList.contains("selecting")) {\n        return;\n      }\n      textLayer.append(end);\n',
    },
    {
      why: "the document's page views are made through a method of the viewer, which the program may replace (with light stand-ins for pages far from the view)",
      anchor: '        const pageView = new PDFPageView({\n          container: viewerElement,\n',
      replacement: '        const pageView = this._newPageView({\n          container: viewerElement,\n',
    },
    {
      why: 'the method that makes a page view, and one that lays the pages out in the list when the program does it itself (false: the viewer appends every page)',
      anchor: '  _resetView() {\n    this._pages = [];\n',
      replacement: before('  _newPageView(options) {\n    return new PDFPageView(options);\n  }\n  _layOutPages() {\n    return false;\n  }\n'),
    },
    {
      why: 'a change of spreads or back from the paged mode lets the program lay the pages out, rather than appending every page to the list',
      anchor: '    } else {\n      viewer.textContent = "";\n      if (this._spreadMode === SpreadMode.NONE) {\n',
      replacement: '    } else if (!this._layOutPages()) {\n      viewer.textContent = "";\n      if (this._spreadMode === SpreadMode.NONE) {\n',
    },
  ],
};

/** The pdf.js files that run, each of which gets the compatibility preamble at its head. */
export const preambleTargets = ['pdfjs/pdf.mjs', 'pdfjs/pdf_viewer.mjs', 'pdfjs/pdf.worker.mjs'];
