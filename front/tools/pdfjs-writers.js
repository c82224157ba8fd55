
// ---- TavoOmbra: writers of the annotation kinds pdf.js has no editor for ----
// Pasted into pdf.worker.mjs before FileAttachmentAnnotation, so every class and helper of the
// worker is in scope. The page sends these type codes in its storage entries.
const OmbraAnnotationType = Object.freeze({
  TEXT: 1001, LINE: 1004, SQUARE: 1005, CIRCLE: 1006, UNDERLINE: 1010, STRIKEOUT: 1012, SIGNATURE: 1013,
});
const OMBRA_ARROW_ANGLE = 0.45;
const OMBRA_BEZIER = 0.5523;

/** pdf.js's number form: integers as they are, anything else with at most two decimals. */
function ombraNum(v) {
  if (Number.isInteger(v)) return v.toString();
  const hundredths = Math.round(v * 100);
  if (hundredths % 100 === 0) return (hundredths / 100).toString();
  return hundredths % 10 === 0 ? v.toFixed(1) : v.toFixed(2);
}
const ombraDate = (date) => `D:${getModificationDate(date)}`;

/** /Type, /Subtype, dates, /Rect, /F, /C, /CA, /T and /AP: what every writer here starts from. */
function ombraCommonDict(annotation, xref, subtype, { apRef, ap }) {
  const { color, date, oldAnnotation, opacity, rect, user } = annotation;
  const dict = oldAnnotation || new Dict(xref);
  dict.setIfNotExists("Type", Name.get("Annot"));
  dict.setIfNotExists("Subtype", Name.get(subtype));
  dict.set(oldAnnotation ? "M" : "CreationDate", ombraDate(date));
  dict.setIfArray("Rect", rect);
  dict.setIfNotExists("F", 4);
  if (color) dict.set("C", Array.from(color, (c) => c / 255));
  dict.setIfNumber("CA", opacity);
  dict.setIfDefined("T", stringToAsciiOrUTF16BE(user));
  if (apRef || ap) {
    const n = new Dict(xref);
    n.set("N", apRef || ap);
    dict.set("AP", n);
  }
  return dict;
}

const ombraWidth = (annotation) => (annotation.thickness > 0 ? annotation.thickness : 1);
const ombraHasDash = (annotation) => Array.isArray(annotation.dash) && annotation.dash.length > 0;
const ombraDashOp = (dash) => `[${(dash || []).map(ombraNum).join(" ")}] 0 d`;

function ombraBorder(annotation, xref) {
  const bs = new Dict(xref);
  bs.set("W", ombraWidth(annotation));
  if (ombraHasDash(annotation)) {
    bs.set("S", Name.get("D"));
    bs.set("D", annotation.dash);
  } else {
    bs.set("S", Name.get("S"));
  }
  return bs;
}

/**
 * An appearance form over the annotation's rect: `head` (ending with the colours), the opacity
 * state when the opacity is not 1, then `body`. `resources` may add entries of its own.
 */
function ombraForm(xref, { rect, opacity }, head, body, resources = new Dict(xref), bbox = rect) {
  const lines = head.slice();
  if (typeof opacity === "number" && opacity !== 1) {
    const r0 = new Dict(xref);
    r0.setIfName("Type", "ExtGState");
    r0.set("CA", opacity);
    r0.set("ca", opacity);
    const states = new Dict(xref);
    states.set("R0", r0);
    resources.set("ExtGState", states);
    lines.push("/R0 gs");
  }
  lines.push(...body);
  const content = lines.join("\n");
  const dict = new Dict(xref);
  dict.set("FormType", 1);
  dict.setIfName("Subtype", "Form");
  dict.setIfName("Type", "XObject");
  dict.set("BBox", bbox);
  dict.set("Length", content.length);
  if (resources.size > 0) dict.set("Resources", resources);
  return new StringStream(content, dict);
}

