// A send that waits its turn, in the real window against the fake
// llama-server: "one" streams a long reply that breaks off; "two" is sent
// meanwhile and waits, shown as pending; the user scrolls the conversation
// up and types the next message, one key every 200 ms, through the moment
// "one" ends and "two" starts, up to and past "two"'s first text, which a
// model reading its prompt takes 3 s to give. Every key lands in the
// composer, which keeps the focus; the view stays where the user put it;
// the failure text stays under "one" after "two"'s stored reply came.
import { writeFileSync } from 'node:fs';
import { withTinyChat } from '../lib/fakeLlama.mjs';
import { expect } from '../lib/journey.mjs';
import { enterApp } from '../lib/session.mjs';
import { Keys, until } from '../lib/webdriver.mjs';

export const name = 'chat wait';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Long paragraphs, so that the conversation is taller than its column.
const PIECES = Array.from({ length: 20 }, (_, i) => `Paragraph ${i + 1} of a long story. ${
  'It goes on and on, one sentence after another, so that the reader has something to scroll through. '.repeat(3)}\n\n`);
// The first reply breaks off after 14 pieces; the second is whole.
const FAKE = {
  FAKE_LLAMA_TOKENS: JSON.stringify(PIECES),
  FAKE_LLAMA_TOKEN_DELAY_MS: '150',
  FAKE_LLAMA_FIRST_TOKEN_DELAY_MS: '3000',
  FAKE_LLAMA_CUT_AFTER: '14',
  FAKE_LLAMA_CUT_REPLIES: '1',
};
const KEYS = 'three typed while two starts';
const KEY_GAP_MS = 200;
const FAILURE = 'Sorry, I was unable to process your message. Please make sure the runtime is running.';
const INPUT = 'textarea[aria-label="Chat message input"]';

const ROWS = `return [...document.querySelectorAll('[role=list][aria-label="Chat messages"] [role=listitem]')].map((li) => {
    const lines = li.children[1].innerText.trim().split('\\n').map((x) => x.trim()).filter(Boolean);
    const pending = lines[lines.length - 1] === 'Pending';
    return { who: lines[0], text: lines.slice(1, pending ? -1 : undefined).join(' '), pending };
  });`;
// What the user would notice at one moment: where the focus is, what the
// composer holds, whether "two" waits, whether the typing indicator shows
// and right under which row, and where the view stands.
const SAMPLE = `const rows = (() => { ${ROWS} })();
  const input = document.querySelector(${JSON.stringify(INPUT)});
  const list = document.querySelector('[role=list][aria-label="Chat messages"]');
  const typing = document.querySelector('[role=status][aria-label="AI is generating a response"]');
  const above = typing && typing.previousElementSibling;
  const two = rows.find((r) => r.who === 'You' && r.text === 'two');
  return { focused: document.activeElement === input, disabled: input.disabled, value: input.value,
    twoPending: !!(two && two.pending), typing: !!typing, typingUnder: above && above.getAttribute('role') === 'listitem' ? above.textContent.replace(/^UYou/, '') : null,
    scrollTop: list.scrollTop, scrollable: list.scrollHeight > list.clientHeight + 50, at: Date.now() };`;

export async function run(t) {
  await withTinyChat(t, FAKE, () => journey(t));
}

