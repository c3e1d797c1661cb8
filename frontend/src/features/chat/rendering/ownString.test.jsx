// The texts that the rendering keeps are copies of their own, not pieces of
// the reply they were read from: a piece of a long string may share that
// string's storage, so every settled block, segment and text node would
// otherwise keep a whole earlier copy of a streamed reply alive. A test
// cannot see where a string's characters are stored; it sees that every
// kept text came out of ownString, and that ownString changes no text.
import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LARGE_CODE_CHARS } from './CodeBlock.jsx';
import MarkdownView from './MarkdownView.jsx';
import { parseBlocksIncrementally } from './markdown.js';

const { owned, actual } = vi.hoisted(() => ({ owned: new Set(), actual: {} }));

vi.mock('./ownString.js', async (importOriginal) => {
  Object.assign(actual, await importOriginal());
  return {
    ownString: (text) => {
      const copy = actual.ownString(text);
      owned.add(copy);
      return copy;
    },
  };
});

beforeEach(() => owned.clear());
afterEach(() => vi.useRealTimers());

// Each prefix a string of its own, as each streamed piece brings a new text.
const fresh = (text) => JSON.parse(JSON.stringify(text));

const reply = [
  '# The plan\n', 'Some words with **bold** and `code`', ' and a [link](https://x.y/p).\n\n',
  '- first item\n- second *item*\n', '1. one\n2. two\n\n', '## Next\n', 'More text\nover lines\n',
  '```js\nconst a = f(1);\n```\n', 'The end of it.',
].join('');

describe('ownString', () => {
  it.each([
    ['empty', ''],
    ['plain', 'plain words'],
    ['a slice of a long text', 'x'.repeat(100000).slice(10, 5000)],
    ['astral and combining characters', '\u{1F600} e\u0301 \u{1F1E9}\u{1F1EA}'],
    ['a lone surrogate', '\uD800 and \uDC00'],
  ])('gives back the same text: %s', (_label, text) => {
    expect(actual.ownString(text)).toBe(text);
  });
});

describe('kept texts are copies', () => {
  it('every text of every block of a streamed reply is a copy', () => {
    let blocks = [];
    for (let end = 1; end <= reply.length; end += 3) blocks = parseBlocksIncrementally(fresh(reply.slice(0, end)));
    blocks = parseBlocksIncrementally(fresh(reply));
    const texts = blocks.flatMap((b) => [b.content, b.language, ...(b.items ?? [])]).filter((t) => t);
    expect(texts.length).toBeGreaterThan(8);
    for (const text of texts) expect(owned.has(text), JSON.stringify(text)).toBe(true);
  });

  it('every text node of headings, paragraphs, segments, list items and plain code is a copy', () => {
    // The long code block stays plain text while it grows and until its
    // colouring timer fires, which the frozen clock never does.
    vi.useFakeTimers();
    // (Few words to colour: colouring many spans is slow in the test DOM.)
    const code = `\`\`\`\n${'plain words of code\n'.repeat(LARGE_CODE_CHARS / 18)}\`\`\`\n`;
    const long = `${reply}\n\n${'a line of a long paragraph with **some** words\n'.repeat(800)}${code}- last item`;
    const { container, rerender } = render(<MarkdownView content="" />);
    for (let end = 1; end < long.length; end += Math.ceil(long.length / 61)) {
      rerender(<MarkdownView content={fresh(long.slice(0, end))} />);
    }
    rerender(<MarkdownView content={fresh(long)} />);
    expect(container.querySelectorAll('p span.block').length).toBeGreaterThan(1);
    expect(container.querySelector('pre code span.block')).not.toBeNull();
    const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
    let count = 0;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      // The code box's header is the page's own text, and coloured code is
      // markup made from the code, not pieces of it.
      if (node.parentElement.closest('button') || node.data === 'code') continue;
      if (node.parentElement.closest('pre code')?.querySelector('span[style]')) continue;
      expect(owned.has(node.data), JSON.stringify(node.data.slice(0, 80))).toBe(true);
      count++;
    }
    expect(count).toBeGreaterThan(100);
  });
});
