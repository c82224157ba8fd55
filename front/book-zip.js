// OmbraBookZip: how much the page unpacks from a book's or a comic's ZIP file. The entries' stated
// sizes are checked before anything is unpacked, and each entry is unpacked through a counting
// writer that stops at its stated size (and at the cap), so a ZIP bomb ends in a sentence instead
// of a web process out of memory.
(function (root) {
  'use strict';

  const MIB = 1048576;
  /**
   * Class-level so a test may lower them: one entry, all of them, and all the pictures (a book
   * shows its pictures decoded, so they may not unpack to more than the largest book).
   */
  const LIMITS = { entry: 256 * MIB, total: 1024 * MIB, pictures: 512 * MIB };

  const PICTURE = /\.(?:jpe?g|png|gif|webp|avif|bmp|svg|jxl|tiff?)$/i;

  const mb = (n) => Math.round(n / MIB);

  /** Throws when one entry, all of them together or all the pictures say they unpack to more than the caps. */
  function checkEntries(entries) {
    let total = 0;
    let pictures = 0;
    for (const e of entries) {
      const size = Number(e.uncompressedSize) || 0;
      if (size > LIMITS.entry) throw new Error(`a part of it unpacks to more than ${mb(LIMITS.entry)} MB`);
      total += size;
      if (PICTURE.test(String(e.filename || ''))) pictures += size;
    }
    if (total > LIMITS.total) throw new Error(`it unpacks to more than ${mb(LIMITS.total)} MB`);
    if (pictures > LIMITS.pictures) throw new Error(`its pictures unpack to more than ${mb(LIMITS.pictures)} MB`);
  }

  /** A stream that keeps what it is given and fails past `limit` bytes. */
  function countingWriter(limit) {
    const w = { chunks: [], over: null };
    let size = 0;
    w.writable = new root.WritableStream({
      write(chunk) {
        size += chunk.length;
        if (size > limit) {
          w.over = new Error('a part of it unpacks to more than its stated size');
          throw w.over;
        }
        w.chunks.push(chunk);
      },
    });
    return w;
  }

  /** One entry's bytes as a Blob of `type`, never more than its stated size or the cap. */
  async function unpack(entry, type) {
    const limit = Math.min(Number(entry.uncompressedSize) || 0, LIMITS.entry);
    const w = countingWriter(limit);
    try {
      await entry.getData(w.writable);
    } catch (e) {
      // zip.js closes the stream after the failure, which fails again and hides the reason
      throw w.over || e;
    }
    return new root.Blob(w.chunks, type ? { type } : undefined);
  }

  /** One entry's text, without entity declarations that could grow when a parser expands them. */
  async function unpackText(entry) {
    return root.OmbraBookSafety.withoutEntities(await (await unpack(entry)).text());
  }

  const exported = { LIMITS, checkEntries, unpack, unpackText };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  else root.OmbraBookZip = exported;
})(typeof window !== 'undefined' ? window : globalThis);
