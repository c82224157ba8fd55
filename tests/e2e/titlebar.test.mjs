// The window's own caption under a real window manager (openbox, started here): the layout
// from the desktop's GTK setting, the rounded shape, no frame from the window manager, the
// KWin shadow when the manager lists it, resizing from an edge, moving by the caption, and
// maximise, restore and minimise from the buttons, no tooltip back after a click with the pointer
// still, double-clicking the empty caption, the stored system mode and a reload, and the Breeze
// look under KDE.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, inPage, call, screenshot, poll as until } from './harness.mjs';

const probe = process.env.OMBRA_X11_PROBE;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function run(cmd, ...args) {
  try {
    return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  } catch (e) {
    return '';
  }
}

const xprop = (...args) => run('xprop', ...args);
const geometry = (id) => {
  const out = run('xdotool', 'getwindowgeometry', '--shell', id);
  const g = Object.fromEntries(out.split('\n').map((l) => l.split('=')).filter((p) => p.length === 2).map(([k, v]) => [k, Number(v)]));
  return { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT };
};
const maximizedByWm = (id) => /_NET_WM_STATE_MAXIMIZED_VERT/.test(xprop('-id', id, '_NET_WM_STATE'));

/**
 * Presses at `from`, moves to `to` in steps and releases there. Once the first steps are made it
 * waits until `taken` says the window manager has the drag, and before releasing until `done`
 * says the window has followed.
 */
async function drag(what, from, to, taken, done) {
  const at = (i) => [String(Math.round(from.x + ((to.x - from.x) * i) / 10)), String(Math.round(from.y + ((to.y - from.y) * i) / 10))];
  run('xdotool', 'mousemove', String(from.x), String(from.y));
  run('xdotool', 'mousedown', '1');
  try {
    for (let i = 1; i <= 3; i++) run('xdotool', 'mousemove', ...at(i));
    // The manager moves the window on motion only: nudge the pointer while waiting for it.
    let nudge = 0;
    await until(() => {
      const [x, y] = at(3);
      run('xdotool', 'mousemove', String(Number(x) + (nudge++ % 2)), y);
      return taken();
    }, `the window manager to take the ${what}`);
    for (let i = 4; i <= 10; i++) run('xdotool', 'mousemove', ...at(i));
    return await until(done, `the window to follow the ${what}`);
  } finally {
    run('xdotool', 'mouseup', '1');
  }
}

