// Steps the account and sync tests share: a home whose app talks to the fake account site, with
// a stand-in browser that follows the approval page's redirect back to the app's listener.
import fs from 'node:fs';
import path from 'node:path';
import { tempHome } from './harness.mjs';

/** A stand-in xdg-open in `dir`/bin: fetches the address, following redirects, and logs the visit. */
export function standInBrowser(dir, log) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const script = path.join(bin, 'follow.mjs');
  fs.writeFileSync(script, `import fs from 'node:fs';
const res = await fetch(process.argv[2], { redirect: 'follow' });
fs.appendFileSync(${JSON.stringify(log)}, JSON.stringify({ url: res.url, page: await res.text() }) + '\\n');
`);
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nexec ${JSON.stringify(process.execPath)} ${JSON.stringify(script)} "$1"\n`, { mode: 0o755 });
  return bin;
}

/** The stand-in browser's log of visits in that home. */
export const browserLog = (home) => path.join(home.HOME, 'browser.log');

/** A temporary home whose settings name the site and whose browser is the stand-in; `env` adds variables. */
export function accountHome(site, env = {}) {
  const home = tempHome();
  const config = path.join(home.XDG_CONFIG_HOME, 'studio.tavo.ombra');
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, 'settings.json'), JSON.stringify({ accountSite: site.url }));
  home.PATH = `${standInBrowser(home.HOME, browserLog(home))}:${process.env.PATH}`;
  return Object.assign(home, env);
}
