// In the real window: a 30-letter burst typed at machine speed (WebDriver's keys, through the UI
// process as a person's are) into a note's comment box, on a page holding COUNTS annotations of
// the file, and once on a page of DRAWN annotations made in the window (which the program draws
// itself, over the page), beside the same burst in a plain box over the window with the same
// document open. Each figure is the time from the last key's event to the frame after the one
// that shows the 30th letter, measured in the page as bench/peers' typing_lag_ms is (target:
// 100 ms with 300 annotations, as in a plain box). Two notes per round: one just added with the
// note tool, and one already there (of the file, or made in the window), selected. Medians of
// ROUNDS alternated rounds; the last line is the worst note figure over the plain box's.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { crowdedPdf } from '../../tests/e2e/crowded-pdfs.mjs';
import { write } from '../../tests/e2e/pdfs.mjs';

const build = path.resolve(process.argv[2] || 'build');
process.env.OMBRA_APP = path.resolve(process.env.OMBRA_BINARY || path.join(build, 'src/tavoombra'));
const { start } = await import('../../tests/e2e/harness.mjs');
const rounds = Number(process.env.ROUNDS || 5);
const counts = (process.env.COUNTS || '1,50,300').split(',').map(Number);
const drawn = Number(process.env.DRAWN ?? 300);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombra-notes-'));
const median = (xs) => { const s = xs.filter(Number.isFinite).sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : NaN; };
const BURST = 'the quick brown fox jumps over';

/** Notes in `box` each key's time and when the burst's last letter is drawn, under window[id]. */
const watchBox = (id) => `const box = arguments[0];
  const from = box.value.length;
  const t = window['${id}'] = { last: 0, drawn: 0, value: '' };
  const key = (e) => { t.last = e.timeStamp; };
  const input = () => {
    if (box.value.length < from + ${BURST.length} || t.drawn) return;
    t.value = box.value;
    requestAnimationFrame(() => setTimeout(() => { t.drawn = performance.now(); }, 0));
  };
  box.addEventListener('keydown', key);
  box.addEventListener('input', input);
  return true;`;

async function burst(driver, box, id) {
  await driver.executeScript(watchBox(id), box);
  await box.sendKeys(BURST);
  const end = Date.now() + 60000;
  for (;;) {
    const t = await driver.executeScript(`return window['${id}'];`);
    if (t && t.drawn > 0) return t.value.endsWith(BURST) ? t.drawn - t.last : NaN;
    if (Date.now() > end) return NaN;
    await new Promise((r) => setTimeout(r, 50));
  }
}

const js = (driver, script, ...args) => driver.executeScript(script, ...args);

