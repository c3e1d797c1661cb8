// Messages stay where the user put them, in the real window against the
// fake llama-server that the application itself starts: in a new chat a
// long reply streams, five more messages are sent with Enter (they wait,
// shown as pending), then another installed model is set as active on the
// Models screen, which stops the server under the reply. Back in the chat
// every reply or failure text stands under its question, the recent list
// holds one conversation, and that conversation reopened holds all six
// messages in the order sent.
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { fakeLlamaPath } from '../lib/fakeLlama.mjs';
import { expect } from '../lib/journey.mjs';
import { enterApp } from '../lib/session.mjs';
import { Keys, until } from '../lib/webdriver.mjs';

export const name = 'chat order';

// A reply of 64 pieces, 350 ms apart (22 s): it is still streaming
// when the switch comes.
export const env = { FAKE_LLAMA_TOKEN_DELAY_MS: '350', FAKE_LLAMA_TOKEN_REPEAT: '4' };

const freePort = () => new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

// Two installed models that the catalogue knows, so that the Models screen
// offers "Set as Active" for the one not in use.
const MODELS = { 'phi-3-mini': 'Zolvar Lite 1.0', 'qwen2.5-coder-3b': 'Zolvar Coder 3B' };
const FIRST = 'Write me a long story';
const FOLLOW_UPS = [1, 2, 3, 4, 5].map((n) => `Tell me more, part ${n}`);
const FAILURE = 'Sorry, I was unable to process your message. Please make sure the runtime is running.';
const INPUT = 'textarea[aria-label="Chat message input"]';

// The rows of the message list: who speaks, the text shown, and whether
// the message waits its turn.
const ROWS = `return [...document.querySelectorAll('[role=list][aria-label="Chat messages"] [role=listitem]')].map((li) => {
    const lines = li.children[1].innerText.trim().split('\\n').map((x) => x.trim());
    const pending = lines[lines.length - 1] === 'Pending';
    return { who: lines[0], text: lines.slice(1, pending ? -1 : undefined).join('\\n').trim(), pending };
  });`;
const SETTLED = `const rows = (() => { ${ROWS} })();
  if (document.querySelector('[role=status][aria-label="AI is generating a response"]')) return null;
  if (!rows.length || rows.some((r) => r.pending) || rows[rows.length - 1].who !== 'Zolvar') return null;
  return rows;`;

// Groups the rows by question: each group is a question and the rows under
// it up to the next question.
function byQuestion(rows) {
  const groups = [];
  for (const row of rows) {
    if (row.who === 'You') groups.push({ question: row.text, answers: [] });
    else if (groups.length) groups[groups.length - 1].answers.push(row.text);
    else groups.push({ question: null, answers: [row.text] });
  }
  return groups;
}

// What may stand under a question: nothing (a later reply brought the
// stored conversation, which keeps no failure texts), its reply or its
// failure text, or the part of its reply that came with the failure text
// under it.
const wellPlaced = (answers) => answers.length <= 1
  || (answers.length === 2 && answers[0] !== FAILURE && answers[1] === FAILURE);

// The rows that the stored conversation holds too: without the failure
// texts and the cut replies above them.
function storedPart(rows) {
  return rows.filter((r, i) => r.who === 'You' || (r.text !== FAILURE && rows[i + 1]?.text !== FAILURE));
}

