// Ctrl+wheel zoom (front/shell/wheel-zoom.js) with made-up events, a made-up target and scroller.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = process.env.OMBRA_SOURCE_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const Wheel = createRequire(import.meta.url)(path.join(root, 'front/shell/wheel-zoom.js'));

const close = (a, b) => Math.abs(a - b) < 1e-12;

test('the factor of one event', () => {
  const cases = [
    [{ deltaY: 100 }, undefined, 1 / 1.1], // one mouse notch down zooms out by 1.1
    [{ deltaY: -100 }, undefined, 1.1],
    [{ deltaY: 500 }, undefined, 1.1 ** -3], // a flick stops at three notches
    [{ deltaY: -5 }, undefined, Math.exp(0.05)], // a pinch
    [{ deltaY: 30 }, undefined, Math.exp(-0.3)],
    [{ deltaY: 50 }, undefined, 1.1 ** -0.5], // this long in one event is a mouse wheel
    [{ deltaY: 3, deltaMode: 1 }, undefined, 1.1 ** -0.48], // three lines
    [{ deltaY: 1, deltaMode: 2 }, undefined, 1.1 ** -3], // a page
    [{ deltaY: -100 }, 1.25, 1.25],
    [{ deltaY: -100 }, 0.5, 1.1], // a notch of 1 or less means the default
    [{ deltaY: 0, deltaX: 40 }, undefined, 1],
  ];
  for (const [event, notch, want] of cases) {
    assert.ok(close(Wheel.factorFor(event, notch), want), `${JSON.stringify(event)} ${notch}: ${Wheel.factorFor(event, notch)}`);
  }
  assert.equal(Wheel.wants({ ctrlKey: true }), true);
  assert.equal(Wheel.wants({ ctrlKey: false, metaKey: true }), false);
});

function fakeTarget() {
  const listeners = [];
  return {
    listeners,
    addEventListener: (type, fn, options) => listeners.push({ type, fn, options }),
    removeEventListener: (type, fn) => listeners.splice(listeners.findIndex((l) => l.fn === fn), 1),
    fire(event) { for (const l of listeners.slice()) l.fn(event); },
  };
}

function wheel(props) {
  return Object.assign({ prevented: false, stopped: false, clientX: 0, clientY: 0, deltaMode: 0,
    preventDefault() { this.prevented = true; }, stopPropagation() { this.stopped = true; } }, props);
}

test('Ctrl+wheel sets the clamped value and keeps the point under the pointer', () => {
  const target = fakeTarget();
  let value = 1;
  const scroller = { scrollLeft: 100, scrollTop: 400, getBoundingClientRect: () => ({ left: 50, top: 20 }) };
  let enabled = true;
  Wheel.attach({ target, get: () => value, set: (v) => { value = v; }, min: 0.1, max: () => 8, scroller: () => scroller,
    enabled: () => enabled });
  assert.equal(target.listeners.length, 1);
  assert.deepEqual(target.listeners[0].options, { capture: true, passive: false });

  const zoomIn = wheel({ ctrlKey: true, deltaY: -100, clientX: 150, clientY: 120 });
  target.fire(zoomIn);
  assert.ok(close(value, 1.1));
  assert.deepEqual([zoomIn.prevented, zoomIn.stopped], [true, true]);
  // The point 100 px into the scroller stays 100 px in: (old scroll + offset) * ratio - offset.
  assert.ok(close(scroller.scrollLeft, (100 + 100) * 1.1 - 100));
  assert.ok(close(scroller.scrollTop, (400 + 100) * 1.1 - 100));

  value = 7.9;
  target.fire(wheel({ ctrlKey: true, deltaY: -500 }));
  assert.equal(value, 8, 'clamped to the top');
  const atTop = wheel({ ctrlKey: true, deltaY: -100 });
  const before = scroller.scrollTop;
  target.fire(atTop);
  assert.deepEqual([value, scroller.scrollTop, atTop.prevented], [8, before, true], 'no change at the bound, page zoom still refused');

  const plain = wheel({ deltaY: -100 });
  target.fire(plain);
  assert.deepEqual([value, plain.prevented, plain.stopped], [8, false, false], 'a wheel without Ctrl scrolls');

  enabled = false;
  const declined = wheel({ ctrlKey: true, deltaY: 100 });
  target.fire(declined);
  assert.deepEqual([value, declined.prevented, declined.stopped], [8, true, false], 'declined, yet no page zoom');
});

test('no value, zoomBy, frames and detaching', () => {
  const target = fakeTarget();
  const calls = [];
  const z = Wheel.attach({ target, get: () => 0, set: () => calls.push('set'), min: 0.1, max: 8 });
  target.fire(wheel({ ctrlKey: true, deltaY: -100 }));
  assert.deepEqual(calls, [], 'nothing to zoom without a value above 0');

  const by = fakeTarget();
  const frame = fakeTarget();
  const zb = Wheel.attach({ target: by, zoomBy: (f, p) => calls.push([f, p]) });
  zb.add(frame, (p) => ({ x: p.x + 1000, y: p.y + 10 }));
  zb.add(frame);
  assert.equal(frame.listeners.length, 1, 'a frame is listened on once');
  frame.fire(wheel({ ctrlKey: true, deltaY: -100, clientX: 5, clientY: 6 }));
  assert.ok(close(calls[0][0], 1.1));
  assert.deepEqual(calls[0][1], { x: 1005, y: 16 }, 'frame points are mapped to the window');
  zb.detach();
  assert.deepEqual([by.listeners.length, frame.listeners.length], [0, 0]);
  z.remove(target);
  assert.equal(target.listeners.length, 0);
});
