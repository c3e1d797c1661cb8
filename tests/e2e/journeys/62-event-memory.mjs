// The application's own heap stays flat while it hands the page event
// batches: hundreds of deliveries of tens of kilobytes each, plain events
// and growing replies in turn, leave next to nothing behind in the process
// that sends them. The figure is the C heap's bytes in use, read through a
// test-only call, not the resident size (which keeps freed memory for
// reuse); the bound is a quarter of what passed through, far above what
// the window's own work allocates meanwhile and far below a batch kept per
// delivery.
import { expect } from '../lib/journey.mjs';

export const name = 'event delivery memory';

const WARM_UP = 40;
const BATCHES = 400;
const SIZE = 32 * 1024;

export async function run(t) {
  const s = await t.launch('/');
  await s.setScriptTimeout(300000);
  await s.waitFor('h1', { text: 'Sign In' });

  await t.check(`${BATCHES} event batches leave the application's heap in use where it was`, async () => {
    const r = await s.page(`const [warmUp, batches, size] = arguments;
      const text = 'x'.repeat(size - 1) + '"';
      const piece = 'p'.repeat(size / 2 - 1) + '\\n';
      let events = 0;
      const stops = [
        window.__ZOLVAR__.listen('e2e-memory', (e) => { if (e.payload.s === text) events++; }),
        window.__ZOLVAR__.listen('e2e-memory-reply', (e) => { if (e.payload.fullContent === piece) events++; }),
      ];
      // Each call is answered once its events have reached the page, so
      // every call is one batch of its own.
      const deliver = async (i) => {
        const a = i % 2 === 0
          ? await call('__zolvar_test_emit', { event: 'e2e-memory', payload: { s: text } })
          : await call('__zolvar_test_emit', { event: 'e2e-memory-reply', pieces: [piece] });
        if (!a.ok) throw new Error('emit: ' + JSON.stringify(a.value));
      };
      const heap = async () => {
        const h = await call('__zolvar_test_heap_in_use', {});
        if (!h.ok) throw new Error('heap: ' + JSON.stringify(h.value));
        return h.value;
      };
      for (let i = 0; i < warmUp; i++) await deliver(i);
      const before = await heap();
      for (let i = 0; i < batches; i++) await deliver(i);
      const after = await heap();
      stops.forEach((stop) => stop());
      return { before, after, events };`, [WARM_UP, BATCHES, SIZE], { timeout: 300000 });
    // A plain event carries the text once; a reply's two streams carry the
    // piece twice each (as their token and their whole text).
    const expected = (WARM_UP + BATCHES) * 3 / 2;
    expect(r.events === expected, `the page got ${r.events} of ${expected} events`);
    const passed = BATCHES * SIZE * 1.5;
    const grown = r.after - r.before;
    const mb = (n) => (n / 1048576).toFixed(1);
    expect(grown < passed / 4,
      `the heap in use grew by ${mb(grown)} MB (${mb(r.before)} -> ${mb(r.after)} MB) over ${BATCHES} batches ` +
      `carrying ${mb(passed)} MB: the application keeps what it hands the page`);
  });
}
