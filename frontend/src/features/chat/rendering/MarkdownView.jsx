import { Fragment } from 'react';
import CodeBlock from './CodeBlock.jsx';
import { isWebLink, parseBlocks, parseInline } from './markdown.js';

// Inline spans; every text goes into the page as text, never as markup.
function Inline({ text }) {
  return parseInline(text).map((token, i) => {
    switch (token.type) {
      case 'code':
        return <code key={i} className="font-mono text-xs text-primary bg-primary/10 rounded px-1 py-0.5">{token.content}</code>;
      case 'bold':
        return <strong key={i} className="font-semibold">{token.content}</strong>;
      case 'italic':
        return <em key={i}>{token.content}</em>;
      case 'link':
        return isWebLink(token.href)
          ? <a key={i} href={token.href} target="_blank" rel="noopener noreferrer" className="text-primary hover:underline">{token.content}</a>
          : <Fragment key={i}>{token.content}</Fragment>;
      default:
        return <Fragment key={i}>{token.content}</Fragment>;
    }
  });
}

const HEADING_CLASS = {
  1: 'text-xl font-bold mt-4 mb-2',
  2: 'text-lg font-semibold mt-3 mb-2',
  3: 'text-base font-semibold mt-2 mb-1',
  4: 'text-sm font-semibold mt-2 mb-1',
};

export default function MarkdownView({ content }) {
  return (
    <div className="space-y-3 text-sm leading-relaxed">
      {parseBlocks(content).map((block, i) => {
        switch (block.type) {
          case 'code':
            return <CodeBlock key={i} code={block.content} language={block.language} />;
          case 'heading':
            return <div key={i} className={HEADING_CLASS[block.level]}><Inline text={block.content} /></div>;
          case 'list': {
            const List = block.ordered ? 'ol' : 'ul';
            return (
              <List key={i} className={`${block.ordered ? 'list-decimal' : 'list-disc'} pl-5 space-y-1`}>
                {block.items.map((item, j) => <li key={j}><Inline text={item} /></li>)}
              </List>
            );
          }
          default:
            return <p key={i} className="whitespace-pre-wrap break-words"><Inline text={block.content} /></p>;
        }
      })}
    </div>
  );
}
