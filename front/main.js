// Start of the page: marks the page ready once the bridge is there.
(() => {
  'use strict';
  const bridge = window.TavoBridge || null;
  window.OmbraWindow = { invoke: bridge ? bridge.core.invoke : null };
  document.documentElement.dataset.ready = 'true';
})();
