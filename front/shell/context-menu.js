// ContextMenu: the suite's right-click menu in place of the engine's own: a menu drawn from a list
// of items, with its keys and submenus, and Cut, Copy, Paste and Select All for text fields.
// `place`, `step`, `firstUsable`, `shortcut` and `textState` are plain rules the page tests load.
(function (root) {
  'use strict';

  const EDGE = 4;
  const SUB_INSET = 2;
  const SUB_RISE = 4;
  const KEY_SPOT = 24;
  const TEXT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);
  const PASSWORD_WHY = 'A password is not copied out of its field.';
  const READ_ONLY_WHY = 'This field cannot be edited.';

  /** Where a menu of size {w, h} goes in a window {w, h}: at the point, or a submenu by its item. */
  function place(size, view, at) {
    let x;
    let y;
    if (at.item) {
      const r = at.item;
      x = r.right - SUB_INSET;
      y = r.top - SUB_RISE;
      if (x + size.w > view.w - EDGE) x = r.left - size.w + SUB_INSET;
    } else {
      x = at.x;
      y = at.y;
      if (x + size.w > view.w - EDGE) x = at.x - size.w;
      if (y + size.h > view.h - EDGE) y = at.y - size.h;
    }
    x = Math.max(EDGE, Math.min(x, view.w - EDGE - size.w));
    y = Math.max(EDGE, Math.min(y, view.h - EDGE - size.h));
    return { x: Math.round(x), y: Math.round(y) };
  }

  const usable = (item) => Boolean(item) && !item.separator && !item.disabled;

  /** The next usable index from `from` in direction `dir`, wrapping; -1 when none. */
  function step(items, from, dir) {
    const n = items.length;
    for (let i = 1; i <= n; i++) {
      const at = (((from + dir * i) % n) + n) % n;
      if (usable(items[at])) return at;
    }
    return -1;
  }

  /** The first usable item, else the first item that is not a separator (so its reason is read). */
  function firstUsable(items) {
    const at = items.findIndex(usable);
    return at >= 0 ? at : items.findIndex((i) => i && !i.separator);
  }

  const isMac = () => /Mac/.test((root.navigator && root.navigator.platform) || '');

  /** A shortcut as read on this keyboard: "Mod+C" is "Ctrl+C" (Command on a Mac). */
  function shortcut(text, mac) {
    return String(text || '').replace(/Mod/g, (mac === undefined ? isMac() : mac) ? '\u2318' : 'Ctrl');
  }

  /** Leading, doubled and trailing separators dropped. */
  function tidy(items) {
    const out = [];
    for (const item of items || []) {
      if (!item) continue;
      if (item.separator && (out.length === 0 || out[out.length - 1].separator)) continue;
      out.push(item);
    }
    while (out.length && out[out.length - 1].separator) out.pop();
    return out;
  }

  /** The text field (or editable element) an element stands in, or null. */
  function editableFrom(target) {
    const el = target && target.nodeType === 1 ? target : target && target.parentElement;
    if (!el || !el.closest) return null;
    const field = el.closest('input, textarea, [contenteditable]');
    if (!field) return null;
    if (field.tagName === 'INPUT') return TEXT_TYPES.has(String(field.type || 'text').toLowerCase()) ? field : null;
    if (field.tagName === 'TEXTAREA') return field;
    return field.isContentEditable ? field : null;
  }

  /** The text menu's facts of a field: {writable, password, selected}. */
  function textState(field, selection) {
    const isInput = field.tagName === 'INPUT' || field.tagName === 'TEXTAREA';
    const writable = isInput ? !field.readOnly && !field.disabled : field.isContentEditable;
    const password = field.tagName === 'INPUT' && String(field.type).toLowerCase() === 'password';
    let selected = '';
    if (isInput) {
      try { selected = field.value.slice(field.selectionStart ?? 0, field.selectionEnd ?? 0); } catch (e) { selected = ''; }
    } else if (selection) selected = String(selection);
    return { writable, password, selected };
  }

  // ---- Drawing and keys ----

  const stack = []; // open menus, top level first: {el, items, buttons, parentButton}
  let returnFocus = null;
  let touchOpened = false;
  let settling = false;

  function icons() { return root.ShellIcons || null; }

  function iconCell(doc, item) {
    const cell = doc.createElement('span');
    cell.className = 'tq-menu-icon';
    if (item.swatch) {
      const dot = doc.createElement('span');
      dot.className = 'tq-menu-swatch';
      dot.style.background = item.swatch;
      cell.append(dot);
    } else if (item.checked === true) {
      cell.textContent = '\u2713';
    } else if (item.icon && icons() && icons().ICONS[item.icon]) {
      cell.append(icons().iconNode(doc, item.icon));
    }
    return cell;
  }

  function draw(items, label, level) {
    const doc = root.document;
    const menu = doc.createElement('div');
    menu.className = 'tq-menu';
    menu.setAttribute('role', 'menu');
    if (label) menu.setAttribute('aria-label', label);
    menu.tabIndex = -1;
    const buttons = [];
    items.forEach((item, i) => {
      if (item.separator) {
        const sep = doc.createElement('div');
        sep.className = 'tq-menu-sep';
        sep.setAttribute('role', 'separator');
        menu.append(sep);
        buttons.push(null);
        return;
      }
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'tq-menu-item' + (item.danger ? ' danger' : '');
      b.tabIndex = -1;
      b.setAttribute('role', typeof item.checked === 'boolean' ? 'menuitemcheckbox' : 'menuitem');
      if (typeof item.checked === 'boolean') b.setAttribute('aria-checked', String(item.checked));
      if (item.submenu) {
        b.setAttribute('aria-haspopup', 'menu');
        b.setAttribute('aria-expanded', 'false');
      }
      if (item.disabled) {
        b.setAttribute('aria-disabled', 'true');
        b.classList.add('disabled');
        if (typeof item.disabled === 'string') {
          b.title = item.disabled;
          b.setAttribute('aria-description', item.disabled);
        }
      }
      const text = doc.createElement('span');
      text.className = 'tq-menu-label';
      text.textContent = String(item.label ?? '');
      const right = doc.createElement('span');
      right.className = 'tq-menu-right';
      if (item.submenu) { right.textContent = '\u203a'; right.classList.add('sub'); }
      else if (item.shortcut) right.textContent = shortcut(item.shortcut);
      else if (item.swatch && item.checked) right.textContent = '\u2713';
      b.append(iconCell(doc, item), text, right);
      b.addEventListener('click', (e) => { e.preventDefault(); choose(level, i); });
      b.addEventListener('pointerenter', () => hover(level, i));
      menu.append(b);
      buttons.push(b);
    });
    return { el: menu, items, buttons };
  }

  function view() {
    return { w: root.innerWidth, h: root.innerHeight };
  }

  function show(entry, at) {
    const menu = entry.el;
    menu.style.left = '0px';
    menu.style.top = '0px';
    root.document.body.append(menu);
    const box = menu.getBoundingClientRect();
    const p = place({ w: box.width, h: box.height }, view(), at);
    menu.style.left = `${p.x}px`;
    menu.style.top = `${p.y}px`;
  }

  function focusAt(level, i) {
    const entry = stack[level];
    if (!entry || i < 0 || !entry.buttons[i]) return;
    entry.focused = i;
    entry.buttons[i].focus({ preventScroll: true });
  }

  function closeFrom(level) {
    while (stack.length > level) {
      const entry = stack.pop();
      entry.el.remove();
      if (entry.parentButton) entry.parentButton.setAttribute('aria-expanded', 'false');
    }
  }

  function close(giveFocusBack) {
    const back = returnFocus;
    closeFrom(0);
    returnFocus = null;
    if (giveFocusBack !== false && back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
  }

  function openSub(level, i, focusInside) {
    const parent = stack[level];
    const item = parent.items[i];
    closeFrom(level + 1);
    const entry = draw(tidy(item.submenu), item.label, level + 1);
    entry.parentButton = parent.buttons[i];
    entry.parentButton.setAttribute('aria-expanded', 'true');
    stack.push(entry);
    show(entry, { item: entry.parentButton.getBoundingClientRect() });
    if (focusInside) focusAt(level + 1, firstUsable(entry.items));
  }

  function choose(level, i) {
    const item = stack[level] && stack[level].items[i];
    if (!item || item.separator || item.disabled) return;
    if (item.submenu) {
      openSub(level, i, true);
      return;
    }
    close(true);
    if (typeof item.action === 'function') {
      try { Promise.resolve(item.action()).catch((e) => console.error(e)); } catch (e) { console.error(e); }
    }
  }

  function hover(level, i) {
    const entry = stack[level];
    if (!entry) return;
    focusAt(level, i);
    const item = entry.items[i];
    if (item && item.submenu && !item.disabled) openSub(level, i, false);
    else closeFrom(level + 1);
  }

  function onKey(e, level) {
    const entry = stack[level];
    if (!entry) return;
    const at = entry.focused ?? -1;
    const key = e.key;
    let handled = true;
    if (key === 'ArrowDown') focusAt(level, step(entry.items, at, 1));
    else if (key === 'ArrowUp') focusAt(level, step(entry.items, at < 0 ? 0 : at, -1));
    else if (key === 'Home') focusAt(level, step(entry.items, -1, 1));
    else if (key === 'End') focusAt(level, step(entry.items, 0, -1));
    else if (key === 'Enter' || key === ' ') choose(level, at);
    else if (key === 'ArrowRight') { const item = entry.items[at]; if (item && item.submenu && !item.disabled) openSub(level, at, true); }
    else if ((key === 'ArrowLeft' || key === 'Escape') && level > 0) {
      const parent = stack[level - 1];
      closeFrom(level);
      focusAt(level - 1, parent.buttons.indexOf(entry.parentButton));
    } else if (key === 'Escape' || key === 'Tab') close(true);
    else if (key.length === 1 && /\S/.test(key) && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const n = entry.items.length;
      const k = key.toLowerCase();
      let found = -1;
      for (let j = 1; j <= n && found < 0; j++) {
        const idx = (at + j + n) % n;
        const it = entry.items[idx];
        if (it && !it.separator && String(it.label || '').toLowerCase().startsWith(k)) found = idx;
      }
      if (found >= 0) focusAt(level, found);
    } else handled = false;
    if (handled) { e.preventDefault(); e.stopImmediatePropagation(); }
  }

  /** Opens a menu of `items` at {x, y}; answers its element, or null when there is nothing to show. */
  function open(items, options) {
    const o = options || {};
    const list = tidy(items);
    close(false);
    if (list.length === 0) return null;
    returnFocus = o.returnFocus || root.document.activeElement;
    touchOpened = Boolean(o.touch);
    const entry = draw(list, o.label, 0);
    stack.push(entry);
    settling = true;
    root.requestAnimationFrame(() => root.requestAnimationFrame(() => { settling = false; }));
    show(entry, { x: Number(o.x) || 0, y: Number(o.y) || 0 });
    focusAt(0, firstUsable(list));
    if (entry.focused === undefined) entry.el.focus({ preventScroll: true });
    return entry.el;
  }

  const isOpen = () => stack.length > 0;
  const inside = (target) => stack.some((entry) => entry.el.contains(target));

  let lastWidth = root.innerWidth;
  function installClosers() {
    // While a menu is open its keys reach it wherever the focus went meanwhile.
    root.addEventListener('keydown', (e) => { if (isOpen()) onKey(e, stack.length - 1); }, true);
    root.addEventListener('pointerdown', (e) => { if (isOpen() && !inside(e.target)) close(false); }, true);
    // A scroll that the right-click itself caused (focus moving into view) arrives in the
    // frames right after opening; later ones close the menu.
    root.addEventListener('scroll', (e) => { if (isOpen() && !touchOpened && !settling && !inside(e.target)) close(false); }, true);
    root.addEventListener('resize', () => {
      const widthChanged = root.innerWidth !== lastWidth;
      lastWidth = root.innerWidth;
      if (isOpen() && (!touchOpened || widthChanged)) close(false);
    });
    root.addEventListener('blur', () => { if (isOpen() && !touchOpened) close(false); });
  }

  // ---- The text menu ----

  function announce(text) {
    const doc = root.document;
    let live = doc.getElementById('context-menu-live');
    if (!live) {
      live = doc.createElement('div');
      live.id = 'context-menu-live';
      live.className = 'tq-visually-hidden';
      live.setAttribute('aria-live', 'polite');
      doc.body.append(live);
    }
    live.textContent = text;
  }

  function restore(field, saved) {
    if (!saved) return;
    field.focus({ preventScroll: true });
    if ('selectionStart' in saved) {
      try { field.setSelectionRange(saved.selectionStart, saved.selectionEnd); } catch (e) { /* not selectable */ }
    } else if (saved.range) {
      const sel = field.ownerDocument.getSelection();
      sel.removeAllRanges();
      sel.addRange(saved.range);
    }
  }

  function insert(field, text) {
    if (field.tagName === 'INPUT' || field.tagName === 'TEXTAREA') {
      const s = field.selectionStart ?? field.value.length;
      const e = field.selectionEnd ?? s;
      field.setRangeText(text, s, e, 'end');
      field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: text }));
    } else field.ownerDocument.execCommand('insertText', false, text);
  }

  async function cutOrCopy(field, saved, cut) {
    restore(field, saved);
    const doc = field.ownerDocument;
    let done = false;
    try { done = doc.execCommand(cut ? 'cut' : 'copy'); } catch (e) { done = false; }
    if (done) return;
    const text = textState(field, doc.getSelection()).selected;
    try { await root.navigator.clipboard.writeText(text); } catch (e) { return; }
    if (cut) insert(field, '');
  }

  async function paste(field, saved) {
    restore(field, saved);
    const clip = root.navigator.clipboard;
    if (clip && typeof clip.readText === 'function') {
      try { insert(field, await clip.readText()); return; } catch (e) { /* try the page's command */ }
    }
    let done = false;
    try { done = field.ownerDocument.execCommand('paste'); } catch (e) { done = false; }
    if (!done) announce(`This window cannot read the clipboard. Paste with ${shortcut('Mod+V')}.`);
  }

  function selectAll(field) {
    field.focus({ preventScroll: true });
    if (typeof field.select === 'function') field.select();
    else field.ownerDocument.getSelection().selectAllChildren(field);
  }

  /** Cut, Copy, Paste and Select All for a field, with the selection of the moment kept. */
  function textItems(field, saved) {
    const doc = field.ownerDocument;
    const s = textState(field, doc.getSelection());
    const kept = saved || remember(field);
    const cutWhy = !s.writable ? READ_ONLY_WHY : s.password ? PASSWORD_WHY : !s.selected ? 'Select some text to cut it.' : false;
    const copyWhy = s.password ? PASSWORD_WHY : !s.selected ? 'Select some text to copy it.' : false;
    return [
      { label: 'Cut', icon: 'cut', shortcut: 'Mod+X', disabled: cutWhy, action: () => cutOrCopy(field, kept, true) },
      { label: 'Copy', icon: 'copy', shortcut: 'Mod+C', disabled: copyWhy, action: () => cutOrCopy(field, kept, false) },
      { label: 'Paste', icon: 'paste', shortcut: 'Mod+V', disabled: s.writable ? false : READ_ONLY_WHY, action: () => paste(field, kept) },
      { separator: true },
      { label: 'Select All', icon: 'selectAll', shortcut: 'Mod+A', disabled: false, action: () => selectAll(field) },
    ];
  }

  function remember(field) {
    if (field.tagName === 'INPUT' || field.tagName === 'TEXTAREA') {
      return { selectionStart: field.selectionStart, selectionEnd: field.selectionEnd };
    }
    const sel = field.ownerDocument.getSelection();
    return { range: sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null };
  }

  // ---- Installing ----

  /** Right-click, Shift+F10 and the menu key offer `provide`'s items; answers the uninstaller. */
  function install(options) {
    const o = options || {};
    const doc = o.doc || root.document;
    let turn = 0;
    const toWindow = (x, y) => {
      if (!o.frame) return { x, y };
      const box = o.frame.getBoundingClientRect();
      const ratio = o.frame.clientWidth ? box.width / o.frame.clientWidth : 1;
      return { x: box.left + x * ratio, y: box.top + y * ratio };
    };
    async function offer(event, target, at) {
      const mine = ++turn;
      const field = editableFrom(target);
      const saved = field ? remember(field) : null;
      let items = null;
      try { items = typeof o.provide === 'function' ? await o.provide(event, target) : null; } catch (e) { items = null; }
      if (mine !== turn) return; // a newer request answers
      if ((!items || items.length === 0) && field) items = textItems(field, saved);
      if (!items || items.length === 0) return;
      const p = toWindow(at.x, at.y);
      open(items, { x: p.x, y: p.y, label: o.label, returnFocus: doc.activeElement, touch: event.pointerType === 'touch' });
    }
    const onContext = (e) => {
      if (e.defaultPrevented) return;
      e.preventDefault();
      offer(e, e.target, { x: e.clientX, y: e.clientY });
    };
    const onKeyDown = (e) => {
      if (!((e.shiftKey && e.key === 'F10') || e.key === 'ContextMenu') || e.defaultPrevented) return;
      e.preventDefault();
      const target = doc.activeElement || doc.body;
      const box = target.getBoundingClientRect();
      offer(e, target, { x: box.left + Math.min(KEY_SPOT, box.width / 2), y: box.top + Math.min(box.height, KEY_SPOT) });
    };
    doc.addEventListener('contextmenu', onContext);
    doc.addEventListener('keydown', onKeyDown);
    return () => {
      doc.removeEventListener('contextmenu', onContext);
      doc.removeEventListener('keydown', onKeyDown);
    };
  }

  const rules = { place, step, firstUsable, shortcut, tidy, textState };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = rules;
    return;
  }
  installClosers();
  // The module brings its own sheet, ahead of the application's, which stays last.
  const sheet = root.document.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.href = 'shell/context-menu.css';
  root.document.head.insertBefore(sheet, root.document.querySelector('link[href="ombra.css"]'));
  root.ContextMenu = Object.freeze(Object.assign({ open, close, install, isOpen, textItems, editableFrom }, rules));
})(typeof window !== 'undefined' ? window : globalThis);