/** Underline (0.1 of the height above the bottom) and strike-out (0.42) lines, one per quad. */
function ombraQuadLines(subtype, at) {
  return {
    createNewDict(annotation, xref, params) {
      const dict = ombraCommonDict(annotation, xref, subtype, params);
      dict.setIfArray("QuadPoints", annotation.quadPoints && Array.from(annotation.quadPoints));
      return dict;
    },
    async createNewAppearanceStream(annotation, xref) {
      const { color, quadPoints: q } = annotation;
      if (!color || !q || q.length < 8) return null;
      const body = [];
      for (let i = 0; i + 8 <= q.length; i += 8) {
        const x1 = Math.min(q[i], q[i + 4]);
        const x2 = Math.max(q[i + 2], q[i + 6]);
        const top = Math.max(q[i + 1], q[i + 3]);
        const bottom = Math.min(q[i + 5], q[i + 7]);
        const h = top - bottom;
        const y = ombraNum(bottom + at * h);
        body.push(`${ombraNum(Math.max(0.5, h / 14))} w`, `${ombraNum(x1)} ${y} m`, `${ombraNum(x2)} ${y} l`, "S");
      }
      return ombraForm(xref, annotation, [getPdfColor(color, false)], body);
    },
  };
}

/** Width, dash and colours of a stroked shape. */
function ombraStrokeHead(annotation, fill, extra = "") {
  const head = [`${ombraNum(ombraWidth(annotation))} w${extra}`, ombraDashOp(annotation.dash), getPdfColor(annotation.color, false)];
  if (fill) head.push(getPdfColor(fill, true));
  return head;
}

function ombraEllipse(x1, y1, x2, y2) {
  const [cx, cy, rx, ry] = [(x1 + x2) / 2, (y1 + y2) / 2, (x2 - x1) / 2, (y2 - y1) / 2];
  const [kx, ky] = [OMBRA_BEZIER * rx, OMBRA_BEZIER * ry];
  const p = (...v) => v.map(ombraNum).join(" ");
  return [
    `${p(cx + rx, cy)} m`,
    `${p(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry)} c`,
    `${p(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy)} c`,
    `${p(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry)} c`,
    `${p(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy)} c`,
  ];
}

/** Square and Circle: the box inset by half the line width, filled when there is a fill. */
function ombraShape(subtype, ellipse) {
  return {
    createNewDict(annotation, xref, params) {
      const dict = ombraCommonDict(annotation, xref, subtype, params);
      dict.set("BS", ombraBorder(annotation, xref));
      const fill = annotation.interiorColor;
      if (fill) dict.set("IC", Array.from(fill, (c) => c / 255));
      else dict.delete("IC");
      return dict;
    },
    async createNewAppearanceStream(annotation, xref) {
      const { color, rect, interiorColor: fill } = annotation;
      if (!color || !rect) return null;
      const w = ombraWidth(annotation);
      const [x1, y1, x2, y2] = [rect[0] + w / 2, rect[1] + w / 2, rect[2] - w / 2, rect[3] - w / 2];
      const path = ellipse ? ombraEllipse(x1, y1, x2, y2)
        : [`${ombraNum(x1)} ${ombraNum(y1)} ${ombraNum(x2 - x1)} ${ombraNum(y2 - y1)} re`];
      return ombraForm(xref, annotation, ombraStrokeHead(annotation, fill), [...path, fill ? "B" : "S"]);
    },
  };
}

/** An open arrow head at (tx, ty) pointing away from (fx, fy). */
function ombraArrowHead(fx, fy, tx, ty, w) {
  const length = Math.max(6, 4 * w);
  const back = Math.atan2(fy - ty, fx - tx);
  const side = (a) => `${ombraNum(tx + length * Math.cos(a))} ${ombraNum(ty + length * Math.sin(a))}`;
  return [`${side(back + OMBRA_ARROW_ANGLE)} m`, `${ombraNum(tx)} ${ombraNum(ty)} l`, `${side(back - OMBRA_ARROW_ANGLE)} l`, "S"];
}

