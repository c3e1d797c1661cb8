// A list that a reply streams into: its settled items are parsed and drawn
// once, and keep their nodes, as a long paragraph's segments do.
import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import MarkdownView from './MarkdownView.jsx';

const { parsed } = vi.hoisted(() => ({ parsed: [] }));

vi.mock('./markdown.js', async (importOriginal) => {
  const actual = await importOriginal();
  return {
    ...actual,
    parseInline: (text) => {
      parsed.push(text);
      return actual.parseInline(text);
    },
  };
});

describe('a growing list', () => {
  it('parses only its changed items and keeps the nodes of the others', () => {
    const items = Array.from({ length: 40 }, (_, i) => `- item ${i} with **bold** words`);
    const text = `Intro\n${items.join('\n')}`;
    const { container, rerender } = render(<MarkdownView content={text} />);
    const before = [...container.querySelectorAll('li')];
    const strong = before.map((li) => li.querySelector('strong').firstChild);
    for (const [grown, changed] of [
      [`${text} and more`, ['item 39 with **bold** words and more']],
      [`${text} and more\n- new`, ['new']],
    ]) {
      parsed.length = 0;
      rerender(<MarkdownView content={grown} />);
      expect(parsed).toEqual(changed);
    }
    const after = [...container.querySelectorAll('li')];
    expect(after).toHaveLength(41);
    before.forEach((li, i) => expect(after[i]).toBe(li));
    strong.slice(0, -1).forEach((node, i) => expect(after[i].querySelector('strong').firstChild).toBe(node));
    expect(after.map((li) => li.textContent)).toEqual([...items.map((item) => item.slice(2).replace(/\*\*/g, '')).map(
      (item, i) => (i === 39 ? `${item} and more` : item)), 'new']);
  });
});
