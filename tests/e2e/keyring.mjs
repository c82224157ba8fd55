// gnome-keyring's Secret Service on the test's D-Bus session, and what it holds for the app.
import { execFileSync, spawn } from 'node:child_process';
import { WAIT_MS } from './harness.mjs';

/** The keyring service every entry of the app lives under. */
export const SERVICE = 'studio.tavo.ombra.certificates';

/** Starts gnome-keyring on this session bus, unlocked with a test password on its stdin. */
export function startKeyring(env) {
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env, stdio: ['pipe', 'ignore', 'ignore'] });
  daemon.stdin.end('ombra-test');
  return daemon;
}

/** Waits until the Secret Service name has its owner on the session bus. */
export async function keyringReady(ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    let owned = '';
    try {
      owned = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
    } catch (e) {
      owned = '';
    }
    if (owned.includes('true')) return;
    if (Date.now() > end) throw new Error('gnome-keyring did not come up on the session bus');
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** The app's secret under an entry name, or null when there is none. */
export function keyringSecret(env, name) {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', SERVICE, 'username', name],
      { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch (e) {
    return null; // no such entry
  }
}