const OmbraLineWriter = {
  createNewDict(annotation, xref, params) {
    const dict = ombraCommonDict(annotation, xref, "Line", params);
    dict.setIfArray("L", annotation.line && Array.from(annotation.line));
    const ends = Array.isArray(annotation.lineEndings) ? annotation.lineEndings : ["None", "None"];
    dict.set("LE", [Name.get(ends[0] || "None"), Name.get(ends[1] || "None")]);
    dict.set("BS", ombraBorder(annotation, xref));
    return dict;
  },
  async createNewAppearanceStream(annotation, xref) {
    const { color, line } = annotation;
    if (!color || !line || line.length < 4) return null;
    const [x1, y1, x2, y2] = line;
    const w = ombraWidth(annotation);
    const ends = annotation.lineEndings || [];
    const body = [`${ombraNum(x1)} ${ombraNum(y1)} m`, `${ombraNum(x2)} ${ombraNum(y2)} l`, "S", "[] 0 d"];
    if (ends[1] === "OpenArrow") body.push(...ombraArrowHead(x1, y1, x2, y2, w));
    if (ends[0] === "OpenArrow") body.push(...ombraArrowHead(x2, y2, x1, y1, w));
    return ombraForm(xref, annotation, ombraStrokeHead(annotation, null, " 1 J 1 j"), body);
  },
};

const OmbraTextWriter = {
  createNewDict(annotation, xref, params) {
    const dict = ombraCommonDict(annotation, xref, "Text", params);
    dict.set("Name", Name.get(annotation.name || "Comment"));
    // Print, NoZoom, NoRotate: the icon keeps its size and stays upright.
    if (!annotation.oldAnnotation) dict.set("F", 28);
    return dict;
  },
  async createNewAppearanceStream(annotation, xref) {
    const { color, rect } = annotation;
    if (!color || !rect) return null;
    const [x1, y1, x2, y2] = rect;
    const [w, h] = [x2 - x1, y2 - y1];
    const n = ombraNum;
    const body = [
      `${n(x1 + 1)} ${n(y1 + 0.22 * h)} ${n(w - 2)} ${n(0.74 * h)} re`, "B",
      `${n(x1 + 0.3 * w)} ${n(y1 + 0.22 * h)} m`, `${n(x1 + 0.22 * w)} ${n(y1 + 1)} l`, `${n(x1 + 0.5 * w)} ${n(y1 + 0.22 * h)} l`, "f",
    ];
    for (const at of [0.72, 0.56, 0.4]) body.push(`${n(x1 + 0.2 * w)} ${n(y1 + at * h)} m`, `${n(x2 - 0.2 * w)} ${n(y1 + at * h)} l`, "S");
    return ombraForm(xref, annotation, ["1 w 1 j", getPdfColor(color, true), "0.25 0.22 0.13 RG"], body);
  },
};

const OMBRA_FONTS = { Helv: "Helvetica", HeBo: "Helvetica-Bold" };

/** A visual signature: a Stamp whose appearance is the drawing the page made. */
class OmbraSignatureAnnotation extends StampAnnotation {
  static createNewDict(annotation, xref, params) {
    const dict = super.createNewDict(annotation, xref, params);
    if (annotation.alt) dict.set("Contents", stringToAsciiOrUTF16BE(annotation.alt));
    return dict;
  }

