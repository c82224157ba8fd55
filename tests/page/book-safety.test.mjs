// The book section sanitiser's pure rules: which references count as the book's own, where a link
// may point, a srcset's addresses, and style sheets with every trick that could fetch from outside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const safety = require(path.join(process.env.OMBRA_SOURCE_DIR || '../..', 'front/book-safety.js'));
const { safeCSS, inBook, allowedLink, srcsetAddresses, SECTION_POLICY } = safety;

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
