// Reading a desktop entry as the desktop does.
import fs from 'node:fs';

/** The keys of a desktop entry file's [Desktop Entry] group. */
export function entryKeys(file) {
  const group = fs.readFileSync(file, 'utf8').split(/^\[/m).find((g) => g.startsWith('Desktop Entry]'));
  return Object.fromEntries(group.split('\n').slice(1).filter((l) => /^[A-Za-z0-9-]+=/.test(l))
    .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
}
