// TavoUpdateGate: stops every update check on a copy that a system package manager installed.
// The answer of package_managed is asked once and kept for the life of the page.
(function (root) {
  'use strict';

  const MESSAGE = "Updates for this copy come from your system's package manager";

  /** A gate with its own kept answer. */
  function create() {
    let answer = null;
    return {
      MESSAGE,
      /** Whether the copy is package-managed: exactly true from the command; a refusal counts as false. */
      managed(invoke) {
        if (answer === null) {
          answer = Promise.resolve()
            .then(() => invoke('package_managed'))
            .then((v) => v === true, () => false);
        }
        return answer;
      },
    };
  }

  const shared = create();
  const Gate = Object.freeze({ MESSAGE, create, managed: (invoke) => shared.managed(invoke) });

  if (typeof module === 'object' && module && module.exports) module.exports = Gate;
  else root.TavoUpdateGate = Gate;
})(typeof window !== 'undefined' ? window : globalThis);