/** The middle of the empty caption, on the screen. */
async function captionSpot() {
  const spot = await inPage(app.driver, `
    const r = document.getElementById('tq-titlebar-drag').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  const g = geometry(win);
  return { x: g.x + spot.x, y: g.y + spot.y };
}

async function doubleClickCaption() {
  const at = await captionSpot();
  run('xdotool', 'mousemove', String(at.x), String(at.y));
  await pause(100);
  run('xdotool', 'click', '--repeat', '2', '--delay', '80', '1');
}

let wm;
let app;
let win;

before(async () => {
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await until(() => /_NET_WM_MOVERESIZE/.test(xprop('-root', '_NET_SUPPORTED')), 'openbox');
  // The manager lists the KWin shadow too, so the window publishes one.
  run(probe, 'advertise', '_KDE_NET_WM_SHADOW');
  const home = tempHome();
  fs.mkdirSync(path.join(home.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
  fs.writeFileSync(path.join(home.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-decoration-layout=close,minimize:maximize\n');
  app = await start([], home);
  await until(() => inPage(app.driver, 'return document.documentElement.dataset.windowMaximized !== undefined;'), 'the caption');
  win = await until(() => run('xdotool', 'search', '--onlyvisible', '--classname', '^tavoombra$').split('\n')[0], 'the window');
});

after(async () => {
  if (app) await app.stop();
  if (wm) wm.kill();
});

test('the buttons follow the desktop layout, with the title kept in the caption row', async () => {
  const seen = await inPage(app.driver, `
    const strip = document.getElementById('ribbon-tabs');
    const groups = [...strip.querySelectorAll('.tq-caption-buttons')];
    return {
      mode: document.documentElement.dataset.titlebar,
      mount: document.documentElement.dataset.titlebarMount,
      groups: groups.map((g) => ({ leading: g.classList.contains('tq-caption-leading'),
        buttons: [...g.children].map((b) => b.getAttribute('aria-label')) })),
      first: strip.firstElementChild.classList.contains('tq-caption-leading'),
      last: strip.lastElementChild === groups.at(-1),
      title: document.getElementById('tq-titlebar-title').textContent,
      width: TavoTitlebar.width(),
      widthVar: getComputedStyle(document.documentElement).getPropertyValue('--tq-caption-buttons-width').trim(),
    };`);
  assert.equal(seen.mode, 'integrated');
  assert.equal(seen.mount, 'host');
  assert.deepEqual(seen.groups, [{ leading: true, buttons: ['Close', 'Minimise'] }, { leading: false, buttons: ['Maximise'] }]);
  assert.ok(seen.first && seen.last, 'leading group first in the strip, trailing group last');
  assert.equal(seen.title, 'Ombra');
  assert.ok(seen.width > 60, `buttons take room: ${seen.width}`);
  assert.equal(seen.widthVar, `${seen.width}px`);
  const look = await call(app.driver, 'titlebar_appearance', {});
  assert.equal(look.ok.layout, 'close,minimize:maximize');
  assert.equal(look.ok.platform, 'linux');
  // The icon theme's window buttons, when it has them, are drawn as masks in the text colour.
  for (const [name, data] of Object.entries(look.ok.icons)) assert.match(data, /^data:image\/png;base64,[A-Za-z0-9+/]+=*$/, name);
  if (look.ok.icons.close) {
    assert.equal(await inPage(app.driver, 'return document.querySelector(".tq-caption-close .tq-caption-mask") !== null;'), true);
  }
  // A second install (a reloaded page) changes nothing and succeeds.
  assert.deepEqual(await call(app.driver, 'titlebar_install', {}), { ok: null });
  const shot = await screenshot(app.driver, 'titlebar-layout');
  assert.ok(fs.statSync(shot).size > 0);
});

test('no frame from the window manager, a rounded shape and the KWin shadow', async () => {
  assert.match(xprop('-root', '_NET_SUPPORTED'), /_NET_FRAME_EXTENTS/);
  const extents = await until(() => /= (.*)$/.exec(xprop('-id', win, '_NET_FRAME_EXTENTS')), 'frame extents');
  assert.equal(extents[1], '0, 0, 0, 0');
  const { width, height } = geometry(win);
  const rects = run(probe, 'shape', win).split('\n').map((l) => l.split(' ').map(Number));
  assert.ok(rects.length > 8, `rounded: ${rects.length} rectangles`);
  const covered = (x, y) => rects.some(([rx, ry, rw, rh]) => x >= rx && x < rx + rw && y >= ry && y < ry + rh);
  assert.equal(covered(0, 0), false, 'top-left corner cut');
  assert.equal(covered(width - 1, height - 1), false, 'bottom-right corner cut');
  assert.ok(covered(width / 2, 0) && covered(0, height / 2) && covered(width - 1, height / 2), 'edges kept');
  const shadow = /= (.*)$/.exec(xprop('-id', win, '_KDE_NET_WM_SHADOW'));
  assert.ok(shadow, 'shadow published');
  const values = shadow[1].split(',').map((v) => Number(v.trim()));
  assert.equal(values.length, 12);
  assert.deepEqual(values.slice(8), [64, 64, 64, 64]);
  assert.equal(new Set(values.slice(0, 8)).size, 8, 'eight pixmaps');
  assert.ok(values.slice(0, 8).every((v) => v > 0));
});

test('an edge press resizes the window and a caption drag moves it', async () => {
  const g0 = geometry(win);
  const g1 = await drag('edge resize', { x: g0.x + g0.width - 2, y: g0.y + 200 }, { x: g0.x + g0.width - 82, y: g0.y + 200 },
    () => geometry(win).width < g0.width,
    () => { const g = geometry(win); return g.width <= g0.width - 78 ? g : null; });
  assert.ok(Math.abs(g1.x - g0.x) <= 2, 'the left edge stays');
  assert.equal(g1.height, g0.height);

  const from = await captionSpot();
  const g2 = await drag('caption move', from, { x: from.x - 60, y: from.y + 40 },
    () => geometry(win).x !== g1.x,
    () => { const g = geometry(win); return Math.abs(g.x - (g1.x - 60)) <= 3 && Math.abs(g.y - (g1.y + 40)) <= 3 ? g : null; });
  assert.equal(g2.width, g1.width);
});

test('maximise, restore and minimise from the buttons, and double-clicking the caption', async () => {
  const clickMax = () => inPage(app.driver, 'document.querySelector(".tq-caption-max").click(); return true;');
  const state = () => inPage(app.driver, `const b = document.querySelector('.tq-caption-max');
    return { max: document.documentElement.dataset.windowMaximized, label: b.getAttribute('aria-label') };`);

  await clickMax();
  await until(async () => maximizedByWm(win) && (await state()).max === 'true', 'maximised');
  assert.deepEqual(await state(), { max: 'true', label: 'Restore' });
  assert.equal(run(probe, 'shape', win), 'unshaped', 'a maximised window has no shape');
  assert.equal(/= /.test(xprop('-id', win, '_KDE_NET_WM_SHADOW')), false, 'nor a shadow');
  await clickMax();
  await until(async () => !maximizedByWm(win) && (await state()).max === 'false', 'restored');
  assert.equal((await state()).label, 'Maximise');
  await until(() => /= /.test(xprop('-id', win, '_KDE_NET_WM_SHADOW')) && run(probe, 'shape', win) !== 'unshaped',
    'the shadow and the shape back once restored');

  // Minimise hides the window; the page hears that it lost the focus, and regains it.
  const active = () => inPage(app.driver, 'return document.documentElement.dataset.windowActive;');
  await until(async () => (await active()) === 'true', 'an active window');
  await inPage(app.driver, 'document.querySelector(".tq-caption-min").click(); return true;');
  await until(async () => /_NET_WM_STATE_HIDDEN/.test(xprop('-id', win, '_NET_WM_STATE')) && (await active()) === 'false', 'minimised');
  run('xdotool', 'windowactivate', win);
  await until(async () => !/_NET_WM_STATE_HIDDEN/.test(xprop('-id', win, '_NET_WM_STATE')) && (await active()) === 'true', 'shown again');

  await doubleClickCaption();
  await until(async () => maximizedByWm(win) && (await state()).max === 'true', 'maximised by double-click');
  await doubleClickCaption();
  await until(async () => !maximizedByWm(win) && (await state()).max === 'false', 'restored by double-click');
});

test('a tooltip gone with a click stays away while the pointer stays still, and comes back when it moves', async () => {
  const tips = () => run('xdotool', 'search', '--onlyvisible', '--classname', '^tavoombra$').split('\n').filter((id) => id && id !== win);
  const state = () => inPage(app.driver, 'return document.documentElement.dataset.windowMaximized;');
  // Put at the screen's top right, the window keeps its Maximise button under the pointer when maximised.
  const [screenWidth] = run('xdotool', 'getdisplaygeometry').split(' ').map(Number);
  const g0 = geometry(win);
  run('xdotool', 'windowmove', win, String(screenWidth - geometry(win).width), '0');
  await until(() => geometry(win).y === 0 && geometry(win).x + geometry(win).width === screenWidth, 'the window at the top right');
  const button = () => inPage(app.driver, `const r = document.querySelector('.tq-caption-max').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), w: r.width, h: r.height };`);
  const b = await button();
  const at = { x: geometry(win).x + b.x, y: geometry(win).y + b.y };
  run('xdotool', 'mousemove', String(at.x - 1), String(at.y));
  run('xdotool', 'mousemove', String(at.x), String(at.y));
  await until(() => tips().length === 1, 'the Maximise tooltip on hover');

  run('xdotool', 'click', '1');
  await until(async () => maximizedByWm(win) && (await state()) === 'true', 'maximised by a real click');
  const m = await button();
  assert.ok(Math.abs(m.x - at.x) < m.w / 2 && Math.abs(m.y - at.y) < m.h / 2, 'the button is still under the pointer');
  // The page's layout changed under the still pointer: WebKit looks again at what is under it.
  await until(() => tips().length > 0, 'no tooltip (waited for one in vain, as expected)', 3000).then(
    () => assert.fail('a tooltip came back with the pointer still'), (e) => assert.match(e.message, /in vain/));

  run('xdotool', 'mousemove', String(at.x + 1), String(at.y));
  await until(() => tips().length === 1, 'the tooltip back once the pointer moves');
  run('xdotool', 'click', '1');
  await until(async () => !maximizedByWm(win) && (await state()) === 'false', 'restored');
  run('xdotool', 'windowmove', win, String(g0.x), String(g0.y));
  await until(() => geometry(win).x === g0.x && geometry(win).y === g0.y, 'the window back in its place');
});

test('a stored "system" mode keeps the desktop caption; a reloaded page installs again', async () => {
  const reload = async () => {
    await app.driver.navigate().refresh();
    await until(async () => (await inPage(app.driver, 'return document.documentElement.dataset.ready === "true" && document.documentElement.dataset.titlebar;')), 'the reloaded page');
  };
  assert.deepEqual(await call(app.driver, 'set_setting', { key: 'titlebar', value: 'system' }), { ok: null });
  await reload();
  assert.deepEqual(await inPage(app.driver, `return { mode: TavoTitlebar.mode(), attr: document.documentElement.dataset.titlebar,
    buttons: document.querySelectorAll('.tq-caption-buttons').length, title: document.getElementById('tq-titlebar-title').textContent };`),
  { mode: 'system', attr: 'system', buttons: 0, title: 'Ombra' });

  assert.deepEqual(await call(app.driver, 'set_setting', { key: 'titlebar', value: 'integrated' }), { ok: null });
  await reload();
  await until(() => inPage(app.driver, 'return document.documentElement.dataset.windowMaximized === "false";'), 'the caption again');
  assert.equal(await inPage(app.driver, 'return document.querySelectorAll(".tq-caption-btn").length;'), 3);
  // The window was prepared once: it still moves by the caption.
  const g0 = geometry(win);
  const from = await captionSpot();
  await drag('move after the reload', from, { x: from.x + 50, y: from.y + 30 }, () => geometry(win).x !== g0.x,
    () => { const g = geometry(win); return Math.abs(g.x - (g0.x + 50)) <= 3 && Math.abs(g.y - (g0.y + 30)) <= 3; });
});

test('under KDE the buttons follow kwinrc and take the Breeze look', async () => {
  await app.stop();
  const home = tempHome();
  fs.writeFileSync(path.join(home.XDG_CONFIG_HOME, 'kwinrc'), '[Windows]\nButtonsOnLeft=I\n\n[org.kde.kdecoration2]\nButtonsOnLeft=XA\nButtonsOnRight=HI\n');
  app = await start([], Object.assign(home, { XDG_CURRENT_DESKTOP: 'KDE' }));
  await until(() => inPage(app.driver, 'return document.documentElement.dataset.windowMaximized !== undefined;'), 'the caption');
  const seen = await inPage(app.driver, `return {
    style: document.documentElement.dataset.captionStyle,
    radius: getComputedStyle(document.documentElement).getPropertyValue('--tq-window-radius').trim(),
    groups: [...document.querySelectorAll('#ribbon-tabs .tq-caption-buttons')].map((g) => [...g.children].map((b) => b.getAttribute('aria-label'))),
  };`);
  assert.deepEqual(seen, { style: 'breeze', radius: '8px', groups: [['Close', 'Maximise'], ['Minimise']] });
  // On the screen: the cross of Close is drawn in dark ink on the light strip.
  const close = await inPage(app.driver, `const r = document.querySelector('.tq-caption-close').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  const id = await until(() => run('xdotool', 'search', '--onlyvisible', '--classname', '^tavoombra$').split('\n')[0], 'the window');
  await until(() => { const [r, g, b] = run(probe, 'pixel', id, String(close.x), String(close.y)).split(' ').map(Number); return r + g + b < 300; },
    'the Close cross on the screen');
  await screenshot(app.driver, 'titlebar-breeze');
});

