// The page bridge: the one global through which the page reaches the native side.
// Injected at document start into the top frame only, called with this run's key.
((key) => {
  'use strict';
  if (window.TavoBridge) return;

  const origin = window.location.origin;
  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextId = 1;

  async function post(path, body, headers) {
    headers['Tavo-Key'] = key;
    const response = await fetch(origin + path, { method: 'POST', body, headers });
    const type = response.headers.get('Content-Type') || '';
    if (!response.ok) throw await response.text();
    if (type.startsWith('application/json')) return response.json();
    return new Uint8Array(await response.arrayBuffer());
  }

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }

  function asBytes(v) {
    if (v instanceof Uint8Array) return v;
    if (v instanceof ArrayBuffer) return new Uint8Array(v);
    return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  }

  /**
   * Calls a command. A byte array as `args` is sent as the raw body; `options.headers` adds
   * request headers (raw-body commands name their document in them).
   */
  function invoke(name, args, options) {
    const headers = Object.assign({}, (options && options.headers) || {});
    let body;
    if (isBytes(args)) {
      body = asBytes(args);
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['Content-Type'] = 'application/json';
    }
    return post('/ipc/' + encodeURIComponent(name), body, headers);
  }

  function framework(op, args) {
    return post('/__tavo/' + op, JSON.stringify(args || {}), { 'Content-Type': 'application/json' });
  }

  /** Listens for an event; answers a promise of the function that stops listening. */
  function listen(name, handler) {
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => unlisten(name, id));
  }

  function unlisten(name, id) {
    const m = listeners.get(name);
    if (m) m.delete(id);
  }

  // Called by the native side with the event's JSON text.
  function emit(name, payloadText) {
    const m = listeners.get(name);
    if (!m) return;
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    for (const [id, handler] of Array.from(m)) {
      try { handler({ event: name, id, payload }); } catch (e) { console.error(e); }
    }
  }

  const closeHandlers = new Set();
  let leaving = false;

  listen('tavo://close-requested', async () => {
    let prevented = false;
    const event = { preventDefault() { prevented = true; } };
    for (const h of Array.from(closeHandlers)) {
      try { await h(event); } catch (e) { console.error(e); }
    }
    if (!prevented) { leaving = true; framework('window/destroy'); }
  });

  const win = {
    minimize: () => framework('window/minimize'),
    toggleMaximize: () => framework('window/toggle-maximize'),
    isMaximized: () => framework('window/is-maximized'),
    close: () => framework('window/close'),
    destroy: () => { leaving = true; return framework('window/destroy'); },
    startDragging: () => framework('window/start-dragging'),
    startResizeDragging: (edge) => framework('window/start-resize-dragging', { edge }),
    setFullscreen: (on) => framework('window/set-fullscreen', { on: !!on }),
    isFullscreen: () => framework('window/is-fullscreen'),
    setTitle: (title) => framework('window/set-title', { title: String(title) }),
    setBackgroundColor: (c) => framework('window/set-background-color', c || {}),
    /** The page listens for keys and presses: those the window held until now are handed to it, in order. */
    inputReady: () => framework('window/input-ready'),
    /** Size, maximized or full-screen changes: handler({payload: {width, height}}). */
    onResized: (handler) => listen('tavo://resize', handler),
    /** handler({payload: true or false}) when the window gains or loses the focus. */
    onFocusChanged: (handler) => listen('tavo://focus', handler),
    /** The handler may call event.preventDefault() to keep the window open. */
    onCloseRequested(handler) {
      closeHandlers.add(handler);
      framework('window/intercept-close', { on: true });
      return Promise.resolve(() => {
        closeHandlers.delete(handler);
        if (closeHandlers.size === 0) framework('window/intercept-close', { on: false });
      });
    },
    get leaving() { return leaving; },
  };

  /** Downloads and installs the update the last check found; `onEvent` gets its progress. */
  async function installUpdate(onEvent) {
    const stop = await listen('tavo://update-progress', (e) => {
      if (typeof onEvent === 'function') onEvent(e.payload);
    });
    try {
      return await framework('updater/install');
    } finally {
      stop();
    }
  }

  const updater = {
    /** The newer version the feed offers ({version, currentVersion, date, body, downloadAndInstall}), or null. */
    async check() {
      const found = await framework('updater/check');
      if (!found) return null;
      return Object.freeze(Object.assign({}, found, { downloadAndInstall: installUpdate }));
    },
  };

  const bridge = {
    core: { invoke },
    event: { listen, unlisten },
    window: win,
    webview: {
      setZoom: (factor) => framework('webview/set-zoom', { factor: Number(factor) }),
      zoom: () => framework('webview/zoom'),
      // Prints the page on paper of this size inside this margin (points); "tavo://print-finished"
      // ({status, error}) follows.
      print: ({ width, height, margin }) =>
        framework('webview/print', { width: Number(width), height: Number(height), margin: Number(margin) || 0 }),
      // Prints `count` sheets on paper of this size (points), each asked for by "tavo://print-sheet"
      // ({index}) and answered with printSheet; "tavo://print-finished" ({status, error}) follows.
      printSheets: ({ count, width, height }) =>
        framework('webview/print-sheets', { count: count | 0, width: Number(width), height: Number(height) }),
      // One sheet: RGBA pixels, `pixelsWide` by `pixelsHigh`, drawn into the box x, y, w, h (points).
      printSheet: ({ index, pixelsWide, pixelsHigh, x, y, w, h }, rgba) => post('/__tavo/webview/print-sheet', asBytes(rgba), {
        'Content-Type': 'application/octet-stream', 'Tavo-Sheet-Index': String(index | 0),
        'Tavo-Sheet-Pixels-Wide': String(pixelsWide | 0), 'Tavo-Sheet-Pixels-High': String(pixelsHigh | 0),
        'Tavo-Sheet-X': String(Number(x)), 'Tavo-Sheet-Y': String(Number(y)), 'Tavo-Sheet-W': String(Number(w)), 'Tavo-Sheet-H': String(Number(h)),
      }),
      // Ends the running job of sheets; an error text says why it failed, none is a Stop.
      stopPrint: (error) => framework('webview/print-stop', { error: String(error || '') }),
    },
    updater: Object.freeze(updater),
    process: {
      exit: (code) => framework('process/exit', { code: code | 0 }),
      restart: () => framework('process/restart'),
    },
    __emit: emit,
  };
  // Answered only in automation mode: a drop of these paths, as if dropped on the window.
  bridge.__test = {
    drop: (paths) => framework('test/drop', { paths }),
    printToFile: (path) => framework('test/print-to-file', { path: String(path) }),
  };
  Object.freeze(bridge.core);
  Object.defineProperty(window, 'TavoBridge', { value: Object.freeze(bridge), writable: false });
})
