// The book section sanitiser's pure rules: which references count as the book's own, where a link
// may point, a srcset's addresses, and style sheets with every trick that could fetch from outside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const safety = require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front/book-safety.js'));
const { safeCSS, inBook, allowedLink, bookPath, attributeValue, srcsetAddresses, SECTION_POLICY } = safety;

test('the book\'s own references and allowed link targets', () => {
  const own = ['', '  ', '#note', 'blob:ombra://localhost/1', 'BLOB:x', 'data:image/png;base64,AAAA', 'data:image/SVG+xml,<svg/>', 'data:image/jpeg,xx'];
  const foreign = ['http://example.com/a.png', 'a.png', '/etc/passwd', 'javascript:alert(1)', 'data:text/html,<script>', 'data:image/pngx,', 'file:///x', '//host/x'];
  for (const r of own) assert.equal(inBook(r), true, r);
  for (const r of foreign) assert.equal(inBook(r), false, r);
  const links = ['https://example.com', 'HTTP://x', 'mailto:a@b', 'filepos:0001234', 'kindle:pos:fid:0006:off:0000000000', 'KINDLE:POS:FID:A:OFF:B', '#x'];
  const refused = ['javascript:void(0)', ' jAvAscript:x', 'ftp://x', 'filepos:12a', 'FILEPOS:12', 'kindle:pos:fid:6', 'chapter2.html'];
  for (const r of links) assert.equal(allowedLink(r), true, r);
  for (const r of refused) assert.equal(allowedLink(r), false, r);
});

test('a relative link stays when it names an item of its own book, found from the section\'s own folder', () => {
  const items = new Set(['OEBPS/text/ch2.xhtml', 'OEBPS/notes.xhtml', 'OEBPS/a b.xhtml', 'cover.xhtml']);
  const place = { base: 'OEBPS/text/ch1.xhtml', has: (p) => items.has(p) };
  const cases = [
    ['ch2.xhtml', 'OEBPS/text/ch2.xhtml', true],
    ['./ch2.xhtml#note-3', 'OEBPS/text/ch2.xhtml', true],
    ['../notes.xhtml?x=1#n', 'OEBPS/notes.xhtml', true],
    ['../a%20b.xhtml', 'OEBPS/a b.xhtml', true],
    ['/cover.xhtml', 'cover.xhtml', true],
    ['../../cover.xhtml', 'cover.xhtml', true],
    // named but not an item of the book, or leaving it
    ['ch3.xhtml', 'OEBPS/text/ch3.xhtml', false],
    ['../../../cover.xhtml', null, false],
    ['../../../../etc/passwd', null, false],
    ['//host/notes.xhtml', null, false],
    ['..\\notes.xhtml', null, false],
    ['javascript:alert(1)', null, false],
    ['file:///OEBPS/notes.xhtml', null, false],
  ];
  for (const [href, path, kept] of cases) {
    assert.equal(bookPath(href, place.base), path, href);
    assert.equal(allowedLink(href, place), kept, href);
  }
  // without a book to look in (a FictionBook, Markdown), a relative link goes as before
  assert.equal(allowedLink('ch2.xhtml'), false);
  assert.equal(allowedLink('ch2.xhtml', { base: 'OEBPS/text/ch1.xhtml' }), false);
  // a base part of a cut section (its href carries a fragment) resolves as its section
  assert.equal(bookPath('ch2.xhtml', 'OEBPS/text/ch1.xhtml#ombra-part-2'), 'OEBPS/text/ch2.xhtml');
  // only links keep such a target: a picture's source is the book's blob or nothing
  assert.equal(attributeValue('a', 'href', null, 'ch2.xhtml', place), 'ch2.xhtml');
  assert.equal(attributeValue('area', 'href', null, '../notes.xhtml', place), '../notes.xhtml');
  assert.equal(attributeValue('link', 'href', null, 'ch2.xhtml', place), null);
  assert.equal(attributeValue('img', 'src', null, 'ch2.xhtml', place), null);
  assert.equal(attributeValue('a', 'href', 'http://www.w3.org/1999/xlink', 'ch2.xhtml', place), null);
});

