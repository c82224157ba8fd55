// A same-origin frame, as a book section would be: it has no bridge and no key.
(async () => {
  const report = { bridge: typeof window.TavoBridge !== 'undefined' };
  try {
    const r = await fetch(location.origin + '/ipc/echo', { method: 'POST', body: '{"value":1}',
      headers: { 'Content-Type': 'application/json' } });
    report.status = r.status;
  } catch (e) { report.status = 'error'; }
  parent.postMessage({ frame: report }, '*');
})();