  static async createNewAppearanceStream(annotation, xref, params) {
    const sig = annotation.signature;
    if (!sig) return null;
    const content = String(sig.content || "");
    const resources = new Dict(xref);
    const fonts = new Dict(xref);
    for (const [name, base] of Object.entries(OMBRA_FONTS)) {
      if (!new RegExp(`/${name}\\s`).test(content)) continue;
      const font = new Dict(xref);
      font.setIfName("Type", "Font");
      font.setIfName("Subtype", "Type1");
      font.setIfName("BaseFont", base);
      font.setIfName("Encoding", "WinAnsiEncoding");
      fonts.set(name, font);
    }
    if (fonts.size > 0) resources.set("Font", fonts);
    const images = Array.isArray(sig.images) ? sig.images : [];
    if (images.length > 0) {
      const xobjects = new Dict(xref);
      for (const image of images) xobjects.set(image.name, await ombraSignatureImage(image, xref, params && params.changes));
      resources.set("XObject", xobjects);
    }
    const bbox = Array.isArray(sig.bbox) ? Array.from(sig.bbox) : [0, 0, 1, 1];
    return ombraForm(xref, { rect: bbox, opacity: 1 }, [], [content], resources, bbox);
  }
}

/** One 8-bit sample image (RGB, or gray for a mask): a new object when saving, inline when printing. */
async function ombraSampleImage(samples, width, height, gray, xref, changes) {
  const dict = new Dict(xref);
  dict.setIfName("Type", "XObject");
  dict.setIfName("Subtype", "Image");
  dict.set("Width", width);
  dict.set("Height", height);
  dict.set("BitsPerComponent", 8);
  dict.setIfName("ColorSpace", gray ? "DeviceGray" : "DeviceRGB");
  if (!changes) return createRawImage(samples, dict);
  const ref = xref.getNewTemporaryRef();
  changes.put(ref, { data: await createPNGLikeImage(samples, width, height, dict) });
  return ref;
}

async function ombraSignatureImage(image, xref, changes) {
  const { name, width, height } = image;
  const rgb = image.rgb ? Uint8Array.from(image.rgb) : null;
  const alpha = image.alpha ? Uint8Array.from(image.alpha) : null;
  const size = width * height;
  if (!(size > 0) || !rgb || rgb.length !== size * 3 || (alpha && alpha.length !== size)) {
    throw new Error(`TavoOmbra: signature image ${name} does not match its size`);
  }
  const stream = await ombraSampleImage(rgb, width, height, false, xref, changes);
  if (alpha) {
    const mask = await ombraSampleImage(alpha, width, height, true, xref, changes);
    const dict = changes ? changes.get(stream).data.dict : stream.dict;
    dict.set("SMask", mask);
  }
  return stream;
}

const OMBRA_WRITERS = new Map([
  [OmbraAnnotationType.TEXT, [TextAnnotation, OmbraTextWriter]],
  [OmbraAnnotationType.LINE, [LineAnnotation, OmbraLineWriter]],
  [OmbraAnnotationType.SQUARE, [SquareAnnotation, ombraShape("Square", false)]],
  [OmbraAnnotationType.CIRCLE, [CircleAnnotation, ombraShape("Circle", true)]],
  [OmbraAnnotationType.UNDERLINE, [UnderlineAnnotation, ombraQuadLines("Underline", 0.1)]],
  [OmbraAnnotationType.STRIKEOUT, [StrikeOutAnnotation, ombraQuadLines("StrikeOut", 0.42)]],
]);
for (const [cls, ops] of OMBRA_WRITERS.values()) Object.assign(cls, ops);

/** The writer class for one of the type codes above; null for any other. */
function ombraWriterFor(type) {
  if (type === OmbraAnnotationType.SIGNATURE) return OmbraSignatureAnnotation;
  const found = OMBRA_WRITERS.get(type);
  return found ? found[0] : null;
}

/** A type pdf.js has no writer for stops the save or print: nothing is silently left out. */
function ombraWriterOrFail(type) {
  const writer = ombraWriterFor(type);
  if (!writer) throw new Error(`TavoOmbra: annotations of type ${type} cannot be written`);
  return writer;
}

// ---- Identity keys and the rich text of text boxes ----

function ombraHex(color) {
  const c = Array.from(color || []);
  return "#" + [0, 1, 2].map((i) => Math.round(c[i] || 0).toString(16).padStart(2, "0")).join("");
}

