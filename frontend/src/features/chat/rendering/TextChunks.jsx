import { Fragment } from 'react';
import { keepStrings, useKept } from './ownText.js';

// Long text as a row of text nodes of about CHUNK characters each (the same
// text on screen). When the text grows at its end, as a streamed reply does,
// the nodes before the last keep their text, so the page redoes the layout
// of the end only instead of the whole text. The page does so only while
// one node changes at a time: a drawing that changes the last node's text
// and also adds a node lays out the whole box again, which for a long line
// costs a good part of a second. So when the text outgrows its last chunk,
// that chunk is closed as it was last drawn, where that is between two whole
// characters (see mayEndAt), and the new text goes into new nodes only.
//
// A chunk ends only between two whole characters, so that neither a
// surrogate pair nor a base character and its marks (an emoji sequence, a
// letter with accents) is shaped in two pieces. Drawn afresh, a chunk ends
// after a space or line break in its second half when a new character
// starts there, and otherwise at the last grapheme-cluster boundary within
// CHUNK characters; where it ends then depends only on the CHUNK +
// LOOKAHEAD characters from its start. Either way the text's later growth
// never moves an end once it is made.
export const CHUNK = 4096;
const LOOKAHEAD = 32;

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

const isLowSurrogate = (unit) => unit >= 0xdc00 && unit <= 0xdfff;

// Whether a character starts at `at`, which directly follows a space or a
// line break (after which only a mark or a joiner continues a character).
function startsCharacter(text, at) {
  const first = graphemes.segment(text.slice(at - 1, at + LOOKAHEAD))[Symbol.iterator]().next().value;
  return first.segment.length === 1;
}

const SPACE = /\s/;
// Letters and signs before the combining marks (U+0300): Latin, with no
// script that joins or reorders its letters across a cut.
const isPlain = (unit) => unit < 0x300 && unit !== 13;

// Whether the chunk that starts at `start` may end at `end`: between two
// whole characters, beside a space or a line break or between two plain
// characters, with the whole character after `end` in the text. `start` is
// a chunk's start, so the characters counted from there are those of the
// whole text.
function mayEndAt(text, start, end) {
  if (end + 2 > text.length) return false;
  const plain = isPlain(text.charCodeAt(end - 1)) && isPlain(text.charCodeAt(end));
  if (!plain && !SPACE.test(text[end - 1]) && !SPACE.test(text[end])) return false;
  const at = graphemes.segment(text.slice(start, end + LOOKAHEAD)).containing(end - start);
  return at.index === end - start;
}

// Where the chunk that starts at `at` ends, or -1 when the rest of the text
// is the last chunk.
export function chunkEnd(text, at) {
  if (text.length - at < CHUNK + LOOKAHEAD) return -1;
  const half = at + CHUNK / 2;
  const second = text.slice(half, at + CHUNK);
  const space = Math.max(second.lastIndexOf(' '), second.lastIndexOf('\n'));
  if (space >= 0 && startsCharacter(text, half + space + 1)) return half + space + 1;
  // The last boundary within CHUNK characters, or, after a cluster longer
  // than that, the first one after it. A boundary is taken only where the
  // whole character after it lies inside the window.
  const window = text.slice(at, at + CHUNK + LOOKAHEAD);
  let end = -1;
  for (const { index } of graphemes.segment(window)) {
    if (index === 0) continue;
    if (index > window.length - 2 || (index > CHUNK && end > 0)) break;
    end = index;
  }
  if (end < 0) end = isLowSurrogate(text.charCodeAt(at + CHUNK)) ? CHUNK - 1 : CHUNK;
  return at + end;
}

// The chunks of `text`; `before` is the result for the text drawn before
// ({ text, chunks }), whose chunks stay when `text` extends that text, all
// but its open last one, which stays too when the text outgrows it and it
// may end where it stands. Chunks are copies of their own (see
// ownString.js), and an unchanged chunk is the very string it was before.
export function chunkText(text, before) {
  const chunks = [];
  let at = 0;
  if (before && text.startsWith(before.text)) {
    const open = before.chunks.length - 1;
    for (const chunk of before.chunks.slice(0, open)) {
      chunks.push(chunk);
      at += chunk.length;
    }
    const end = before.text.length;
    if (text.length - at > CHUNK && end > at) {
      if (mayEndAt(text, at, end)) {
        chunks.push(before.chunks[open]);
        at = end;
      } else if (text.length - at < 2 * CHUNK) {
        // Not here: the open chunk grows until a later drawing's end will do.
        chunks.push(text.slice(at));
        return { text, chunks: keepStrings(before.chunks, chunks) };
      }
    }
  }
  for (let end = chunkEnd(text, at); end >= 0; end = chunkEnd(text, at)) {
    chunks.push(text.slice(at, end));
    at = end;
  }
  chunks.push(text.slice(at));
  return { text, chunks: keepStrings(before?.chunks, chunks) };
}

export default function TextChunks({ text }) {
  const { chunks } = useKept(text, (before, next) => (before?.text === next ? before : chunkText(next, before)));
  if (chunks.length === 1) return chunks[0];
  return chunks.map((chunk, i) => <Fragment key={i}>{chunk}</Fragment>);
}