test('markup read as HTML leaves out its XML prolog, which HTML would end at its first ">"', () => {
  const cases = [
    ['<?xml version="1.0"?><!DOCTYPE html SYSTEM "a>b"><html><body>x</body></html>', '<!DOCTYPE html><html><body>x</body></html>'],
    ['\uFEFF<?note a > b ?>\n<!-- c > d --><html/>', '<!DOCTYPE html><html/>'],
    ["<!DOCTYPE html PUBLIC '-//A>[//EN' 'x>y.dtd'>\n<html>", '<!DOCTYPE html><html>'],
    // nothing before the root, or no prolog at all: as it was
    ['<html><body>x</body></html>', '<html><body>x</body></html>'],
    ['junk<!DOCTYPE html><html>', 'junk<!DOCTYPE html><html>'],
    ['', ''],
  ];
  for (const [input, output] of cases) assert.equal(safety.asHtml(input), output, input);
});

test('a srcset gives every candidate\'s address, data URLs with their commas whole', () => {
  assert.deepEqual(srcsetAddresses('a.png 1x, b.png 2x'), ['a.png', 'b.png']);
  assert.deepEqual(srcsetAddresses('data:image/png;base64,AAA 1x,http://x/b.png 2x'), ['data:image/png;base64,AAA', 'http://x/b.png']);
  assert.deepEqual(srcsetAddresses(' blob:x,blob:y 640w, http://x 2x'), ['blob:x,blob:y', 'http://x'], 'a comma inside an address is part of it');
});

test('safeCSS drops every foreign reference and keeps the book\'s own', () => {
  const cases = [
    ['p { background: url(http://evil/x.png) }', 'p { background: url("") }'],
    ['p { background: URL( "https://evil/x" ) }', 'p { background: url("") }'],
    ["p { background: url('blob:ombra://localhost/1') }", "p { background: url('blob:ombra://localhost/1') }"],
    ['p { background: url(data:image/png;base64,AAAA) }', 'p { background: url(data:image/png;base64,AAAA) }'],
    ['p { background: url(#grad) }', 'p { background: url(#grad) }'],
    ['@import "blob:ombra://localhost/2"; p {}', '@import "blob:ombra://localhost/2"; p {}'],
    ['@import url("blob:x");', '@import url("blob:x");'],
    ['@import "http://evil/a.css"; p {}', ' p {}'],
    ['@import url(http://evil/a.css) screen; p {}', ' p {}'],
    ['@import "http://evil/a.css"', ''],
    ['p { width: expression(alert(1)) }', 'p { width: (alert(1)) }'],
    ['p { -moz-binding: url(x.xml#b); color: red }', 'p { ; color: red }'],
    ['p { behavior : url(x.htc) }', 'p { }'],
    // escapes and comments cannot hide a function or an at-rule
    ['p { background: u\\72 l(http://evil/x) }', 'p { background: url("") }'],
    ['p { background: \\75\\72\\6c(http://evil/x) }', 'p { background: url("") }'],
    ['p { background: \\url(http://evil/x) }', 'p { background: url("") }'],
    ['@im\\70ort "http://evil/a.css"; p {}', ' p {}'],
    ['@import/**/"http://evil/a.css"; p {}', ' p {}'],
    // image-set() takes plain strings as addresses
    ['p { background: image-set("http://evil/a.png" 1x, "blob:x" 2x) }', 'p { background: image-set("" 1x, "blob:x" 2x) }'],
    ['p { background: -webkit-image-set(\'https://evil/a.png\' 1x) }', 'p { background: -webkit-image-set("" 1x) }'],
    ['p { background: image-set(url(http://evil/a.png) 1x) }', 'p { background: image-set(url("") 1x) }'],
    ['p { background: src("http://evil/x") }', 'p { background: src("") }'],
    ['p { color: red; content: "\\201C" }', 'p { color: red; content: "\\201C" }'],
  ];
  for (const [input, output] of cases) assert.equal(safeCSS(input), output, input);
});

