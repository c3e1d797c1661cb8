import { act, fireEvent, render, screen } from '@testing-library/react';
import fc from 'fast-check';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useThemeStore } from '../../../stores/themeStore.js';
import { highlightCode, PALETTES } from './highlight.js';
import CodeBlock, { LARGE_CODE_CHARS, MAX_COLOURED_CHARS, RECENT_COLOURED_CHARS, SETTLE_MS } from './CodeBlock.jsx';
import MarkdownView from './MarkdownView.jsx';
import ThinkingContent from './ThinkingContent.jsx';
import TextChunks, { CHUNK, chunkText } from './TextChunks.jsx';

afterEach(() => {
  useThemeStore.getState().setMode('light');
  vi.useRealTimers();
});

describe('MarkdownView', () => {
  it('draws a long paragraph as segments and, as it grows, keeps the segments before its end', () => {
    const part = (n) => `Part ${n} with **bold** and a [link](https://x.y/${n}).${' words'.repeat(200)}\n\n`;
    const text = Array.from({ length: 4 }, (_, n) => part(n)).join('');
    const { container, rerender } = render(<MarkdownView content={text} />);
    const paragraph = container.querySelector('p');
    const segments = [...paragraph.children];
    expect(segments.length).toBeGreaterThan(1);
    expect(segments.every((el) => el.tagName === 'SPAN' && el.className === 'block')).toBe(true);
    expect(paragraph.textContent).toBe(text.replaceAll('**', '').replace(/\[link\]\([^)]*\)/g, 'link').trim());
    rerender(<MarkdownView content={`${text}and more`} />);
    const grown = [...container.querySelector('p').children];
    expect(grown.length).toBeGreaterThanOrEqual(segments.length);
    segments.slice(0, -1).forEach((el, i) => expect(grown[i]).toBe(el));
    expect(container.querySelector('p').textContent.endsWith('and more')).toBe(true);
  });

  it('draws a short paragraph in one box, as before', () => {
    const { container } = render(<MarkdownView content={'one\n\ntwo **b**'} />);
    expect(container.querySelector('p span.block')).toBeNull();
    expect(container.querySelector('p').textContent).toBe('one\n\ntwo b');
  });

  it('inserts reply text as text: tags stay literal everywhere but inside the coloured code', () => {
    const reply = '# <b>head</b>\n- <img src=x onerror="alert(1)">\n**<i>x</i>** `<s>` [<u>t</u>](https://a.b)\n```html\n<script>x</script>\n```';
    const { container } = render(<MarkdownView content={reply} />);
    expect(container.querySelectorAll('b, img, i, s, u, script')).toHaveLength(0);
    expect(container.textContent).toContain('<b>head</b>');
    expect(container.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(container.querySelector('pre').textContent).toBe('<script>x</script>');
  });

  it('renders headings as blocks, lists, and only http(s) links as anchors', () => {
    const { container } = render(<MarkdownView content={'## Title\n1. one\n2. two\n[ok](https://x.y) [bad](javascript:alert(1)) [rel](/p)'} />);
    expect(container.querySelector('h1, h2, h3, h4, h5, h6')).toBeNull();
    expect(screen.getByText('Title').className).toContain('text-lg');
    expect([...container.querySelectorAll('ol li')].map((li) => li.textContent)).toEqual(['one', 'two']);
    const links = container.querySelectorAll('a');
    expect(links).toHaveLength(1);
    expect(links[0]).toMatchObject({ href: 'https://x.y/', target: '_blank', rel: 'noopener', textContent: 'ok' });
    expect(container.textContent).toContain('bad');
  });
});

describe('MarkdownView while a reply streams', () => {
  const reply = '# Plan\n- one\n- two\n\nSome **bold** text\n```js\nconst a = f(1);\n```\nAfter the code, `inline` words.\n1. last';

  it('draws every growing prefix as a fresh view of that text would, keeping the rows that did not change', () => {
    const { container, rerender } = render(<MarkdownView content="" />);
    let heading = null;
    for (let end = 1; end <= reply.length; end += 5) {
      const text = reply.slice(0, end);
      rerender(<MarkdownView content={text} />);
      const fresh = render(<MarkdownView content={text} />);
      expect(container.innerHTML).toBe(fresh.container.innerHTML);
      fresh.unmount();
      if (end > 8) {
        heading ??= container.firstChild.firstChild;
        expect(container.firstChild.firstChild).toBe(heading);
      }
    }
    rerender(<MarkdownView content={reply} />);
    expect(container.querySelector('pre').textContent).toBe('const a = f(1);');
    expect([...container.querySelectorAll('ol li')].map((li) => li.textContent)).toEqual(['last']);
  });
});