async function until(driver, expression, what, ms = 120000) {
  const end = Date.now() + ms;
  while (!(await js(driver, `return Boolean(${expression});`))) {
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** `n` notes, rectangles and highlights on page 1, made as the window makes them. */
const MAKE = `(n) => Array.from({ length: n }, (_, i) => {
  const x = 40 + (i * 37) % 520, y = 40 + (i * 53) % 700;
  const f = [{ rect: [x, y, x + 22, y + 22], contents: 'Made note ' + i }, { rect: [x, y, x + 40, y + 30] },
    { quads: [[x, y + 12, x + 60, y + 12, x, y, x + 60, y]] }][i % 3];
  return OmbraAnnotations.create(['note', 'rectangle', 'highlight'][i % 3], 1, f, 'Bench');
})`;

/**
 * One start of the program with a page of `count` annotations of the file, or of `made` made in
 * the window; answers the figures of each round.
 */
async function measure(count, made = 0) {
  const file = write(path.join(dir, `notes-${count}-${made}.pdf`), crowdedPdf(count));
  const run = await start([file]);
  const { driver } = run;
  const out = { plain: [], added: [], file: [] };
  try {
    await until(driver, `(() => { const d = OmbraDocuments.active; return d && d.annotations && d.scroller.querySelector('.page[data-page-number="1"] canvas'); })()`, 'the document');
    await js(driver, 'OmbraDocuments.active.annotations.loadAll(); return true;');
    await until(driver, `OmbraDocuments.active.annotations.set.fileKeys.size >= ${count}`, 'the file\'s annotations');
    await js(driver, `document.querySelector('.ribbon-tab[data-tab="annotate"]').click();
      OmbraDocuments.active.viewer.currentScaleValue = 'page-fit';
      const check = document.getElementById('panel-inspector-check'); if (!check.checked) check.click(); return true;`);
    await until(driver, `!document.getElementById('ann-note').disabled`, 'the Annotate tools');
    if (made) await js(driver, `const l = OmbraDocuments.active.annotations; l.commit((${MAKE})(${made}).map((r) => ({ key: r.key, after: r })), 'Made'); return true;`);
    const base = await js(driver, 'return OmbraDocuments.active.annotations.set.past.length;');
    for (let r = 0; r < rounds; r++) {
      const order = r % 2 ? ['file', 'added', 'plain'] : ['plain', 'added', 'file'];
      for (const which of order) {
        if (which === 'plain') {
          await js(driver, `const old = document.getElementById('bench-plain'); if (old) old.remove();
            const box = document.createElement('input'); box.id = 'bench-plain';
            box.style.cssText = 'position:fixed;left:0;top:0;width:300px;z-index:2147483647';
            document.documentElement.append(box); return true;`);
          out.plain.push(await burst(driver, await driver.findElement(By.id('bench-plain')), `bench-${which}-${r}`));
          await js(driver, `document.getElementById('bench-plain').remove(); return true;`);
          continue;
        }
        if (which === 'added') {
          // The note tool's press: the note is added and its comment box focused.
          await js(driver, `OmbraAnnotateUI.setTool('note'); return true;`);
          const p = await js(driver, `const l = OmbraDocuments.active.annotations; const [vx, vy] = l.toView(1, 300, 400); const b = l.contentBox(1);
            return { x: Math.round(b.left + vx), y: Math.round(b.top + vy) };`);
          await driver.actions({ async: true }).move({ x: p.x, y: p.y, origin: 'viewport' }).press().release().perform();
          await until(driver, `document.activeElement && document.activeElement.classList.contains('inspector-text')`, 'the new note\'s comment box');
        } else {
          await js(driver, `const l = OmbraDocuments.active.annotations;
            const r = l.set.list().find((x) => x.kind === 'note' && (${made} > 0 || l.isFileRecord(x.key)));
            OmbraAnnotateUI.setTool('annotation'); l.select(r.key); OmbraAnnotateUI.drawInspector(true); return true;`);
          await until(driver, `document.activeElement && document.activeElement.classList.contains('inspector-text')`, 'the file note\'s comment box');
        }
        const box = await driver.findElement(By.css('#inspector-body .inspector-text'));
        out[which].push(await burst(driver, box, `bench-${which}-${r}`));
        // Each round starts from the same page: what was typed goes.
        await js(driver, `OmbraAnnotateUI.cancel(); const l = OmbraDocuments.active.annotations;
          l.select(null); while (l.set.past.length > ${base}) l.undo(); l.set.future = []; OmbraAnnotateUI.setTool('select'); return true;`);
      }
    }
  } finally {
    await run.stop();
  }
  return out;
}

const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const loadStart = load();
const pages = counts.map((count) => ({ name: `annotations=${count}`, count, made: 0 }));
if (drawn > 0) pages.push({ name: `made_in_window=${drawn}`, count: 0, made: drawn });
const most = Math.max(...counts, drawn);
const results = [];
try {
  for (const p of pages) results.push(Object.assign({ figures: await measure(p.count, p.made) }, p));
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(`rounds=${rounds} load_start="${loadStart}" load_end="${load()}" binary=${process.env.OMBRA_APP}`);
let worst = 0;
let plainAll = [];
const shown = (xs) => `[${xs.map((x) => x.toFixed(0))}]`;
for (const { name, count, made, figures: r } of results) {
  const [plain, added, there] = [median(r.plain), median(r.added), median(r.file)];
  plainAll = plainAll.concat(r.plain);
  console.log(`${name} plain_typing_lag_ms=${plain.toFixed(0)} new_note_typing_lag_ms=${added.toFixed(0)} selected_note_typing_lag_ms=${there.toFixed(0)}`
    + ` runs plain=${shown(r.plain)} new=${shown(r.added)} selected=${shown(r.file)}`);
  if (Math.max(count, made) === most) worst = Math.max(worst, added, there);
}
const plain = median(plainAll);
console.log(`plain_typing_lag_ms=${plain.toFixed(0)} note_typing_lag_ms_at_${most}=${worst.toFixed(0)} note_vs_plain=${(worst / Math.max(1, plain)).toFixed(3)}`);