test('the section policy allows no script, no fetch and no form', () => {
  assert.equal(SECTION_POLICY, "default-src 'none'; script-src 'none'; img-src blob: data:; style-src blob: 'unsafe-inline'; font-src blob: data:; media-src blob:; form-action 'none'; base-uri 'none'");
});

test('entity declarations that could grow lose the internal subset; short plain ones stay', () => {
  const { withoutEntities } = safety;
  const laughs = '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;">]><lolz>&lol2;</lolz>';
  const dropped = [
    [laughs, '<?xml version="1.0"?><!DOCTYPE lolz><lolz>&lol2;</lolz>'],
    ['<!DOCTYPE x [<!ENTITY % p SYSTEM "http://127.0.0.1/p.dtd"> %p;]><x/>', '<!DOCTYPE x><x/>'],
    ['<!DOCTYPE x [<!ENTITY a SYSTEM "file:///etc/passwd">]><x>&a;</x>', '<!DOCTYPE x><x>&a;</x>'],
    [`<!DOCTYPE x [<!ENTITY big "${'a'.repeat(65)}">]><x/>`, '<!DOCTYPE x><x/>'],
    ['<!DOCTYPE x [<!ENTITY a "]>">  <!ENTITY b "&a;&a;"> ] ><x>&b;</x>', '<!DOCTYPE x><x>&b;</x>'],
    ['<!DOCTYPE x [<!ENTITY a "never closed', '<!DOCTYPE x>'],
  ];
  for (const [text, want] of dropped) assert.equal(withoutEntities(text), want, text);
  const kept = [
    '<!DOCTYPE html [<!ENTITY nbsp "&#160;"> <!-- a note --> <!ENTITY mdash \'&#x2014;\'>]><html>&nbsp;</html>',
    '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd"><html/>',
    '<!DOCTYPE svg [<!ATTLIST svg a CDATA "b">]><svg/>',
    'body { color: red }',
  ];
  for (const text of kept) assert.equal(withoutEntities(text), text, text);
  const long = `<!DOCTYPE x [${'<!ENTITY a "b">'.repeat(100000)}]><x/>`;
  assert.equal(withoutEntities(long), '<!DOCTYPE x><x/>', 'a subset longer than 64 KiB goes');
});

/** Nested entities ("billion laughs") of `levels` levels: `&lol<levels>;` grows as 10^levels. */
const laughs = (levels = 9) => Array.from({ length: levels + 1 }, (_, i) => (i === 0 ? '<!ENTITY lol "lol ">'
  : `<!ENTITY lol${i} "${`&lol${i > 1 ? i - 1 : ''};`.repeat(10)}">`)).join('');

