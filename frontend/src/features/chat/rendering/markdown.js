// The reply dialect: a small block and span grammar of our own. Everything it
// does not know (block quotes, tables, tildes, underscores, nesting) stays
// literal text. Both parsers are pure and total: any text gives a result.
// Every text that a block holds is a copy of its own (see ownString.js), not a
// piece of the reply it was read from.

import { ownString } from './ownString.js';

const FENCE = '```';
const HEADING = /^(#{1,4})\s+(.+)$/;
const ORDERED = /^\d+\.\s/;
const UNORDERED = /^[-*+]\s/;

const isMarkdownLanguage = (lang) => lang === 'markdown' || lang === 'Markdown';
const opensFence = (line) => line.trim().startsWith(FENCE);

// A reply that is wholly one ```markdown fence is read as its body. The
// test looks only at the ends of the text, so a long reply costs nothing
// here unless it is such a fence.
const isSpace = (ch) => /\s/.test(ch);

function isWhollyMarkdownFence(text) {
  let start = 0;
  while (start < text.length && isSpace(text[start])) start++;
  let end = text.length;
  while (end > start && isSpace(text[end - 1])) end--;
  const opens = text.startsWith('```markdown', start) || text.startsWith('```Markdown', start);
  return opens && end - start >= FENCE.length && text.endsWith(FENCE, end);
}

function unwrapMarkdownFence(text) {
  return text.trim().split('\n').slice(1, -1).join('\n').trim();
}

function tidyCode(body) {
  return body.replace(/^\n+/, '').replace(/\n+$/, '').replace(/\n{3,}/g, '\n\n');
}

function startsBlock(line) {
  return opensFence(line) || HEADING.test(line) || ORDERED.test(line) || UNORDERED.test(line);
}

// One rule applied at line `i`: pushes its blocks (none, one, or those of a
// markdown fence's body) and answers { next, seen }: the line to go on from
// and the last line the rule looked at (lines.length when it ran to the end).
function step(lines, i, blocks) {
  const line = lines[i];
  if (opensFence(line)) {
    const language = line.trim().slice(FENCE.length).trim();
    let end = i + 1;
    while (end < lines.length && lines[end].trim() !== FENCE) end++;
    const body = lines.slice(i + 1, end).join('\n');
    if (isMarkdownLanguage(language) && body.includes(FENCE)) {
      walk(body.split('\n'), blocks);
    } else if (body.trim() !== '') {
      const block = { type: 'code', content: ownString(tidyCode(body)) };
      if (language) block.language = ownString(language);
      blocks.push(block);
    }
    return { next: end + 1, seen: end };
  }
  const heading = HEADING.exec(line);
  if (heading) {
    blocks.push({ type: 'heading', content: ownString(heading[2]), level: heading[1].length });
    return { next: i + 1, seen: i };
  }
  const listRule = ORDERED.test(line) ? ORDERED : UNORDERED.test(line) ? UNORDERED : null;
  if (listRule) {
    const items = [];
    let end = i;
    while (end < lines.length && listRule.test(lines[end])) {
      items.push(ownString(lines[end].replace(listRule, '')));
      end++;
    }
    blocks.push({ type: 'list', content: '', items, ordered: listRule === ORDERED });
    return { next: end, seen: end };
  }
  let end = i + 1;
  while (end < lines.length && !startsBlock(lines[end])) end++;
  const content = lines.slice(i, end).join('\n').trim();
  if (content) blocks.push({ type: 'paragraph', content: ownString(content) });
  return { next: end, seen: end };
}

function walk(lines, blocks) {
  for (let i = 0; i < lines.length;) i = step(lines, i, blocks).next;
  return blocks;
}

export function parseBlocks(text) {
  return walk((isWhollyMarkdownFence(text) ? unwrapMarkdownFence(text) : text).split('\n'), []);
}

// Incremental parsing for a reply that grows at its end, as a streamed one
// does. A walk records where each rule started (as a text offset) and how
// many blocks stood after it. When the new text extends a text parsed
// recently, every rule that finished looking before that text's last line
// (which may have been cut mid-line) saw exactly the lines it would see now,
// so its blocks are kept and the walk resumes at the first rule that looked
// at the last line. The result equals parseBlocks of the whole text.
//
// The memory of recent parses holds at most RECENT_PARSES texts and at most
// RECENT_PARSE_CHARS characters of text in all (its blocks hold about as
// much again): each parse that remembers a text evicts the oldest beyond
// either bound, always keeping the newest, so that what it keeps does not
// grow with the replies shown. A growing reply needs only its own latest
// parse, and the stored reply that replaces it finds that one.
const RECENT_PARSES = 8;
export const RECENT_PARSE_CHARS = 2000000;
const recent = []; // { text, blocks, steps: [{ offset, settled, count }] }, newest last

function walkFrom(text, offset, blocks, steps) {
  const lines = text.slice(offset).split('\n');
  const starts = new Array(lines.length);
  for (let j = 0, at = offset; j < lines.length; j++) {
    starts[j] = at;
    at += lines[j].length + 1;
  }
  for (let i = 0; i < lines.length;) {
    const { next, seen } = step(lines, i, blocks);
    // A rule that looked at the text's last line, or ran to its end, is not settled.
    const settled = seen < lines.length - 1;
    steps.push({ offset: starts[i], settled, count: blocks.length });
    i = next;
  }
}

function remember(entry) {
  recent.push(entry);
  let chars = 0;
  for (const kept of recent) chars += kept.text.length;
  while (recent.length > 1 && (recent.length > RECENT_PARSES || chars > RECENT_PARSE_CHARS)) {
    chars -= recent.shift().text.length;
  }
  return entry.blocks;
}

// The same blocks as parseBlocks(text), from the recent parses when they
// allow: the same text gives the same array back; a longer text re-walks
// only its unsettled end. The block objects of kept rules are the very
// objects returned before, so a renderer can tell unchanged blocks apart by
// identity.
export function parseBlocksIncrementally(text) {
  for (let k = recent.length - 1; k >= 0; k--) {
    const entry = recent[k];
    if (entry.text === text) {
      recent.splice(k, 1);
      // The caller's string from now on: the earlier one (a streamed
      // reply's last text, say) need not stay alive for this entry.
      entry.text = text;
      return remember(entry).slice();
    }
  }
  if (isWhollyMarkdownFence(text)) return parseBlocks(text);
  let base = null;
  for (let k = recent.length - 1; k >= 0 && !base; k--) {
    const entry = recent[k];
    if (entry.steps && text.length > entry.text.length && text.startsWith(entry.text)) {
      base = entry;
      recent.splice(k, 1);
    }
  }
  const blocks = [];
  const steps = [];
  let offset = 0;
  // The last rule always looks at the last line, so some rule is unsettled.
  const firstUnsettled = base ? base.steps.findIndex((s) => !s.settled) : -1;
  if (firstUnsettled >= 0) {
    offset = base.steps[firstUnsettled].offset;
    const keptBlocks = firstUnsettled > 0 ? base.steps[firstUnsettled - 1].count : 0;
    for (let k = 0; k < keptBlocks; k++) blocks.push(base.blocks[k]);
    for (let k = 0; k < firstUnsettled; k++) steps.push(base.steps[k]);
  }
  walkFrom(text, offset, blocks, steps);
  remember({ text, blocks, steps });
  return blocks.slice();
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

// A long paragraph's spans as segments, each drawn as a block box of its
// own (see MarkdownView): the page then lays out only the segment whose text
// changed. A segment ends only directly after a line break of the text, so
// the segments draw and copy exactly as the text does in one box (a box
// that ends in a line break adds no line of its own, and copying adds none
// at its end). A segment of at least SEGMENT_MIN characters ends after the
// first line break of the next blank line when that comes before
// SEGMENT_MAX characters, and otherwise after the first line break past
// SEGMENT_MAX; a run without line breaks is never cut, however long. A line
// of SEGMENT_MAX characters or more also starts a segment of its own: the
// page lays out text appended to a long run of plain text cheaply, but the
// whole box again when the box also holds other spans, so a long line that
// streams in must not share its box with the spans of the lines before it.
// Spans other than text are never cut. The segments hold the same spans in
// the same order (a text span may be cut in two), and a text that grows at
// its end keeps its earlier segments. Each text is read once, line by line.
export const SEGMENT_MIN = 1024;
export const SEGMENT_MAX = 16384;

// The cuts of one text span, the segment open before it holding `length`
// characters already. Answers the segment ends, as offsets into `text`.
function cutsOf(text, length) {
  const cuts = [];
  let start = 0;
  for (let lf = text.indexOf('\n'); lf >= 0 && lf + 1 < text.length;) {
    const cut = lf + 1;
    const next = text.indexOf('\n', cut);
    const segment = cut - start + length;
    const blank = text[cut] === '\n' && segment >= SEGMENT_MIN && segment <= SEGMENT_MAX;
    const longLine = (next < 0 ? text.length : next) - cut >= SEGMENT_MAX;
    if (blank || segment > SEGMENT_MAX || longLine) {
      cuts.push(cut);
      start = cut;
      length = 0;
    }
    lf = next;
  }
  return cuts;
}

export function segmentSpans(tokens) {
  const segments = [];
  let current = [];
  let length = 0;
  for (const token of tokens) {
    if (token.type !== 'text') {
      current.push(token);
      length += token.content.length;
      continue;
    }
    const text = token.content;
    let start = 0;
    for (const cut of cutsOf(text, length)) {
      current.push({ type: 'text', content: text.slice(start, cut) });
      segments.push(current);
      current = [];
      length = 0;
      start = cut;
    }
    if (start < text.length) {
      current.push(start === 0 ? token : { type: 'text', content: text.slice(start) });
      length += text.length - start;
    }
  }
  if (current.length > 0 || segments.length === 0) segments.push(current);
  return segments;
}

// A long code text as segments in the same way: a segment of at least
// SEGMENT_MIN characters ends after the next line break, so the segments
// draw as the whole text does, each line where it was.
export function segmentLines(text) {
  const segments = [];
  let start = 0;
  for (;;) {
    const cut = text.indexOf('\n', start + SEGMENT_MIN - 1) + 1;
    if (cut <= 0 || cut >= text.length) break;
    segments.push(text.slice(start, cut));
    start = cut;
  }
  segments.push(text.slice(start));
  return segments;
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
