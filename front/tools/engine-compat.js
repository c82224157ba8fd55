/* engine-compat: built-ins that pdf.js 6 calls and that older web engines lack, and a stand-in for
   CSS round() in the sizes pdf.js gives its pages. The same text heads pdf.mjs, pdf_viewer.mjs and
   pdf.worker.mjs, because the worker has a global of its own. An engine's own function always wins. */
(function (g) {
  'use strict';

  function supply(target, name, value) {
    if (!target || typeof target[name] === 'function') return;
    Object.defineProperty(target, name, { value: value, writable: true, configurable: true, enumerable: false });
  }

  supply(g.URL, 'parse', function parse(url, base) {
    try {
      return base === undefined ? new g.URL(url) : new g.URL(url, base);
    } catch (e) {
      return null;
    }
  });

  supply(g.Promise, 'try', function (fn) {
    var args = Array.prototype.slice.call(arguments, 1);
    var C = typeof this === 'function' ? this : g.Promise;
    return new C(function (resolve) { resolve(fn.apply(undefined, args)); });
  });

  function getOrInsert(key, value) {
    if (this.has(key)) return this.get(key);
    this.set(key, value);
    return value;
  }
  function getOrInsertComputed(key, make) {
    if (typeof make !== 'function') throw new TypeError('getOrInsertComputed needs a function');
    if (this.has(key)) return this.get(key);
    var value = make(key);
    this.set(key, value);
    return value;
  }
  [g.Map, g.WeakMap].forEach(function (M) {
    if (!M) return;
    supply(M.prototype, 'getOrInsert', getOrInsert);
    supply(M.prototype, 'getOrInsertComputed', getOrInsertComputed);
  });

  // Neumaier's compensated sum: exact for the integer sizes pdf.js adds, close for the rest.
  supply(g.Math, 'sumPrecise', function sumPrecise(items) {
    var sum = 0;
    var carry = 0;
    for (var it = items[Symbol.iterator](), step = it.next(); !step.done; step = it.next()) {
      var x = step.value;
      if (typeof x !== 'number') throw new TypeError('Math.sumPrecise adds numbers only');
      var t = sum + x;
      carry += Math.abs(sum) >= Math.abs(x) ? (sum - t) + x : (x - t) + sum;
      sum = t;
    }
    return sum + carry;
  });

  function hexEscape(code) {
    var h = code.toString(16);
    return code < 256 ? '\\x' + ('0' + h).slice(-2) : '\\u' + ('000' + h).slice(-4);
  }
  var SYNTAX = '^$\\.*+?()[]{}|/';
  var CONTROL = { 9: '\\t', 10: '\\n', 11: '\\v', 12: '\\f', 13: '\\r' };
  var PUNCTUATORS = ',-=<>#&!%:;@~\'`"';
  supply(g.RegExp, 'escape', function escape(text) {
    if (typeof text !== 'string') throw new TypeError('RegExp.escape needs a string');
    var out = '';
    var first = true;
    for (var ch of text) {
      var code = ch.codePointAt(0);
      if (first && /^[A-Za-z0-9]$/.test(ch)) out += hexEscape(code);
      else if (SYNTAX.indexOf(ch) >= 0) out += '\\' + ch;
      else if (CONTROL[code]) out += CONTROL[code];
      else if (PUNCTUATORS.indexOf(ch) >= 0 || /^\s$/.test(ch)) out += hexEscape(code);
      else out += ch;
      first = false;
    }
    return out;
  });

  var ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  supply(g.Uint8Array, 'fromBase64', function fromBase64(text) {
    if (typeof text !== 'string') throw new TypeError('Uint8Array.fromBase64 needs a string');
    var clean = text.replace(/[\t\n\f\r ]/g, '');
    if (clean.length % 4 === 1) throw new SyntaxError('The text is not base64');
    var pad = /=*$/.exec(clean)[0].length;
    if (pad > 2 || (pad > 0 && clean.length % 4 !== 0)) throw new SyntaxError('The text is not base64');
    var body = clean.slice(0, clean.length - pad);
    var out = new Uint8Array(Math.floor((body.length * 6) / 8));
    var bits = 0;
    var value = 0;
    var n = 0;
    for (var i = 0; i < body.length; i++) {
      var v = ALPHABET.indexOf(body[i]);
      if (v < 0) throw new SyntaxError('The text is not base64');
      value = (value << 6) | v;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out[n++] = (value >> bits) & 0xff;
      }
    }
    return out;
  });

  // Slices keep every fromCharCode call under the engines' limit on arguments.
  var SLICE = 0x8000;
  supply(g.Uint8Array.prototype, 'toBase64', function toBase64() {
    var text = '';
    for (var i = 0; i < this.length; i += SLICE) {
      text += String.fromCharCode.apply(null, this.subarray(i, i + SLICE));
    }
    return g.btoa(text);
  });

  supply(g.Uint8Array.prototype, 'toHex', function toHex() {
    var out = '';
    for (var i = 0; i < this.length; i++) out += (this[i] < 16 ? '0' : '') + this[i].toString(16);
    return out;
  });

  // pdf.js reads its text content and the output of DecompressionStream with for await; WebKitGTK
  // has streams without their async iterator, and every page's text layer failed on it.
  function values(options) {
    var preventCancel = Boolean(options && options.preventCancel);
    var reader = this.getReader();
    var finished = false;
    function end(value) {
      finished = true;
      reader.releaseLock();
      return { value: value, done: true };
    }
    var iterator = {
      next: function () {
        if (finished) return Promise.resolve({ value: undefined, done: true });
        return reader.read().then(function (step) {
          return step.done ? end(undefined) : step;
        }, function (e) {
          end(undefined);
          throw e;
        });
      },
      return: function (value) {
        if (finished) return Promise.resolve({ value: value, done: true });
        if (preventCancel) return Promise.resolve(end(value));
        var cancelled = reader.cancel(value);
        end(value);
        return cancelled.then(function () { return { value: value, done: true }; });
      },
    };
    iterator[Symbol.asyncIterator] = function () { return this; };
    return iterator;
  }
  if (g.ReadableStream) {
    supply(g.ReadableStream.prototype, 'values', values);
    supply(g.ReadableStream.prototype, Symbol.asyncIterator, values);
  }

  // pdf.js sizes pages and layers with round(down, <size>, var(--scale-round-x|y)); an engine
  // without CSS round() drops the whole declaration and every page collapses to a strip. The size
  // is kept; only the rounding to whole pixels is given up.
  var ROUNDED = /round\(\s*down\s*,\s*((?:[^(),]|\([^()]*\))+?)\s*,\s*var\(\s*--scale-round-[xy]\s*\)\s*\)/g;
  supply(g, '__ombraUnround', function __ombraUnround(style) {
    return String(style).replace(ROUNDED, 'calc($1)');
  });

  function unround(el) {
    var style = el.style;
    if (!style || style.cssText.indexOf('round(') < 0) return;
    // Through the style object, not the attribute: some engines keep round() after an attribute write.
    for (var i = style.length - 1; i >= 0; i--) {
      var name = style[i];
      var value = style.getPropertyValue(name);
      if (value.indexOf('round(') >= 0) style.setProperty(name, g.__ombraUnround(value), style.getPropertyPriority(name));
    }
  }

  var inWindow = typeof g.document === 'object' && g.document !== null && typeof g.MutationObserver === 'function' &&
    typeof g.CSS === 'object' && g.CSS !== null && typeof g.CSS.supports === 'function';
  if (inWindow && !g.CSS.supports('width', 'round(down, 1px, 1px)') && !g.__ombraUnroundWatching) {
    g.__ombraUnroundWatching = true;
    new g.MutationObserver(function (records) {
      records.forEach(function (record) {
        if (record.type === 'attributes') {
          unround(record.target);
          return;
        }
        record.addedNodes.forEach(function (node) {
          if (node.nodeType !== 1) return;
          unround(node);
          node.querySelectorAll('[style*="round("]').forEach(unround);
        });
      });
    }).observe(g.document, { subtree: true, childList: true, attributes: true, attributeFilter: ['style'] });
  }
})(typeof globalThis !== 'undefined' ? globalThis : self);