test('the prolog is read as XML reads it: no spelling of a document type lets growing entities through', () => {
  const { withoutEntities, readProlog } = safety;
  const L = laughs();
  // [text, what withoutEntities makes of it]
  const cases = [
    // a ">" or a "[" inside a quoted literal does not end the declaration or open the subset
    [`<!DOCTYPE x SYSTEM "a>b" [${L}]><x>&lol9;</x>`, '<!DOCTYPE x SYSTEM "a>b"><x>&lol9;</x>'],
    [`<!DOCTYPE x SYSTEM "a[b" [<!ENTITY q "]">${L}]><x>&lol9;</x>`, '<!DOCTYPE x SYSTEM "a[b"><x>&lol9;</x>'],
    [`<!DOCTYPE x PUBLIC '-//A>[//EN' 'http://x/a>b[c.dtd' [${L}]><x/>`, "<!DOCTYPE x PUBLIC '-//A>[//EN' 'http://x/a>b[c.dtd'><x/>"],
    // a declaration inside a comment or an instruction before the real one is not the real one
    [`<!-- <!DOCTYPE y [ ]> --><!DOCTYPE x [${L}]><x/>`, '<!-- <!DOCTYPE y [ ]> --><!DOCTYPE x><x/>'],
    [`<?xml version="1.0"?><?note <!DOCTYPE y [ ]> ?><!DOCTYPE x [${L}]><x/>`, '<?xml version="1.0"?><?note <!DOCTYPE y [ ]> ?><!DOCTYPE x><x/>'],
    ['\ufeff\n<!DOCTYPE x\n[\n' + L + '\n]\n>\n<x/>', '\ufeff\n<!DOCTYPE x>\n<x/>'],
    // inside the subset: comments, instructions and literals that hold "]>"
    [`<!DOCTYPE x [<!-- ]> --><?pi ]> ?><!ATTLIST x a CDATA "]>">${L}]><x/>`, '<!DOCTYPE x><x/>'],
    // parameter entities, and character references that spell a reference or markup
    ['<!DOCTYPE x [<!ENTITY % p "<!ENTITY a \'b\'>"> %p;]><x/>', '<!DOCTYPE x><x/>'],
    ['<!DOCTYPE x [<!ENTITY a "&#38;b;&#38;b;"><!ENTITY b "c">]><x>&a;</x>', '<!DOCTYPE x><x>&a;</x>'],
    ['<!DOCTYPE x [<!ENTITY a "&#x3C;b/>">]><x>&a;</x>', '<!DOCTYPE x><x>&a;</x>'],
    ['<!DOCTYPE x [<!ENTITY a "&#x25;b;">]><x/>', '<!DOCTYPE x><x/>'],
    // text that is no prolog keeps no entity declaration anywhere
    [`<!doctype x [${L}]><x/>`, `<!doctype x [${L.replaceAll('<!ENTITY', '<!-ENTITY')}]><x/>`],
    [`<!DOCTYPE a><!DOCTYPE x [${L}]><x/>`, `<!DOCTYPE a><!DOCTYPE x [${L.replaceAll('<!ENTITY', '<!-ENTITY')}]><x/>`],
    [`junk<!DOCTYPE x [${L}]><x/>`, `junk<!DOCTYPE x [${L.replaceAll('<!ENTITY', '<!-ENTITY')}]><x/>`],
    // a text that ends inside the declaration
    [`<!DOCTYPE x [${L}`, '<!DOCTYPE x>'],
    [`<!DOCTYPE x [${L}<!-- never closed`, '<!DOCTYPE x>'],
    // a declaration later in the text (in a section's body) is not the prolog's
    ['<x><![CDATA[<!DOCTYPE y [<!ENTITY a "&#38;">]>]]></x>', '<x><![CDATA[<!DOCTYPE y [<!ENTITY a "&#38;">]>]]></x>'],
  ];
  for (const [text, want] of cases) assert.equal(withoutEntities(text), want, text.slice(0, 80));
  const kept = ['<!DOCTYPE x [<!ENTITY a "&#160;x"><!ENTITY b \'&#x2014;\'> <!ELEMENT x ANY> <!NOTATION n SYSTEM "n">]><x>&a;</x>',
    '<?xml version="1.0"?>\n<!-- c --><!DOCTYPE x SYSTEM "a>b"><x/>'];
  for (const text of kept) assert.equal(withoutEntities(text), text, text);
  const text = '<?xml version="1.0"?><!-- <x> --><!DOCTYPE x SYSTEM "a>b" [<!ENTITY a "]>">]><x>';
  assert.deepEqual(readProlog(text), { root: text.lastIndexOf('<x>'), ended: false, doctype: { start: text.indexOf('<!DOCTYPE'),
    open: text.indexOf('['), close: text.lastIndexOf(']'), end: text.lastIndexOf('<x>'), entities: ['<!ENTITY a "]>">'], references: false } });
  assert.deepEqual(readProlog('<!DOCTYPE x'), { root: -1, ended: true, doctype: { start: 0, open: -1, close: -1, end: -1, entities: [], references: false } });
  assert.equal(readProlog('text <x/>'), null);
});

/** An address of the outside in a cleaned value: a scheme, a host, a path that is not the book's. */
const ADDRESS = /https?:|\/\/|evil|\.png|\.svg/i;

