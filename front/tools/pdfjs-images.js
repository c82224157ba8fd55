
// ---- TavoOmbra: a picture whose mask is far larger than the picture itself ----
// Pasted into pdf.worker.mjs before PDFImage, so every class and helper of the worker is in scope.

/** The most pixels a picture is drawn with when its mask is larger than the picture. */
const OMBRA_MASKED_PIXELS = 1024 * 1024;

/**
 * The size a picture is drawn at: the larger of its own and its masks' sizes, as pdf.js has it,
 * unless a mask larger than the picture would make it more than OMBRA_MASKED_PIXELS; then that
 * size scaled down to them (never below the picture's own), and the mask is sampled to it.
 * Drawn at the mask's full size, one such picture (a 2 by 2 picture over a mask of 151 million
 * pixels) held the worker and the page for minutes.
 */
function ombraDrawSize(image) {
  const width = Math.max(image.width, image.smask?.width || 0, image.mask?.width || 0);
  const height = Math.max(image.height, image.smask?.height || 0, image.mask?.height || 0);
  if (width * height <= OMBRA_MASKED_PIXELS || (width === image.width && height === image.height)) return [width, height];
  const scale = Math.sqrt(OMBRA_MASKED_PIXELS / (width * height));
  return [Math.max(image.width, Math.floor(width * scale)), Math.max(image.height, Math.floor(height * scale))];
}

/**
 * A one-bit mask sampled to another size straight from its packed rows, where pdf.js would first
 * unpack it to a byte a pixel at its full size; answers false when there is nothing to sample.
 * Values as pdf.js gives them: a set bit is 255, or 0 where the mask's decode array inverts it.
 */
function ombraSampledBits(image, bits, buffer, { destWidth, destHeight, invertOutput, maxRows, offset = 0, stride = 1 }, rowBytes) {
  const width = destWidth ?? image.width;
  const height = destHeight ?? image.height;
  if (width === image.width && height === image.height) return false;
  const rows = maxRows === undefined ? height : Math.min(height, maxRows);
  const xRatio = image.width / width;
  const yRatio = image.height / height;
  const xs = new Uint32Array(width);
  for (let i = 0; i < width; i++) xs[i] = Math.floor(i * xRatio);
  const flip = invertOutput ? 0xff : 0;
  let at = offset;
  for (let row = 0; row < rows; row++) {
    const start = Math.floor(row * yRatio) * rowBytes;
    for (let col = 0; col < width; col++) {
      const x = xs[col];
      const bit = (bits[start + (x >> 3)] >> (7 - (x & 7))) & 1;
      buffer[at] = ((image.needsDecode ? bit - 1 : -bit) & 255) ^ flip;
      at += stride;
    }
  }
  return true;
}
