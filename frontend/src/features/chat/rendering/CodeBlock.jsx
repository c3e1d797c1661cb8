import { Check, Clipboard } from 'lucide-react';
import { memo, useEffect, useReducer, useRef, useState } from 'react';
import { isDarkDocument, useThemeStore } from '../../../stores/themeStore.js';
import { highlightCode } from './highlight.js';
import { segmentLines } from './markdown.js';
import { keepStrings, useKept } from './ownText.js';
import TextChunks from './TextChunks.jsx';

const COPIED_MS = 2000;

// Colouring a block costs time in proportion to its length, on every change.
// A block up to this many characters is coloured as it is drawn; a longer
// one is shown as plain text while it still grows and coloured once it has
// stayed the same for SETTLE_MS, so that a long block streaming in does not
// hold up the page on every piece. A block longer than MAX_COLOURED_CHARS
// stays plain text: colouring it would stop the page (typing included) for
// seconds and its markup would take many times the memory of the text.
export const LARGE_CODE_CHARS = 20000;
export const MAX_COLOURED_CHARS = 100000;
export const SETTLE_MS = 150;

// The last colourings, so that a block drawn again (the stored reply that
// replaces the streamed one, a conversation opened again) is not coloured
// anew. Keyed by the code itself, so that a lookup while a block streams
// copies nothing, with the palette and language it was coloured for. The
// memory holds at most RECENT_COLOURINGS colourings and at most
// RECENT_COLOURED_CHARS characters of code and markup together; colouring
// a block evicts the least recently used beyond either bound, so what it
// keeps does not grow with the replies shown. A block beyond
// MAX_COLOURED_CHARS is never coloured and never looked up.
const RECENT_COLOURINGS = 16;
export const RECENT_COLOURED_CHARS = 1000000;
const colourings = new Map(); // code -> { dark, language, html }, least recently used first
let colouredChars = 0;

function forget(code) {
  const kept = colourings.get(code);
  if (kept === undefined) return;
  colourings.delete(code);
  colouredChars -= code.length + kept.html.length;
}

function recentColouring(code, language) {
  if (code.length > MAX_COLOURED_CHARS) return null;
  const kept = colourings.get(code);
  if (kept === undefined || kept.dark !== isDarkDocument() || kept.language !== (language ?? '')) return null;
  colourings.delete(code);
  colourings.set(code, kept);
  return kept.html;
}

function colour(code, language) {
  const html = highlightCode(code, language);
  forget(code);
  colourings.set(code, { dark: isDarkDocument(), language: language ?? '', html });
  colouredChars += code.length + html.length;
  while (colourings.size > 1 && (colourings.size > RECENT_COLOURINGS || colouredChars > RECENT_COLOURED_CHARS)) {
    forget(colourings.keys().next().value);
  }
  return html;
}

function useColouredCode(code, language, isDark) {
  const [, redraw] = useReducer((n) => n + 1, 0);
  let html = recentColouring(code, language);
  if (html === null && code.length <= LARGE_CODE_CHARS) html = colour(code, language);
  useEffect(() => {
    if (html !== null || code.length > MAX_COLOURED_CHARS) return undefined;
    const timer = setTimeout(() => {
      colour(code, language);
      redraw();
    }, SETTLE_MS);
    return () => clearTimeout(timer);
  }, [html, code, language, isDark]);
  return html;
}

// One segment of plain code, drawn again only when its text changes.
const CodeSegment = memo(function CodeSegment({ text }) {
  return <span className="block"><TextChunks text={text} /></span>;
});

// Plain code as a column of line segments (see segmentLines), so that code
// streaming into a long block has only its last segment laid out again. A
// settled segment keeps the text of the drawing in which it last changed,
// so the segments are copies, made once and then kept (see ownString.js).
function PlainCode({ code }) {
  const segments = useKept(segmentLines(code), keepStrings);
  if (segments.length === 1) return <TextChunks text={code} />;
  return segments.map((text, i) => <CodeSegment key={i} text={text} />);
}

// A fenced code block: its language, a copy button and the coloured code.
// The coloured markup is the one HTML the chat inserts (see highlight.js).
export default function CodeBlock({ code, language }) {
  // The colours follow the theme: subscribing re-renders on a switch.
  const isDark = useThemeStore((s) => s.isDark);
  const html = useColouredCode(code, language, isDark);
  const [copied, setCopied] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="rounded-[var(--radius-card)] border border-border bg-surface-secondary overflow-hidden">
      <div className="flex items-center justify-between px-3 py-1.5 border-b border-border">
        <span className="font-mono text-xs text-text-primary">{language || 'code'}</span>
        <button type="button" onClick={copy}
          className="flex items-center gap-1 text-xs text-text-primary hover:text-primary">
          {copied ? <Check size={14} aria-hidden="true" /> : <Clipboard size={14} aria-hidden="true" />}
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      <pre className="overflow-x-auto p-3 font-mono text-xs leading-5">
        {html === null ? <code key="plain"><PlainCode code={code} /></code> : <code key="coloured" dangerouslySetInnerHTML={{ __html: html }} />}
      </pre>
    </div>
  );
}
