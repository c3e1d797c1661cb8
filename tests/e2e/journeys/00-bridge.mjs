// The bridge between page and backend in the real window, and the window's
// confinement to the app scheme.
import { writeFileSync } from 'node:fs';
import { expect } from '../lib/journey.mjs';
import { until } from '../lib/webdriver.mjs';

export const name = 'bridge and window';

export async function run(t) {
  const s = await t.launch('/index.html');

  await t.check('the entry page by its file name lands on the sign-in screen at "/"', async () => {
    await s.waitFor('h1', { text: 'Sign In' });
    expect((await s.path()) === '/sign-in', `now at ${await s.currentUrl()}`);
    const title = await s.exec('return document.title');
    expect(title === 'Zolvar Manager', `document title: ${title}`);
  });

  await t.check('get_config and update_config round-trip through the bridge', async () => {
    const r = await s.page(`const a = await call('get_config', {});
      const b = await call('update_config', { patch: { manager: { apiPort: 4999 } } });
      const c = await call('get_config');
      const d = await call('Get_config', {});
      return { a, b, c, d };`);
    expect(r.a.ok && r.a.value.version === 1, `get_config: ${JSON.stringify(r.a)}`);
    expect(r.b.ok && r.b.value.manager.apiPort === 4999, `update_config: ${JSON.stringify(r.b)}`);
    expect(r.c.ok && r.c.value.manager.apiPort === 4999, `after update: ${JSON.stringify(r.c)}`);
    expect(!r.d.ok && r.d.value === 'Command Get_config not found', `unknown: ${JSON.stringify(r.d)}`);
  });

  await t.check('arguments nested too deep are refused with one text at any depth', async () => {
    const r = await s.page(`const nest = (depth, leaf) => { let v = leaf; for (let i = 0; i < depth; i++) v = { a: v }; return v; };
      const list = (depth) => { let v = []; for (let i = 1; i < depth; i++) v = [v]; return v; };
      const out = [];
      for (const depth of [200, 20000, 100000, 1000000]) {
        const a = await call('update_config', { patch: nest(depth, 1) });
        const b = await call('get_config', { extra: list(depth) });
        out.push({ depth, a: { ok: a.ok, value: typeof a.value === 'string' ? a.value : JSON.stringify(a.value) },
                   b: { ok: b.ok, value: typeof b.value === 'string' ? b.value : JSON.stringify(b.value) } });
      }
      const after = await call('get_config', {});
      return { out, after: after.ok && after.value.version };`);
    const want = 'malformed call: nested deeper than 128 levels';
    for (const row of r.out) {
      expect(!row.a.ok && row.a.value === want, `patch ${row.depth} deep: ${JSON.stringify(row.a)}`);
      expect(!row.b.ok && row.b.value === want, `argument ${row.depth} deep: ${JSON.stringify(row.b)}`);
    }
    expect(r.after === 1, `the bridge still answers: ${JSON.stringify(r.after)}`);
  });

  await t.check('an event emitted from a worker thread reaches a listener', async () => {
    const r = await s.page(`const got = new Promise((resolve) => {
        const stop = window.__ZOLVAR__.listen('e2e-event', (e) => { stop(); resolve(e.payload); });
      });
      const answer = await call('__zolvar_test_emit', { event: 'e2e-event', payload: { n: 1, s: "</script>'\\"" } });
      return { answer, payload: await got };`);
    expect(r.answer && r.answer.ok, `emit call: ${JSON.stringify(r)}`);
    expect(r.payload && r.payload.n === 1 && r.payload.s === `</script>'"`, `payload: ${JSON.stringify(r)}`);
  });

  await t.check('a burst of events reaches every listener in order, before the answer', async () => {
    const r = await s.page(`const count = 500;
      const seen = { a: [], b: [] };
      let batches = 0;
      let inBatch = false;
      const stopA = window.__ZOLVAR__.listen('e2e-burst', (e) => {
        // Events of one batch are delivered within one script call, so a
        // microtask queued by the first of them runs after the last.
        if (!inBatch) { inBatch = true; batches++; queueMicrotask(() => { inBatch = false; }); }
        seen.a.push(e.payload.seq);
        if (e.payload.seq === 3) throw new Error('a listener that fails');
      });
      const stopB = window.__ZOLVAR__.listen('e2e-burst', (e) => {
        if (e.payload.s !== "</script>'\\"") throw new Error('payload changed');
        seen.b.push(e.payload.seq);
      });
      const answer = await call('__zolvar_test_emit', { event: 'e2e-burst', count, payload: { s: "</script>'\\"" } });
      const atAnswer = { a: seen.a.length, b: seen.b.length };
      stopA(); stopB();
      const inOrder = (list) => list.length === count && list.every((v, i) => v === i);
      return { answer, atAnswer, batches, a: inOrder(seen.a), b: inOrder(seen.b), count };`);
    expect(r.answer && r.answer.ok, `emit call: ${JSON.stringify(r)}`);
    expect(r.a && r.b, `events missing or out of order: ${JSON.stringify(r)}`);
    expect(r.atAnswer.a === r.count && r.atAnswer.b === r.count, `answer overtook events: ${JSON.stringify(r)}`);
    expect(r.batches < r.count, `every event came in a call of its own: ${JSON.stringify(r)}`);
  });

  await t.check('reply pieces sent alone arrive as whole payloads with the reply so far', async () => {
    const r = await s.page(`const base = ['Hel', 'lo "q"', '\\\\', '\\n\\u0001', 'w\\u00f6rld', '\\ud83d\\ude00', '\\u2028', '</script>', ''];
      const pieces = [];
      for (let i = 0; i < 60; i++) pieces.push(...base);
      const got = [];
      const stop = window.__ZOLVAR__.listen('e2e-reply', (e) => { got.push(JSON.stringify(e.payload)); });
      const answer = await call('__zolvar_test_emit', { event: 'e2e-reply', pieces });
      stop();
      const expected = [];
      const full = { a: '', b: '' };
      for (const token of pieces) {
        for (const id of ['a', 'b']) {
          full[id] += token;
          expected.push(JSON.stringify({ conversationId: id, fullContent: full[id], token }));
        }
      }
      const wrong = got.findIndex((p, i) => p !== expected[i]);
      return { answer, count: got.length, expected: expected.length, wrong,
               sample: wrong < 0 ? null : [got[wrong], expected[wrong]] };`);
    expect(r.answer && r.answer.ok, `emit call: ${JSON.stringify(r)}`);
    expect(r.count === r.expected && r.wrong === -1, `payloads differ: ${JSON.stringify(r)}`);
  });

  await t.check('a reply spread over many batches arrives whole in every payload', async () => {
    // A page that falls behind gets the pieces in fewer, larger batches; when
    // this one got too few, the reply is sent again with its pieces further
    // apart, until it comes in many.
    const tries = [10, 40, 160];
    for (const [n, pauseMs] of tries.entries()) {
      const r = await replyInBatches(pauseMs);
      expect(r.answer && r.answer.ok, `emit call: ${JSON.stringify(r)}`);
      expect(r.count === r.expected && r.wrong === -1, `payloads differ: ${JSON.stringify(r)}`);
      if (r.batches > 10) return;
      if (n + 1 < tries.length) console.log(`     pieces ${pauseMs} ms apart came in ${r.batches} batches: tried again`);
      else expect(false, `the reply came in ${r.batches} batches: ${JSON.stringify(r)}`);
    }
  });
  // A reply of 150 pieces `pauseMs` apart, as its listener saw it: the
  // payloads of conversation "a" and the batches that carried them.
  async function replyInBatches(pauseMs) {
    return s.page(`const pieces = Array.from({ length: 150 }, (_, i) => 'p' + i + (i % 7 === 0 ? '\\n"' : ' '));
      const got = [];
      let batches = 0;
      let inBatch = false;
      const stop = window.__ZOLVAR__.listen('e2e-long-reply', (e) => {
        if (!inBatch) { inBatch = true; batches++; queueMicrotask(() => { inBatch = false; }); }
        if (e.payload.conversationId === 'a') got.push(e.payload);
      });
      const answer = await call('__zolvar_test_emit', { event: 'e2e-long-reply', pieces, pauseMs: arguments[0] });
      stop();
      const wrong = got.findIndex((p, i) => p.token !== pieces[i] || p.fullContent !== pieces.slice(0, i + 1).join(''));
      return { answer, count: got.length, expected: pieces.length, batches, wrong, sample: wrong < 0 ? null : got[wrong] };`,
    [pauseMs], { timeout: 150 * pauseMs * 3 + 30000 });
  }

  await t.check('a page loaded again while a reply streams gets its later payloads whole', async () => {
    // A try: a reply of `count` pieces `pause` ms apart starts, the page is
    // loaded again once the reply streams, and the new page listens and says
    // so. The reply's last piece is sent no sooner than `least` after the
    // call that starts it (the emitter waits 50 ms, then pauses after each
    // piece), so a page that says it listens before then gets the reply's
    // end for certain, and waits for it. A page that took longer to load may
    // have missed the end; unless it has the end already, the try is made
    // again with the pieces further apart. Each try has an event of its own,
    // so that the pieces of an earlier reply do not count in a later one.
    const count = 500;
    const tries = [10, 40, 160];
    for (const [n, pause] of tries.entries()) {
      const event = `e2e-reload-reply-${n}`;
      const least = 50 + (count - 1) * pause;
      const called = performance.now();
      await s.exec(`const [event, count, pause] = arguments;
        const pieces = Array.from({ length: count }, (_, i) => 'q' + i + ';');
        window.__e2eStreamed = 0;
        window.__ZOLVAR__.listen(event, () => { window.__e2eStreamed++; });
        window.__ZOLVAR__.invoke('__zolvar_test_emit', { event, pieces, pauseMs: pause });`, [event, count, pause]);
      // Loaded again while the old page holds the reply so far.
      await until(s, 'return window.__e2eStreamed >= 20', 'the reply to stream', 30000);
      await s.open('zolvar://app/');
      await s.exec(`const [event, count] = arguments;
        const last = 'q' + (count - 1) + ';';
        const seen = window.__e2eReload = { got: [], ended: false, end: null };
        seen.end = new Promise((resolve) => {
          const stop = window.__ZOLVAR__.listen(event, (e) => {
            if (e.payload.conversationId !== 'a') return;
            seen.got.push(e.payload);
            if (e.payload.token === last) { seen.ended = true; stop(); resolve(); }
          });
        });`, [event, count]);
      const listening = performance.now() - called;
      const sure = listening < least;
      if (!sure && !(await s.exec('return window.__e2eReload.ended'))) {
        console.log(`     the page listened ${Math.round(listening)} ms after the reply began, which may have ended by ${least} ms: tried again`);
        continue;
      }
      // The page's own wait ends well before the driver's time-out, so that
      // a reply that never ends fails with what the page got.
      const bound = 3 * Math.max(0, least - listening) + 30000;
      const r = await s.page(`const [count, bound] = arguments;
        const pieces = Array.from({ length: count }, (_, i) => 'q' + i + ';');
        const seen = window.__e2eReload;
        await Promise.race([seen.end, new Promise((resolve) => setTimeout(resolve, bound))]);
        // A page that waits for events in vain may wait for answers too.
        const answers = await Promise.race([call('get_config', {}).then((a) => a.ok),
          new Promise((resolve) => setTimeout(() => resolve(false), 5000))]);
        const got = seen.got;
        const wrong = got.findIndex((p) => {
          const i = pieces.indexOf(p.token);
          return i < 0 || p.fullContent !== pieces.slice(0, i + 1).join('');
        });
        return { answers, count: got.length, last: got.length ? got[got.length - 1].token : null, wrong,
                 sample: wrong < 0 ? null : got[wrong].token };`, [count, bound], { timeout: bound + 30000 });
      expect(r.answers, `the reloaded page's calls are no longer answered: ${JSON.stringify(r)}`);
      expect(r.count > 0 && r.last === `q${count - 1};`,
        `the reloaded page, listening ${Math.round(listening)} ms after the reply began, missed the reply's end: ${JSON.stringify(r)}`);
      expect(r.wrong === -1, `a payload does not hold the reply so far: ${JSON.stringify(r)}`);
      return;
    }
    throw new Error(`in each of ${tries.length} tries the page was loaded again too late to be sure of the reply's end`);
  });

  await t.check('a page loaded again and again while a fast reply streams answers its calls and gets later payloads whole', async () => {
    // Each round starts a reply of `count` pieces 1 ms apart on the page,
    // loads the page again once the reply streams (so that a batch is
    // likely on its way to the page being replaced), and asks the new page
    // for an answer and for later pieces of that reply. The reply's last
    // piece is sent no sooner than `least` after the call that starts it, so
    // a page that listens before then gets later pieces for certain; one
    // that listened later is only asked for its answer. Each round has an
    // event of its own, so that an earlier reply still streaming does not
    // count in a later round.
    const rounds = 20;
    const count = 3000;
    const least = 50 + (count - 1);
    const want = 5;
    let sure = 0;
    for (let round = 1; round <= rounds; round++) {
      const event = `e2e-reloads-${round}`;
      const called = performance.now();
      await s.exec(`const [event, count] = arguments;
        const pieces = Array.from({ length: count }, (_, i) => 'r' + i + ';');
        window.__e2eStreamed = 0;
        window.__ZOLVAR__.listen(event, () => { window.__e2eStreamed++; });
        window.__ZOLVAR__.invoke('__zolvar_test_emit', { event, pieces, pauseMs: 1 });`, [event, count]);
      await until(s, 'return window.__e2eStreamed >= 20', `the reply of round ${round} to stream`);
      await s.open('zolvar://app/');
      await s.exec(`const [event, want] = arguments;
        const seen = window.__e2eReloads = { got: [], enough: null };
        seen.enough = new Promise((resolve) => {
          const stop = window.__ZOLVAR__.listen(event, (e) => {
            if (e.payload.conversationId !== 'a') return;
            seen.got.push(e.payload);
            if (seen.got.length >= want) { stop(); resolve(); }
          });
        });`, [event, want]);
      const listening = performance.now() - called;
      const arriving = listening < least;
      if (arriving) sure++;
      // Both waits run at once and end well before the driver's time-out,
      // so that a page that hears nothing says what it got.
      const r = await s.page(`const [count, arriving] = arguments;
        const within = (promise, ms, otherwise) =>
          Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(otherwise), ms))]);
        const seen = window.__e2eReloads;
        const [answers] = await Promise.all([
          within(call('get_config', {}).then((a) => a.ok), 10000, false),
          arriving ? within(seen.enough, 10000) : null,
        ]);
        const pieces = Array.from({ length: count }, (_, i) => 'r' + i + ';');
        const got = seen.got;
        const wrong = got.findIndex((p) => {
          const i = pieces.indexOf(p.token);
          return i < 0 || p.fullContent !== pieces.slice(0, i + 1).join('');
        });
        return { answers, count: got.length, first: got.length ? got[0].token : null, wrong,
                 sample: wrong < 0 ? null : got[wrong].token };`, [count, arriving]);
      expect(r.answers, `after load ${round} of ${rounds}, the page's calls are no longer answered: ${JSON.stringify(r)}`);
      expect(!arriving || r.count >= want,
        `after load ${round} of ${rounds}, listening ${Math.round(listening)} ms after the reply began, the page got ${r.count} of ${want} later payloads: ${JSON.stringify(r)}`);
      expect(r.wrong === -1, `after load ${round} of ${rounds}, a payload does not hold the reply so far: ${JSON.stringify(r)}`);
    }
    expect(sure * 2 >= rounds,
      `only ${sure} of ${rounds} pages listened within ${least} ms of their reply's start, too few to be sure of later payloads`);
  });

  await t.check('the page learns the test origin that stands in for the built-in one', async () => {
    const origin = await s.exec('return window.__ZOLVAR_TEST_ORIGIN__');
    expect(origin === t.account.origin, `page has ${origin}, expected ${t.account.origin}`);
  });

  await t.check('navigation to another scheme is refused', async () => {
    await s.exec("location.href = 'data:text/html,<p>away</p>'");
    await new Promise((r) => setTimeout(r, 700));
    const url = await s.currentUrl();
    expect(url.startsWith('zolvar://app/'), `now at ${url}`);
  });

  await t.check('no subframe, new window or page-world channel reaches the backend', async () => {
    const r = await s.page(`const frame = document.createElement('iframe');
      frame.srcdoc = '<p>inner</p>';
      document.body.appendChild(frame);
      await new Promise((resolve) => setTimeout(resolve, 300));
      let frameBridge = 'unreadable';
      try { frameBridge = typeof frame.contentWindow.__ZOLVAR__; } catch (_) {}
      frame.remove();
      const opened = window.open('zolvar://app/index.html');
      const handlers = window.webkit && window.webkit.messageHandlers;
      return { frameBridge, opened: opened === null ? null : 'window',
               pageChannel: typeof (handlers && handlers.zolvar) };`);
    expect(r.frameBridge !== 'object', `a subframe sees the bridge: ${JSON.stringify(r)}`);
    expect(r.opened === null, `a new window was opened: ${JSON.stringify(r)}`);
    expect(r.pageChannel === 'undefined', `the page world can post to the channel: ${JSON.stringify(r)}`);
    const handles = await s.wd('GET', '/window/handles');
    expect(handles.length === 1, `windows: ${JSON.stringify(handles)}`);
  });

  await t.check('the embedded style sheet and its tokens apply to the page', async () => {
    // The sign-in screen the page was left on, once it shows.
    await s.waitFor('button[type=submit]');
    const r = await s.exec(`const sheet = document.styleSheets[0];
      const button = document.querySelector('button[type=submit]');
      return { rules: sheet ? sheet.cssRules.length : 0, bg: button && getComputedStyle(button).backgroundColor };`);
    expect(r.rules > 0, `style sheet has no rules: ${JSON.stringify(r)}`);
    expect(r.bg === 'rgb(124, 58, 237)', `primary button colour: ${JSON.stringify(r)}`);
  });

  await t.check('a screenshot of the window is written', async () => {
    const png = await s.screenshot();
    writeFileSync(`${t.outDir}/e2e-window.png`, png);
    expect(png.length > 1000, 'screenshot is empty');
  });
}
