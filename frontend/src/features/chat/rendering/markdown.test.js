import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  isWebLink, parseBlocks, parseBlocksIncrementally, parseInline, RECENT_PARSE_CHARS, SEGMENT_MAX, SEGMENT_MIN, segmentLines, segmentSpans,
} from './markdown.js';

const code = (content, language) => (language === undefined
  ? { type: 'code', content } : { type: 'code', content, language });
const para = (content) => ({ type: 'paragraph', content });
const heading = (level, content) => ({ type: 'heading', content, level });
const list = (ordered, ...items) => ({ type: 'list', content: '', items, ordered });

describe('parseBlocks', () => {
  it.each([
    ['plain text', 'hello', [para('hello')]],
    ['empty text', '', []],
    ['blank lines inside a paragraph stay', 'a\n\nb', [para('a\n\nb')]],
    ['headings of levels 1 to 4', '# A\n## B\n### C\n#### D', [heading(1, 'A'), heading(2, 'B'), heading(3, 'C'), heading(4, 'D')]],
    ['heading keeps trailing blanks and #', '## Title ##  ', [heading(2, 'Title ##  ')]],
    ['five # is text', '##### five', [para('##### five')]],
    ['# followed by a letter is text', '#tag', [para('#tag')]],
    ['# and one blank is text', '# ', [para('#')]],
    ['heading ending in a carriage return is text', '# Title\r', [para('# Title')]],
    ['indented heading is text', '  # no', [para('# no')]],
    ['ordered list renumbers', '3. three\n7. seven', [list(true, 'three', 'seven')]],
    ['number with a parenthesis is text', '1) one', [para('1) one')]],
    ['unordered markers', '- a\n* b\n+ c', [list(false, 'a', 'b', 'c')]],
    ['an empty line splits two lists', '- a\n\n- b', [list(false, 'a'), list(false, 'b')]],
    ['indented marker is text', '  - nested', [para('- nested')]],
    ['ordered then unordered are two lists', '1. a\n- b', [list(true, 'a'), list(false, 'b')]],
    ['paragraph ends at a heading', 'intro\n# H\nafter', [para('intro'), heading(1, 'H'), para('after')]],
    ['fence with language', 'x\n```js\nlet a = 1;\n```\ny', [para('x'), code('let a = 1;', 'js'), para('y')]],
    ['fence without language', '```\nraw\n```', [code('raw')]],
    ['indented fence, language trimmed', '  ```  py  \nbody\n  ```  ', [code('body', 'py')]],
    ['unclosed fence runs to the end', 'see\n```c\nint x;\nint y;', [para('see'), code('int x;\nint y;', 'c')]],
    ['a fence line with a language does not close', '```a\nx\n```b\ny\n```', [code('x\n```b\ny', 'a')]],
    ['blank fence body makes no block', '```\n  \n```\nafter', [para('after')]],
    ['line feeds at the ends are cut and runs shortened', '```\n\n\na\n\n\n\nb\n\n```', [code('a\n\nb')]],
    ['a reply wholly one markdown fence is markdown', '```markdown\n# T\n- i\n```', [heading(1, 'T'), list(false, 'i')]],
    ['Markdown with capital M unwraps too', '  ```Markdown\ntext\n```  ', [para('text')]],
    ['markdown fence among text is code', 'a\n```markdown\n# T\n```', [para('a'), code('# T', 'markdown')]],
    ['markdown fence body holding backticks is parsed in place',
      'a\n```markdown\n# T\n```js', [para('a'), heading(1, 'T')]],
    ['inner fence of a markdown fence runs to the outer close',
      'intro\n```markdown\n## Sub\n```py\nprint(1)\n```\nafter',
      [para('intro'), heading(2, 'Sub'), code('print(1)', 'py'), para('after')]],
    ['carriage returns stay in their lines', 'a\r\nb', [para('a\r\nb')]],
  ])('%s', (_label, input, expected) => {
    expect(parseBlocks(input)).toEqual(expected);
  });

});