const ombraEscape = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

function ombraRichText(entry, dict) {
  const hex = ombraHex(entry.color);
  const size = ombraNum(entry.fontSize || 12);
  const style = `font-size:${size}pt;text-align:left;color:${hex};font-weight:normal;font-style:normal;`
    + "font-family:Helvetica,sans-serif;font-stretch:normal";
  const paragraphs = entry.value.split(/\r\n|\r|\n/)
    .map((line) => `<p dir="ltr"><span style="font-family:Helvetica">${ombraEscape(line)}</span></p>`).join("");
  const body = '<body xmlns="http://www.w3.org/1999/xhtml" xmlns:xfa="http://www.xfa.org/schema/xfa-data/1.0/" '
    + `xfa:spec="2.0.2" style="${style}">${paragraphs}</body>`;
  dict.set("RC", stringToAsciiOrUTF16BE(`<?xml version="1.0"?>${body}`));
  dict.set("DS", stringToAsciiOrUTF16BE(`font: Helvetica,sans-serif ${size}pt; text-align:left; color:${hex}`));
}

/**
 * /P, /M and /NM on every annotation this update writes on a page, and /RC and /DS on its text
 * boxes: without them other viewers rewrite the annotation when the file opens.
 */
function ombraMarkIdentity(pageRef, entries, made, changes) {
  const stamp = ombraDate(new Date());
  const time = Date.now().toString(36);
  const dictOf = (ref) => (ref instanceof Ref ? changes.get(ref)?.data : null);
  for (const { ref } of made) {
    const dict = dictOf(ref);
    if (!(dict instanceof Dict)) continue;
    if (pageRef && !dict.has("P")) dict.set("P", pageRef);
    dict.set("M", stamp);
    if (isName(dict.get("Subtype"), "Popup")) {
      if (dict.get("Open") === false) dict.delete("Open");
    } else if (!dict.has("NM")) {
      dict.set("NM", stringToAsciiOrUTF16BE(`ombra-${ref.num}-${time}`));
    }
  }
  for (const entry of entries) {
    if (entry.annotationType !== AnnotationEditorType.FREETEXT || entry.deleted || typeof entry.value !== "string") continue;
    const dict = dictOf(entry.ref);
    if (dict instanceof Dict) ombraRichText(entry, dict);
  }
}

/** The font size a free text's /DS names (0 when none that reads). */
function ombraSizeFromStyle(dict) {
  const ds = dict.get("DS");
  if (typeof ds !== "string") return 0;
  const m = /(?:font-size:\s*|font:[^;]*?[\s,])(\d*\.?\d+)pt/i.exec(stringToPDFString(ds));
  const size = m ? parseFloat(m[1]) : 0;
  return size > 0 && size <= 200 ? size : 0;
}
/** The document's catalog names a certification (DocMDP) signature. */
function ombraCertified(xref) {
  try {
    const perms = xref.trailer?.get("Root")?.get("Perms");
    return perms instanceof Dict && perms.has("DocMDP");
  } catch {
    return false;
  }
}

/**
 * In a certified document a form fill changes only what it must (/V, /AS, /AP and what they
 * need): the widgets written keep their /M and /MK as the file has them.
 */
function ombraKeepCertifiedFill(xref, annotations, changes) {
  if (!ombraCertified(xref)) return;
  for (const annotation of annotations) {
    if (!(annotation instanceof WidgetAnnotation) || !(annotation.ref instanceof Ref)) continue;
    const saved = changes.get(annotation.ref)?.data;
    if (!(saved instanceof Dict)) continue;
    const original = xref.fetch(annotation.ref);
    for (const key of ["M", "MK"]) {
      const raw = original instanceof Dict ? original.getRaw(key) : undefined;
      if (raw === undefined) saved.delete(key);
      else saved.set(key, raw);
    }
  }
}
// ---- end of TavoOmbra's writers ----