export async function run(t) {
  const runtimePort = await freePort();
  mkdirSync(join(t.home, '.zolvar', 'models'), { recursive: true });
  for (const id of Object.keys(MODELS)) writeFileSync(join(t.home, '.zolvar', 'models', `${id}.gguf`), 'GGUF');
  writeFileSync(join(t.home, '.zolvar', 'config.json'), JSON.stringify({
    runtime: { host: '127.0.0.1', port: runtimePort, binaryPath: fakeLlamaPath(t.binary) },
    manager: { autoStartRuntime: false },
  }));

  const s = await t.launch('/');
  await enterApp(s);
  await s.setWindowSize(1200, 1150);
  let other = null;
  let screen = null;

  await t.step('the runtime runs on one of the two installed models', async () => {
    const r = await s.page(`const started = await call('start_runtime', {});
      const config = await call('get_config', {});
      return { started, active: config.ok ? config.value.activeModelId : null };`);
    expect(r.started.ok && r.started.value.status === 'running' && r.active in MODELS, `runtime: ${JSON.stringify(r)}`);
    other = Object.keys(MODELS).find((id) => id !== r.active);
  });

  await t.step('a long reply streams; five more messages sent with Enter wait, shown as pending', async () => {
    await until(s, `return !document.querySelector(${JSON.stringify(INPUT)})?.disabled`, 'the composer');
    await s.typeInto(INPUT, FIRST);
    await s.typeInto(INPUT, Keys.ENTER);
    await until(s, `const rows = (() => { ${ROWS} })(); return rows.length === 2 && rows[1].text.length > 0
      && !document.querySelector(${JSON.stringify(INPUT)}).disabled`, 'the first text of the reply', 20000);
    for (const text of FOLLOW_UPS) {
      await s.typeInto(INPUT, text);
      await s.typeInto(INPUT, Keys.ENTER);
    }
    const rows = await until(s, `const rows = (() => { ${ROWS} })(); return rows.length === 7 && rows`, 'the five messages');
    expect(JSON.stringify(rows.slice(2).map((r) => [r.text, r.pending])) === JSON.stringify(FOLLOW_UPS.map((x) => [x, true])),
      `the rows: ${JSON.stringify(rows)}`);
  });

  await t.step('Set as Active on the Models screen makes the other model the one in use', async () => {
    await s.clickOn('aside a[href="/models"]');
    const card = `[aria-label="View details for ${MODELS[other]}"]`;
    await s.waitFor(card);
    const clicked = await s.exec(`const card = document.querySelector(arguments[0]).parentElement;
      const b = [...card.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Set as Active');
      if (!b) return false; b.click(); return true;`, [card]);
    expect(clicked, 'no Set as Active button');
    await until(s, `return document.querySelector(arguments[0]).parentElement.innerText.includes('Currently in use')`,
      'the card in use', 40000, [card]);
    await s.clickOn('aside a[href="/"]');
  });

  await t.check('back in the chat, each reply or failure text stands directly under its question', async () => {
    screen = await until(s, SETTLED, 'every message answered', 180000);
    writeFileSync(`${t.outDir}/chat-order-after-switch.png`, await s.screenshot());
    await s.exec(`const l = document.querySelector('[role=list][aria-label="Chat messages"]'); l.scrollTop = l.scrollHeight;`);
    writeFileSync(`${t.outDir}/chat-order-after-switch-end.png`, await s.screenshot());
    const groups = byQuestion(screen);
    expect(JSON.stringify(groups.map((g) => g.question)) === JSON.stringify([FIRST, ...FOLLOW_UPS]),
      `the questions on screen: ${JSON.stringify(screen)}`);
    const misplaced = groups.filter((g) => !wellPlaced(g.answers));
    expect(misplaced.length === 0, `answers not under their question: ${JSON.stringify(misplaced)}`);
    expect(groups[groups.length - 1].answers.length > 0, `the last question has no answer: ${JSON.stringify(screen)}`);
  });

  let stored = null;
  await t.check('Recent Chats lists the one conversation, whose stored reply to the first message was cut', async () => {
    const titles = await until(s, `const t = [...document.querySelectorAll('[data-expanded] span.truncate')].map((x) => x.textContent);
      return t.length ? t : null`, 'the recent list');
    const list = await s.page(`return await call('get_conversations', {});`);
    expect(list.ok && list.value.length === 1 && titles.length === 1 && titles[0] === FIRST,
      `recent list: ${JSON.stringify(titles)}, stored: ${JSON.stringify(list)}`);
    stored = await s.page(`return await call('get_conversation', { conversationId: arguments[0] });`, [list.value[0].id]);
    const messages = stored.ok ? stored.value.messages : [];
    expect(messages[0]?.content === FIRST && messages[1]?.role === 'user', `the switch came after the first reply ended: ${JSON.stringify(stored)}`);
  });

  await t.check('the conversation reopened from Recent Chats shows all six messages in order, as the screen did', async () => {
    await s.clickOn('button[aria-label="Start new chat"]');
    await until(s, `return document.body.innerText.includes('How can I help you today?')`, 'the empty state');
    await s.exec(`document.querySelector('[data-expanded] button').click()`);
    const reopened = await until(s, `const rows = (() => { ${ROWS} })(); return rows.length ? rows : null`, 'the reopened conversation');
    const questions = reopened.filter((r) => r.who === 'You').map((r) => r.text);
    expect(JSON.stringify(questions) === JSON.stringify([FIRST, ...FOLLOW_UPS]), `reopened: ${JSON.stringify(reopened)}`);
    const storedQuestions = (stored?.value?.messages ?? []).filter((m) => m.role === 'user').map((m) => m.content);
    expect(JSON.stringify(storedQuestions) === JSON.stringify([FIRST, ...FOLLOW_UPS]), `get_conversation: ${JSON.stringify(stored)}`);
    expect(JSON.stringify(reopened) === JSON.stringify(storedPart(screen ?? [])),
      `reopened ${JSON.stringify(reopened)} but the screen showed ${JSON.stringify(screen)}`);
  });
}
