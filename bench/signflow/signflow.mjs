// In the real window, signing a 200 MiB PDF that has an unsaved annotation: the page writes the
// edit into the bytes, sends them through the channel with sign_prepare and sign_pdf, and the
// signed copy is written. The time the "Save the signed copy" dialog waits for its answer is
// left out. Against signflow_native's sign of the same file. Prints sign_flow_ratio=<x> last
// (target at most 1.5).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makePdf, write } from '../../tests/e2e/pdfs.mjs';

const build = path.resolve(process.argv[2] || 'build');
const rounds = Number(process.env.ROUNDS || 3);
process.env.OMBRA_APP = path.join(build, 'src/tavoombra');
process.env.TAVO_OMBRA_KEYRING = 'off';
const { start, tempHome, call } = await import('../../tests/e2e/harness.mjs');
const MIB = 1048576;
const TITLE = 'Save the signed copy';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-signflow-'));
const file = write(path.join(dir, 'big.pdf'), makePdf([{ lines: ['Signed from the page', 'a 200 MiB file'] }], { padding: 200 * MIB }));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch (e) {
    return '';
  }
}

/** Polls often, so the moments it reports are close to the real ones. */
async function waitFor(probe, what, ms = 300000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
    await pause(10);
  }
}

/** Waits for the save dialog, answers Return; answers when it was seen and when it was gone. */
async function answerDialog() {
  const id = await waitFor(() => xdotool('search', '--onlyvisible', '--name', `^${TITLE}$`).split('\n')[0], 'the save dialog');
  const seen = Date.now();
  await waitFor(() => { xdotool('windowfocus', id); return Number(xdotool('getwindowfocus')) === Number(id); }, 'the dialog focus');
  execFileSync('xdotool', ['key', '--clearmodifiers', 'Return']);
  await waitFor(() => !xdotool('search', '--onlyvisible', '--name', `^${TITLE}$`), 'the dialog to close');
  return { seen, gone: Date.now() };
}

/** One signing from the page: the flow's milliseconds without the dialog, and where they went. */
async function signOnce(driver, certificate, round) {
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const d = OmbraDocuments.active;
    d.annotations.loadAll().then(() => {
      d.annotations.add(OmbraAnnotations.create('highlight', 1, { quads: [72, 740, 200, 740, 72, 716, 200, 716] }));
      done(true);
    });`);
  const name = `big-signed-${round}.pdf`;
  await driver.executeScript(`window.__flow = { marks: {} };
    const mark = (k) => { window.__flow.marks[k] = Date.now(); };
    if (!window.__flowWrapped) {
      window.__flowWrapped = true;
      const bytesOf = OmbraSaving.bytesOf;
      OmbraSaving.bytesOf = async (d) => { mark('bytes'); try { return await bytesOf(d); } finally { mark('bytesDone'); } };
      const invoke = OmbraSignUI.invoke;
      OmbraSignUI.invoke = async (n, a, o) => { mark(n); try { return await invoke(n, a, o); } finally { mark(n + 'Done'); } };
    }
    mark('start');
    OmbraSignUI.signNow({ certificate: arguments[0], reason: '', location: '', name: arguments[1], visible: false, style: '' }, null, null)
      .then((c) => { window.__flow.chosen = c ? c.name : null; mark('end'); }, (e) => { window.__flow.error = String(e); });
    return true;`, certificate, name);
  const dialog = await answerDialog();
  await waitFor(() => driver.executeScript('return Boolean(window.__flow.marks.end || window.__flow.error);'), 'the signing');
  const flow = await driver.executeScript('return window.__flow;');
  if (flow.error || flow.chosen !== name) throw new Error(`not signed: ${flow.error || flow.chosen}`);
  const m = flow.marks;
  const waited = dialog.gone - dialog.seen;
  const parts = {
    bytes: m.bytesDone - m.bytes,
    prepare: m.sign_prepareDone - m.sign_prepare,
    toDialog: dialog.seen - m.sign_pdf,
    written: m.sign_pdfDone - dialog.gone,
  };
  const ms = m.sign_pdfDone - m.start - waited;
  console.log(`round ${round}: flow=${ms}ms ${Object.entries(parts).map(([k, v]) => `${k}=${v}ms`).join(' ')} (dialog waited ${waited}ms)`);
  // The next round signs the big file again.
  await driver.executeScript(`OmbraDocuments.activate(OmbraDocuments.list.find((d) => d.name === 'big.pdf')); return true;`);
  await waitFor(() => driver.executeScript(`return OmbraDocuments.active.name === 'big.pdf';`), 'the big file again');
  fs.rmSync(path.join(home.HOME, name), { force: true });
  return ms;
}

const home = tempHome();
let run;
try {
  const native = Number(execFileSync(path.join(build, 'bench/signflow/signflow_native'), [file]).toString().match(/native_sign=([\d.]+)/)[1]);
  console.log(`native_sign=${native.toFixed(3)}s`);
  run = await start([file], home);
  const { driver } = run;
  await driver.manage().setTimeouts({ script: 600000 });
  await waitFor(() => driver.executeScript('const d = OmbraDocuments.active; return Boolean(d && d.annotations && d.pdf);'), 'the document');
  const made = await call(driver, 'cert_create', {
    identity: { name: 'Bench Signer', email: '', validFrom: '2026-01-01', validUntil: '2031-01-01', keyType: 'p256' },
    password: 'bench-password', remember: false,
  });
  if (!made.ok) throw new Error(JSON.stringify(made));
  const unlocked = await call(driver, 'cert_unlock', { id: made.ok.id, password: 'bench-password', remember: false });
  if (unlocked.err) throw new Error(unlocked.err);
  const times = [];
  for (let i = 0; i < rounds; i++) times.push(await signOnce(driver, made.ok.id, i));
  const flow = median(times) / 1000;
  console.log(`file=${fs.statSync(file).size} bytes flow=${flow.toFixed(3)}s native_sign=${native.toFixed(3)}s`);
  console.log(`sign_flow_ratio=${(flow / native).toFixed(3)}`);
} finally {
  if (run) await run.stop();
  for (const d of [dir, home.HOME]) fs.rmSync(d, { recursive: true, force: true, maxRetries: 5 });
}
