// The program's changes to vendored files, by path under the page's vendor folder. Each is an
// anchored replacement (see replace.mjs): the build fails when its anchor is not there exactly once.
// The version record of each package lists these reasons.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

/** The writers pasted into pdf.js's worker (kept as a file of their own to be read as code). */
const writers = fs.readFileSync(path.join(here, 'pdfjs-writers.js'), 'utf8');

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
      why: 'identity keys (/P, /M, /NM) on every written annotation, rich text and default style on text boxes',
      anchor: PAGE_SAVE,
      replacement: after('    ombraMarkIdentity(this.ref, annotations, newData.annotations, changes);\n'),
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
  ],
  'pdfjs/pdf_viewer.mjs': [
    {
      why: 'a page that arrives after its document was closed finds no page view: leave it',
      anchor: '            const pageView = this._pages[pageNum - 1];\n            if (!pageView.pdfPage) {\n',
      replacement: '            const pageView = this._pages[pageNum - 1];\n            if (pageView && !pageView.pdfPage) {\n',
    },
  ],
};

/** The pdf.js files that run, each of which gets the compatibility preamble at its head. */
export const preambleTargets = ['pdfjs/pdf.mjs', 'pdfjs/pdf_viewer.mjs', 'pdfjs/pdf.worker.mjs'];