async function journey(t) {
  const s = await t.launch('/');
  await enterApp(s);
  await s.setWindowSize(1100, 640);
  let samples = [];

  await t.step('"one" streams a long reply and "two", sent meanwhile, waits as pending', async () => {
    await until(s, `return document.querySelector('[aria-label="Select AI model"]')?.textContent === 'Tiny Chat'
      && !document.querySelector(${JSON.stringify(INPUT)}).disabled`, 'the picker to choose the model');
    await s.typeInto(INPUT, 'one');
    await s.typeInto(INPUT, Keys.ENTER);
    await until(s, `const rows = (() => { ${ROWS} })(); return rows.length === 2 && rows[1].text.length > 0`,
      'the first text of the reply', 20000);
    await s.typeInto(INPUT, 'two');
    await s.typeInto(INPUT, Keys.ENTER);
    const rows = await until(s, `const rows = (() => { ${ROWS} })(); return rows.length === 3 && rows`, 'the waiting message');
    expect(rows[2].text === 'two' && rows[2].pending, `the rows: ${JSON.stringify(rows)}`);
  });

  await t.step('the user scrolls up and types one key every 200 ms through the moment "two" starts', async () => {
    await until(s, `const l = document.querySelector('[role=list][aria-label="Chat messages"]');
      return l.scrollHeight > l.clientHeight + 50`, 'a conversation taller than its column');
    // Down to the end of the reply so far, then back up to its start.
    // Each scroll is seen by the page (its scroll event comes with the next
    // frame) before the next step.
    const scrollTo = (end) => s.exec(`const l = document.querySelector('[role=list][aria-label="Chat messages"]');
      l.scrollTop = arguments[0] ? l.scrollHeight : 0;
      return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`, [end]);
    await scrollTo(true);
    await scrollTo(false);
    samples = [await s.exec(SAMPLE)];
    for (const key of KEYS) {
      const due = Date.now() + KEY_GAP_MS;
      await s.keys(key);
      samples.push(await s.exec(SAMPLE));
      await sleep(Math.max(0, due - Date.now()));
    }
    // The moment itself fell within the typing: "two" waited at the first
    // key, and its typing indicator showed before the last.
    const started = samples.findIndex((x) => !x.twoPending && x.typing);
    expect(samples[0].twoPending && started > 0, `"two" did not start while the keys were typed: ${JSON.stringify(samples)}`);
    writeFileSync(`${t.outDir}/chat-wait-samples.json`, JSON.stringify(samples, null, 2));
  });

  await t.check('every key typed lands in the composer, which keeps the focus', async () => {
    const last = samples[samples.length - 1];
    const lostFocus = samples.filter((x) => !x.focused).length;
    const disabled = samples.filter((x) => x.disabled).length;
    console.log(`     keys typed ${KEYS.length}, landed ${last.value.length} (${JSON.stringify(last.value)}); `
      + `samples without focus ${lostFocus}, with the composer disabled ${disabled}, of ${samples.length}`);
    expect(last.value === KEYS, `the composer holds ${JSON.stringify(last.value)} of ${JSON.stringify(KEYS)}`);
    expect(lostFocus === 0 && disabled === 0, `focus lost in ${lostFocus} samples, composer disabled in ${disabled}`);
  });

  await t.check('the typing indicator stands under "two" while it waits for its first text', async () => {
    const waiting = samples.filter((x) => x.typing && !x.twoPending);
    expect(waiting.length > 0 && waiting.every((x) => x.typingUnder === 'two'),
      `the indicator stood under: ${JSON.stringify(waiting.map((x) => x.typingUnder))}`);
  });

  await t.check('the view stays where the user scrolled it when "two" starts', async () => {
    expect(samples[0].scrollable, 'the conversation is no taller than its column');
    const moved = samples.filter((x) => x.scrollTop > 5);
    expect(moved.length === 0, `the view moved: ${JSON.stringify(moved.map((x) => x.scrollTop))}`);
  });

  await t.check('after "two"\'s stored reply, the partial reply and the failure text still stand under "one"', async () => {
    const rows = await until(s, `const rows = (() => { ${ROWS} })();
      if (document.querySelector('[role=status][aria-label="AI is generating a response"]')) return null;
      return rows.length >= 3 && rows[rows.length - 1].who === 'Zolvar' && rows[rows.length - 2].text === 'two'
        && rows[rows.length - 1].text.includes('Paragraph 20') && rows`, 'the reply to "two"', 30000);
    // The stored reply is in place once the recent list names the conversation.
    await until(s, `return !!document.querySelector('[data-expanded] span.truncate')`, 'the recent list');
    await sleep(500);
    const settled = await s.exec(ROWS);
    // The view on the failure text, "two" and the start of its reply.
    await s.exec(`const failure = [...document.querySelectorAll('[role=listitem]')].find((li) => li.innerText.includes(arguments[0]));
      failure?.scrollIntoView({ block: 'center' });`, [FAILURE]);
    writeFileSync(`${t.outDir}/chat-wait-after.png`, await s.screenshot());
    const shape = settled.map((r) => (r.who === 'You' ? `You: ${r.text}` : r.text === FAILURE ? 'failure' : 'reply'));
    expect(JSON.stringify(shape) === JSON.stringify(['You: one', 'reply', 'failure', 'You: two', 'reply']),
      `the rows: ${JSON.stringify(shape)} (${JSON.stringify(rows.map((r) => r.text.slice(0, 40)))})`);
    expect(settled[1].text.startsWith('Paragraph 1 ') && !settled[1].text.includes('Paragraph 15'),
      `the partial reply: ${settled[1].text.slice(-80)}`);
  });
}
