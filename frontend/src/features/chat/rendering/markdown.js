// The reply dialect: a small block and span grammar of our own. Everything it
// does not know (block quotes, tables, tildes, underscores, nesting) stays
// literal text. Both parsers are pure and total: any text gives a result.

const FENCE = '```';
const HEADING = /^(#{1,4})\s+(.+)$/;
const ORDERED = /^\d+\.\s/;
const UNORDERED = /^[-*+]\s/;

const isMarkdownLanguage = (lang) => lang === 'markdown' || lang === 'Markdown';
const opensFence = (line) => line.trim().startsWith(FENCE);

// A reply that is wholly one ```markdown fence is read as its body.
function unwrapMarkdownFence(text) {
  const trimmed = text.trim();
  const opens = trimmed.startsWith('```markdown') || trimmed.startsWith('```Markdown');
  if (!opens || !trimmed.endsWith(FENCE)) return text;
  return trimmed.split('\n').slice(1, -1).join('\n').trim();
}

function tidyCode(body) {
  return body.replace(/^\n+/, '').replace(/\n+$/, '').replace(/\n{3,}/g, '\n\n');
}

function startsBlock(line) {
  return opensFence(line) || HEADING.test(line) || ORDERED.test(line) || UNORDERED.test(line);
}

function walk(lines, blocks) {
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (opensFence(line)) {
      const language = line.trim().slice(FENCE.length).trim();
      let end = i + 1;
      while (end < lines.length && lines[end].trim() !== FENCE) end++;
      const body = lines.slice(i + 1, end).join('\n');
      i = end + 1;
      if (isMarkdownLanguage(language) && body.includes(FENCE)) {
        walk(body.split('\n'), blocks);
      } else if (body.trim() !== '') {
        const block = { type: 'code', content: tidyCode(body) };
        if (language) block.language = language;
        blocks.push(block);
      }
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ type: 'heading', content: heading[2], level: heading[1].length });
      i++;
      continue;
    }
    const listRule = ORDERED.test(line) ? ORDERED : UNORDERED.test(line) ? UNORDERED : null;
    if (listRule) {
      const items = [];
      while (i < lines.length && listRule.test(lines[i])) {
        items.push(lines[i].replace(listRule, ''));
        i++;
      }
      blocks.push({ type: 'list', content: '', items, ordered: listRule === ORDERED });
      continue;
    }
    let end = i + 1;
    while (end < lines.length && !startsBlock(lines[end])) end++;
    const content = lines.slice(i, end).join('\n').trim();
    if (content) blocks.push({ type: 'paragraph', content });
    i = end;
  }
  return blocks;
}

export function parseBlocks(text) {
  return walk(unwrapMarkdownFence(text).split('\n'), []);
}

// Leftmost span wins; at one position the alternatives are tried in the order
// code, bold, italic, link. Span contents are literal, so spans never nest.
const SPAN = /`([^`]+)`|\*\*([^*]+)\*\*|\*([^*]+)\*|\[([^\]]+)\]\(([^)]+)\)/g;

export function parseInline(text) {
  const tokens = [];
  let last = 0;
  for (const m of text.matchAll(SPAN)) {
    if (m.index > last) tokens.push({ type: 'text', content: text.slice(last, m.index) });
    if (m[1] !== undefined) tokens.push({ type: 'code', content: m[1] });
    else if (m[2] !== undefined) tokens.push({ type: 'bold', content: m[2] });
    else if (m[3] !== undefined) tokens.push({ type: 'italic', content: m[3] });
    else tokens.push({ type: 'link', content: m[4], href: m[5] });
    last = m.index + m[0].length;
  }
  if (last < text.length || tokens.length === 0) tokens.push({ type: 'text', content: text.slice(last) });
  return tokens;
}

// Only absolute http(s) URLs become anchors; any other target is shown as
// the link's text alone.
export function isWebLink(href) {
  if (!/^https?:\/\//i.test(href)) return false;
  try {
    new URL(href);
    return true;
  } catch {
    return false;
  }
}
