// Copies of the pieces of a reply that the rendering keeps (see
// ownString.js), made once and kept while the piece stays the same.

import { useRef } from 'react';
import { ownString } from './ownString.js';

export const sameSpan = (a, b) => a.type === b.type && a.content === b.content && a.href === b.href;

export function ownSpan(span) {
  const owned = { type: span.type, content: ownString(span.content) };
  if (span.href !== undefined) owned.href = ownString(span.href);
  return owned;
}

// `parts`, with each part that equals the one at its place in `before`
// replaced by that earlier one, and every other part made by `own`. A text
// that grows at its end keeps its earlier parts this way without copying
// them again, and the nodes drawn from them keep the same strings.
function keepParts(before, parts, same, own) {
  return parts.map((part, i) => (before && i < before.length && same(before[i], part) ? before[i] : own(part)));
}

export function keepStrings(before, strings) {
  return keepParts(before, strings, (a, b) => a === b, ownString);
}

// Inline spans kept the same way; the very `before` list when every span is
// unchanged, so that a comparison by identity finds it the same.
export function keepSpans(before, spans) {
  if (before && before.length === spans.length && spans.every((s, i) => sameSpan(before[i], s))) return before;
  return keepParts(before, spans, sameSpan, ownSpan);
}

// A component's own copy of `value` as `keep` makes it from the copy that it
// made on its previous drawing.
export function useKept(value, keep) {
  const kept = useRef(undefined);
  kept.current = keep(kept.current, value);
  return kept.current;
}
