// A made-up framework window for the close-guard tests: it runs close-request handlers the way
// the page bridge does and counts how often the window was destroyed.
export function frameworkWindow() {
  return {
    handlers: [],
    destroyed: 0,
    onCloseRequested(h) { this.handlers.push(h); return Promise.resolve(() => {}); },
    destroy() { this.destroyed++; return Promise.resolve(); },
    /** Answers whether the handlers held the close; an unheld close destroys the window. */
    async requestClose() {
      let held = false;
      for (const h of this.handlers) await h({ preventDefault() { held = true; } });
      if (!held) this.destroyed++;
      return held;
    },
  };
}