describe('CodeBlock', () => {
  // Long, with only a few coloured spans (a page full of spans is slow in
  // the test DOM).
  const large = (extra = 0) => `let a = "s";\n${'word '.repeat(LARGE_CODE_CHARS / 5 + extra)}\nf(2)`;

  it('shows a long block as plain text while it grows and colours it once it stays the same', () => {
    vi.useFakeTimers();
    const code = large();
    expect(code.length).toBeGreaterThan(LARGE_CODE_CHARS);
    const { container, rerender } = render(<CodeBlock code={code.slice(0, -40)} language="js" />);
    act(() => { vi.advanceTimersByTime(SETTLE_MS - 1); });
    rerender(<CodeBlock code={code} language="js" />);
    expect(container.querySelector('pre span[style]')).toBeNull();
    expect(container.querySelector('pre').textContent).toBe(code);
    act(() => { vi.advanceTimersByTime(SETTLE_MS - 1); });
    expect(container.querySelector('pre span[style]')).toBeNull();
    act(() => { vi.advanceTimersByTime(1); });
    expect(container.querySelector('pre code').innerHTML).toBe(highlightCode(code, 'js'));
    expect(container.querySelector('pre').textContent).toBe(code);
  });

  it('leaves a block beyond the colouring limit plain', () => {
    vi.useFakeTimers();
    const code = `let a = 1;\n${'word '.repeat(MAX_COLOURED_CHARS / 5)}`;
    const { container } = render(<CodeBlock code={code} language="js" />);
    act(() => { vi.advanceTimersByTime(10 * SETTLE_MS); });
    expect(container.querySelector('pre span[style]')).toBeNull();
    expect(container.querySelector('pre').textContent).toBe(code);
  });

  it('colours a long block drawn again at once, and small blocks always at once', () => {
    vi.useFakeTimers();
    const code = large(7);
    const first = render(<CodeBlock code={code} language="py" />);
    act(() => { vi.advanceTimersByTime(SETTLE_MS); });
    first.unmount();
    const again = render(<CodeBlock code={code} language="py" />);
    expect(again.container.querySelector('pre code').innerHTML).toBe(highlightCode(code, 'py'));
    const small = render(<CodeBlock code={'x = 1 # c'} language="py" />);
    expect(small.container.querySelector('pre code').innerHTML).toBe(highlightCode('x = 1 # c', 'py'));
  });

  it('keeps a bounded number of characters of recent colourings: the oldest block is coloured anew', () => {
    vi.useFakeTimers();
    // Blocks near the colouring limit, each coloured once it has settled,
    // together beyond the characters the recent colourings may hold.
    const block = (n) => `let a${n} = "s";\n${'word '.repeat((MAX_COLOURED_CHARS - 100) / 5)}`;
    const count = Math.ceil(RECENT_COLOURED_CHARS / (2 * block(0).length)) + 1;
    expect(count).toBeLessThan(16);
    for (let n = 0; n < count; n++) {
      const drawn = render(<CodeBlock code={block(n)} language="js" />);
      act(() => { vi.advanceTimersByTime(SETTLE_MS); });
      expect(drawn.container.querySelector('pre span[style]')).not.toBeNull();
      drawn.unmount();
    }
    const newest = render(<CodeBlock code={block(count - 1)} language="js" />);
    expect(newest.container.querySelector('pre span[style]')).not.toBeNull();
    newest.unmount();
    const oldest = render(<CodeBlock code={block(0)} language="js" />);
    expect(oldest.container.querySelector('pre span[style]')).toBeNull();
    act(() => { vi.advanceTimersByTime(SETTLE_MS); });
    expect(oldest.container.querySelector('pre code').innerHTML).toBe(highlightCode(block(0), 'js'));
  });

  it('names its language, copies the parsed body and shows Copied for two seconds', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<MarkdownView content={'```python\nx  =  1\n\n\n\ny (2)\n```'} />);
    expect(screen.getByText('python')).toBeTruthy();
    await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'Copy' })); });
    expect(writeText).toHaveBeenCalledWith('x  =  1\n\ny (2)');
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    act(() => { vi.advanceTimersByTime(1999); });
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    act(() => { vi.advanceTimersByTime(1); });
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
  });

  it('keeps Copy when the clipboard refuses; shows "code" without a language', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async () => { throw new Error('denied'); } }, configurable: true });
    render(<CodeBlock code="a" />);
    expect(screen.getByText('code')).toBeTruthy();
    await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'Copy' })); });
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
  });

  it('recolours when the theme switches', async () => {
    const { container } = render(<CodeBlock code="1" language="go" />);
    expect(container.querySelector('pre span').getAttribute('style')).toBe(PALETTES.light.number);
    await act(async () => { useThemeStore.getState().setMode('dark'); });
    expect(container.querySelector('pre span').getAttribute('style')).toBe(PALETTES.dark.number);
  });
});

