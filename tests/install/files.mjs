// The files an install or a package leaves in a folder.
import fs from 'node:fs';
import path from 'node:path';

/** Every file under a folder, as paths relative to it, sorted. */
export function filesUnder(dir) {
  return fs.readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((d) => !d.isDirectory())
    .map((d) => path.relative(dir, path.join(d.parentPath ?? d.path, d.name)))
    .sort();
}
