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
/** A page's text for the page's search, made in the worker, pasted the same way. */
const texts = fs.readFileSync(path.join(here, 'pdfjs-texts.js'), 'utf8');
/** The bound on a picture drawn at the size of a far larger mask, pasted the same way. */
const images = fs.readFileSync(path.join(here, 'pdfjs-images.js'), 'utf8');
/** How an update chains and counts, and pages held as direct objects, pasted the same way. */
const saving = fs.readFileSync(path.join(here, 'pdfjs-save.js'), 'utf8');
/** The work one page may cost, pasted into the worker and into the page's side of pdf.js. */
const bounds = fs.readFileSync(path.join(here, 'pdfjs-bounds.js'), 'utf8');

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
    {
      why: "a viewport's first width and height stand when it repeats them; a page made around an SVG is as large as the SVG says",
      anchor: `    const meta = parseViewport(doc.querySelector('meta[name="viewport"]')
        ?.getAttribute('content'))
    if (meta) return Object.fromEntries(meta)
`,
      replacement: `    const meta = parseViewport(doc.querySelector('meta[name="viewport"]')
        ?.getAttribute('content'))
    if (meta) return Object.fromEntries(meta.reverse())
    const svg = ombraSvgPage(doc)
    if (svg) return ombraSvgSize(svg)
`,
    },
    {
      why: 'the size of an SVG shown as a page, by its viewBox, else its width and height',
      anchor: 'const getViewport = (doc, viewport) => {\n',
      replacement: before(`const ombraSvgPage = doc => {
    const body = doc.body
    const only = body?.children.length === 1 && !/\\S/.test(Array.from(body.childNodes, n => n.nodeType === 3 ? n.data : '').join(''))
    return only && body.firstElementChild.localName === 'svg' ? body.firstElementChild : null
}
const ombraSvgSize = svg => {
    const [, , width, height] = svg.getAttribute('viewBox')?.trim().split(/[\\s,]+/) ?? []
    if (parseFloat(width) > 0 && parseFloat(height) > 0) return { width, height }
    return { width: parseFloat(svg.getAttribute('width')) || 1000, height: parseFloat(svg.getAttribute('height')) || 2000 }
}
`),
    },
    {
      why: 'an SVG page fills its frame',
      anchor: `                const { width, height } = getViewport(doc, this.defaultViewport)
`,
      replacement: `                const { width, height } = getViewport(doc, this.defaultViewport)
                const svg = ombraSvgPage(doc)
                if (svg) {
                    for (const el of [doc.documentElement, doc.body]) Object.assign(el.style, { margin: '0', padding: '0', overflow: 'hidden' })
                    Object.assign(svg.style, { display: 'block', width: \`\${parseFloat(width)}px\`, height: \`\${parseFloat(height)}px\` })
                }
                const ombraReflow = this.book.sections[index]?.ombraLayout === 'reflowable'
                if (ombraReflow) {
                    iframe.removeAttribute('scrolling')
                    iframe.style.overflow = 'auto'
                }
`,
    },
    {
      why: 'a reflowable section of a fixed-layout book keeps its frame marked',
      anchor: `                    height: parseFloat(height),
                    onZoom,
`,
      replacement: `                    height: ombraReflow ? undefined : parseFloat(height),
                    onZoom,
                    ombraReflow,
`,
    },
    {
      why: 'a reflowable section has no size of its own',
      anchor: `                    width: parseFloat(width),
`,
      replacement: `                    width: ombraReflow ? undefined : parseFloat(width),
`,
    },
    {
      why: 'a reflowable section of a fixed-layout book is laid out at the size it is shown, its text at full size: its partner page\'s when it has one, else the view\'s (half of it in a spread)',
      anchor: `        const blankWidth = left.width ?? right.width
`,
      replacement: `        for (const frame of [this.#left, this.#right, this.#center]) {
            if (!frame?.ombraReflow) continue
            const other = frame === this.#left ? this.#right : frame === this.#right ? this.#left : null
            const partner = other && !other.blank && !other.ombraReflow ? other : null
            frame.width = partner?.width ?? (this.#center || portrait ? width : width / 2)
            frame.height = partner?.height ?? height
        }
        const blankWidth = left.width ?? right.width
`,
    },
    {
      why: 'a reflowable frame is not scaled as a picture is: it is as large as it is shown',
      anchor: `            const iframeScale = onZoom ? scale : 1
`,
      replacement: `            const iframeScale = onZoom || frame.ombraReflow ? scale : 1
            if (frame.ombraReflow) onZoom = () => {}
`,
    },
    {
      why: "a page's box ends on a whole pixel, so that nothing the page holds beyond its size shows at its edge",
      anchor: `                width: \`\${(width ?? blankWidth) * scale}px\`,
                height: \`\${(height ?? blankHeight) * scale}px\`,
`,
      replacement: `                width: \`\${Math.floor((width ?? blankWidth) * scale)}px\`,
                height: \`\${Math.floor((height ?? blankHeight) * scale)}px\`,
`,
    },
    {
      why: 'a book that asks to be scrolled shows one page at a time across the view, scrolling down it',
      anchor: `        this.spread = rendition?.spread
`,
      replacement: `        this.spread = rendition?.spread
        if (/^scrolled/.test(rendition?.flow ?? '')) {
            rendition.spread = 'none'
            this.#zoom = 'fit-width'
        }
`,
    },
  ],

  'foliate-js/comic-book.js': [
    {
      why: "a comic's pages are its pictures in any letter case, without what macOS adds and hidden files (the same names the native side reads as pages)",
      anchor: '        .filter(name => exts.some(ext => name.endsWith(ext)))\n',
      replacement: "        .filter(name => exts.some(ext => name.toLowerCase().endsWith(ext))\n"
        + "            && !/^__macosx\\//i.test(name) && !name.split('/').pop().startsWith('.'))\n",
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
const ombraDecode = s => {
    try {
        return decodeURIComponent(s)
    } catch {
        return s
    }
}
// The types a section or a resource of a section may have and be shown as it is
const ombraSpineShown = type => /^(?:application\\/xhtml\\+xml|text\\/html|image\\/(?:svg\\+xml|png|jpeg|gif|webp|avif|bmp))$/.test(type)
const ombraResourceShown = type => ombraSpineShown(type) || /^(?:text\\/css|font\\/|application\\/(?:font-|x-font-|vnd\\.ms-opentype)|audio\\/|video\\/)/.test(type)
// An item in the place of the one named: its manifest fallback chain is followed past foreign types
// (and, in the spine, past content that needs scripts, which never run here) to the first item
// that can be shown; the item named stays when no item of its chain can be
const ombraShown = (item, manifest, spine = false) => {
    const seen = new Set()
    for (let at = item; at && !seen.has(at); at = manifest.find(i => i.id === at.fallback)) {
        seen.add(at)
        const type = ombraEssence(at.mediaType)
        if (spine ? ombraSpineShown(type) && !(at.properties ?? []).includes('scripted') : ombraResourceShown(type)) return at
        if (!at.fallback) break
    }
    return item
}
// A page in the place of a section that cannot be shown, saying why
const ombraNotice = sentence => {
    const ns = 'http://www.w3.org/1999/xhtml'
    const p = document.createElementNS(ns, 'p')
    p.setAttribute('role', 'alert')
    p.textContent = sentence
    return ombraPage(p)
}
const ombraMissing = href => \`This part of the book cannot be shown: its file “\${href}” is not in the book.\`
// What a parser found wrong in markup that is not well formed: its first error, as "line N, column M: ..."
const ombraParseError = doc => {
    const text = doc.querySelector('parsererror')?.textContent ?? ''
    const m = /error on line (\\d+) at column (\\d+):\\s*([^\\n]*)/.exec(text)
    return m ? \`line \${m[1]}, column \${m[2]}: \${m[3].trim().replace(/\\.$/, '')}\` : ''
}
// A section that is not well-formed XHTML says so above its text, read as HTML; the sentence is a
// style's content, so that no element is added and every place keeps its CFI
const ombraSayMalformed = (doc, error) => {
    const sentence = \`This part of the book is not well-formed XHTML\${error ? \` (\${error})\` : ''}; it is shown as read as HTML.\`
    const style = doc.createElement('style')
    style.textContent = \`body::before { content: \${JSON.stringify(sentence)}; display: block; margin: 0 0 1em; padding: .5em .75em;\`
        + ' border-left: .25em solid #d93025; background: rgba(217, 48, 37, .08); color: inherit; font: 0.9rem system-ui, sans-serif; white-space: normal; }'
    ;(doc.head ?? doc.documentElement)?.append(style)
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
      why: 'manifest items keep their fallback',
      anchor: ".map(getAttributes('href', 'id', 'media-type', 'properties', 'media-overlay'))\n",
      replacement: ".map(getAttributes('href', 'id', 'media-type', 'properties', 'media-overlay', 'fallback'))\n",
    },
    {
      why: "a contents entry without text is labelled by the alternative texts of its pictures",
      anchor: "        const label = getElementText($a) || $a?.getAttribute('title')\n",
      replacement: "        const label = getElementText($a) || normalizeWhitespace(Array.from($a?.querySelectorAll('img[alt], svg title') ?? [],\n"
        + "            el => el.getAttribute('alt') ?? el.textContent).join(' ')) || $a?.getAttribute('title')\n",
    },
    {
      why: "a spine item's own layout is kept with its section",
      anchor: '                pageSpread: getPageSpread(properties),\n',
      replacement: after(`                ombraLayout: properties.includes('rendition:layout-reflowable') ? 'reflowable'
                    : properties.includes('rendition:layout-pre-paginated') ? 'pre-paginated' : undefined,
`),
    },
    {
      why: 'a spine item the reader cannot show (a foreign type, content that needs scripts) is replaced by its fallback',
      anchor: '            const item = this.resources.getItemByID(idref)\n',
      replacement: '            const item = ombraShown(this.resources.getItemByID(idref), this.resources.manifest, true)\n',
    },
    {
      why: 'a resource of a foreign type (a picture of a type no browser draws) is replaced by its fallback',
      anchor: '        const item = this.manifest.find(item => item.href === path)\n',
      replacement: '        const item = ombraShown(this.manifest.find(item => item.href === path), this.manifest)\n',
    },
    {
      why: 'a link to the fallback that stands in a spine item\'s place goes to that spine item',
      anchor: '        const index = this.resources.spine.findIndex(({ idref }) => idref === item.id)\n',
      replacement: `        let index = this.resources.spine.findIndex(({ idref }) => idref === item.id)
        if (index < 0) index = this.resources.spine.findIndex(({ idref }) =>
            ombraShown(this.resources.getItemByID(idref), this.resources.manifest, true)?.href === item.href)
`,
    },
    {
      why: 'a spine item is shown and searched as markup of a known kind',
      anchor: '            return {\n                id: item.href,\n',
      replacement: before('            item.mediaType = ombraSectionType(item.mediaType)\n'),
    },
    {
      why: 'a section is searched as the display reads it: HTML when it is not well-formed XHTML, its deep nesting let go of',
      anchor: '        const str = await this.loadText(item.href)\n        return this.parser.parseFromString(str, item.mediaType)\n',
      replacement: `        const str = await this.loadText(item.href)
        if (str == null) return ombraNotice(ombraMissing(item.href))
        if (/^image\\/(?!svg)/.test(item.mediaType)) return ombraPage(null)
        const doc = this.parser.parseFromString(str, item.mediaType)
        if (item.mediaType === MIME.XHTML && (doc.querySelector('parsererror') || !doc.documentElement?.namespaceURI))
            return globalThis.OmbraBookSafety.flattenDeep(this.parser.parseFromString(globalThis.OmbraBookSafety.asHtml(str), MIME.HTML))
        return doc.documentElement?.localName === 'svg' ? ombraPage(doc.documentElement) : globalThis.OmbraBookSafety.flattenDeep(doc)
`,
    },
    {
      why: 'a section whose file is missing shows a page that says so in its place (one that cannot be read fails, and the view says so)',
      anchor: `        let str = ''
        try {
            str = await this.loadText(href)
        } catch (e) {
            return this.createURL(href, Promise.reject(e), mediaType, parent)
        }
`,
      replacement: `        let str = ''
        try {
            str = await this.loadText(href)
        } catch (e) {
            return this.createURL(href, Promise.reject(e), mediaType, parent)
        }
        if (str == null && !parents.length) return this.createURL(href, new XMLSerializer().serializeToString(
            globalThis.OmbraBookSafety.safeDocument(ombraNotice(ombraMissing(href)))), MIME.XHTML)
`,
    },
    {
      why: 'a section that is not well-formed XHTML says so, above its text read as HTML (its XML prolog left out, which HTML would show in part as text)',
      anchor: `                item.mediaType = MIME.HTML
                doc = new DOMParser().parseFromString(str, item.mediaType)
`,
      replacement: `                const ombraError = ombraParseError(doc)
                item.mediaType = MIME.HTML
                doc = new DOMParser().parseFromString(globalThis.OmbraBookSafety.asHtml(str), item.mediaType)
                if (!parents.length) ombraSayMalformed(doc, ombraError)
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
      why: 'an XHTML, HTML or SVG section is made safe after its references became blobs, its deep nesting let go of; an SVG shown as a section is put in a page; a stretched cover keeps its shape',
      anchor: '            const result = new XMLSerializer().serializeToString(doc)\n',
      replacement: `            const svgPage = !parents.length && doc.documentElement?.localName === 'svg'
            if (svgPage) doc = ombraPage(doc.documentElement)
            if (!parents.length) ombraKeepCoverShape(doc)
            if (!svgPage) globalThis.OmbraBookSafety.flattenDeep(doc)
            globalThis.OmbraBookSafety.safeDocument(doc, this.ombraPlace(href))
            const result = new XMLSerializer().serializeToString(doc)
            if (svgPage) return this.createURL(href, result, MIME.XHTML, parent)
`,
    },
    {
      why: 'a manifest item used as a style sheet (a link, an @import, a style-sheet instruction) is cleaned as one whatever its declared type, apart from the item loaded as it is',
      anchor: '    async loadHref(href, base, parents = []) {\n',
      replacement: `    // a section's place in the book: its path, and which paths are the book's items (links to them stay)
    ombraPlace(href) {
        return { base: href, has: path => this.manifest.some(item => item.href === path) }
    }
    async ombraLoadStyle(item, parents) {
        if (item.mediaType === MIME.CSS) return this.loadItem(item, parents)
        const key = \`\${item.href}#ombra-style\`
        const parent = parents.at(-1)
        if (this.#cache.has(key)) return this.ref(key, parent)
        if (parents.includes(item.href)) return null
        const str = await this.loadText(item.href)
        if (!str) return null
        const css = globalThis.OmbraBookSafety.safeCSS(await this.replaceCSS(str, item.href, parents))
        return this.createURL(key, css, MIME.CSS, parent)
    }
    async loadHref(href, base, parents = [], ombraStyle = false) {
`,
    },
    {
      why: 'an item asked for as a style sheet is loaded as one',
      anchor: '        return this.loadItem(item, parents.concat(base))\n',
      replacement: '        return ombraStyle ? this.ombraLoadStyle(item, parents.concat(base)) : this.loadItem(item, parents.concat(base))\n',
    },
    {
      why: "a style-sheet instruction's target is a style sheet",
      anchor: '(_, p1, p2, p3) => this.loadHref(p2, href, parents)',
      replacement: '(_, p1, p2, p3) => this.loadHref(p2, href, parents, true)',
    },
    {
      why: "a link's target is a style sheet when the link says so",
      anchor: "            for (const el of doc.querySelectorAll('link[href]')) await replace(el, 'href')\n",
      replacement: `            for (const el of doc.querySelectorAll('link[href]')) {
                if (!/(?:^|\\s)stylesheet(?:\\s|$)/i.test(el.getAttribute('rel') ?? '')) await replace(el, 'href')
                else el.setAttribute('href', await this.loadHref(el.getAttribute('href'), href, parents, true))
            }
`,
    },
    {
      why: 'style text is read with its escapes written out and its comments blank, so an @import cannot hide from the loader; an @import of url() is a style sheet',
      anchor: String.raw`    async replaceCSS(str, href, parents = []) {
        const replacedUrls = await replaceSeries(str,
            /url\(\s*["']?([^'"\n]*?)\s*["']?\s*\)/gi,
            (_, url) => this.loadHref(url, href, parents)
`,
      replacement: String.raw`    async replaceCSS(str, href, parents = []) {
        str = globalThis.OmbraBookSafety.plainCSS(str)
        const replacedUrls = await replaceSeries(str,
            /url\(\s*["']?([^'"\n]*?)\s*["']?\s*\)/gi,
            (_, url, at, text) => this.loadHref(url, href, parents, /@import\s*$/i.test(text.slice(Math.max(0, at - 16), at)))
`,
    },
    {
      why: 'the target of an @import of a string is a style sheet',
      anchor: String.raw`            /@import\s*["']([^"'\n]*?)["']/gi,
            (_, url) => this.loadHref(url, href, parents)
`,
      replacement: String.raw`            /@import\s*["']([^"'\n]*?)["']/gi,
            (_, url) => this.loadHref(url, href, parents, true)
`,
    },
    {
      why: 'a section longer than the bound is cut into parts once the contents are read: a section each, all under the spine item, their texts kept',
      anchor: '        return this\n    }\n    async loadDocument(item) {\n',
      replacement: `        await this.ombraCutSections()
        return this
    }
    async ombraCutSections() {
        const safety = globalThis.OmbraBookSafety
        const marked = new Map()
        const walk = items => {
            for (const { href, subitems } of items ?? []) {
                const [path, id] = String(href ?? '').split('#')
                if (id) marked.set(path, (marked.get(path) ?? []).concat(ombraDecode(id)))
                walk(subitems)
            }
        }
        walk(this.toc)
        walk(this.pageList)
        const spineOf = new Map(this.resources.cfis.map((cfi, i) => [cfi, i]))
        const texts = new Map()
        const routes = new Map()
        const sections = []
        for (const section of this.sections) {
            const item = this.resources.getItemByHref(section.id)
            const route = routes.get(spineOf.get(section.cfi)) ?? []
            routes.set(spineOf.get(section.cfi), route)
            const cut = item && [MIME.XHTML, MIME.HTML].includes(item.mediaType) && section.size > safety.BOUNDS.examined
                ? await safety.cutSection(await this.loadText(item.href), { type: item.mediaType, marked: marked.get(item.href) ?? [] })
                : null
            if (!cut || (cut.parts.length === 1 && !cut.changed)) {
                route.push({ at: sections.length, first: [], ids: null })
                sections.push(section)
                continue
            }
            const total = cut.parts.reduce((n, p) => n + p.weight, 0) || 1
            cut.parts.forEach((part, k) => {
                const partItem = { ...item, href: \`\${item.href}#ombra-part-\${k}\`, mediaType: cut.html ? MIME.HTML : item.mediaType }
                texts.set(partItem.href, part.text)
                route.push({ at: sections.length, first: part.first, ids: new Set(part.ids) })
                sections.push({
                    ...section,
                    load: () => this.#loader.loadItem(partItem),
                    unload: () => this.#loader.unloadItem(partItem),
                    createDocument: () => this.loadDocument(partItem),
                    size: Math.round(section.size * part.weight / total),
                    pageSpread: k === 0 ? section.pageSpread : undefined,
                    mediaOverlay: k === 0 ? section.mediaOverlay : null,
                })
            })
        }
        if (texts.size === 0) return
        const plain = this.loadText
        this.loadText = href => texts.has(href) ? texts.get(href) : plain(href)
        this.#loader.loadText = this.loadText
        this.sections = sections
        this.ombraRoutes = routes
    }
    // a place of a spine item (by its spine index) is in the part that holds the id or the CFI's path
    ombraRoute(resolved, { id, path }) {
        const route = this.ombraRoutes?.get(resolved?.index)
        if (!route) return resolved
        let at = route[0].at
        if (id) at = route.find(r => r.ids?.has(id))?.at ?? at
        else if (path) at = route[globalThis.OmbraBookSafety.partAt(route.map(r => r.first), path)].at
        return { ...resolved, index: at }
    }
    async loadDocument(item) {
`,
    },
    {
      why: 'a CFI goes to the part of its section that holds it',
      anchor: '    resolveCFI(cfi) {\n        return this.resources.resolveCFI(cfi)\n    }\n',
      replacement: `    resolveCFI(cfi) {
        const resolved = this.resources.resolveCFI(cfi)
        if (!this.ombraRoutes) return resolved
        const start = CFI.collapse(CFI.parse(cfi))
        return this.ombraRoute(resolved, { path: (start[1] ?? []).map(step => step.index) })
    }
`,
    },
    {
      why: 'a link or a contents entry goes to the part of its section that holds its fragment',
      anchor: '        return { index, anchor }\n    }\n    splitTOCHref(href) {\n',
      replacement: '        return this.ombraRoute({ index, anchor }, { id: hash })\n    }\n    splitTOCHref(href) {\n',
    },
    {
      why: 'a contents entry of a cut section finds its place in another part by the marks of the part shown',
      anchor: "            ?? doc.querySelector(`[name=\"${CSS.escape(id)}\"]`)\n    }\n    isExternal(uri) {\n",
      replacement: "            ?? doc.querySelector(`[name=\"${CSS.escape(id)}\"]`)\n"
        + "            ?? doc.querySelector(`ombra-gap[data-ombra-before~=\"${CSS.escape(id)}\"], ombra-gap[data-ombra-after~=\"${CSS.escape(id)}\"]`)\n"
        + '    }\n    isExternal(uri) {\n',
    },
    {
      why: 'a style sheet loses every foreign reference after its own were replaced',
      anchor: '? await this.replaceCSS(str, href, parents)',
      replacement: '? globalThis.OmbraBookSafety.safeCSS(await this.replaceCSS(str, href, parents))',
    },
  ],
  'foliate-js/fb2.js': [
    {
      why: 'the text is read in its declared encoding once, its entity declarations that could grow dropped and its deep nesting let go of before it is parsed; a text that does not parse is refused',
      anchor: String.raw`const parseXML = async blob => {
    const buffer = await blob.arrayBuffer()
    const str = new TextDecoder('utf-8').decode(buffer)
    const parser = new DOMParser()
    const doc = parser.parseFromString(str, MIME.XML)
    const encoding = doc.xmlEncoding
        // ${'`'}Document.xmlEncoding${'`'} is deprecated, and already removed in Firefox
        // so parse the XML declaration manually
        || str.match(/^<\?xml\s+version\s*=\s*["']1.\d+"\s+encoding\s*=\s*["']([A-Za-z0-9._-]*)["']/)?.[1]
    if (encoding && encoding.toLowerCase() !== 'utf-8') {
        const str = new TextDecoder(encoding).decode(buffer)
        return parser.parseFromString(str, MIME.XML)
    }
    return doc
}
`,
      replacement: String.raw`const ombraParse = async text => {
    const safety = globalThis.OmbraBookSafety
    const str = safety.withoutEntities(text)
    const bounded = await safety.cutXml(str, { limit: Infinity })
    const doc = new DOMParser().parseFromString(bounded?.changed ? bounded.parts[0].text : str, MIME.XML)
    if (doc.querySelector('parsererror')) throw new Error('its XML cannot be read')
    return doc
}
// Text in UTF-16 by its byte-order mark, else by a first "<" written in two bytes
const ombraUtf16 = ([a, b]) => (a === 0xff && b === 0xfe) || (a === 0x3c && b === 0) ? 'utf-16le'
    : (a === 0xfe && b === 0xff) || (a === 0 && b === 0x3c) ? 'utf-16be' : null
const parseXML = async blob => {
    const buffer = await blob.arrayBuffer()
    const wide = ombraUtf16(new Uint8Array(buffer, 0, Math.min(2, buffer.byteLength)))
    if (wide) return ombraParse(new TextDecoder(wide).decode(buffer))
    const str = new TextDecoder('utf-8').decode(buffer)
    const encoding = str.match(/^\uFEFF?<\?xml\s+version\s*=\s*["']1.\d+["']\s+encoding\s*=\s*["']([A-Za-z0-9._-]*)["']/)?.[1]
    return ombraParse(encoding && encoding.toLowerCase() !== 'utf-8' ? new TextDecoder(encoding).decode(buffer) : str)
}
`,
    },
    {
      why: "each section's markup is made safe before it becomes a blob; a section longer than the bound is cut into parts, a section each, its contents entries pointing to the parts that hold them",
      anchor: `        .map(({ ids, titles, el, linear }) => {
            const str = template(el.outerHTML)
            const blob = new Blob([str], { type: MIME.XHTML })
            const url = URL.createObjectURL(blob)
            urls.push(url)
            const title = normalizeWhitespace(
                el.querySelector('.title, .subtitle, p')?.textContent
                ?? (el.classList.contains('title') ? el.textContent : ''))
            return {
                ids, title, titles, load: () => url,
                createDocument: () => new DOMParser().parseFromString(str, MIME.XHTML),
                // doo't count image data as it'd skew the size too much
                size: blob.size - Array.from(el.querySelectorAll('[src]'),
                    el => el.getAttribute('src')?.length ?? 0)
                    .reduce((a, b) => a + b, 0),
                linear,
            }
        })
`,
      replacement: `    const ombraSections = []
    const ombraParts = []
    {
        const ombra = globalThis.OmbraBookSafety
        const pause = ombra.pauses()
        const serializer = new XMLSerializer()
        for (const { ids, titles, el, linear } of sectionData) {
            const title = normalizeWhitespace(
                el.querySelector('.title, .subtitle, p')?.textContent
                ?? (el.classList.contains('title') ? el.textContent : ''))
            let inner = ''
            for (const child of el.childNodes) {
                inner += serializer.serializeToString(child)
                await pause()
            }
            const shell = serializer.serializeToString(el.cloneNode(false)).replace(/\\/>$/, '>')
            const str = template(\`\${shell}\${inner}</\${el.localName}>\`)
            const cut = str.length > ombra.BOUNDS.examined ? await ombra.cutXml(str) : null
            const texts = cut ? cut.parts.map(p => p.text) : [str]
            const pictures = Array.from(el.querySelectorAll('[src]'), e => e.getAttribute('src')?.length ?? 0)
                .reduce((a, b) => a + b, 0)
            const first = ombraParts.length
            const whole = ombraSections.length
            for (const [k, text] of texts.entries()) {
                const safe = ombra.safeMarkup(text, MIME.XHTML)
                await pause()
                const blob = new Blob([safe], { type: MIME.XHTML })
                const url = URL.createObjectURL(blob)
                urls.push(url)
                ombraParts.push({
                    ids: cut ? cut.parts[k].ids : ids, load: () => url, linear, whole,
                    createDocument: () => new DOMParser().parseFromString(safe, MIME.XHTML),
                    size: Math.max(0, blob.size - Math.round(pictures * text.length / str.length)),
                })
            }
            const partOf = n => first + Math.max(0, texts.findIndex(t => t.includes(\`\${dataID}="\${n}"\`)))
            ombraSections.push({ title, titles, first, partOf, firsts: cut ? cut.parts.map(p => p.first) : [[]] })
        }
    }
`,
    },
    {
      why: 'the sections are the parts',
      anchor: '    book.sections = sectionData.map((section, index) => {\n',
      replacement: '    book.sections = ombraParts.map((section, index) => {\n',
    },
    {
      why: "a part's places have the CFI they have in the whole section, and a CFI goes to the part that holds it",
      anchor: '        return { id: index, load, createDocument, size, linear }\n    })\n',
      replacement: `        return { id: index, load, createDocument, size, linear, cfi: globalThis.OmbraBookSafety.sectionCFI(section.whole) }
    })
    book.ombraPartAt = (whole, path) => {
        const section = ombraSections[whole]
        return section ? section.first + globalThis.OmbraBookSafety.partAt(section.firsts, path) : undefined
    }
`,
    },
    {
      why: 'a contents entry points to the first part of its section, and a title in it to the part that holds the title',
      anchor: `    book.toc = sectionData.map(({ title, titles }, index) => {
        const id = index.toString()
        return {
            label: title,
            href: id,
            subitems: titles?.length ? titles.map(({ title, index }) => ({
                label: title,
                href: \`\${id}#\${index}\`,
            })) : null,
        }
    }).filter(item => item)
`,
      replacement: `    book.toc = ombraSections.map(({ title, titles, first, partOf }) => ({
        label: title,
        href: String(first),
        subitems: titles?.length ? titles.map(({ title, index }) => ({
            label: title,
            href: \`\${partOf(index)}#\${index}\`,
        })) : null,
    })).filter(item => item)
`,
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
      why: "a Mobipocket book's text records are joined once and turned into text a piece at a time, not copied again for every record and every byte",
      anchor: `        let array = new Uint8Array()
        for (let i = 0; i < this.mobi.headers.palmdoc.numTextRecords; i++)
            array = concatTypedArray(array, await this.mobi.loadText(i))
`,
      replacement: `        const records = []
        for (let i = 0; i < this.mobi.headers.palmdoc.numTextRecords; i++)
            records.push(await this.mobi.loadText(i))
        const array = new Uint8Array(records.reduce((n, r) => n + r.length, 0))
        records.reduce((at, r) => (array.set(r, at), at + r.length), 0)
`,
    },
    {
      why: 'the bytes become characters a piece at a time',
      anchor: `        const str = Array.from(new Uint8Array(array),
            c => String.fromCharCode(c)).join('')
`,
      replacement: `        let str = ''
        for (let at = 0; at < array.length; at += 8192)
            str += String.fromCharCode.apply(null, array.subarray(at, at + 8192))
`,
    },
    {
      why: 'a Mobipocket section longer than the bound is cut into parts between blocks once its anchors are known, a section each',
      anchor: '            .sort((a, b) => a.number - b.number)\n\n        this.metadata = this.mobi.getMetadata()\n',
      replacement: '            .sort((a, b) => a.number - b.number)\n\n        await this.ombraCutSections()\n        this.metadata = this.mobi.getMetadata()\n',
    },
    {
      why: 'the cutting of a Mobipocket section: each part a whole document whose gaps stand for the elements of the parts before it, so a place keeps the CFI it has in the whole section',
      anchor: '    async getGuide() {\n        const doc = await this.createDocument(this.#sections[0])\n',
      replacement: before(`    async ombraCutSections() {
        const safety = globalThis.OmbraBookSafety
        const sections = []
        const marked = []
        const walk = items => { for (const { href, subitems } of items ?? []) { marked.push(href?.replace(/^filepos:/, 'filepos')); walk(subitems) } }
        walk(this.toc)
        this.ombraParts = new Map()
        for (const [index, section] of this.#sections.entries()) {
            const cut = section.end - section.start > safety.BOUNDS.examined
                ? await safety.cutSection(await this.loadText(section), { type: MIME.HTML, marked }) : null
            if (!cut) {
                this.ombraParts.set(index, [{ at: sections.length, first: [], ids: null }])
                sections.push({ ...this.sections[index], cfi: safety.sectionCFI(index) })
                continue
            }
            const total = cut.parts.reduce((n, p) => n + p.weight, 0) || 1
            this.ombraParts.set(index, cut.parts.map(part => {
                const piece = { ...section, ombraText: part.text }
                sections.push({
                    id: index,
                    cfi: safety.sectionCFI(index),
                    load: () => this.loadSection(piece),
                    createDocument: () => this.createDocument(piece),
                    size: Math.round((section.end - section.start) * part.weight / total),
                })
                return { at: sections.length - 1, first: part.first, ids: new Set(part.ids) }
            }))
        }
        this.sections = sections
    }
    // the part of the uncut section \`whole\` that holds the place at the CFI steps \`path\`, or the element of id \`id\`
    ombraPartAt(whole, path, id) {
        const parts = this.ombraParts?.get(whole)
        if (!parts) return undefined
        if (id) return (parts.find(p => p.ids?.has(id)) ?? parts[0]).at
        return parts[globalThis.OmbraBookSafety.partAt(parts.map(p => p.first), path)].at
    }
`),
    },
    {
      why: 'a part of a cut Mobipocket section is its own text',
      anchor: '    async loadText(section) {\n        if (this.#textCache.has(section)) return this.#textCache.get(section)\n        const { raw } = section\n',
      replacement: '    async loadText(section) {\n        if (section.ombraText != null) return section.ombraText\n        if (this.#textCache.has(section)) return this.#textCache.get(section)\n        const { raw } = section\n',
    },
    {
      why: 'a Mobipocket link or contents entry goes to the part that holds its anchor',
      anchor: `        const index = this.#sections.findIndex(section => section.end > number)
        const anchor = doc => doc.getElementById(\`filepos\${filepos}\`)
        return { index, anchor }
    }
    splitTOCHref(href) {
`,
      replacement: `        const whole = this.#sections.findIndex(section => section.end > number)
        const index = this.ombraPartAt(whole, [], \`filepos\${filepos}\`) ?? whole
        const anchor = doc => doc.getElementById(\`filepos\${filepos}\`)
        return { index, anchor }
    }
    splitTOCHref(href) {
`,
    },
    {
      why: 'a contents entry of a cut Mobipocket section finds its place in another part by the marks of the part shown',
      anchor: '    getTOCFragment(doc, id) {\n        return doc.getElementById(id)\n    }\n    isExternal(uri) {\n        return /^(?!blob|filepos)',
      replacement: '    getTOCFragment(doc, id) {\n        return doc.getElementById(id)\n'
        + '            ?? doc.querySelector(\`ombra-gap[data-ombra-before~="\${CSS.escape(id)}"], ombra-gap[data-ombra-after~="\${CSS.escape(id)}"]\`)\n'
        + '    }\n    isExternal(uri) {\n        return /^(?!blob|filepos)',
    },
    {
      why: 'a Mobipocket section is read as the display reads it, its deep nesting let go of',
      anchor: '    async createDocument(section) {\n        const str = await this.loadText(section)\n        return this.parser.parseFromString(str, this.#type)\n    }\n    async loadSection(section) {\n        if (this.#cache.has(section)) return this.#cache.get(section)\n        const doc = await this.createDocument(section)\n',
      replacement: '    async createDocument(section) {\n        const str = await this.loadText(section)\n        return globalThis.OmbraBookSafety.flattenDeep(this.parser.parseFromString(str, this.#type))\n    }\n    async loadSection(section) {\n        if (this.#cache.has(section)) return this.#cache.get(section)\n        const doc = await this.createDocument(section)\n',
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
      why: 'a KF8 section longer than the bound is cut into parts once the contents are read, a section each',
      anchor: '        const { exth } = this.mobi.headers\n',
      replacement: before('        await this.ombraCutSections()\n\n'),
    },
    {
      why: 'the cutting, and the part of a section that holds the element a position names',
      anchor: '    // is this really the only way of getting to RESC, PAGE, etc.?\n',
      replacement: before(`    async ombraCutSections() {
        const safety = globalThis.OmbraBookSafety
        const sections = []
        this.ombraParts = new Map()
        for (const [index, section] of this.#sections.entries()) {
            const plain = this.sections[index]
            const cut = section.frags.length && section.length > safety.BOUNDS.examined
                ? await safety.cutSection(await this.loadText(section), { type: MIME.XHTML }) : null
            if (!cut || (cut.parts.length === 1 && !cut.changed)) {
                this.ombraParts.set(index, [{ at: sections.length, text: null, first: [] }])
                sections.push({ ...plain, cfi: safety.sectionCFI(index) })
                continue
            }
            const total = cut.parts.reduce((n, p) => n + p.weight, 0) || 1
            this.ombraParts.set(index, cut.parts.map((part, k) => {
                const piece = { ...section, ombraText: part.text }
                sections.push({
                    id: index,
                    cfi: safety.sectionCFI(index),
                    load: () => this.loadSection(piece),
                    createDocument: () => this.createDocument(piece),
                    size: Math.round(section.length * part.weight / total),
                    pageSpread: k === 0 ? plain.pageSpread : undefined,
                })
                return { at: sections.length - 1, text: part.text, first: part.first }
            }))
        }
        this.sections = sections
    }
    // the part of the uncut section \`whole\` that holds the place at the CFI steps \`path\`
    ombraPartAt(whole, path) {
        const parts = this.ombraParts?.get(whole)
        return parts?.[globalThis.OmbraBookSafety.partAt(parts.map(p => p.first), path)].at
    }
    // which of the parts of section \`index\` holds the element \`selector\` ([attribute="value"]) names
    ombraPartOf(index, selector) {
        const parts = this.ombraParts?.get(index)
        if (!parts) return { at: index, k: 0 }
        const m = /^\\[(\\w+)="((?:\\\\.|[^"\\\\])*)"\\]$/.exec(selector ?? '')
        const value = m?.[2].replace(/\\\\([0-9a-fA-F]{1,6}) ?|\\\\(.)/g, (_, hex, c) => hex ? String.fromCodePoint(parseInt(hex, 16)) : c)
        const k = parts.length > 1 && m
            ? Math.max(0, parts.findIndex(p => p.text.includes(\`\${m[1]}="\${value}"\`) || p.text.includes(\`\${m[1]}='\${value}'\`))) : 0
        return { at: parts[k].at, k }
    }
`),
    },
    {
      why: 'a part of a cut section is its own text',
      anchor: '    async loadText(section) {\n        const { skel, frags, length } = section\n',
      replacement: '    async loadText(section) {\n        if (section.ombraText != null) return section.ombraText\n        const { skel, frags, length } = section\n',
    },
    {
      why: 'a KF8 section is read as the display reads it, its deep nesting let go of',
      anchor: '    async createDocument(section) {\n        const str = await this.loadText(section)\n        return this.parser.parseFromString(str, this.#type)\n    }\n    async loadSection(section) {\n        if (this.#cache.has(section)) return this.#cache.get(section)\n        const str = await this.loadText(section)\n',
      replacement: '    async createDocument(section) {\n        const str = await this.loadText(section)\n        return globalThis.OmbraBookSafety.flattenDeep(this.parser.parseFromString(str, this.#type))\n    }\n    async loadSection(section) {\n        if (this.#cache.has(section)) return this.#cache.get(section)\n        const str = await this.loadText(section)\n',
    },
    {
      why: 'a KF8 section shown is read with its deep nesting let go of',
      anchor: "            doc = this.parser.parseFromString(replaced, this.#type)\n        }\n",
      replacement: "            doc = this.parser.parseFromString(replaced, this.#type)\n        }\n        globalThis.OmbraBookSafety.flattenDeep(doc)\n",
    },
    {
      why: 'a position goes to the part of its section that holds it',
      anchor: '        if (saved) return { index, anchor: doc => doc.querySelector(saved) }\n',
      replacement: '        if (saved) return { index: this.ombraPartOf(index, saved).at, anchor: doc => doc.querySelector(saved) }\n',
    },
    {
      why: 'a position found in the text goes to the part that holds it',
      anchor: '        const anchor = doc => doc.querySelector(selector)\n        return { index, anchor }\n',
      replacement: '        const anchor = doc => doc.querySelector(selector)\n        return { index: this.ombraPartOf(index, selector).at, anchor }\n',
    },
    {
      why: 'a contents entry of a cut section is placed before or after the part shown when another part holds it',
      anchor: '    getTOCFragment(doc, { fid, off }) {\n        const selector = this.#fragmentSelectors.get(fid)?.get(off)\n        return doc.querySelector(selector)\n    }\n',
      replacement: `    getTOCFragment(doc, { fid, off }) {
        const selector = this.#fragmentSelectors.get(fid)?.get(off)
        const found = selector ? doc.querySelector(selector) : null
        const shown = Number(doc.documentElement?.getAttribute('data-ombra-part'))
        if (found || !selector || !Number.isInteger(shown)) return found
        const { k } = this.ombraPartOf(this.getIndexByFID(fid), selector)
        return k < shown ? doc.head : k > shown ? doc.querySelector('ombra-gap[data-ombra-after]') : null
    }
`,
    },
    {
      why: 'each KF8 section is made safe after its resources were replaced',
      anchor: '        const url = URL.createObjectURL(\n            new Blob([this.serializer.serializeToString(doc)], { type: this.#type }))',
      replacement: '        globalThis.OmbraBookSafety.safeDocument(doc)\n        const url = URL.createObjectURL(\n            new Blob([this.serializer.serializeToString(doc)], { type: this.#type }))',
    },
  ],
  'foliate-js/epubcfi.js': [
    {
      why: 'a parsed CFI can be written out again',
      anchor: 'const toString = parsed => wrap(toInnerString(parsed))\n',
      replacement: 'export const toString = parsed => wrap(toInnerString(parsed))\n',
    },
    {
      why: 'a gap in a part of a cut section stands for the elements of the parts before it, so a place has the same CFI in its part as in the whole section',
      anchor: '        .filter(node => isTextNode(node) || isElementNode(node))\n',
      replacement: after("        .flatMap(node => node.localName === 'ombra-gap'\n"
        + "            ? Array(Number(node.getAttribute('data-ombra-gap')) || 0).fill(node) : [node])\n"),
    },
  ],
  'foliate-js/search.js': [
    {
      why: "text is compared in a real language: a book tagged und (or with no language, or one the engine does not know) falls back to the interface's and then English, not to the POSIX rules that tell case apart even when told not to",
      anchor: 'export const searchMatcher = (textWalker, opts) => {\n',
      replacement: before(`const ombraRealLanguage = tag => {
    try {
        const [canonical] = Intl.getCanonicalLocales(tag || [])
        return canonical && !/^(?:und|mul|zxx|mis)(?:-|$)/i.test(canonical) ? canonical : null
    } catch {
        return null
    }
}
export const ombraLocales = tag => [...new Set([tag, ...(globalThis.navigator?.languages ?? [])]
    .map(ombraRealLanguage).filter(Boolean).concat('en'))]
`),
    },
    {
      why: "a section's language, else the book's, passes the same fall-back",
      anchor: "locales: doc.body.lang || doc.documentElement.lang || defaultLocale || 'en',",
      replacement: 'locales: ombraLocales(doc.body.lang || doc.documentElement.lang || defaultLocale),',
    },
  ],
  'foliate-js/paginator.js': [
    {
      why: 'in a book whose pages progress right to left, the pages of a section written left to right follow one another leftwards too',
      anchor: '                const { vertical, rtl } = getDirection(doc)\n',
      replacement: `                const own = getDirection(doc)
                const ombraTurned = this.container.bookDir === 'rtl' && !own.vertical && !own.rtl
                if (ombraTurned) {
                    setStylesImportant(doc.body, { direction: 'ltr' })
                    setStylesImportant(doc.documentElement, { direction: 'rtl' })
                }
                const { vertical, rtl } = ombraTurned ? { vertical: false, rtl: true } : own
`,
    },
    {
      why: 'a pre-paginated section of a reflowable book is one page of its own, as large as its viewport says and scaled to fit the view, whatever the flow',
      anchor: `        if (this.#column) this.columnize(layout)
        else this.scrolled(layout)
    }
`,
      replacement: `        if (this.#column) this.columnize(layout)
        else this.scrolled(layout)
        if (layout.ombraPage) this.ombraFitPage(layout.ombraPage)
    }
    ombraFitPage({ width, height }) {
        const doc = this.document
        const viewport = Object.fromEntries((doc.querySelector('meta[name="viewport"]')?.getAttribute('content') ?? '')
            .split(/[,;\\s]/).filter(x => x).map(x => x.split('=').map(x => x.trim())).reverse())
        const w = parseFloat(viewport.width)
        const h = parseFloat(viewport.height)
        if (!(w > 0 && h > 0)) return
        setStylesImportant(doc.documentElement, {
            'column-width': 'auto', 'columns': 'auto', 'padding': '0', 'overflow': 'hidden',
            'width': \`\${width}px\`, 'height': \`\${height}px\`,
            'display': 'flex', 'justify-content': 'center', 'align-items': 'center',
        })
        setStylesImportant(doc.body, {
            'width': \`\${w}px\`, 'height': \`\${h}px\`, 'flex': 'none', 'margin': '0',
            'position': 'relative', 'overflow': 'hidden', 'zoom': String(Math.min(width / w, height / h)),
        })
        this.expand()
    }
`,
    },
    {
      why: 'the layout of a pre-paginated section carries the size of the view',
      anchor: `    #beforeRender({ vertical, rtl, background }) {
`,
      replacement: `    #beforeRender(options) {
        const layout = this.#ombraBeforeRender(options)
        if (this.sections?.[this.#index]?.ombraLayout === 'pre-paginated') {
            const { width, height } = this.#container.getBoundingClientRect()
            layout.ombraPage = { width, height }
        }
        return layout
    }
    #ombraBeforeRender({ vertical, rtl, background }) {
`,
    },
  ],
  'foliate-js/view.js': [
    {
      why: 'a search keeps at most the number of matches it is asked for and says when it stopped there, so that a word found in every line of a long chapter neither holds the window nor fills the memory',
      anchor: `            const subitems = Array.from(matcher(doc, query), ({ range, excerpt }) =>
                ({ cfi: this.getCFI(index, range), excerpt }))
            const progress = (index + 1) / sections.length
            yield { progress }
            if (subitems.length) yield { index, subitems }
`,
      replacement: `            const subitems = []
            for (const { range, excerpt } of matcher(doc, query)) {
                if (this.ombraSearchLeft-- <= 0) break
                subitems.push({ cfi: this.getCFI(index, range), excerpt })
            }
            const progress = (index + 1) / sections.length
            yield { progress }
            if (subitems.length) yield { index, subitems }
            if (this.ombraSearchLeft < 0) {
                yield { ombraCapped: true }
                return
            }
`,
    },
    {
      why: 'the number of matches a search keeps',
      anchor: `        const { query, index } = opts
`,
      replacement: `        const { query, index } = opts
        this.ombraSearchLeft = opts.ombraLimit ?? Infinity
`,
    },
    {
      why: "a section that declares no language or direction keeps none: the book's own apply to its own texts only",
      anchor: `        doc.documentElement.lang ||= this.language.canonical ?? ''
        if (!this.language.isCJK)
            doc.documentElement.dir ||= this.language.direction ?? ''
`,
      replacement: '',
    },
    {
      why: 'a search of the whole book waits for a turn of the event loop now and then between sections, so the window answers while it reads a long book',
      anchor: '        for (const [index, { createDocument }] of sections.entries()) {\n            if (!createDocument) continue\n',
      replacement: after('            await (this.ombraPause ??= globalThis.OmbraBookSafety.pauses())()\n'),
    },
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
    {
      why: "a book whose sections have no CFI of their own names a place by the index of its section in the uncut book, and the place goes to the part of it that holds the place",
      anchor: `            const parts = CFI.parse(cfi)
            const index = CFI.fake.toIndex((parts.parent ?? parts).shift())
`,
      replacement: `            const parts = CFI.parse(cfi)
            const whole = CFI.fake.toIndex((parts.parent ?? parts).shift())
            const steps = parts.parent ? [...(parts.parent[0] ?? []), ...(parts.start?.[0] ?? [])] : parts[0] ?? []
            const index = this.book.ombraPartAt?.(whole, steps.map(step => step.index)) ?? whole
            const by = this.book.sections[index]?.ombraFrom?.find(o => o.index === whole)?.by
            if (by) for (const step of ombraTopSteps(parts)) step.index += by
`,
    },
    {
      why: 'the steps of a place among the children of the body, which a section that holds several sections of the uncut book counts on from one to the next',
      anchor: 'export class View extends HTMLElement {\n',
      replacement: before(`const ombraTopSteps = parts => {
    if (!parts.parent) return [parts[0]?.[1]].filter(Boolean)
    const n = parts.parent[0]?.length ?? 0
    return n > 1 ? [parts.parent[0][1]] : [parts.start?.[0]?.[1 - n], parts.end?.[0]?.[1 - n]].filter(Boolean)
}
`),
    },
    {
      why: 'a place in a section that holds several sections of the uncut book has the CFI it had in its own',
      anchor: `        const baseCFI = this.book.sections[index].cfi ?? CFI.fake.fromIndex(index)
        if (!range) return baseCFI
        return CFI.joinIndir(baseCFI, CFI.fromRange(range))
`,
      replacement: `        const baseCFI = this.book.sections[index].cfi ?? CFI.fake.fromIndex(index)
        if (!range) return baseCFI
        const from = this.book.sections[index].ombraFrom
        if (!(from?.length > 1)) return CFI.joinIndir(baseCFI, CFI.fromRange(range))
        const parts = CFI.parse(CFI.fromRange(range))
        const top = ombraTopSteps(parts)
        const origin = top.length ? from.findLast((o, i) => i === 0 || top[0].index >= o.by + 2) : from[0]
        for (const step of top) step.index -= origin.by
        return CFI.joinIndir(CFI.fake.fromIndex(origin.index), CFI.toString(parts))
`,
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
      why: 'in a certified document a form fill changes only the field values and their appearances',
      anchor: '    return Promise.all(promises);\n  }\n  async loadResources(keys) {\n',
      replacement: '    const saved = await Promise.all(promises);\n    ombraKeepCertifiedFill(this.xref, annotations, changes);\n    return saved;\n  }\n  async loadResources(keys) {\n',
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
    {
      why: 'a save visits every page for form values only when there are some (or XFA): finding each page of a long flat page tree takes minutes',
      anchor: '      } else {\n        for (let pageIndex = 0; pageIndex < numPages; pageIndex++) {\n          promises.push(pdfManager.getPage(pageIndex).then(function (page) {\n            const task = new WorkerTask(`Save: page ${pageIndex}`);\n',
      replacement: (anchor) => anchor.replace('      } else {\n', `      } else if (acroForm instanceof Dict && acroForm.has("XFA")
        || Array.from(annotationStorage?.keys() ?? []).some(key => !key.startsWith(AnnotationEditorPrefix))) {\n`),
    },
    {
      why: "a page's text for the page's search, made in the worker, with its map to the text layer",
      anchor: 'class WorkerMessageHandler {\n',
      replacement: before(texts),
    },
    {
      why: "the worker answers the page's search with one page's text at a time",
      anchor: '    handler.on("GetStructTree", async function ({\n',
      replacement: before('    ombraAnswerPageText(handler, () => pdfManager, normalizeUnicode, startWorkerTask, finishWorkerTask);\n'),
    },
    {
      why: 'the work one page may cost: its content operators and the annotations read of it',
      anchor: 'const PDF_HEADER_SIGNATURE = new Uint8Array(',
      replacement: before(bounds),
    },
    {
      why: 'every content operator read for a drawing counts towards its page\'s bound',
      anchor: '        let args = operation.args;\n        let fn = operation.fn;\n',
      replacement: before('        ombraCountOperator(task);\n'),
    },
    {
      why: 'a page past its bound is not drawn with what was read of it, whatever errors are ignored',
      anchor: '      if (this.options.ignoreErrors) {\n        warn(`getOperatorList - ignoring errors during "${task.name}" ` + `task: "${reason}".`);\n',
      replacement: before('      if (reason instanceof OmbraPageTooComplex) {\n        throw reason;\n      }\n'),
    },
    {
      why: "the page's own content passed its bound even where a form's failure was ignored",
      anchor: '        operatorList: opList\n      });\n      return opList;\n',
      replacement: '        operatorList: opList\n      });\n      ombraWithinBound(task);\n      return opList;\n',
    },
    {
      why: "the annotations' appearances passed the page's bound even where an annotation's failure was ignored",
      anchor: '    const opLists = await Promise.all(opListPromises);\n',
      replacement: after('    ombraWithinBound(task);\n'),
    },
    {
      why: 'only the first of a page\'s annotations are read to be drawn, listed and shown (a save keeps /Annots whole)',
      anchor: '      for (const annotationRef of annots) {\n        annotationPromises.push(AnnotationFactory.create(this.xref, annotationRef, annotationGlobals, this._localIdFactory, false, orphanFields, null, this.ref)',
      replacement: (anchor) => anchor.replace('of annots)', 'of ombraAnnotationsRead(annots))'),
    },
    {
      why: 'the worker answers how many annotations a page holds and how many of them are read',
      anchor: '    handler.on("GetTextContent", function ({\n',
      replacement: before('    ombraAnswerAnnotationCount(handler, () => pdfManager);\n'),
    },
  ],
  'pdfjs/pdf.mjs': [
    {
      why: "a document's font faces are not kept after it is closed: the web view keeps a font face whose own load promise was asked for (the promise holds the face, and the face its font) as long as the page lives; a face made from the font's bytes is loaded or failed as it is made",
      anchor: '        try {\n          await nativeFontFace.loaded;\n        } catch (ex) {\n',
      replacement: `        try {
          if (nativeFontFace.status === "error") {
            throw new Error("the font's data could not be read");
          }
          if (nativeFontFace.status !== "loaded") {
            await this._document.fonts.load(ombraFontOf(nativeFontFace));
          }
        } catch (ex) {
`,
    },
    {
      why: 'a system font the document names is loaded through the page\'s font set, whose promise does not keep the face, for the same reason',
      anchor: '      try {\n        await fontFace.load();\n        this.#systemFonts.add(loadedName);\n',
      replacement: '      try {\n        await this._document.fonts.load(ombraFontOf(fontFace));\n        this.#systemFonts.add(loadedName);\n',
    },
    {
      why: 'the font that asks the font set for one face',
      anchor: 'class FontLoader {\n',
      replacement: before(`// TavoOmbra: the CSS font that matches a face alone (its family is its own), for the font set's load.
function ombraFontOf(face) {
  return \`\${face.style} \${face.weight} 16px "\${face.family.replace(/["\\\\]/g, "\\\\$&")}"\`;
}
`),
    },
    {
      why: 'a task that runs the next slice of a page being drawn as soon as the page is free, instead of at the next frame',
      anchor: 'class InternalRenderTask {\n',
      replacement: before(`// TavoOmbra: a page on screen was drawn one 15 ms slice a frame. Where the window's frames come slowly
// (painted without a GPU, on a busy machine: 100 ms and more a frame) a page took seconds to draw
// and scrolling showed white pages; between tasks, input and frames still come between slices.
const ombraSlices = [];
let ombraSlicePort = null;
function ombraNextSlice(run) {
  if (!ombraSlicePort) {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => { const next = ombraSlices.shift(); if (next) next(); };
    ombraSlicePort = channel.port2;
  }
  ombraSlices.push(run);
  ombraSlicePort.postMessage(0);
}
`),
    },
    {
      why: 'the next slice of a page being drawn for the screen runs in its own task (a drawing cancelled meanwhile does nothing in it)',
      anchor: '      this.#rAF = window.requestAnimationFrame(() => {\n        this.#rAF = null;\n        this._nextBound().catch(this._cancelBound);\n      });\n',
      replacement: '      ombraNextSlice(() => this._nextBound().catch(this._cancelBound));\n',
    },
    {
      why: "a page's annotation layer is made a slice at a time, the page's thread free between slices, so a crowded page does not hold the window",
      anchor: '    for (const data of annotations) {\n      if (data.noHTML) {\n        continue;\n      }\n      const isPopupAnnotation = data.annotationType === AnnotationType.POPUP;\n',
      replacement: (anchor) => '    let ombraMade = 0;\n' + anchor.replace('      if (data.noHTML) {\n', `      if (++ombraMade % OMBRA_LAYER_SLICE === 0) {
        await new Promise(resolve => setTimeout(resolve, 0));
      }
      if (data.noHTML) {\n`),
    },
    {
      why: 'the sentence a page past its bound ends its drawing with, and the slices of an annotation layer',
      anchor: 'class AnnotationLayer {\n',
      replacement: before(bounds),
    },
    {
      why: 'a page whose worker said it passed its bound ends its drawing with that error, not with what was drawn of it, and is read again if it is drawn again',
      anchor: '        if (intentState.operatorList) {\n          intentState.operatorList.lastChunk = true;\n          for (const internalRenderTask of intentState.renderTasks) {\n            internalRenderTask.operatorListChanged();\n          }\n',
      replacement: `        const ombraTooComplex = ombraTooComplexDrawing(reason);
        if (ombraTooComplex) {
          this._intentStates.delete(cacheKey);
          for (const internalRenderTask of intentState.renderTasks) {
            internalRenderTask.cancel?.(ombraTooComplex);
          }
        } else if (intentState.operatorList) {
          intentState.operatorList.lastChunk = true;
          for (const internalRenderTask of intentState.renderTasks) {
            internalRenderTask.operatorListChanged();
          }
`,
    },
  ],
  'pdfjs/pdf_viewer.mjs': [
    {
      why: "a page view's drawing is asked for through a method of its own, which the program may replace (with the page's picture drawn natively)",
      anchor: '    const renderTask = this.renderTask = this.pdfPage.render(options);\n',
      replacement: '    const renderTask = this.renderTask = this._renderTask(options);\n',
    },
    {
      why: 'the method that asks for the drawing: the engine draws the page in the canvas',
      anchor: '  async _drawCanvas(options, onCancel, onFinish) {\n',
      replacement: before('  _renderTask(options) {\n    return this.pdfPage.render(options);\n  }\n'),
    },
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
      why: "the signal that takes the text layers' page-wide selection listeners off is held as long as they are on: the web view lets go of a combined signal that only listeners use, which then never ends them, and they keep the viewer's signal, and with it the closed document whose text layer put them on",
      anchor: '    const signal = globalAbortSignal ? AbortSignal.any([this.#selectionChangeAC.signal, globalAbortSignal]) : this.#selectionChangeAC.signal;\n',
      replacement: after('    this.#selectionChangeAC.ombraSignal = signal;\n'),
    },
    {
      why: "the viewer's listener for the page going hidden, while it waits for a first page drawn, goes when the wait ends: its combined signal is held until then, for the same reason",
      anchor: '    }, {\n      signal: AbortSignal.any([signal, ac.signal])\n    });\n',
      replacement: '    }, {\n      signal: ac.ombraSignal = AbortSignal.any([signal, ac.signal])\n    });\n',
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
    {
      why: 'a jump can be called off: a later jump, or another move the program makes (Back, a page number), stops the scroll of one still reading its destination and drops the focus it has pending',
      anchor: '  async goToDestination(dest) {\n    if (!this.pdfDocument) {\n      return;\n    }\n',
      replacement: `  stopPendingJump() {
    this.ombraJump = (this.ombraJump || 0) + 1;
    this.dropPendingFocus();
    return this.ombraJump;
  }
  dropPendingFocus() {
    this.ombraFocus?.abort();
    this.ombraFocus = null;
  }
  async goToDestination(dest) {
    const jump = this.stopPendingJump();
    if (!this.pdfDocument) {
      return;
    }
`,
    },
    {
      why: 'a jump called off while its destination was read does not scroll',
      anchor: '    if (this.pdfHistory) {\n      this.pdfHistory.pushCurrentPosition();\n      this.pdfHistory.push({\n',
      replacement: before('    if (jump !== this.ombraJump) {\n      return;\n    }\n'),
    },
    {
      why: "the jump's focus of the target page's text layer, pending until that layer is drawn, scrolls nothing and can be dropped",
      anchor: '    const ac = new AbortController();\n    this.eventBus.on("textlayerrendered", evt => {\n      if (evt.pageNumber === pageNumber) {\n        evt.source.textLayer.div.focus();\n',
      replacement: '    const ac = new AbortController();\n    this.ombraFocus = ac;\n    this.eventBus.on("textlayerrendered", evt => {\n      if (evt.pageNumber === pageNumber) {\n        evt.source.textLayer.div.focus({\n          preventScroll: true\n        });\n',
    },
  ],
};

/** The pdf.js files that run, each of which gets the compatibility preamble at its head. */
export const preambleTargets = ['pdfjs/pdf.mjs', 'pdfjs/pdf_viewer.mjs', 'pdfjs/pdf.worker.mjs'];