test('at the minimum width and 125 % the phone layout keeps the caption; a real click on Close closes the window cleanly', async () => {
  const id = await until(() => run('xdotool', 'search', '--onlyvisible', '--classname', '^tavoombra$').split('\n')[0], 'the window');
  run('xdotool', 'windowsize', id, '720', '800');
  await inPage(app.driver, 'await TavoBridge.webview.setZoom(1.25); return true;');
  await until(() => inPage(app.driver, 'return document.documentElement.dataset.layout === "phone";'), 'the phone layout');
  const box = (css) => `(() => { const r = document.querySelector('${css}').getBoundingClientRect();
    return { x: Math.round((r.left + r.width / 2) * 1.25), y: Math.round((r.top + r.height / 2) * 1.25), w: r.width, h: r.height }; })()`;
  const seen = await inPage(app.driver, `return { close: ${box('.tq-caption-close')}, min: ${box('.tq-caption-min')}, drag: ${box('#tq-titlebar-drag')},
    top: document.getElementById('phone-top').getBoundingClientRect().top, caption: document.getElementById('ribbon-tabs').getBoundingClientRect().bottom };`);
  await screenshot(app.driver, 'titlebar-phone');
  for (const what of ['close', 'min', 'drag']) assert.ok(seen[what].w > 0 && seen[what].h > 0, `${what} has a size: ${JSON.stringify(seen[what])}`);
  assert.ok(seen.top >= seen.caption - 0.5, `the phone bar starts under the caption: ${JSON.stringify(seen)}`);
  const close = seen.close;
  const g = geometry(id);
  run('xdotool', 'mousemove', String(g.x + close.x), String(g.y + close.y));
  await pause(100);
  run('xdotool', 'click', '1');
  await until(() => !run('xdotool', 'search', '--classname', '^tavoombra$'), 'the window to close');
  await pause(500);
  const stopping = app;
  app = null;
  await stopping.stop();
});
