// OmbraXpsPainter: one FixedPage drawn as SVG. The page is read as XML and never put into the
// window: SVG elements are made with DOM calls from the values the painter understands (Canvas as
// a group, Path as a path, Glyphs as text placed character by character), so nothing in the file
// can add a script, a handler or an address outside the package. Fonts and pictures come from the
// document as blob: addresses (data: addresses in a standalone drawing for rasterising).
(function (root) {
  'use strict';

  const SVG = 'http://www.w3.org/2000/svg';
  const V = () => root.OmbraXpsValues;
  const P = () => root.OmbraXpsPackage;
  const STATIC = /^\{\s*StaticResource\s+([^}\s]+)\s*\}$/;
  const LINK = /^(?:https?:\/\/|mailto:)/i;

  const all = (node, name) => Array.from(node.getElementsByTagNameNS('*', name));
  const kids = (el) => Array.from(el.children);
  const attr = (el, name) => (el && el.hasAttribute(name) ? el.getAttribute(name) : null);
  const num = (el, name, fallback) => {
    const v = Number(attr(el, name));
    return attr(el, name) !== null && Number.isFinite(v) ? v : fallback;
  };
  const clamp01 = (v) => Math.min(1, Math.max(0, v));
  const round2 = (v) => String(Math.round(v * 100) / 100);

  /** The text a Glyphs element draws: UnicodeString without a leading "{}" escape. */
  function runText(glyphs) {
    const s = attr(glyphs, 'UnicodeString') || '';
    return s.startsWith('{}') ? s.slice(2) : s;
  }

  /** The glyph runs of a page in document order, those with text only. */
  const textRunsOf = (doc) => all(doc, 'Glyphs').filter((g) => runText(g) !== '');

  class XpsPainter {
    /**
     * `fonts` (part) and `pictures` (part) answer promises of the loaded resource or null; a font
     * is {family, metrics}, a picture {url, width, height} in page units; both have `data` (), a
     * promise of their data: address.
     */
    constructor({ pkg, fonts, pictures, openExternal, document: doc }) {
      this.pkg = pkg;
      this.fonts = fonts;
      this.pictures = pictures;
      this.openExternal = openExternal || (() => {});
      this.doc = doc || root.document;
      this.serial = 0;
    }

    svg(tag, attrs) {
      const n = this.doc.createElementNS(SVG, tag);
      for (const [k, v] of Object.entries(attrs || {})) if (v !== null && v !== undefined) n.setAttribute(k, String(v));
      return n;
    }

    /** The texts of a page's runs, read without drawing. */
    async textRuns(part) {
      const doc = await this.pkg.xml(part);
      if (!doc) return [];
      return textRunsOf(doc).map((g) => ({ text: runText(g) }));
    }

    /** Draws the page part into `svg`; answers {runs} (by run number). Throws when it cannot be read. */
    async paint(part, svg, { standalone = false, width, height } = {}) {
      const doc = await this.pkg.xml(part);
      const page = doc ? all(doc, 'FixedPage')[0] : null;
      if (!page) throw new Error('the page cannot be read');
      const w = width || num(page, 'Width', 816);
      const h = height || num(page, 'Height', 1056);
      svg.setAttribute('viewBox', `0 0 ${w} ${h}`);
      const defs = this.svg('defs');
      svg.append(defs);
      const ctx = {
        part, defs, standalone, scopes: [], runs: [],
        prefix: `xps${++this.serial}-`, ids: 0,
        runIndex: new Map(textRunsOf(doc).map((g, i) => [g, i])),
      };
      await this.children(page, svg, ctx);
      return { runs: ctx.runs };
    }

    id(ctx) { return `${ctx.prefix}${++ctx.ids}`; }

    async children(el, parent, ctx) {
      ctx.scopes.push(await this.resources(el, ctx));
      for (const child of kids(el)) {
        if (child.localName === 'Canvas') await this.canvas(child, parent, ctx);
        else if (child.localName === 'Path') await this.path(child, parent, ctx);
        else if (child.localName === 'Glyphs') await this.glyphs(child, parent, ctx);
      }
      ctx.scopes.pop();
    }

    // ---- Resources and properties ----

    /** The keyed entries of an element's resource dictionary: key -> {el, base}. */
    async resources(el, ctx) {
      const scope = new Map();
      const holder = kids(el).find((c) => c.localName.endsWith('.Resources'));
      const dict = holder ? kids(holder).find((c) => c.localName === 'ResourceDictionary') : null;
      if (!dict) return scope;
      let entries = kids(dict);
      let base = ctx.part;
      const source = attr(dict, 'Source');
      if (source) {
        base = P().resolvePart(ctx.part, source);
        const remote = await this.pkg.xml(base);
        const rd = remote ? all(remote, 'ResourceDictionary')[0] : null;
        entries = rd ? kids(rd) : [];
      }
      for (const e of entries) {
        const k = Array.from(e.attributes).find((a) => a.localName === 'Key');
        if (k) scope.set(k.value, { el: e, base });
      }
      return scope;
    }

    lookup(key, ctx) {
      for (let i = ctx.scopes.length - 1; i >= 0; i--) if (ctx.scopes[i].has(key)) return ctx.scopes[i].get(key);
      return null;
    }

    /** A property: {text} from the attribute, {el, base} from a resource or a property element, else null. */
    prop(el, name, ctx) {
      const v = attr(el, name);
      if (v !== null) {
        const ref = STATIC.exec(v.trim());
        return ref ? this.lookup(ref[1], ctx) : { text: v };
      }
      const holder = kids(el).find((c) => c.localName === `${el.localName}.${name}`);
      const first = holder ? holder.firstElementChild : null;
      return first ? { el: first, base: ctx.part } : null;
    }

    matrixOf(value) {
      if (!value) return null;
      if (value.text !== undefined) return V().matrix(value.text);
      return value.el.localName === 'MatrixTransform' ? V().matrix(attr(value.el, 'Matrix')) : null;
    }

    transformOf(el, name, ctx) {
      const m = this.matrixOf(this.prop(el, name, ctx));
      return m ? `matrix(${m.join(' ')})` : null;
    }

    // ---- Geometry ----

    /** {d, fillRule, transform} of a geometry value, or null when it is not drawn. */
    geometry(value, ctx) {
      if (!value) return null;
      if (value.text !== undefined) {
        const g = V().abbreviated(value.text);
        return g ? { d: g.d, fillRule: g.fillRule, transform: null } : null;
      }
      const el = value.el;
      if (el.localName !== 'PathGeometry') return null;
      const d = [];
      const figures = attr(el, 'Figures');
      const abbreviated = figures ? V().abbreviated(figures) : null;
      if (abbreviated) d.push(abbreviated.d);
      for (const fig of kids(el).filter((c) => c.localName === 'PathFigure')) d.push(this.figure(fig));
      const text = d.filter(Boolean).join(' ');
      if (!text) return null;
      return {
        d: text,
        fillRule: attr(el, 'FillRule') === 'NonZero' ? 'nonzero' : 'evenodd',
        transform: this.transformOf(el, 'Transform', ctx),
      };
    }

    figure(fig) {
      const start = V().points(attr(fig, 'StartPoint'));
      if (!start || start.length !== 1) return '';
      const out = [`M ${start[0].join(' ')}`];
      const list = (pts) => pts.map((p) => p.join(' ')).join(' ');
      for (const seg of kids(fig)) {
        const pts = V().points(attr(seg, 'Points'));
        if (seg.localName === 'PolyLineSegment' && pts && pts.length) out.push(`L ${list(pts)}`);
        else if (seg.localName === 'PolyBezierSegment' && pts && pts.length >= 3) out.push(`C ${list(pts.slice(0, pts.length - (pts.length % 3)))}`);
        else if (seg.localName === 'PolyQuadraticBezierSegment' && pts && pts.length >= 2) out.push(`Q ${list(pts.slice(0, pts.length - (pts.length % 2)))}`);
        else if (seg.localName === 'ArcSegment') {
          const to = V().points(attr(seg, 'Point'));
          const size = V().points(attr(seg, 'Size'));
          if (!to || to.length !== 1 || !size || size.length !== 1) continue;
          const large = attr(seg, 'IsLargeArc') === 'true' ? 1 : 0;
          const sweep = attr(seg, 'SweepDirection') === 'Clockwise' ? 1 : 0;
          out.push(`A ${size[0].join(' ')} ${num(seg, 'RotationAngle', 0)} ${large} ${sweep} ${to[0].join(' ')}`);
        }
      }
      if (attr(fig, 'IsClosed') === 'true') out.push('Z');
      return out.join(' ');
    }

    // ---- Brushes ----

    /** {paint, opacity} for a colour or gradient, {picture, opacity} for a picture, else null. */
    async brush(value, ctx) {
      if (!value) return null;
      if (value.text !== undefined) {
        const c = V().colour(value.text);
        return c ? { paint: V().css(c), opacity: c.a } : null;
      }
      const el = value.el;
      const opacity = el.hasAttribute('Opacity') ? clamp01(num(el, 'Opacity', 1)) : 1;
      if (el.localName === 'SolidColorBrush') {
        const c = V().colour(attr(el, 'Color'));
        return c ? { paint: V().css(c), opacity: c.a * opacity } : null;
      }
      if (el.localName === 'LinearGradientBrush' || el.localName === 'RadialGradientBrush') {
        return { paint: `url(#${this.gradient(el, ctx)})`, opacity };
      }
      if (el.localName === 'ImageBrush') {
        const b = await this.imageBrush(el, value.base || ctx.part, ctx);
        return b ? Object.assign(b, { opacity }) : null;
      }
      return null;
    }

    gradient(el, ctx) {
      const linear = el.localName === 'LinearGradientBrush';
      const id = this.id(ctx);
      const g = this.svg(linear ? 'linearGradient' : 'radialGradient', {
        id,
        gradientUnits: attr(el, 'MappingMode') === 'RelativeToBoundingBox' ? 'objectBoundingBox' : 'userSpaceOnUse',
        spreadMethod: { Reflect: 'reflect', Repeat: 'repeat' }[attr(el, 'SpreadMethod')] || null,
      });
      const transform = [this.transformOf(el, 'Transform', ctx)];
      const pt = (name) => (V().points(attr(el, name)) || [[0, 0]])[0];
      if (linear) {
        const [x1, y1] = pt('StartPoint');
        const [x2, y2] = pt('EndPoint');
        Object.entries({ x1, y1, x2, y2 }).forEach(([k, v]) => g.setAttribute(k, String(v)));
      } else {
        const rx = num(el, 'RadiusX', 0);
        const ry = num(el, 'RadiusY', 0);
        const ratio = rx > 0 && ry > 0 ? ry / rx : 1;
        const [cx, cy] = pt('Center');
        const [fx, fy] = pt('GradientOrigin');
        Object.entries({ cx, cy: cy / ratio, fx, fy: fy / ratio, r: rx }).forEach(([k, v]) => g.setAttribute(k, String(v)));
        transform.push(`scale(1 ${ratio})`);
      }
      const t = transform.filter(Boolean).join(' ');
      if (t) g.setAttribute('gradientTransform', t);
      for (const s of all(el, 'GradientStop')) {
        const c = V().colour(attr(s, 'Color'));
        if (!c) continue;
        const stop = this.svg('stop', { offset: clamp01(num(s, 'Offset', 0)), 'stop-color': V().css(c) });
        if (c.a < 1) stop.setAttribute('stop-opacity', String(c.a));
        g.append(stop);
      }
      ctx.defs.append(g);
      return id;
    }

    /** A picture brush: {paint: url(pattern)} or {picture: (parent) => draws it at its Viewport}. */
    async imageBrush(el, base, ctx) {
      const source = attr(el, 'ImageSource');
      if (!source || STATIC.test(source.trim()) || source.trim().startsWith('{')) return null;
      const pic = await this.pictures(P().resolvePart(base, source));
      if (!pic) return null;
      const href = ctx.standalone ? await pic.data().catch(() => null) : pic.url;
      if (!href) return null;
      let box = V().numbers(attr(el, 'Viewbox'));
      const port = V().numbers(attr(el, 'Viewport'));
      if (box.length !== 4 || port.length !== 4 || !box.every(Number.isFinite) || !port.every(Number.isFinite)) return null;
      if (attr(el, 'ViewboxUnits') === 'RelativeToBoundingBox') box = [box[0] * pic.width, box[1] * pic.height, box[2] * pic.width, box[3] * pic.height];
      if (box[2] === 0 || box[3] === 0) return null;
      const relative = attr(el, 'ViewportUnits') === 'RelativeToBoundingBox';
      const transform = this.transformOf(el, 'Transform', ctx);
      const content = (x, y) => {
        const nested = this.svg('svg', { x, y, width: port[2], height: port[3], viewBox: box.join(' '), preserveAspectRatio: 'none', overflow: 'hidden' });
        nested.append(this.svg('image', { href, width: pic.width, height: pic.height, preserveAspectRatio: 'none' }));
        return nested;
      };
      if ((attr(el, 'TileMode') || 'None') === 'None' && !relative) {
        return { picture: () => { const g = this.svg('g', { transform }); g.append(content(port[0], port[1])); return g; } };
      }
      const id = this.id(ctx);
      const units = relative ? 'objectBoundingBox' : 'userSpaceOnUse';
      const pattern = this.svg('pattern', { id, patternUnits: units, patternContentUnits: units, x: port[0], y: port[1], width: port[2], height: port[3], patternTransform: transform });
      pattern.append(content(0, 0));
      ctx.defs.append(pattern);
      return { paint: `url(#${id})` };
    }

    // ---- Elements ----

    clipPath(geometry, ctx) {
      const id = this.id(ctx);
      const clip = this.svg('clipPath', { id });
      clip.append(this.svg('path', { d: geometry.d, 'clip-rule': geometry.fillRule, transform: geometry.transform }));
      ctx.defs.append(clip);
      return `url(#${id})`;
    }

    /** The group every element starts with: transform, opacity, clip and link. */
    group(el, parent, ctx) {
      const g = this.svg('g', { transform: this.transformOf(el, 'RenderTransform', ctx) });
      const opacity = num(el, 'Opacity', 1);
      if (opacity < 1) g.setAttribute('opacity', String(Math.max(0, opacity)));
      const clip = this.geometry(this.prop(el, 'Clip', ctx), ctx);
      if (clip) g.setAttribute('clip-path', this.clipPath(clip, ctx));
      const uri = (attr(el, 'FixedPage.NavigateUri') || '').trim();
      if (LINK.test(uri)) {
        g.setAttribute('class', 'xps-link');
        const title = this.svg('title');
        title.textContent = uri;
        g.append(title);
        if (!ctx.standalone) g.addEventListener('click', (e) => { e.preventDefault(); this.openExternal(uri); });
      }
      parent.append(g);
      return g;
    }

    async canvas(el, parent, ctx) {
      const g = this.group(el, parent, ctx);
      await this.children(el, g, ctx);
    }

    async path(el, parent, ctx) {
      const geometry = this.geometry(this.prop(el, 'Data', ctx), ctx);
      if (!geometry) return;
      const fill = await this.brush(this.prop(el, 'Fill', ctx), ctx);
      const stroke = await this.brush(this.prop(el, 'Stroke', ctx), ctx);
      if (!fill && !stroke) return;
      let g = this.group(el, parent, ctx);
      if (geometry.transform) {
        const inner = this.svg('g', { transform: geometry.transform });
        g.append(inner);
        g = inner;
      }
      if (fill && fill.picture) {
        const under = this.svg('g', { 'clip-path': this.clipPath({ d: geometry.d, fillRule: geometry.fillRule }, ctx) });
        if (fill.opacity < 1) under.setAttribute('opacity', String(fill.opacity));
        under.append(fill.picture());
        g.append(under);
      }
      const p = this.svg('path', { d: geometry.d, 'fill-rule': geometry.fillRule, fill: fill && fill.paint ? fill.paint : 'none' });
      if (fill && fill.paint && fill.opacity < 1) p.setAttribute('fill-opacity', String(fill.opacity));
      if (stroke) this.strokeOf(el, stroke, p);
      g.append(p);
    }

    strokeOf(el, stroke, p) {
      const width = Math.max(0, num(el, 'StrokeThickness', 1));
      p.setAttribute('stroke', stroke.paint || 'none');
      if (stroke.opacity < 1) p.setAttribute('stroke-opacity', String(stroke.opacity));
      p.setAttribute('stroke-width', String(width));
      const dash = V().numbers(attr(el, 'StrokeDashArray')).filter(Number.isFinite);
      if (dash.some((d) => d > 0)) {
        p.setAttribute('stroke-dasharray', dash.map((d) => d * width).join(' '));
        p.setAttribute('stroke-dashoffset', String(num(el, 'StrokeDashOffset', 0) * width));
      }
      p.setAttribute('stroke-linejoin', { Bevel: 'bevel', Round: 'round' }[attr(el, 'StrokeLineJoin')] || 'miter');
      p.setAttribute('stroke-linecap', { Square: 'square', Round: 'round' }[attr(el, 'StrokeStartLineCap')] || 'butt');
      const limit = num(el, 'StrokeMiterLimit', 0);
      if (limit >= 1) p.setAttribute('stroke-miterlimit', String(limit));
    }

    async glyphs(el, parent, ctx) {
      const text = runText(el);
      if (text === '') return;
      const n = ctx.runIndex.get(el);
      const em = num(el, 'FontRenderingEmSize', 0);
      const fontUri = attr(el, 'FontUri');
      if (!(em > 0) || !fontUri) return;
      const font = await this.fonts(P().resolvePart(ctx.part, fontUri));
      if (!font) return;
      const ox = num(el, 'OriginX', 0);
      const oy = num(el, 'OriginY', 0);
      const rtl = Math.round(num(el, 'BidiLevel', 0)) % 2 === 1;
      const m = font.metrics;
      const { xs, ys } = V().placeGlyphs({
        text, indices: attr(el, 'Indices'), originX: ox, originY: oy, em, rtl,
        glyphOf: m.glyph, advanceOf: m.advance, unitsPerEm: m.unitsPerEm,
      });
      const g = this.group(el, parent, ctx);
      const brush = await this.brush(this.prop(el, 'Fill', ctx), ctx);
      const paint = brush && brush.paint ? brush : { paint: '#000', opacity: 1 };
      const t = this.svg('text', {
        class: 'xps-text', x: xs.map(round2).join(' '),
        y: ys.every((y) => y === ys[0]) ? round2(ys[0]) : ys.map(round2).join(' '),
        'font-family': font.family, 'font-size': em, fill: paint.paint,
        // each character at its own x, in the order of the text: bidi reordering would move them
        'unicode-bidi': rtl ? 'bidi-override' : null,
      });
      t.setAttributeNS('http://www.w3.org/XML/1998/namespace', 'xml:space', 'preserve');
      if (paint.opacity < 1) t.setAttribute('fill-opacity', String(paint.opacity));
      const simulations = attr(el, 'StyleSimulations') || '';
      if (/Bold/.test(simulations)) {
        t.setAttribute('stroke', paint.paint);
        t.setAttribute('stroke-width', String(em / 30));
        t.setAttribute('paint-order', 'stroke');
      }
      if (/Italic/.test(simulations)) t.setAttribute('transform', `translate(${ox} ${oy}) skewX(-20) translate(${-ox} ${-oy})`);
      t.textContent = text;
      g.append(t);
      if (n !== undefined) ctx.runs[n] = { text, node: t, xs, y: oy, em, rtl, originX: ox };
    }
  }

  const exported = { XpsPainter, runText, textRunsOf };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraXpsPainter = XpsPainter;
})(typeof window !== 'undefined' ? window : globalThis);
