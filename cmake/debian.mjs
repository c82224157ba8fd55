#!/usr/bin/env node
// The files the Debian package carries beside what `cmake --install` writes: the copyright file
// (machine-readable, with the licence of every library and font the page embeds), the changelog
// and the manual page (both compressed as Debian wants them) and the marker that says a package
// manager installed this copy.
//
//   node debian.mjs --source <tree> --version <version> --maintainer <name <address>> --out <folder>
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

/**
 * The licence files of the page's vendored libraries and fonts, each with the files it covers, the
 * licence's short name and, where its text names no holder, the holder. A licence file under
 * front/vendor or front/fonts that is not here stops the build.
 */
export const LICENCES = [
  { file: 'front/vendor/pdfjs/LICENSE', files: 'front/vendor/pdfjs/*', license: 'Apache-2.0', holder: '2012 Mozilla Foundation' },
  { file: 'front/vendor/pdfjs/cmaps/LICENSE', files: 'front/vendor/pdfjs/cmaps/*', license: 'BSD-3-Clause' },
  { file: 'front/vendor/pdfjs/iccs/LICENSE', files: 'front/vendor/pdfjs/iccs/*', license: 'CC0-1.0', holder: 'none claimed' },
  { file: 'front/vendor/pdfjs/standard_fonts/LICENSE_FOXIT', files: 'front/vendor/pdfjs/standard_fonts/Foxit*', license: 'BSD-3-Clause' },
  { file: 'front/vendor/pdfjs/standard_fonts/LICENSE_LIBERATION', files: 'front/vendor/pdfjs/standard_fonts/Liberation*', license: 'GPL-2 with font exception', holder: 'Red Hat, Inc.' },
  { file: 'front/vendor/pdfjs/wasm/LICENSE_JBIG2', files: 'front/vendor/pdfjs/wasm/jbig2*', license: 'BSD-3-Clause and Apache-2.0' },
  { file: 'front/vendor/pdfjs/wasm/LICENSE_PDFJS_JBIG2', files: 'front/vendor/pdfjs/wasm/jbig2*', license: 'Apache-2.0' },
  { file: 'front/vendor/pdfjs/wasm/LICENSE_OPENJPEG', files: 'front/vendor/pdfjs/wasm/openjpeg*', license: 'BSD-2-Clause' },
  { file: 'front/vendor/pdfjs/wasm/LICENSE_PDFJS_OPENJPEG', files: 'front/vendor/pdfjs/wasm/openjpeg*', license: 'BSD-2-Clause' },
  { file: 'front/vendor/pdfjs/wasm/LICENSE_QCMS', files: 'front/vendor/pdfjs/wasm/qcms*', license: 'MIT' },
  { file: 'front/vendor/pdfjs/wasm/LICENSE_PDFJS_QCMS', files: 'front/vendor/pdfjs/wasm/qcms*', license: 'MIT', holder: 'Mozilla Foundation' },
  { file: 'front/vendor/foliate-js/LICENSE', files: 'front/vendor/foliate-js/*', license: 'MIT' },
  { file: 'front/vendor/foliate-js/vendor/LICENSE-zip.js', files: 'front/vendor/foliate-js/vendor/zip.js', license: 'BSD-3-Clause' },
  { file: 'front/vendor/foliate-js/vendor/LICENSE-fflate', files: 'front/vendor/foliate-js/vendor/fflate.js', license: 'MIT' },
  { file: 'front/vendor/markdown/LICENSE-highlightjs', files: 'front/vendor/markdown/highlight*', license: 'BSD-3-Clause' },
  { file: 'front/vendor/markdown/LICENSE-katex', files: 'front/vendor/markdown/katex*', license: 'MIT' },
  { file: 'front/vendor/utif/LICENSE', files: 'front/vendor/utif/*', license: 'MIT' },
  { file: 'front/vendor/utif/LICENSE-pako', files: 'front/vendor/utif/utif.js', license: 'MIT and Zlib' },
  { file: 'front/fonts/Caveat-OFL.txt', files: 'front/fonts/caveat-*', license: 'OFL-1.1' },
  { file: 'front/fonts/STIXTwoMath-OFL.txt', files: 'front/fonts/STIXTwoMath-*', license: 'OFL-1.1' },
];

/** Licence texts Debian keeps in /usr/share/common-licenses, by the line their full text starts at. */
const COMMON = [
  { start: /^\s*Apache License\s*$/m, name: 'Apache-2.0', title: 'the Apache License, Version 2.0' },
  { start: /^CC0 1\.0 Universal\s*$/m, name: 'CC0-1.0', title: 'the Creative Commons CC0 1.0 Universal licence' },
  { start: /^\s*GNU GENERAL PUBLIC LICENSE\s*\n\s*Version 2, June 1991/m, name: 'GPL-2', title: 'the GNU General Public License version 2' },
];

function options(argv) {
  const o = {};
  for (let i = 0; i < argv.length; i += 2) o[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const key of ['source', 'version', 'maintainer', 'out']) {
    if (!o[key]) throw new Error(`--${key} is missing`);
  }
  return o;
}

