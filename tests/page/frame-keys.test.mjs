// Which key presses inside a book's frame go on to the window's key table (front/shell/frame-keys.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { owned } = createRequire(import.meta.url)(path.join(root, 'front/shell/frame-keys.js'));

test('the window owns its shortcuts; the frame keeps its plain keys', () => {
  const cases = [
    [{ key: 'f', ctrlKey: true }, true],
    [{ key: 'o', ctrlKey: true }, true],
    [{ key: 'Tab', ctrlKey: true }, true],
    [{ key: 'Tab', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'ArrowLeft', altKey: true }, true],
    [{ key: 'p', metaKey: true }, true],
    [{ key: 'F11' }, true],
    [{ key: 'F1', ctrlKey: true }, true],
    [{ key: 'Escape' }, true],
    [{ key: 'Control', ctrlKey: true }, false],
    [{ key: 'Shift', shiftKey: true }, false],
    [{ key: 'PageDown' }, false],
    [{ key: 'ArrowRight' }, false],
    [{ key: ' ' }, false],
    [{ key: 'a', shiftKey: true }, false],
    [{ key: 'F13' }, false],
  ];
  for (const [e, want] of cases) assert.equal(owned(e), want, JSON.stringify(e));
});
