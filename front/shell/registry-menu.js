// RegistryMenu: a menu's items built from an application's command registry, so that each command
// is named once. A menu is a list of sections; separators go between the sections left.
(function (root) {
  'use strict';

  /** Whether a registry command serves a context ("any" serves every one). */
  function serves(command, context) {
    return Boolean(command) && Array.isArray(command.contexts) && (command.contexts.includes(context) || command.contexts.includes('any'));
  }

  const OVERRIDES = ['label', 'icon', 'shortcut', 'danger', 'disabled'];

  function build(options) {
    const o = options || {};
    const byId = new Map((o.registry || []).map((c) => [c.id, c]));
    const act = o.act || {};
    const usable = (id) => {
      const c = byId.get(id);
      return serves(c, o.context) && (o.all || c.phone !== false) ? c : null;
    };
    const itemOf = (id, extra) => {
      const c = usable(id);
      if (!c) return null;
      const item = {
        label: c.label,
        icon: c.icon,
        disabled: typeof act.blocked === 'function' ? act.blocked(id) || false : false,
        action: () => (typeof act.run === 'function' ? act.run(id) : undefined),
      };
      if (typeof act.active === 'function' && act.active(id)) item.checked = true;
      for (const k of OVERRIDES) if (extra && extra[k] !== undefined) item[k] = extra[k];
      return item;
    };
    const entryOf = (entry) => {
      if (typeof entry === 'string') return itemOf(entry, null);
      if (!entry) return null;
      if (entry.item) return entry.item;
      if (entry.command) return itemOf(entry.command, entry);
      if (entry.group) {
        const sub = (entry.commands || []).map((id) => itemOf(id, null)).filter(Boolean);
        return sub.length ? { label: entry.group, icon: entry.icon, submenu: sub } : null;
      }
      return null;
    };
    const out = [];
    for (const section of o.sections || []) {
      const items = (section || []).map(entryOf).filter(Boolean);
      if (items.length === 0) continue;
      if (out.length) out.push({ separator: true });
      out.push(...items);
    }
    return out;
  }

  const RegistryMenu = Object.freeze({ build, serves });
  if (typeof module === 'object' && module && module.exports) module.exports = RegistryMenu;
  else root.RegistryMenu = RegistryMenu;
})(typeof window !== 'undefined' ? window : globalThis);