describe('parseInline', () => {
  const t = (content) => ({ type: 'text', content });
  it.each([
    ['plain text is one token', 'plain', [t('plain')]],
    ['empty text is one empty token', '', [t('')]],
    ['code', 'a `x` b', [t('a '), { type: 'code', content: 'x' }, t(' b')]],
    ['bold', '**b**', [{ type: 'bold', content: 'b' }]],
    ['italic', 'an *i* word', [t('an '), { type: 'italic', content: 'i' }, t(' word')]],
    ['link', '[site](https://x.y/p)', [{ type: 'link', content: 'site', href: 'https://x.y/p' }]],
    ['link target ends at the first )', '[a](http://x/(b))', [{ type: 'link', content: 'a', href: 'http://x/(b' }, t(')')]],
    ['code holding ** stays literal', '`a**b**`', [{ type: 'code', content: 'a**b**' }]],
    ['bold around italic markers is no bold',
      '**a *b* c**', [t('*'), { type: 'italic', content: 'a ' }, t('b'), { type: 'italic', content: ' c' }, t('*')]],
    ['product of three numbers', '2 * 3 * 4', [t('2 '), { type: 'italic', content: ' 3 ' }, t(' 4')]],
    ['spans cross line feeds', '**a\nb**', [{ type: 'bold', content: 'a\nb' }]],
    ['unclosed markers are text', '`open *half [x](', [t('`open *half [x](')]],
    ['adjacent spans', '`a``b`', [{ type: 'code', content: 'a' }, { type: 'code', content: 'b' }]],
  ])('%s', (_label, input, expected) => {
    expect(parseInline(input)).toEqual(expected);
  });

  it.each([
    ['https://a.b', true], ['HTTP://A.B', true], ['http://', false],
    ['javascript:alert(1)', false], ['mailto:a@b', false], ['/relative', false], ['www.a.b', false], [' https://a.b', false],
  ])('isWebLink(%j) is %s', (href, expected) => {
    expect(isWebLink(href)).toBe(expected);
  });
});

describe('parseBlocksIncrementally', () => {
  // Pieces of every construct the dialect knows, and of the lines that end
  // or continue them, so that cuts fall inside fences, lists, headings and
  // lines still being written.
  const fragments = ['text', ' more', '\n', '\n\n', '# ', '## Title', '- ', '* item', '1. ', '12. one', '```',
    '```js', '```markdown', '```Markdown\n', 'code();', '\r\n', '  ', '#', '-', '1', '. ', '**b**', '<think>', 'x'];
  const seeded = (seed) => () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };

  it('gives exactly the blocks of a whole parse for every prefix of a growing reply', () => {
    const random = seeded(7);
    for (let reply = 0; reply < 60; reply++) {
      let text = '';
      const length = 5 + Math.floor(random() * 40);
      for (let k = 0; k < length; k++) text += fragments[Math.floor(random() * fragments.length)];
      // Prefixes in growing steps of 1 to 6 characters, as streamed pieces come.
      for (let end = 0; end <= text.length; end += 1 + Math.floor(random() * 6)) {
        const prefix = text.slice(0, end);
        expect(parseBlocksIncrementally(prefix), JSON.stringify(prefix)).toEqual(parseBlocks(prefix));
      }
      expect(parseBlocksIncrementally(text)).toEqual(parseBlocks(text));
    }
  });

  it('keeps the objects of settled blocks and answers a text it saw before from memory', () => {
    const first = parseBlocksIncrementally('# Head\n- a\n- b\n\npara');
    const grown = parseBlocksIncrementally('# Head\n- a\n- b\n\npara and more\n```py\nx = 1');
    expect(grown[0]).toBe(first[0]);
    expect(grown[1]).toBe(first[1]);
    expect(grown.slice(2)).toEqual([para('para and more'), code('x = 1', 'py')]);
    const again = parseBlocksIncrementally('# Head\n- a\n- b\n\npara and more\n```py\nx = 1');
    expect(again).toEqual(grown);
    expect(again[3]).toBe(grown[3]);
  });

  it('remembers a bounded number of characters of recent texts: the oldest is parsed anew', () => {
    // Long replies, together beyond what the recent parses may hold.
    const reply = (n) => `# Reply ${n}\n\n${'words and more words '.repeat(RECENT_PARSE_CHARS / 40)}`;
    const count = Math.ceil(RECENT_PARSE_CHARS / reply(0).length) + 1;
    expect(count).toBeLessThan(8);
    const first = parseBlocksIncrementally(reply(0));
    for (let n = 1; n < count; n++) parseBlocksIncrementally(reply(n));
    const newest = parseBlocksIncrementally(reply(count - 1));
    expect(parseBlocksIncrementally(reply(count - 1))[1]).toBe(newest[1]);
    const again = parseBlocksIncrementally(reply(0));
    expect(again).toEqual(first);
    expect(again[1]).not.toBe(first[1]);
  });

  it('re-reads a list whose next line turns out to continue it', () => {
    expect(parseBlocksIncrementally('- a\n-')).toEqual([list(false, 'a'), para('-')]);
    expect(parseBlocksIncrementally('- a\n- b')).toEqual([list(false, 'a', 'b')]);
  });
});

