// Property runs (fast-check, a bounded number of cases, the seed printed when one fails) over the
// book section sanitiser in the real page, where its markup rules have WebKit's own parsers:
// whatever a section holds, as XHTML or as HTML, what comes out keeps no script, no handler, no
// element that runs or embeds, and no outside address in any attribute, style or instruction that
// the web view would fetch (links out of the book, which open in the browser, aside).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { start, inPage } from './harness.mjs';

const require = createRequire(import.meta.url);
const esbuild = require('esbuild');

// fast-check as one script that sets a global of the page.
const fastCheck = esbuild.buildSync({
  entryPoints: [require.resolve('fast-check')], bundle: true, format: 'iife', globalName: '__fc',
  write: false, logLevel: 'silent', platform: 'browser',
}).outputFiles[0].text + ';\nwindow.__fc = __fc;';

let run;
before(async () => {
  run = await start();
  await run.driver.executeScript(fastCheck);
});
after(async () => { if (run) await run.stop(); });

/**
 * The run in the page: `fc` is fast-check, `S` the sanitiser. Answers the failure's report, or
 * null when every case held.
 */
const PROPERTY = `
  const fc = window.__fc;
  const S = OmbraBookSafety;
  const evil = fc.constantFrom('http://evil.example/x', 'HTTPS://EVIL.EXAMPLE/y.css', '//evil.example/z',
    'javascript:alert(1)', ' jAvAsCrIpT:alert(1)', 'data:text/html,<script>alert(1)</script>', 'file:///evil.example',
    'evil.example/relative.png', 'vbscript:evil.example');
  const own = fc.constantFrom('blob:ombra://localhost/1', '#note', 'data:image/png;base64,AAAA');
  const ref = fc.oneof(evil, own);
  const q = (v) => v.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  const piece = fc.oneof(
    fc.constantFrom('<p>text</p>', '<div>', '</div>', '<br/>', '<!-- note -->', '<![CDATA[ x ]]>', 'plain ', '&amp;'),
    fc.constantFrom('<script>alert(1)</script>', '<script src="http://evil.example/s.js"></script>', '<noscript><p>x</p></noscript>',
      '<template><script>alert(1)</script></template>', '<iframe src="http://evil.example"></iframe>', '<embed src="x.swf"/>',
      '<object data="http://evil.example/o"></object>', '<base href="http://evil.example/"/>',
      '<meta http-equiv="refresh" content="0;url=http://evil.example"/>', '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>',
      '<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi></math>'),
    ref.map((r) => '<img src="' + q(r) + '" alt="a"/>'),
    ref.map((r) => '<img srcset="' + q(r.trim()) + ' 1x, blob:x 2x" alt="b"/>'),
    ref.map((r) => '<a href="' + q(r) + '">link</a>'),
    ref.map((r) => '<video poster="' + q(r) + '"></video>'),
    ref.map((r) => '<form action="' + q(r) + '"><button formaction="' + q(r) + '">b</button></form>'),
    ref.map((r) => '<link rel="stylesheet" href="' + q(r) + '"/>'),
    ref.map((r) => '<p style="background: url(' + q(r.trim()) + ')">s</p>'),
    ref.map((r) => '<style>@import "' + q(r) + '"; p { background: url(' + q(r.trim()) + ') }</style>'),
    ref.map((r) => '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="' + q(r) + '"/><use href="' + q(r) + '#a"/></svg>'),
    ref.map((r) => '<svg xmlns="http://www.w3.org/2000/svg"><rect fill="url(' + q(r.trim()) + '#g)"/><a href="' + q(r) + '"><animate attributeName="href" to="' + q(r) + '"/><set attributeName="xlink:href" to="' + q(r) + '"/></a></svg>'),
    fc.constantFrom('onload', 'onerror', 'ONCLICK', 'onmouseover').map((h) => '<img src="blob:x" ' + h + '="alert(1)" alt="c"/>'),
    fc.constantFrom('<p onclick="alert(1)">x</p>', '<body onload="alert(1)">', '<iframe srcdoc="&lt;script&gt;alert(1)&lt;/script&gt;"></iframe>'),
  );
  const section = fc.tuple(fc.array(piece, { maxLength: 10 }), fc.boolean(), fc.boolean()).map(([parts, xml, instruction]) =>
    (instruction ? '<?xml-stylesheet href="http://evil.example/s.css"?>' : '') +
    '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>' + parts.join('') + '</body></html>');
  const types = fc.constantFrom('application/xhtml+xml', 'text/html');

  const RUNS_AWAY = new Set(['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'base', 'portal', 'noscript', 'template']);
  const outside = (v) => /evil\\.example|javascript:|vbscript:|data:text/i.test(String(v));
  /** What of the output the web view would act on, found by its own parser; the first fault, or null. */
  function fault(out, type) {
    const doc = new DOMParser().parseFromString(out, type === 'text/html' || out.startsWith('<!DOCTYPE html>') ? 'text/html' : 'application/xhtml+xml');
    for (const node of doc.childNodes) if (node.nodeType === 7 && outside(node.data)) return 'instruction ' + node.data;
    for (const e of doc.getElementsByTagName('*')) {
      const name = String(e.localName).toLowerCase();
      if (RUNS_AWAY.has(name)) return 'element ' + name;
      if (name === 'meta' && e.hasAttribute('http-equiv') && !/content-security-policy/i.test(e.getAttribute('http-equiv'))) return 'meta refresh';
      if (name === 'style' && outside(e.textContent.replace(/\\/\\*[\\s\\S]*?\\*\\//g, ''))) return 'style ' + e.textContent;
      for (const a of e.attributes) {
        const attr = String(a.localName).toLowerCase();
        if (attr.startsWith('on') || attr === 'srcdoc') return 'attribute ' + attr;
        // A link out of the book opens in the browser: only its own kinds of address.
        if (attr === 'href' && a.namespaceURI === null && (name === 'a' || name === 'area')) {
          if (!S.allowedLink(a.value)) return 'link ' + a.value;
          continue;
        }
        if (name === 'meta' && attr === 'content') continue;  // the section's own policy
        if (outside(a.value)) return name + ' ' + attr + '=' + a.value;
      }
    }
    return null;
  }
  let report = null;
  try {
    fc.assert(fc.property(section, types, (text, type) => {
      const out = S.safeMarkup(text, type);
      const why = fault(out, type);
      if (why) throw new Error(why + '\\n  out: ' + out);
    }), { numRuns: args[0] });
  } catch (e) {
    report = String(e.message || e);
  }
  return report;
`;

test('no section keeps a script, a handler, an element that runs or an outside address the view would fetch', async () => {
  const report = await inPage(run, PROPERTY, 500);
  assert.equal(report, null, report);
});

test('the check finds what it looks for: a section made safe by nothing fails it', async () => {
  const report = await inPage(run, PROPERTY.replace('const out = S.safeMarkup(text, type);', 'const out = text;'), 300);
  assert.match(report || '', /Property failed/);
});