/** Every licence file under a folder of the tree, as paths relative to the tree. */
export function licenceFiles(source) {
  const found = [];
  for (const dir of ['front/vendor', 'front/fonts']) {
    for (const d of fs.readdirSync(path.join(source, dir), { recursive: true, withFileTypes: true })) {
      if (d.isFile() && /licen[cs]e|ofl|copying/i.test(d.name)) {
        found.push(path.relative(source, path.join(d.parentPath ?? d.path, d.name)));
      }
    }
  }
  return found.sort();
}

/** A text as the body of a control-file field: each line indented, empty lines as " .". */
function fieldBody(text) {
  return text.replace(/\r/g, '').replace(/\t/g, '    ').split('\n').map((l) => l.trimEnd())
    .map((l) => (l === '' ? ' .' : ` ${l}`)).join('\n');
}

/** A licence text without comment markers, with a common licence's full text replaced by its place on Debian. */
export function licenceText(raw) {
  let text = raw.replace(/\r/g, '').split('\n')
    .map((l) => l.replace(/^(%%Copyright:|\/\/|\s\*(?!\S)|\/\*+|\s*\*\/)\s?/, '')).join('\n');
  for (const c of COMMON) {
    const at = text.search(c.start);
    if (at >= 0) {
      text = `${text.slice(0, at).trimEnd()}\n\nOn Debian systems, the full text of ${c.title} is in\n/usr/share/common-licenses/${c.name}.`;
    }
  }
  text = text.replace(/^\n+/, '').replace(/\n{3,}/g, '\n\n').trimEnd();
  return text;
}

/** The holders a licence text names ("Copyright ..." lines), or the given one. */
function holders(text, holder) {
  const lines = [...new Set(text.split('\n').map((l) => l.trim())
    .filter((l) => /^copyright\b/i.test(l) && !/copyright (notice|holders?|owner|and)\b/i.test(l) && /\d{4}/.test(l))
    .map((l) => l.replace(/^copyright\s*(\(c\)|©)?\s*/i, '')))];
  return lines.length > 0 ? lines : [holder];
}

export function copyright(source) {
  const listed = new Set(LICENCES.map((l) => l.file));
  const unlisted = licenceFiles(source).filter((f) => !listed.has(f));
  if (unlisted.length > 0) throw new Error(`licence files with no copyright entry: ${unlisted.join(', ')}`);
  const out = [
    'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
    'Upstream-Name: TavoOmbra',
    'Source: https://tavostudio.com/',
    '',
    'Files: *',
    'Copyright: 2026 TavoStudio',
    'License: proprietary',
    ' All rights reserved. The program embeds the libraries and fonts listed below, each',
    ' under its own licence.',
  ];
  // One paragraph for the files of each pattern, with every licence that covers them.
  const patterns = [...new Set(LICENCES.map((l) => l.files))];
  for (const files of patterns) {
    const entries = LICENCES.filter((l) => l.files === files);
    const texts = entries.map((e) => licenceText(fs.readFileSync(path.join(source, e.file), 'utf8')));
    const names = [...new Set(entries.flatMap((e, i) => holders(texts[i], e.holder)))];
    if (names.some((n) => !n)) throw new Error(`${entries.map((e) => e.file).join(', ')} name no copyright holder`);
    const licenses = [...new Set(entries.flatMap((e) => e.license.split(' and ')))].join(' and ');
    out.push('', `Files: ${files}`, `Copyright: ${names[0]}`, ...names.slice(1).map((n) => ` ${n}`),
      `License: ${licenses}`, fieldBody(texts.join('\n\n')), `Comment: from ${entries.map((e) => e.file).join(' and ')}`);
  }
  return out.join('\n') + '\n';
}

/** The newest release of the AppStream metadata, which must be the version being built. */
function release(source, version) {
  const xml = fs.readFileSync(path.join(source, 'data/studio.tavo.ombra.metainfo.xml'), 'utf8');
  const m = xml.match(/<release version="([^"]+)" date="(\d{4}-\d\d-\d\d)"/);
  if (!m || m[1] !== version) throw new Error(`the metadata's newest release is not ${version}`);
  return new Date(`${m[2]}T00:00:00Z`);
}

export function changelog(source, version, maintainer) {
  const date = release(source, version).toUTCString().replace('GMT', '+0000');
  return `tavoombra (${version}) stable; urgency=medium\n\n  * Release ${version}.\n\n -- ${maintainer}  ${date}\n`;
}

/** gzip -9n: no name and no time in the header, so the same input gives the same bytes. */
function gzip(text) {
  return zlib.gzipSync(Buffer.from(text), { level: 9 });
}

function main() {
  const o = options(process.argv.slice(2));
  const docs = path.join(o.out, 'doc');
  fs.mkdirSync(docs, { recursive: true });
  fs.writeFileSync(path.join(docs, 'copyright'), copyright(o.source));
  fs.writeFileSync(path.join(docs, 'changelog.gz'), gzip(changelog(o.source, o.version, o.maintainer)));
  fs.writeFileSync(path.join(o.out, 'tavoombra.1.gz'), gzip(fs.readFileSync(path.join(o.source, 'data/tavoombra.1'), 'utf8')));
  fs.writeFileSync(path.join(o.out, 'package-managed'),
    'This copy of Ombra was installed by the tavoombra package: the package manager updates it.\n');
}

if (process.argv[1] && path.resolve(process.argv[1]) === new URL(import.meta.url).pathname) {
  try {
    main();
  } catch (e) {
    console.error(`Debian files: ${e.message}`);
    process.exit(1);
  }
}
