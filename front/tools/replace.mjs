// Anchored changes to vendored files. A change names a piece of the original text that must occur
// exactly once; anything else means the library moved under us, and the build must stop rather than
// ship a file that silently lost one of our changes.

/** Shortens an anchor for a message: its first line, at most 80 characters. */
function shown(anchor) {
  const line = anchor.split('\n').find((l) => l.trim() !== '') || anchor;
  return JSON.stringify(line.length > 80 ? line.slice(0, 80) + '…' : line);
}

/**
 * Replaces the one occurrence of `anchor` in `text` with `replacement` (a text, or a function of
 * the anchor). Throws when the anchor is empty, missing or found more than once (overlapping
 * occurrences count); `where` names the file and the change in the message.
 */
export function replaceOnce(text, anchor, replacement, where) {
  if (typeof anchor !== 'string' || anchor === '') throw new Error(`${where}: the anchor is empty`);
  const at = text.indexOf(anchor);
  if (at < 0) throw new Error(`${where}: the anchor ${shown(anchor)} was not found; the library changed`);
  if (text.indexOf(anchor, at + 1) >= 0) {
    throw new Error(`${where}: the anchor ${shown(anchor)} occurs more than once; make it longer`);
  }
  const put = typeof replacement === 'function' ? replacement(anchor) : replacement;
  return text.slice(0, at) + put + text.slice(at + anchor.length);
}

/**
 * Applies a list of changes {why, anchor, replacement} in order. Each anchor is looked for in the
 * text as the changes before it left it.
 */
export function applyChanges(text, changes, file) {
  let out = text;
  for (const change of changes) out = replaceOnce(out, change.anchor, change.replacement, `${file} (${change.why})`);
  return out;
}

/** Puts `head` before `text`, once: a text that already begins with it is refused. */
export function prepend(text, head, file) {
  if (text.startsWith(head)) throw new Error(`${file}: the preamble is already in place`);
  return head + text;
}
