import { Fragment } from 'react';

// Long text as a row of text nodes of CHUNK characters each (the same text
// on screen). When the text grows at its end, as a streamed reply does, the
// nodes before the last keep their text, so the page redoes the layout of
// the end only instead of the whole text.
export const CHUNK = 4096;

export default function TextChunks({ text }) {
  if (text.length <= CHUNK) return text;
  const chunks = [];
  for (let at = 0; at < text.length; at += CHUNK) chunks.push(text.slice(at, at + CHUNK));
  return chunks.map((chunk, i) => <Fragment key={i}>{chunk}</Fragment>);
}