describe('ThinkingContent', () => {
  it('starts folded again when another reply takes its place with the same text', () => {
    const content = '<think>plan</think>Answer';
    const { rerender } = render(<ThinkingContent content={content} messageId="streaming-1" />);
    fireEvent.click(screen.getByRole('button', { name: 'Thought process (1 step)' }));
    rerender(<ThinkingContent content={content} messageId="streaming-1" />);
    expect(screen.getByRole('button', { name: 'Hide thinking (1 step)' })).toBeTruthy();
    rerender(<ThinkingContent content={content} messageId="stored-1" />);
    expect(screen.getByRole('button', { name: 'Thought process (1 step)' }).getAttribute('aria-expanded')).toBe('false');
  });

  it.each([
    ['two blocks and an answer', '<think>a</think><think>b</think>Answer', 'Thought process (2 steps)', 'a\n\nb', 'Answer'],
    ['only one block', '<think>just\nthis</think>', 'Thought process (1 step)', 'just\nthis', ''],
    ['step blocks go with their text', '<think>t</think><step1>hidden</step2> shown <step3>', 'Thought process (1 step)', 't', 'shown'],
  ])('%s', (_label, content, label, box, visible) => {
    const { container } = render(<ThinkingContent content={content} />);
    const toggle = screen.getByRole('button', { name: label });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    expect(container.textContent).toBe(label + visible);
    fireEvent.click(toggle);
    expect(screen.getByRole('button', { name: label.replace('Thought process', 'Hide thinking') })).toBeTruthy();
    expect(container.querySelector('.whitespace-pre-wrap').textContent).toBe(box);
  });

  it.each([
    ['no block keeps step tags', 'x <step1>y</step1>', 'x <step1>y</step1>'],
    ['an unclosed block is literal text', '<think>still going', '<think>still going'],
    ['upper-case tags are no block', '<THINK>a</THINK>b', '<THINK>a</THINK>b'],
  ])('%s', (_label, content, text) => {
    const { container } = render(<ThinkingContent content={content} />);
    expect(screen.queryByRole('button')).toBeNull();
    expect(container.textContent).toBe(text);
  });
});

describe('CodeBlock segments', () => {
  it('draws long plain code as line segments and keeps those before its end as it grows', () => {
    const code = Array.from({ length: 400 }, (_, i) => `const v${i} = compute(${i}); // note`).join('\n');
    expect(code.length).toBeGreaterThan(LARGE_CODE_CHARS / 2);
    const long = `${code}\n${code}`;
    const { container, rerender } = render(<CodeBlock code={long} />);
    const segments = [...container.querySelector('pre code').children];
    expect(segments.length).toBeGreaterThan(1);
    expect(container.querySelector('pre').textContent).toBe(long);
    rerender(<CodeBlock code={`${long}\nmore();`} />);
    const grown = [...container.querySelector('pre code').children];
    segments.slice(0, -1).forEach((el, i) => expect(grown[i]).toBe(el));
    expect(container.querySelector('pre').textContent).toBe(`${long}\nmore();`);
  });
});

