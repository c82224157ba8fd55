
// ---- TavoOmbra: an update that other readers read as pdf.js does ----
// Pasted into pdf.worker.mjs before updateXFA, so every class and helper of the worker is in scope.

const OMBRA_STARTXREF = [0x73, 0x74, 0x61, 0x72, 0x74, 0x78, 0x72, 0x65, 0x66]; // "startxref"
const OMBRA_TREE_NODES = 100000;

function ombraSpace(c) {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09 || c === 0x0c || c === 0x00;
}

/** The number the last "startxref" of the bytes gives, or null. */
function ombraLastStartXRef(bytes) {
  const n = OMBRA_STARTXREF.length;
  for (let at = bytes.length - n; at >= 0; at--) {
    let match = true;
    for (let i = 0; i < n && match; i++) match = bytes[at + i] === OMBRA_STARTXREF[i];
    if (!match) continue;
    let i = at + n;
    while (i < bytes.length && ombraSpace(bytes[i])) i++;
    let value = 0;
    const first = i;
    while (i < bytes.length && bytes[i] >= 0x30 && bytes[i] <= 0x39 && i - first < 16) value = value * 10 + (bytes[i++] - 0x30);
    return i > first ? value : null;
  }
  return null;
}

/** Whether a cross-reference section ("xref" or "N G obj") begins at `at`. */
function ombraSectionAt(bytes, at) {
  let i = at;
  while (i < bytes.length && ombraSpace(bytes[i])) i++;
  if (i >= bytes.length) return false;
  const text = String.fromCharCode(...bytes.subarray(i, Math.min(bytes.length, i + 32)));
  return /^xref/.test(text) || /^\d+\s+\d+\s+obj/.test(text);
}

/** Where the last classic table ("xref" at a line's start, not the end of "startxref") begins, or null. */
function ombraLastTable(bytes) {
  for (let at = bytes.length - 4; at >= 0; at--) {
    if (bytes[at] === 0x78 && bytes[at + 1] === 0x72 && bytes[at + 2] === 0x65 && bytes[at + 3] === 0x66
      && (at === 0 || bytes[at - 1] === 0x0a || bytes[at - 1] === 0x0d)) return at;
  }
  return null;
}

/**
 * Where an update of these bytes chains to and how its offsets count. pdf.js reads a linearized
 * file from just after its first object, but every reader follows the last "startxref", so the
 * update's /Prev is that (or the last table, where that leads to none). The offsets count from the header when bytes stand before it and the
 * file's own offsets count from there (as qpdf and pdf.js read them), else from the first byte.
 */
function ombraUpdateChain(stream, startXRef, xref) {
  const bytes = stream.bytes;
  const header = stream.start || 0;
  const last = ombraLastStartXRef(bytes);
  let prev = last === null ? startXRef : last;
  let shift = header;
  if (header > 0 && last !== null && !ombraSectionAt(bytes, last + header) && ombraSectionAt(bytes, last)) shift = 0;
  // A startxref a few bytes off or past the end, which readers get over by looking for the table,
  // would lead them from the update into its own bytes: the update chains to the table itself.
  if (last !== null && !ombraSectionAt(bytes, last + shift)) {
    const table = ombraLastTable(bytes);
    if (table !== null && table >= shift) prev = table - shift;
  }
  // Where the engine could not read the chain a startxref begins whole, the update names every
  // object. A file cut short before its startxref is left to the read-back: its end may be gone.
  return { prev, shift, rebuilt: last !== null && xref.countUpdatesAfter(0) === null };
}

/**
 * The file's own objects where they stand (offsets counted as the update counts its own), for an
 * update of a file whose cross-reference the engine had to rebuild: its table then names every
 * object and chains to nothing, so no reader is led to the file's broken table. Null where the
 * update cannot so name them: an object inside an object stream, or one not found where the
 * rebuilt table puts it.
 */
function ombraKnownObjects(xref, bytes, shift, newRefs, size) {
  const start = xref.stream.start || 0;
  const fresh = new Set(newRefs.map(({ ref }) => ref.num));
  const known = [];
  for (let num = 1; num < size; num++) {
    const entry = fresh.has(num) ? null : xref.getEntry(num);
    if (!entry) continue;
    if (!entry.uncompressed) return null;
    const at = entry.offset + start;
    const m = /^(\d+)\s+(\d+)\s+obj/.exec(String.fromCharCode(...bytes.subarray(at, Math.min(bytes.length, at + 32))));
    if (!m || Number(m[1]) !== num || Number(m[2]) !== entry.gen || at < shift) return null;
    known.push({ num, gen: entry.gen, offset: at - shift });
  }
  return known;
}

