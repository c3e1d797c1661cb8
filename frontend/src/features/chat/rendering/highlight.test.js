import fc from 'fast-check';
import { afterEach, describe, expect, it } from 'vitest';
import { PALETTES, escapeHtml, highlightCode } from './highlight.js';

const L = PALETTES.light;
const span = (role, text, palette = L) => `<span style="${palette[role]}">${text}</span>`;

afterEach(() => document.documentElement.classList.remove('dark'));

describe('escapeHtml', () => {
  it('replaces &, < and > and leaves quotes', () => {
    expect(escapeHtml(`<a href="x">'&amp;'</a>`)).toBe(`&lt;a href="x"&gt;'&amp;amp;'&lt;/a&gt;`);
  });
});

describe('highlightCode', () => {
  it.each([
    ['string, then number and keyword', 'javascript', 'const a = "x";', `${span('keyword', 'const')} a = ${span('string', '"x"')};`],
    ['numbers with a point', undefined, 'x = 3.14 + 2', `x = ${span('number', '3.14')} + ${span('number', '2')}`],
    ['digits inside a word are no number', undefined, 'v2 x3y', 'v2 x3y'],
    ['a function name loses the blank before (', undefined, 'run (1)', `${span('func', 'run')}(${span('number', '1')})`],
    ['python hash comment, leading blanks included', 'python', 'x\n  # note', `x\n${span('comment', '  # note')}`],
    ['python decorator at line start', 'Python', '@cache\ndef f():', `${span('decorator', '@cache')}\n${span('keyword', 'def')} ${span('func', 'f')}():`],
    ['abbreviated labels take javascript keywords, no comments', 'py', 'def x # c', `def x # c`],
    ['unlabelled code takes javascript keywords', undefined, 'return null', `${span('keyword', 'return')} ${span('keyword', 'null')}`],
    ['slash comment wraps a string inside it', 'javascript', `// it "q"`, span('comment', `// it ${span('string', '"q"')}`)],
    ['a URL in a string is a comment from its //', 'javascript', `"http://a"`,
      `<span style="${L.string}">"http:<span style="${L.comment}">//a"</span></span>`],
    ['sql keywords ignore case and keep it', 'sql', 'select * from t -- all', `${span('keyword', 'select')} * ${span('keyword', 'from')} t ${span('comment', '-- all')}`],
    ['sql keywords are case-sensitive elsewhere', 'rust', 'Select', 'Select'],
    ['markup in code is escaped', 'javascript', '<b>&</b>', '&lt;b&gt;&amp;&lt;/b&gt;'],
    ['a string runs across line feeds', 'c', `'a\nb'`, span('string', `'a\nb'`)],
  ])('%s', (_label, language, input, expected) => {
    expect(highlightCode(input, language)).toBe(expected);
  });

  it('an apostrophe in a // comment opens a string to the next apostrophe, crossing spans', () => {
    expect(highlightCode("// don't\nx = 'y'", 'javascript')).toBe(
      `<span style="${L.comment}">// don<span style="${L.string}">'t</span>\nx = '</span>y'`);
  });

  it('uses the dark palette while the root has the class dark', () => {
    document.documentElement.classList.add('dark');
    expect(highlightCode('1', 'go')).toBe(span('number', '1', PALETTES.dark));
  });
});

// Characters that exercise every pass and the escaping, without the carriage
// returns and NULs that the HTML parser itself rewrites.
const pieces = ['a', 'b', 'x1', '_f', ' ', '  ', '\n', '\t', '"', "'", '`', '#', '//', '--', '@', '(', ')',
  '<', '>', '&', '&amp;', '&lt;', ';', '.', '0', '42', '3.5', 'def', 'const', 'select', 'in', 'None',
  'span', 'style', '<span style="x">', '</span>', 'font-weight:600', 'color', '=', '*'];
const codeText = fc.array(fc.constantFrom(...pieces), { maxLength: 40 }).map((xs) => xs.join(''));
const languages = fc.constantFrom(undefined, 'python', 'javascript', 'typescript', 'rust', 'sql', 'bash', 'go', 'yaml', 'PY', 'html');
const allowedStyles = new Set([...Object.values(PALETTES.light), ...Object.values(PALETTES.dark)]);
// The one change the highlighter makes to the text: blanks between a name and "(" go.
const withoutCallBlanks = (s) => s.replace(/\s+\(/g, '(');

describe('highlightCode output', () => {
  it('holds only fixed style spans around exactly the code text', () => {
    fc.assert(fc.property(codeText, languages, fc.boolean(), (input, language, dark) => {
      document.documentElement.classList.toggle('dark', dark);
      const box = document.createElement('template');
      box.innerHTML = highlightCode(input, language);
      for (const el of box.content.querySelectorAll('*')) {
        expect(el.tagName).toBe('SPAN');
        expect(el.getAttributeNames()).toEqual(['style']);
        expect(allowedStyles.has(el.getAttribute('style'))).toBe(true);
      }
      const text = box.content.textContent;
      expect(withoutCallBlanks(text)).toBe(withoutCallBlanks(input));
      if (!input.includes('(')) expect(text).toBe(input);
    }), { numRuns: 500 });
  });
});
