// TavoAbout: the suite's About page. It fills a host element from the command about_info, offers
// Copy details (the lines of a problem report) and, when the page has checkForUpdates, Check for
// updates. The wording rules are plain functions, so the file also loads in Node.
(function (root) {
  'use strict';

  const FRAMEWORK_KEY = 'webkitgtk';
  const FRAMEWORK_NAME = 'WebKitGTK';
  const COPY_RESET_MS = 2000;
  const WITH_CHANGES = ' (with uncommitted changes)';

  const text = (v) => (v === null || v === undefined ? '' : String(v));

  /** The commit in words: "unknown (<state>)" when git failed, else the commit and `changes` when modified. */
  function commitText(about, changes) {
    const state = text(about.gitState);
    if (state.startsWith('git failed')) return `unknown (${state})`;
    return text(about.commit) + (about.modified === true ? changes : '');
  }

  /** The lines of Copy details, in the order of a problem report. */
  function lines(about, userAgent) {
    const a = about || {};
    const release = text(a.release);
    return [
      `${text(a.app)} ${text(a.version)}`,
      `TavoStudio ${text(a.suiteVersion)}${release ? ` (${release})` : ', development build'}`,
      `Build ${text(a.build) || 'not recorded'}, commit ${commitText(a, ' with uncommitted changes')}`,
      `Built ${text(a.built)} for ${text(a.target)} (${text(a.profile)})`,
      `${FRAMEWORK_NAME} ${text(a[FRAMEWORK_KEY])}`,
      text(userAgent),
    ];
  }

  /** The sentence About shows for an update outcome. */
  function updateWording(kind, detail) {
    switch (kind) {
      case 'latest': return 'You have the latest version';
      case 'unreachable': return 'Could not reach the update server';
      case 'managed': return text(detail);
      case 'unsupported': return 'This build cannot update itself';
      case 'available': return `Version ${text(detail)} is available`;
      default: return '';
    }
  }

  /** "AppleWebKit 605.1.15" from the user agent, or ''. */
  function engine(userAgent) {
    const m = /AppleWebKit\/(\S+)/.exec(text(userAgent));
    return m ? `AppleWebKit ${m[1]}` : '';
  }

  /** A time in the local medium date and short time style; an unparsable one as its text. */
  function time(value, locale) {
    const d = new Date(text(value));
    if (Number.isNaN(d.getTime())) return text(value);
    return d.toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  }

  /** The rows of the folded Build details, rows without a value left out. */
  function buildRows(a, userAgent, locale) {
    const platform = text(a.target) && a.profile !== 'release' ? `${text(a.target)}, ${text(a.profile)} build` : text(a.target);
    return [
      ['Build', text(a.build) || 'not recorded'],
      ['Commit', commitText(a, WITH_CHANGES)],
      ['Committed', a.commitDate ? time(a.commitDate, locale) : ''],
      ['Built', a.built ? time(a.built, locale) : ''],
      ['Platform', platform],
      [FRAMEWORK_NAME, text(a[FRAMEWORK_KEY])],
      ['Engine', engine(userAgent)],
    ].filter(([, v]) => v !== '');
  }

  const Rules = { lines, updateWording, commitText, buildRows, engine };

  if (typeof module === 'object' && module && module.exports) {
    module.exports = Rules;
    return;
  }

  // ---- The page ----

  function el(tag, className, content) {
    const n = document.createElement(tag);
    if (className) n.className = className;
    if (content !== undefined) n.textContent = content;
    return n;
  }

  function facts(rows, className) {
    const dl = el('dl', className);
    for (const [term, value] of rows) dl.append(el('dt', null, term), el('dd', null, value));
    return dl;
  }

  function copyButton(about) {
    const b = el('button', 'about-copy', 'Copy details');
    b.type = 'button';
    let timer = null;
    b.addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(lines(about, navigator.userAgent).join('\n'));
        b.textContent = 'Copied';
      } catch (e) {
        b.textContent = 'Could not reach the clipboard';
      }
      clearTimeout(timer);
      timer = setTimeout(() => { b.textContent = 'Copy details'; }, COPY_RESET_MS);
    });
    return b;
  }

  /** Leaves the File page through its visible back button, so the offer bar can be seen. */
  function leaveFilePage() {
    const back = document.getElementById('backstage-back');
    if (back && !back.hidden) back.click();
  }

  function updateControls() {
    const button = el('button', 'about-update', 'Check for updates');
    button.type = 'button';
    const status = el('p', 'about-update-status');
    status.setAttribute('role', 'status');
    button.addEventListener('click', async () => {
      if (button.disabled) return;
      button.disabled = true;
      status.textContent = 'Checking for updates...';
      let sentence = '';
      let available = false;
      try {
        await root.checkForUpdates({
          interactive: true,
          report: (kind, detail) => {
            sentence = updateWording(kind, detail);
            available = kind === 'available';
          },
        });
      } catch (e) {
        sentence = 'The check for updates failed';
      }
      status.textContent = sentence;
      button.disabled = false;
      if (available) leaveFilePage();
    });
    return [button, status];
  }

  async function fill(host) {
    if (!host) return;
    host.replaceChildren();
    const bridge = root.TavoBridge;
    const invoke = bridge && bridge.core && bridge.core.invoke;
    if (typeof invoke !== 'function') {
      host.append(el('p', null, 'Build details are available in the desktop app.'));
      return;
    }
    let about;
    try {
      about = await invoke('about_info');
    } catch (e) {
      host.append(el('p', null, `The build details could not be read: ${(e && e.message) || String(e)}`));
      return;
    }
    const a = about || {};
    const details = el('details', 'about-build');
    details.append(el('summary', null, 'Build details'), facts(buildRows(a, navigator.userAgent), 'about-facts'));
    host.append(
      el('p', 'about-app', `${text(a.app)} ${text(a.version)}`),
      facts([['Suite', `TavoStudio ${text(a.suiteVersion)}`], ['Release', text(a.release) || 'Development build']], 'about-facts'),
      details,
      copyButton(a),
    );
    if (typeof root.checkForUpdates === 'function') host.append(...updateControls());
  }

  root.TavoAbout = Object.freeze(Object.assign({}, Rules, { fill }));
})(typeof window !== 'undefined' ? window : globalThis);