/** A classic table of the update's objects and of the file's `known` ones, with no /Prev (as getXRefTable writes one). */
async function ombraWholeTable(xrefInfo, baseOffset, newRefs, known, newXref, buffer) {
  const row = (offset, gen, kind) => `${String(offset).padStart(10, "0")} ${String(Math.min(gen, 0xffff)).padStart(5, "0")} ${kind}\r\n`;
  const rows = new Map([[0, row(0, 0xffff, "f")]]);
  for (const { num, gen, offset } of known) rows.set(num, row(offset, gen, "n"));
  let at = baseOffset;
  for (const { ref, data } of newRefs) {
    if (data === null) {
      rows.set(ref.num, row(0, ref.gen + 1, "f"));
    } else {
      rows.set(ref.num, row(at, ref.gen, "n"));
      at += data.length;
    }
  }
  const nums = [...rows.keys()].sort((a, b) => a - b);
  buffer.push("xref\n");
  for (let i = 0; i < nums.length;) {
    let j = i;
    while (j + 1 < nums.length && nums[j + 1] === nums[j] + 1) j++;
    buffer.push(`${nums[i]} ${j - i + 1}\n`);
    for (let k = i; k <= j; k++) buffer.push(rows.get(nums[k]));
    i = j + 1;
  }
  newXref.delete("Prev");
  computeIDs(at, xrefInfo, newXref);
  buffer.push("trailer\n");
  await writeDict(newXref, buffer, null);
  buffer.push("\nstartxref\n", at.toString(), "\n%%EOF\n");
}

/**
 * A reference for a page the file holds as a direct object, so an update can write it: the
 * catalog's /Pages itself when that is the page, else a new object in place of the page in the
 * /Kids of the indirect node (or of a direct top node, through the catalog) that holds it. Answers
 * {ref, parent}: the page's new /Parent, or null to keep its own.
 */
function ombraPageRef(page, changes) {
  const { xref, pageDict } = page;
  const rootRef = xref.trailer?.getRaw("Root");
  const root = xref.trailer?.get("Root");
  const top = root instanceof Dict ? root.getRaw("Pages") : null;
  if (top instanceof Ref && xref.fetch(top) === pageDict) return { ref: top, parent: null };
  const seen = new RefSet();
  // Each node with the object that holds it: its own reference, or the catalog for a direct top.
  const queue = [[top, rootRef instanceof Ref && !(top instanceof Ref) ? rootRef : null]];
  let visited = 0;
  while (queue.length > 0 && visited++ < OMBRA_TREE_NODES) {
    const [raw, direct] = queue.shift();
    let node = raw;
    let ref = direct;
    if (raw instanceof Ref) {
      if (seen.has(raw)) continue;
      seen.put(raw);
      node = xref.fetch(raw);
      ref = raw;
    } else if (direct === null) {
      continue;
    }
    if (!(node instanceof Dict)) continue;
    const kidsRaw = node.getRaw("Kids");
    const kids = xref.fetchIfRef(kidsRaw);
    if (!Array.isArray(kids)) continue;
    const at = kids.indexOf(pageDict);
    if (at >= 0 && ref) return ombraLiftPage(page, changes, ref, raw instanceof Ref ? null : node, kidsRaw, at);
    for (const kid of kids) if (kid instanceof Ref) queue.push([kid, null]);
  }
  throw new Error("ombra: the page is not an object of the file, so the file cannot take an update");
}

/** Moves the page out of the /Kids of its holder into an object of its own. */
function ombraLiftPage(page, changes, holderRef, directTop, kidsRaw, at) {
  const xref = page.xref;
  const pageRef = xref.getNewTemporaryRef();
  const held = changes.get(holderRef)?.data ?? xref.fetch(holderRef).clone();
  if (kidsRaw instanceof Ref) {
    // The /Kids array is an object of its own: that object changes.
    const kids = (changes.get(kidsRaw)?.data ?? xref.fetch(kidsRaw)).slice();
    kids[at] = pageRef;
    changes.put(kidsRaw, { data: kids });
  } else if (directTop) {
    // The top node is written inside the catalog: the catalog changes, holding a copy of it.
    const node = held.get("Pages") instanceof Dict ? held.get("Pages").clone() : directTop.clone();
    const kids = node.get("Kids").slice();
    kids[at] = pageRef;
    node.set("Kids", kids);
    held.set("Pages", node);
    changes.put(holderRef, { data: held });
  } else {
    const kids = held.get("Kids").slice();
    kids[at] = pageRef;
    held.set("Kids", kids);
    changes.put(holderRef, { data: held });
  }
  return { ref: pageRef, parent: directTop ? null : holderRef };
}

/**
 * The changed form dictionary, under its own reference, or in a changed catalog where the
 * catalog holds the form directly.
 */
function ombraPutAcroForm(xref, ref, dict, changes) {
  if (ref instanceof Ref) {
    changes.put(ref, { data: dict });
    return;
  }
  const rootRef = xref.trailer?.getRaw("Root");
  if (!(rootRef instanceof Ref)) throw new Error("ombra: the form is not an object of the file, so the file cannot take an update");
  const catalog = changes.get(rootRef)?.data ?? xref.fetch(rootRef).clone();
  catalog.set("AcroForm", dict);
  changes.put(rootRef, { data: catalog });
}

/** The XFA datasets to update: the file's, or an empty packet where the file has none. */
function ombraDatasets(xref, ref) {
  const datasets = xref.fetchIfRef(ref);
  if (datasets instanceof BaseStream) return datasets.getString();
  return '<xfa:datasets xmlns:xfa="http://www.xfa.org/schema/xfa-data/1.0/"><xfa:data/></xfa:datasets>';
}
