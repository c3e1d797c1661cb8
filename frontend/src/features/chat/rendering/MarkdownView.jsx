import { Fragment, memo } from 'react';
import CodeBlock from './CodeBlock.jsx';
import { isWebLink, parseBlocksIncrementally, parseInline, segmentSpans } from './markdown.js';
import { keepSpans, sameSpan, useKept } from './ownText.js';
import TextChunks from './TextChunks.jsx';

// Inline spans; every text goes into the page as text, never as markup.
// The spans given are kept by the nodes drawn from them, so they are copies
// of their own (see ownString.js).
function Spans({ tokens }) {
  return tokens.map((token, i) => {
    switch (token.type) {
      case 'code':
        return <code key={i} className="font-mono text-xs text-primary bg-primary/10 rounded px-1 py-0.5">{token.content}</code>;
      case 'bold':
        return <strong key={i} className="font-semibold">{token.content}</strong>;
      case 'italic':
        return <em key={i}>{token.content}</em>;
      case 'link':
        return isWebLink(token.href)
          ? <a key={i} href={token.href} target="_blank" rel="noopener" className="text-primary hover:underline">{token.content}</a>
          : <Fragment key={i}>{token.content}</Fragment>;
      default:
        return <TextChunks key={i} text={token.content} />;
    }
  });
}

// The spans of `text`, copied where they changed since the last drawing.
function Inline({ text }) {
  return <Spans tokens={useKept(parseInline(text), keepSpans)} />;
}

const sameSpans = (a, b) => a === b || (a.length === b.length && a.every((t, i) => sameSpan(t, b[i])));

const keepSegments = (before, segments) => segments.map((tokens, i) => keepSpans(before?.[i], tokens));

// One segment of a long paragraph, drawn again only when its spans change.
const Segment = memo(function Segment({ tokens }) {
  return <span className="block"><Spans tokens={tokens} /></span>;
}, (before, after) => sameSpans(before.tokens, after.tokens));

// A paragraph in one box, or a long one as a column of segments (see
// segmentSpans): as a reply streams into it, only its last segment is laid
// out again instead of the whole paragraph.
// A settled segment keeps the spans of the drawing in which it last
// changed, so each segment's spans are copies, made once and then kept.
function Paragraph({ content }) {
  const segments = useKept(segmentSpans(parseInline(content)), keepSegments);
  return (
    <p className="whitespace-pre-wrap break-words">
      {segments.length === 1
        ? <Spans tokens={segments[0]} />
        : segments.map((tokens, i) => <Segment key={i} tokens={tokens} />)}
    </p>
  );
}

// One list item, drawn again only when its text changes: as a reply streams
// into a list, its settled items are neither parsed nor drawn again.
const Item = memo(function Item({ text }) {
  return <li><Inline text={text} /></li>;
});

const HEADING_CLASS = {
  1: 'text-xl font-bold mt-4 mb-2',
  2: 'text-lg font-semibold mt-3 mb-2',
  3: 'text-base font-semibold mt-2 mb-1',
  4: 'text-sm font-semibold mt-2 mb-1',
};

function Block({ block }) {
  switch (block.type) {
    case 'code':
      return <CodeBlock code={block.content} language={block.language} />;
    case 'heading':
      return <div className={HEADING_CLASS[block.level]}><Inline text={block.content} /></div>;
    case 'list': {
      const List = block.ordered ? 'ol' : 'ul';
      return (
        <List className={`${block.ordered ? 'list-decimal' : 'list-disc'} pl-5 space-y-1`}>
          {block.items.map((item, j) => <Item key={j} text={item} />)}
        </List>
      );
    }
    default:
      return <Paragraph content={block.content} />;
  }
}

const sameItems = (a, b) => a === b || (!!a && !!b && a.length === b.length && a.every((item, i) => item === b[i]));

export function sameBlock(a, b) {
  return a === b || (a.type === b.type && a.content === b.content && a.language === b.language &&
    a.level === b.level && a.ordered === b.ordered && sameItems(a.items, b.items));
}

// While a reply streams only its last block changes: the others are drawn
// once, not again for every piece.
const MemoBlock = memo(Block, (before, after) => sameBlock(before.block, after.block));

export default function MarkdownView({ content }) {
  return (
    <div className="space-y-3 text-sm leading-relaxed">
      {parseBlocksIncrementally(content).map((block, i) => <MemoBlock key={i} block={block} />)}
    </div>
  );
}
