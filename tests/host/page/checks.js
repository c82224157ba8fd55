// Channel checks run inside the real web view; the verdict goes back through `report`.
(async () => {
  'use strict';
  const results = [];
  const invoke = window.TavoBridge.core.invoke;
  function check(name, ok, detail) { results.push({ name, ok: !!ok, detail: detail === undefined ? '' : String(detail) }); }
  async function rejection(name, args, options) {
    try { await invoke(name, args, options); return null; } catch (e) { return String(e); }
  }
  async function sha(bytes) {
    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return Array.from(d, b => b.toString(16).padStart(2, '0')).join('');
  }

  try {
    const value = { text: 'Überblick “quoted” ✓', n: 18446744073709551, list: [1, 2.5, null, true], nested: { a: { b: [] } } };
    const back = await invoke('echo', { value });
    check('JSON round trip', JSON.stringify(back) === JSON.stringify(value), JSON.stringify(back));

    const big = new Uint8Array(20 * 1024 * 1024);
    for (let i = 0; i < big.length; i += 4096) crypto.getRandomValues(big.subarray(i, Math.min(i + 4096, big.length)));
    const want = await sha(big);
    const seen = await invoke('raw_sha', big, { headers: { 'ombra-id': 'abc' } });
    check('20 MiB raw body reaches the native side byte for byte', seen.sha === want && seen.size === big.length, JSON.stringify(seen));
    check('raw-body header arrives', seen.id === 'abc', seen.id);
    const returned = await invoke('raw_back', big);
    check('20 MiB bytes answer comes back as bytes', returned instanceof Uint8Array && (await sha(returned)) === want, returned && returned.length);

    const good = { s: 'x', b: true, n: 5, f: 1.5, o: null, j: { any: 1 }, l: [1], r: { x: 1 } };
    const typed = await invoke('types', good);
    check('every argument type reads', typed.s === 'x' && typed.b === true && typed.n === 5 && typed.o === null && typed.r.x === 1, JSON.stringify(typed));
    const withExtra = await invoke('types', Object.assign({ extra: 'ignored' }, good, { o: 'given' }));
    check('an unread key is ignored and an optional string is read', withExtra.o === 'given', JSON.stringify(withExtra));

    const failures = [
      ['s', 5, 'invalid type'], ['b', 'yes', 'invalid type'], ['n', -1, 'negative'], ['n', 1.5, 'invalid type'],
      ['n', '5', 'invalid type'], ['f', 'x', 'invalid type'], ['o', 7, 'invalid type'], ['l', {}, 'invalid type'],
      ['r', [], 'invalid type'], ['r', { y: 1 }, 'missing field'], ['s', undefined, 'missing required key s'],
      ['j', undefined, 'missing required key j'],
    ];
    for (const [key, bad, reason] of failures) {
      const args = Object.assign({}, good);
      if (bad === undefined) delete args[key]; else args[key] = bad;
      const text = await rejection('types', args);
      check(`argument ${key} = ${JSON.stringify(bad)} is refused naming key and command`,
        text && text.includes('`' + key + '`') && text.includes('`types`') && text.includes(reason), text);
    }
    const order = await rejection('types', Object.assign({}, good, { s: 1, b: 'no' }));
    check('the first failing argument in table order is named', order && order.includes('`s`') && !order.includes('`b`'), order);
    const noState = await rejection('needs_state', {});
    check('a state that is not managed is refused', noState && noState.includes('files'), noState);

    const word = await rejection('word', {});
    check('a rejection keeps its machine word unchanged', word === 'changed:The file was changed outside Ombra since it was opened.', word);
    const unknown = await rejection('Echo', { value: 1 });
    check('names are case-sensitive', unknown && unknown.includes('not found'), unknown);
    const spaced = await rejection('echo ', { value: 1 });
    check('a trailing space is another name', spaced && spaced.includes('not found'), spaced);

    const order2 = [];
    await Promise.all([
      invoke('slow', { ms: 600, tag: 'a' }).then(v => order2.push(v)),
      invoke('slow_pool', { ms: 10, tag: 'b' }).then(v => order2.push(v)),
    ]);
    check('two async calls answer out of order, each to its caller', order2.join() === 'b,a', order2.join());

    const got = await new Promise(resolve => {
      const timer = setTimeout(() => resolve(null), 30000);
      window.TavoBridge.event.listen('test-event', e => { clearTimeout(timer); resolve(e.payload); })
        .then(() => invoke('emit', { name: 'test-event', payload: { hello: 'wörld' } }));
    });
    check('an event reaches its listener', got && got.hello === 'wörld', JSON.stringify(got));
    const unlisten = await window.TavoBridge.event.listen('quiet', () => check('an unlistened handler stays quiet', false));
    unlisten();
    await invoke('emit', { name: 'quiet', payload: {} });
    // Events come in order: once a later one is here, the quiet one would have come.
    await new Promise(resolve => {
      window.TavoBridge.event.listen('after-quiet', () => resolve())
        .then(() => invoke('emit', { name: 'after-quiet', payload: {} }));
    });

    const noKey = await fetch('/ipc/echo', { method: 'POST', body: '{"value":1}', headers: { 'Content-Type': 'application/json' } });
    check('a call without the bridge\'s key is refused', noKey.status === 403, noKey.status);

    const frameReport = await new Promise(resolve => {
      const timer = setTimeout(() => resolve(null), 30000);
      window.addEventListener('message', e => { if (e.data && e.data.frame) { clearTimeout(timer); resolve(e.data.frame); } });
      // Book sections are shown in blob: frames of the page's own origin.
      const html = `<!doctype html><meta charset="utf-8"><script src="${location.origin}/frame.js"></script>`;
      const f = document.createElement('iframe');
      f.src = URL.createObjectURL(new Blob([html], { type: 'text/html' }));
      document.body.appendChild(f);
    });
    check('a frame of the page gets no bridge', frameReport && frameReport.bridge === false, JSON.stringify(frameReport));
    check('a call from a frame of the page is refused', frameReport && frameReport.status === 403, JSON.stringify(frameReport));
  } catch (e) {
    check('checks ran to the end', false, e && e.stack ? e.stack : e);
  }
  document.getElementById('out').textContent = 'done';
  await invoke('report', { results });
})();