describe('TextChunks', () => {
  it('shows a growing long text whole, keeping the text nodes before its end', () => {
    const text = 'word '.repeat(3 * CHUNK / 5);
    const { container, rerender } = render(<p><TextChunks text={text} /></p>);
    const first = container.firstChild.firstChild;
    rerender(<p><TextChunks text={`${text}more`} /></p>);
    expect(container.textContent).toBe(`${text}more`);
    expect(container.firstChild.firstChild).toBe(first);
    expect(first.textContent.length).toBeLessThanOrEqual(CHUNK);
    expect(first.textContent.endsWith(' ')).toBe(true);
    expect(text.startsWith(first.textContent)).toBe(true);
  });

  // The offsets where a character (a grapheme cluster) of `text` starts.
  const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  const characterStarts = (text) => new Set([...graphemes.segment(text)].map((s) => s.index).concat(text.length));
  const textNodes = (container) => [...container.firstChild.childNodes].map((node) => node.data);

  it.each([
    ['an emoji across the fixed cut', `${'x'.repeat(CHUNK - 1)}\u{1F600}${'y'.repeat(CHUNK)}`],
    ['a letter and its accent across the fixed cut', `${'x'.repeat(CHUNK - 1)}e\u0301${'y'.repeat(CHUNK)}`],
    ['a family emoji of joined people', `${'x'.repeat(CHUNK - 3)}\u{1F468}\u200D\u{1F469}\u200D\u{1F467}${'y'.repeat(CHUNK)}`],
    ['flags, one letter off the fixed cut', `a${'\u{1F1E9}\u{1F1EA}'.repeat(3 * CHUNK / 4)}`],
    ['a space followed by a combining mark', `${'x'.repeat(CHUNK - 1)} \u0301${'y'.repeat(CHUNK)}`],
    ['Devanagari without spaces', 'क्षत्रियस्य'.repeat(CHUNK / 4)],
    ['accented words', 'ça me plaît, señor. '.repeat(CHUNK / 8)],
  ])('cuts only between whole characters: %s', (_label, text) => {
    const { container } = render(<p><TextChunks text={text} /></p>);
    const nodes = textNodes(container);
    expect(nodes.length).toBeGreaterThan(1);
    expect(nodes.join('')).toBe(text);
    const starts = characterStarts(text);
    let at = 0;
    for (const node of nodes) {
      expect(starts.has(at), `a node starts at ${at}`).toBe(true);
      at += node.length;
    }
  });

  it('keeps its cuts as the text grows, whatever the characters', () => {
    const piece = fc.constantFrom('a', 'word ', ' ', '\n', '\u0301', '\u{1F600}', '\u{1F3FD}', '\u200D', '\u{1F1E9}', '\u{1F1EA}', '字', 'क्ष');
    const steps = fc.array(fc.integer({ min: 1, max: 700 }), { minLength: 1, maxLength: 60 });
    fc.assert(fc.property(fc.array(piece, { minLength: 2000, maxLength: 6000 }), steps, (pieces, sizes) => {
      const text = pieces.join('');
      const starts = characterStarts(text);
      const check = (result, shown) => {
        expect(result.chunks.join('')).toBe(shown);
        let at = 0;
        for (const chunk of result.chunks) {
          expect(starts.has(at)).toBe(true);
          at += chunk.length;
        }
      };
      check(chunkText(text), text);
      // Drawn as it streams: each drawing keeps every chunk of the one
      // before but its open last one, and ends all its chunks between
      // whole characters of the final text.
      let before;
      for (let end = 0, k = 0; end < text.length; k++) {
        end = Math.min(text.length, end + sizes[k % sizes.length]);
        const result = chunkText(text.slice(0, end), before);
        check(result, text.slice(0, end));
        if (before) before.chunks.slice(0, -1).forEach((chunk, i) => expect(result.chunks[i]).toBe(chunk));
        before = result;
      }
    }), { numRuns: 40 });
  });

  it('changes one node at a time as a long text of words grows', () => {
    // The page lays out only the end of a long box while a drawing either
    // changes the last node's text or adds nodes after it; doing both
    // lays out the whole box again.
    const words = 'a line of the answer with some words ';
    const text = words.repeat(Math.ceil(12 * CHUNK / words.length));
    const { container, rerender } = render(<p><TextChunks text={text.slice(0, 100)} /></p>);
    const observer = new MutationObserver(() => {});
    observer.observe(container.firstChild, { characterData: true, childList: true, subtree: true });
    for (let end = 100, step = 0; end < text.length; step++) {
      end = Math.min(text.length, end + 200 + (step * 97) % 900);
      const last = container.firstChild.lastChild;
      rerender(<p><TextChunks text={text.slice(0, end)} /></p>);
      const records = observer.takeRecords();
      const changed = new Set(records.filter((r) => r.type === 'characterData').map((r) => r.target));
      const added = records.reduce((n, r) => n + r.addedNodes.length + r.removedNodes.length, 0);
      expect(changed.size === 0 || (added === 0 && changed.size === 1 && changed.has(last)),
        `at ${end}: ${changed.size} changed, ${added} added or removed`).toBe(true);
    }
    observer.disconnect();
    expect(container.textContent).toBe(text);
    expect(container.firstChild.childNodes.length).toBeGreaterThan(10);
  });
});