describe('segmentSpans', () => {
  const text = (content) => ({ type: 'text', content });
  const para1 = 'p'.repeat(SEGMENT_MIN);

  it.each([
    ['a short paragraph is one segment', [text('a\n\nb')], ['a\n\nb']],
    ['a blank line before the minimum does not cut', [text(`${'x'.repeat(SEGMENT_MIN - 10)}\n\ny`)],
      [`${'x'.repeat(SEGMENT_MIN - 10)}\n\ny`]],
    ['a long enough segment ends after the first break of a blank line', [text(`${para1}\n\n\nnext`)],
      [`${para1}\n`, '\n\nnext']],
    ['a line without any space stays whole', [text('w'.repeat(SEGMENT_MAX + 50))], ['w'.repeat(SEGMENT_MAX + 50)]],
    // A cut anywhere but after a line break would draw one line as two and
    // copy a line break that the reply does not hold.
    ['a line of words is never cut, however long', [text('some words '.repeat(SEGMENT_MAX / 4))],
      ['some words '.repeat(SEGMENT_MAX / 4)]],
    ['a long line ends its segment at its own line break',
      [text(`${'w'.repeat(SEGMENT_MAX - 1)}ab cd\nnext`)], [`${'w'.repeat(SEGMENT_MAX - 1)}ab cd\n`, 'next']],
    ['without blank lines a segment ends after the first line break past the maximum',
      [text('line of the answer with some words\n'.repeat(1000))],
      (() => {
        const whole = 'line of the answer with some words\n'.repeat(1000);
        const cuts = [0];
        for (let at = whole.indexOf('\n', SEGMENT_MAX) + 1; at > 0 && at < whole.length; at = whole.indexOf('\n', at + SEGMENT_MAX) + 1) cuts.push(at);
        return cuts.map((at, k) => whole.slice(at, cuts[k + 1]));
      })()],
    ['a blank line before the maximum wins over a later line break',
      [text(`${'p'.repeat(SEGMENT_MIN)}\nline\n\n${'q '.repeat(2000)}\nend\nmore`)],
      [`${'p'.repeat(SEGMENT_MIN)}\nline\n`, `\n${'q '.repeat(2000)}\nend\nmore`]],
    // Text appended to a long line is laid out cheaply only in a box of
    // plain text, without the spans of the lines before it.
    ['a long line starts a segment of its own, apart from the spans before it',
      [text('intro '), { type: 'bold', content: 'b' }, text(` words\n${'w '.repeat(SEGMENT_MAX / 2)}\nend`)],
      ['intro b words\n', `${'w '.repeat(SEGMENT_MAX / 2)}\n`, 'end']],
    ['a line shorter than the maximum stays with the lines before it',
      [text(`intro\n${'w '.repeat(SEGMENT_MAX / 2 - 1)}`)], [`intro\n${'w '.repeat(SEGMENT_MAX / 2 - 1)}`]],
  ])('%s', (_label, tokens, segments) => {
    expect(segmentSpans(tokens).map((seg) => seg.map((t) => t.content).join(''))).toEqual(segments);
  });

  it('reads each text once, however many segments it makes', () => {
    // About a megabyte of one paragraph with single line breaks. Characters
    // looked at by the string searches are counted (not timed): searching
    // from every segment's start to the end of the text would look at
    // tens of millions of them.
    const whole = 'line 412 of the answer with some words\n'.repeat(26000);
    const { indexOf, search } = String.prototype;
    let looked = 0;
    let segments;
    String.prototype.indexOf = function countedIndexOf(needle, from = 0) {
      const at = indexOf.call(this, needle, from);
      looked += (at < 0 ? this.length : at + needle.length) - Math.min(from, this.length);
      return at;
    };
    String.prototype.search = function countedSearch(pattern) {
      const at = search.call(this, pattern);
      looked += at < 0 ? this.length : at + 1;
      return at;
    };
    try {
      segments = segmentSpans([text(whole)]);
    } finally {
      String.prototype.indexOf = indexOf;
      String.prototype.search = search;
    }
    expect(segments.length).toBeGreaterThan(50);
    expect(segments.flat().map((t) => t.content).join('')).toBe(whole);
    expect(looked).toBeLessThanOrEqual(2 * whole.length);
  });

  it('never cuts a span that is not text, and counts its length', () => {
    const bold = { type: 'bold', content: `${'b'.repeat(SEGMENT_MIN)}\n\nstill bold` };
    const segments = segmentSpans([bold, text('\n\nafter')]);
    expect(segments).toEqual([[bold, text('\n')], [text('\nafter')]]);
  });

  it('keeps every span in order, and the segments of a text as it grows', () => {
    const piece = fc.oneof(fc.constantFrom('\n', '\n\n', ' ', '**b**', '[l](https://x.y)', '`c`'),
      fc.string({ maxLength: 300 }), fc.constant('z '.repeat(3000)), fc.constant(`\n${'y '.repeat(SEGMENT_MAX / 2)}`));
    const contents = (tokens) => tokens.map((t) => t.content).join('');
    fc.assert(fc.property(fc.array(piece, { maxLength: 60 }), fc.nat(), (pieces, cutAt) => {
      const full = pieces.join('');
      const spans = parseInline(full);
      const segments = segmentSpans(spans);
      expect(contents(segments.flat())).toBe(contents(spans));
      // Every segment but the last ends directly after a line break.
      segments.slice(0, -1).forEach((seg) => expect(seg[seg.length - 1].content.endsWith('\n')).toBe(true));
      expect(segments.flat().filter((t) => t.type !== 'text')).toEqual(spans.filter((t) => t.type !== 'text'));
      // A prefix whose spans are those of the whole text (its last one cut
      // short) has the same segments, all but its open last one.
      const prefixSpans = parseInline(full.slice(0, cutAt % (full.length + 1)));
      const last = prefixSpans.length - 1;
      const grows = prefixSpans.every((t, k) => (k < last ? t.type === spans[k].type && t.content === spans[k].content
        : t.type === 'text' && spans[k]?.type === 'text' && spans[k].content.startsWith(t.content)));
      if (grows) expect(segments.slice(0, segmentSpans(prefixSpans).length - 1)).toEqual(segmentSpans(prefixSpans).slice(0, -1));
    }), { numRuns: 200 });
  });
});

