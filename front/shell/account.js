// Account: the suite's account on the maker's account site, as the page sees it. Signing in
// runs in the system browser (PKCE with S256 and a state); the token itself never reaches the
// page: every call that carries it is a native command.
(function (root) {
  'use strict';

  /** The maker's account site (the native side has the same default). */
  const DEFAULT_SITE = 'https://tavostudio.com';
  const NO_DESKTOP = 'this needs the desktop app';
  const SIGNED_OUT_REASON = 'The site no longer recognises this device.';
  const NOT_COMPLETED = 'The sign-in was not completed.';
  const MISMATCH = 'That sign-in did not match the one this app started.';
  const NO_CODE = 'The browser came back without a code.';
  const NOT_ISSUED = 'The site would not issue a token.';

  const textOf = (e) => (typeof e === 'string' ? e : e && e.message ? e.message : '');
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const ok = (status) => status >= 200 && status <= 299;

  function base64url(bytes) {
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function pageInvoke() {
    const bridge = root.TavoBridge;
    return bridge && bridge.core && typeof bridge.core.invoke === 'function' ? bridge.core.invoke : null;
  }

  /** An Account over a command function (the page's bridge unless given) and page facilities. */
  function make(options = {}) {
    const cryptoApi = options.crypto || root.crypto;
    const nav = options.navigator || root.navigator || {};
    const now = options.now || (() => Date.now());
    let ended = null;
    let streamingGone = null;

    function invoke(name, args) {
      const fn = options.invoke || pageInvoke();
      if (!fn) return Promise.reject(new Error(NO_DESKTOP));
      return Promise.resolve().then(() => fn(name, args));
    }

    async function setting(key) {
      return invoke('get_setting', { key });
    }

    async function site() {
      let value = null;
      try { value = await setting('accountSite'); } catch (e) { value = null; }
      if (typeof value === 'string' && value.trim() !== '') return value.replace(/\/+$/, '');
      return DEFAULT_SITE;
    }

    async function remembered() {
      for (const key of ['accountState', 'accountCache']) {
        try {
          const v = await setting(key);
          if (isObject(v)) return v;
        } catch (e) {
          return null;
        }
      }
      return null;
    }

    function platform() {
      const data = nav.userAgentData;
      if (data && typeof data.platform === 'string' && data.platform) return data.platform;
      const word = typeof nav.platform === 'string' ? nav.platform.trim().split(/\s+/)[0] : '';
      return word || 'a computer';
    }

    async function proof() {
      const random = (n) => cryptoApi.getRandomValues(new Uint8Array(n));
      const verifier = base64url(random(32));
      const digest = await cryptoApi.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
      return { verifier, challenge: base64url(new Uint8Array(digest)), state: base64url(random(16)) };
    }

    async function signIn(app, appName, opts = {}) {
      const step = typeof opts.onStep === 'function' ? opts.onStep : () => {};
      const base = await site();
      const port = await invoke('begin_sign_in');
      const redirect = `http://127.0.0.1:${port}/callback`;
      const { verifier, challenge, state } = await proof();
      const device = appName ? `${appName} on ${platform()}` : platform();
      const query = [['redirect', redirect], ['device', device], ['app', app], ['challenge', challenge], ['state', state]]
        .map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&');
      const address = `${base}/account/authorize/?${query}`;
      await invoke('open_in_browser', { url: address });
      step('Waiting for your browser...');
      let callback;
      try {
        callback = await invoke('await_sign_in', { state });
      } catch (e) {
        try { await invoke('cancel_sign_in'); } catch (ignored) { /* nothing was pending */ }
        throw new Error(NOT_COMPLETED);
      }
      step('Finishing...');
      // Nothing of a redirect counts before its state is this attempt's.
      if (!isObject(callback) || typeof callback.state !== 'string' || callback.state !== state) throw new Error(MISMATCH);
      if (callback.error) throw new Error(String(callback.error));
      if (!callback.code) throw new Error(NO_CODE);
      try {
        await invoke('account_exchange', { code: callback.code, verifier });
      } catch (e) {
        throw new Error(textOf(e) || NOT_ISSUED);
      }
      return refresh();
    }

    /** Signs out here; a failure (the keyring kept the token) is passed on to be shown. */
    async function signOut() {
      try {
        await invoke('account_sign_out');
      } finally {
        ended = null;
      }
    }

    async function refresh() {
      let reply;
      try {
        reply = await invoke('account_whoami');
      } catch (e) {
        return remembered();
      }
      if (!isObject(reply) || !reply.status) return null;
      if (reply.status === 401) {
        ended = { reason: SIGNED_OUT_REASON, at: now() };
        return null;
      }
      if (!ok(reply.status)) return remembered();
      ended = null;
      const body = isObject(reply.body) ? reply.body : {};
      const state = {
        username: typeof body.username === 'string' ? body.username : '',
        name: typeof body.name === 'string' ? body.name : '',
        at: now(),
      };
      try {
        await invoke('set_setting', { key: 'accountState', value: state });
      } catch (e) {
        return remembered();
      }
      return reply.body;
    }

    async function destinations() {
      let reply;
      try {
        reply = await invoke('account_destinations');
      } catch (e) {
        return [];
      }
      if (!isObject(reply) || !reply.status) return [];
      if (reply.status === 404) {
        streamingGone = { reason: 'This site does not serve streaming.', at: now() };
        return [];
      }
      if (!ok(reply.status)) return [];
      streamingGone = null;
      return isObject(reply.body) && Array.isArray(reply.body.destinations) ? reply.body.destinations : [];
    }

    function displayName(account) {
      if (!account) return '';
      const name = typeof account.name === 'string' ? account.name.trim() : '';
      if (name) return name;
      const username = typeof account.username === 'string' ? account.username.trim() : '';
      const at = username.indexOf('@');
      return at >= 0 ? username.slice(0, at) : username;
    }

    /** Whether the native side holds a token now; the remembered account outlives one. */
    async function held() {
      try {
        return (await invoke('account_signed_in')) === true;
      } catch (e) {
        return false;
      }
    }

    /** Signed in only while a token is held; the name is the remembered account's. */
    async function summary() {
      const account = (await held()) ? await remembered() : null;
      if (!account) return { signedIn: false, name: '', username: '' };
      return {
        signedIn: true,
        name: typeof account.name === 'string' ? account.name : '',
        username: typeof account.username === 'string' ? account.username : '',
      };
    }

    return {
      signIn,
      signOut,
      refresh,
      site,
      destinations,
      sessionEnded: () => ended,
      streamingUnavailable: () => streamingGone,
      displayName,
      summary,
    };
  }

  const Account = make();
  Object.defineProperty(Account, 'make', { value: make, enumerable: false });
  if (typeof module === 'object' && module && module.exports) module.exports = Account;
  else root.Account = Account;
})(typeof window !== 'undefined' ? window : globalThis);
