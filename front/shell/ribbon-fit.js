// RibbonFit: every ribbon panel fits the width it has. Controls marked data-shed move, a few at a
// time and spread evenly over the groups, into their own group's More menu, and move back when
// the room returns; nothing is ever dropped. `plan` is the order of shedding as a plain rule.
(function (root) {
  'use strict';

  const MARGIN = 8;

  /**
   * The order in which items leave, for groups given as {queue, floor} (queue lengths and
   * floors): a list of [group index, item index]. Stage one keeps the floors, stage two spends
   * them; each round takes the next item of every group that may still shed, left to right.
   */
  function plan(groups) {
    const shed = groups.map(() => 0);
    const order = [];
    for (const keepFloor of [true, false]) {
      const rounds = groups.reduce((n, g) => n + g.queue, 0) + 1;
      for (let r = 0; r < rounds; r++) {
        let any = false;
        groups.forEach((g, i) => {
          const limit = keepFloor ? g.queue - g.floor : g.queue;
          if (shed[i] < limit) {
            order.push([i, shed[i]]);
            shed[i] += 1;
            any = true;
          }
        });
        if (!any) break;
      }
    }
    return order;
  }

  const floorOf = (group) => Math.max(1, Number.parseInt(group.dataset.floor, 10) || 1);

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { plan, floorOf };
    return;
  }

  const records = new WeakMap();

  function rowsOf(group) {
    return Array.from(group.querySelectorAll('.ribbon-row, .ribbon-group-body')).filter((r) => !r.closest('.group-more-menu'));
  }

  /** The group's record, rebuilt only when its number of data-shed controls changed. */
  function record(group) {
    let rec = records.get(group);
    if (rec) putBack(rec);
    const total = group.querySelectorAll('[data-shed]').length;
    if (rec && rec.count === total) return rec;
    const more = group.querySelector('details.group-more');
    const menu = more ? more.querySelector('[data-more-menu]') : null;
    const items = Array.from(group.querySelectorAll('[data-shed]'))
      .filter((el) => !(menu && menu.contains(el)))
      .map((el, at) => ({ el, order: Number(el.dataset.shed) || 0, at, parent: el.parentNode, next: el.nextSibling, index: Array.prototype.indexOf.call(el.parentNode.childNodes, el) }))
      .sort((a, b) => a.order - b.order || a.at - b.at);
    rec = { group, items, more, menu, floor: floorOf(group), shed: [], queue: [], count: total };
    records.set(group, rec);
    return rec;
  }

  function shedBox(rec) {
    let box = rec.menu.querySelector(':scope > .more-shed');
    if (!box) {
      box = document.createElement('div');
      box.className = 'more-shed';
      rec.menu.prepend(box);
    }
    return box;
  }

  function putBack(rec) {
    const back = rec.shed.slice().sort((a, b) => b.index - a.index);
    for (const item of back) {
      if (item.next && item.next.parentNode === item.parent) item.parent.insertBefore(item.el, item.next);
      else item.parent.append(item.el);
    }
    rec.shed = [];
  }

  function drawRows(rec) {
    for (const row of rowsOf(rec.group)) row.hidden = row.children.length === 0;
  }

  function drawMore(rec) {
    const more = rec.more;
    if (!more) return;
    const permanent = more.hasAttribute('data-permanent');
    const label = rec.group.querySelector(':scope > .ribbon-group-label');
    const summary = more.querySelector('summary');
    if (rec.shed.length === 0) {
      more.hidden = !permanent;
      more.open = false;
    } else more.hidden = false;
    const collapsed = rec.queue.length > 0 && rec.queue.every((i) => rec.shed.includes(i));
    more.classList.toggle('collapsed', collapsed);
    more.classList.remove('compact');
    if (label) label.hidden = collapsed;
    let name = summary.querySelector('.more-name');
    const text = (label && label.textContent.trim()) || 'More';
    if (collapsed) {
      if (!name) {
        name = document.createElement('span');
        name.className = 'more-name';
        summary.append(name);
      }
      name.textContent = text;
      summary.title = text;
    } else {
      if (name) name.remove();
      if (summary.title === text && text !== 'More') summary.title = 'More';
    }
  }

  /**
   * Whether a panel's groups end inside its room. Measured on the layout's own fractional sizes:
   * scrollWidth and clientWidth round apart at interface sizes other than 100 %, so a panel
   * short of a fraction of a pixel would never fit. One device pixel is allowed for.
   */
  function fits(panel) {
    if (panel.scrollWidth <= panel.clientWidth) return true;
    const box = panel.getBoundingClientRect();
    const style = root.getComputedStyle(panel);
    const room = box.right - (parseFloat(style.borderRightWidth) || 0) - (parseFloat(style.paddingRight) || 0);
    let end = -Infinity;
    for (const child of panel.children) {
      const r = child.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      end = Math.max(end, r.right + (parseFloat(root.getComputedStyle(child).marginRight) || 0));
    }
    return end <= room + 1 / (root.devicePixelRatio || 1);
  }
  const rendered = (el) => el.getClientRects().length > 0;

  function shedOne(rec) {
    const item = rec.queue[rec.shed.length];
    shedBox(rec).append(item.el);
    rec.shed.push(item);
    drawMore(rec);
    drawRows(rec);
  }

  /** Sheds a group's first `count` items again, after all of them were put back. */
  function shedTo(rec, count) {
    putBack(rec);
    while (rec.shed.length < count) shedOne(rec);
    drawMore(rec);
    drawRows(rec);
  }

  /**
   * Nothing stays in a More that fits beside the rest: the shedding stops at the first fit, and
   * a larger control shed late can leave room for one shed before it. Latest first, each group's
   * last shed control comes back while the panel still fits.
   */
  function giveBack(recs, done, panel) {
    const tried = new Set();
    for (let i = done.length - 1; i >= 0; i--) {
      const rec = recs[done[i]];
      if (tried.has(rec) || rec.shed.length === 0) continue;
      const count = rec.shed.length;
      shedTo(rec, count - 1);
      if (fits(panel)) continue;
      shedTo(rec, count);
      tried.add(rec);
    }
  }

  /**
   * The last resort before a panel scrolls: emptied groups show the chevron instead of their
   * name (kept as the tooltip), from the right, until the panel fits.
   */
  function compact(recs, panel) {
    for (const rec of recs.slice().reverse()) {
      if (!rec.more.classList.contains('collapsed')) continue;
      rec.more.classList.add('compact');
      if (fits(panel)) return;
    }
  }

  function fitPanel(panel) {
    panel.classList.remove('ribbon-overflowing');
    const recs = Array.from(panel.querySelectorAll('.ribbon-group')).filter((g) => !g.closest('.group-more-menu')).map(record).filter((r) => r.more && r.menu);
    const wasOpen = recs.filter((r) => r.more.open);
    for (const rec of recs) {
      putBack(rec);
      drawRows(rec);
      rec.queue = rec.items.filter((i) => rendered(i.el));
      drawMore(rec);
    }
    if (!fits(panel)) {
      const order = plan(recs.map((r) => ({ queue: r.queue.length, floor: r.floor })));
      const done = [];
      for (const [g] of order) {
        shedOne(recs[g]);
        done.push(g);
        if (fits(panel)) break;
      }
      if (fits(panel)) giveBack(recs, done, panel);
    }
    if (!fits(panel)) compact(recs, panel);
    if (!fits(panel)) panel.classList.add('ribbon-overflowing');
    for (const rec of wasOpen) {
      if (!rec.more.hidden) {
        rec.more.open = true;
        placeMenu(rec.more);
      }
    }
  }

  function placeMenu(more) {
    const menu = more.querySelector('[data-more-menu]');
    if (!menu) return;
    // Held by its left edge alone: with the style sheet's right edge too it would be squeezed.
    menu.style.right = 'auto';
    const anchor = more.getBoundingClientRect();
    const w = menu.offsetWidth;
    const left = Math.min(Math.max(anchor.right - w, MARGIN), Math.max(MARGIN, root.innerWidth - w - MARGIN));
    menu.style.left = `${Math.round(left - anchor.left)}px`;
  }

  let running = false;
  let pending = 0;

  function layout() {
    running = true;
    try {
      for (const panel of document.querySelectorAll('.ribbon-panel')) fitPanel(panel);
    } finally {
      running = false;
    }
  }

  function relayout() {
    if (pending || running) return;
    pending = root.requestAnimationFrame(() => {
      pending = 0;
      layout();
    });
  }

  // ---- The Mores as one set ----

  function openMores() {
    return Array.from(document.querySelectorAll('details.group-more[open]'));
  }

  function installMores() {
    document.addEventListener('toggle', (e) => {
      const more = e.target;
      if (!(more instanceof HTMLDetailsElement) || !more.classList.contains('group-more') || !more.open) return;
      for (const other of openMores()) if (other !== more) other.open = false;
      placeMenu(more);
    }, true);
    document.addEventListener('pointerdown', (e) => {
      for (const more of openMores()) if (!more.contains(e.target)) more.open = false;
    }, true);
    // A command chosen from a More closes it once its own handler has run; choosers stay open.
    document.addEventListener('click', (e) => {
      const button = e.target.closest && e.target.closest('.group-more-menu button');
      const more = button && button.closest('details.group-more');
      if (more && !button.hasAttribute('aria-haspopup')) setTimeout(() => { more.open = false; }, 0);
    });
    root.addEventListener('blur', () => {
      setTimeout(() => {
        if (document.activeElement && document.activeElement.tagName === 'IFRAME') for (const more of openMores()) more.open = false;
      }, 0);
    });
    let innermost = null;
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      const inMore = Array.from(document.querySelectorAll('details.group-more[open] details[open], details.group-more[open]'));
      innermost = inMore.length ? inMore[inMore.length - 1] : null;
    }, true);
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !innermost) return;
      const d = innermost;
      innermost = null;
      if (!d.open || e.defaultPrevented) return;
      e.preventDefault();
      d.open = false;
      const summary = d.querySelector('summary');
      if (summary) summary.focus();
    });
  }

  function start() {
    installMores();
    const content = document.querySelector('.ribbon-content');
    if (content && root.ResizeObserver) new ResizeObserver(() => relayout()).observe(content);
    else root.addEventListener('resize', relayout);
    const tabs = document.querySelector('.ribbon-tabs');
    if (tabs) tabs.addEventListener('click', () => relayout());
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(relayout);
    relayout();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();

  root.RibbonFit = Object.freeze({ relayout, layout, plan });
})(typeof window !== 'undefined' ? window : globalThis);