describe('segmentLines', () => {
  const line = (n) => `${'c'.repeat(n - 1)}\n`;
  it.each([
    ['short code is one segment', 'a\nb\n', ['a\nb\n']],
    ['a segment ends after the first line break past the minimum', line(SEGMENT_MIN) + line(10) + 'tail',
      [line(SEGMENT_MIN), line(10) + 'tail']],
    ['a line break ending the text opens no empty segment', line(SEGMENT_MIN), [line(SEGMENT_MIN)]],
    ['one long line stays whole', 'x'.repeat(3 * SEGMENT_MIN), ['x'.repeat(3 * SEGMENT_MIN)]],
  ])('%s', (_label, text, segments) => {
    expect(segmentLines(text)).toEqual(segments);
  });

  it('keeps the text and, as it grows, its earlier segments', () => {
    fc.assert(fc.property(fc.array(fc.nat({ max: 3000 }), { maxLength: 30 }), fc.nat(), (lengths, cutAt) => {
      const text = lengths.map((n) => `${'y'.repeat(n)}\n`).join('');
      const segments = segmentLines(text);
      expect(segments.join('')).toBe(text);
      const before = segmentLines(text.slice(0, cutAt % (text.length + 1)));
      expect(segments.slice(0, before.length - 1)).toEqual(before.slice(0, -1));
    }));
  });
});