test('style that would fetch through a custom property, image() or a string function keeps no address', () => {
  const cases = [
    ':root { --s: "http://evil/a.png" } p { background: image-set(var(--s) 1x) }',
    ':root { --s: "http://evil/a.png" } p { background: -webkit-image-set(var( --s ) 1x, "blob:x" 2x) }',
    'p { --s: url(http://evil/a.png); background: var(--s) }',
    'p { --s: "http://evil/a.png"; background: image(var(--s)) }',
    'p { background: image("http://evil/a.png") }',
    'p { background: image(\'http://evil/a.png\', red) }',
    'p { background: IMAGE-SET(image("http://evil/a.png") 1x) }',
    'p { background: src(var(--s)) }',
    'p { background: image-set(attr(data-x) 1x) }',
    'p { background: cross-fade("http://evil/a.png", "http://evil/b.png", 50%) }',
    'p { background: image-set("o\\"k" 1x, "http://evil/a.png" 2x) }',
    'p { background: im\\61ge("http://evil/a.png") }',
  ];
  for (const css of cases) {
    const out = safeCSS(css);
    assert.doesNotMatch(out, ADDRESS, `${css} -> ${out}`);
  }
  assert.equal(safeCSS('p { background: image-set("blob:x" 1x, var(--s) 2x) }'), 'p { background: image-set("blob:x" 1x, "" 2x) }');
  const words = ':root { --label: "Chapter"; --mark: \'#top\' } p::before { content: var(--label); color: var(--ink) }';
  assert.equal(safeCSS(words), words, 'var() elsewhere, and custom properties holding words, are left');
});

test('SVG presentation and animated values that would fetch keep no address; the rest stay as written', () => {
  const { attributeValue } = safety;
  const SVG = 'http://www.w3.org/2000/svg';
  const fetching = [
    ['rect', 'fill', 'url(http://evil/p.svg#g)'], ['rect', 'stroke', 'URL( "https://evil/p.svg#g" )'], ['g', 'mask', "url('http://evil/m.svg#m')"],
    ['g', 'filter', 'url(http://evil/f.svg#f)'], ['g', 'clip-path', 'url(http://evil/c.svg#c)'], ['path', 'marker-start', 'url(http://evil/m.svg#a)'],
    ['path', 'marker-mid', 'url(http://evil/m.svg#b)'], ['path', 'marker-end', 'u\\72 l(http://evil/m.svg#c)'], ['g', 'cursor', 'url(http://evil/c.png), auto'],
    ['animate', 'values', 'url(#a);url(http://evil/p.svg#g)'], ['set', 'to', 'url(http://evil/p.svg#g)'], ['animate', 'from', 'image("http://evil/a.png")'],
    ['animate', 'by', 'image-set(var(--s) 1x)'],
  ];
  for (const [element, name, value] of fetching) {
    const out = attributeValue(element, name, null, value);
    assert.ok(out === null || !ADDRESS.test(out), `${element} ${name}="${value}" -> ${out}`);
  }
  const kept = [['rect', 'fill', 'url(#grad)'], ['rect', 'fill', 'red'], ['text', 'font-family', 'serif'], ['img', 'alt', 'a picture (of a cat)'],
    ['animate', 'values', '0;1;0'], ['rect', 'fill', 'url(blob:ombra://localhost/1#g)']];
  for (const [element, name, value] of kept) assert.equal(attributeValue(element, name, SVG, value), value, `${element} ${name}`);
  assert.equal(attributeValue('a', 'href', 'http://www.w3.org/1999/xlink', 'http://evil/'), null, 'an xlink:href to the web goes');
  assert.equal(attributeValue('a', 'href', null, 'https://example.com/'), 'https://example.com/', 'a link to the web stays');
  assert.equal(attributeValue('feimage', 'href', SVG, 'http://evil/a.png'), null);
  assert.equal(attributeValue('p', 'onclick', null, 'x()'), null);
});
