#!/usr/bin/env node
// Writes the page's launch layout (front/launch-layout.js) as a C++ header, so that the native
// side lays the first page out from the same numbers as the page.
//
//   node layout-header.mjs <launch-layout.js> <header>
import fs from 'node:fs';
import vm from 'node:vm';

const [source, header] = process.argv.slice(2);
if (!source || !header) throw new Error('usage: layout-header.mjs <launch-layout.js> <header>');

const sandbox = { module: { exports: {} } };
vm.runInNewContext(fs.readFileSync(source, 'utf8'), sandbox, { filename: source });
const l = sandbox.module.exports;

const num = (v, what) => {
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new Error(`${what} is not a number`);
  return String(v);
};
const str = (v, what) => {
  if (typeof v !== 'string' || /["\\\n]/.test(v)) throw new Error(`${what} is not a plain string`);
  return `"${v}"`;
};
const colour = (c, what) => {
  if (!Array.isArray(c) || c.length !== 3) throw new Error(`${what} is not a colour`);
  return `{${c.map((v, i) => num(v, `${what}[${i}]`)).join(', ')}}`;
};
const bands = (list, what) => {
  if (!Array.isArray(list)) throw new Error(`${what} is not a list`);
  return `{{${list.map((b, i) => `{${num(b.size, `${what}[${i}].size`)}, ${colour(b.colour, `${what}[${i}].colour`)}}`).join(', ')}}}`;
};

const c = l.chrome;
const text = `// Generated from front/launch-layout.js by src/preview/layout-header.mjs.
#pragma once

#include <array>

namespace tavoombra::preview::layout {

struct TableBand {
    double size;
    std::array<double, 3> colour;
};

inline constexpr const char* kPaneKeyPrefix = ${str(l.paneKeyPrefix, 'paneKeyPrefix')};
inline constexpr const char* kNavKey = ${str(l.nav.key, 'nav.key')};
inline constexpr double kNavMin = ${num(l.nav.min, 'nav.min')};
inline constexpr double kNavMax = ${num(l.nav.max, 'nav.max')};
inline constexpr double kNavInitial = ${num(l.nav.initial, 'nav.initial')};
inline constexpr const char* kRibbonFoldedKey = ${str(l.ribbonFoldedKey, 'ribbonFoldedKey')};

inline constexpr double kCssPerPoint = ${num(l.autoZoom.cssPerPoint, 'autoZoom.cssPerPoint')};
inline constexpr double kMaxAutoScale = ${num(l.autoZoom.maxScale, 'autoZoom.maxScale')};
inline constexpr double kSidePadding = ${num(l.autoZoom.sidePadding, 'autoZoom.sidePadding')};
inline constexpr double kFootPadding = ${num(l.autoZoom.footPadding, 'autoZoom.footPadding')};

inline constexpr std::array<TableBand, ${c.top.length}> kTop = ${bands(c.top, 'chrome.top')};
inline constexpr std::array<TableBand, ${c.bottom.length}> kBottom = ${bands(c.bottom, 'chrome.bottom')};
inline constexpr std::array<TableBand, ${c.left.length}> kLeft = ${bands(c.left, 'chrome.left')};
inline constexpr std::array<double, 3> kDoc = ${colour(c.doc, 'chrome.doc')};
inline constexpr double kScrollerLeft = ${num(c.scroller.left, 'chrome.scroller.left')};
inline constexpr double kScrollerTop = ${num(c.scroller.top, 'chrome.scroller.top')};
inline constexpr double kScrollerRight = ${num(c.scroller.right, 'chrome.scroller.right')};
inline constexpr double kScrollerBottom = ${num(c.scroller.bottom, 'chrome.scroller.bottom')};
inline constexpr double kPageTop = ${num(c.pageTop, 'chrome.pageTop')};
inline constexpr double kNarrowest = ${num(c.narrowest, 'chrome.narrowest')};

}  // namespace tavoombra::preview::layout
`;
if (!fs.existsSync(header) || fs.readFileSync(header, 'utf8') !== text) fs.writeFileSync(header, text);
