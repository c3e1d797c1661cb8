import { ChevronRight, Lightbulb } from 'lucide-react';
import { useState } from 'react';
import MarkdownView from './MarkdownView.jsx';
import { splitThinking } from './thinking.js';

// An assistant reply: its thinking blocks folded behind a toggle, then the
// rest as Markdown. Each reply starts folded: `messageId` names the reply, so
// another reply drawn in the same place (the stored one that replaces the
// streamed one) starts folded again. The unfolded box keeps its text while
// the reply grows, so that text is a copy of its own, not a piece of the
// reply.
export default function ThinkingContent({ content, messageId }) {
  const [open, setOpen] = useState(false);
  const [shownId, setShownId] = useState(messageId);
  if (shownId !== messageId) {
    setShownId(messageId);
    setOpen(false);
  }
  const { thoughts, visible } = splitThinking(content);
  if (thoughts.length === 0) return <MarkdownView content={content} />;
  const count = thoughts.length;
  return (
    <div className="space-y-2">
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)}
        className="flex items-center gap-1.5 text-xs text-text-primary hover:text-primary">
        <ChevronRight size={14} aria-hidden="true" className={`transition-transform ${open ? 'rotate-90' : ''}`} />
        <Lightbulb size={14} aria-hidden="true" />
        {`${open ? 'Hide thinking' : 'Thought process'} (${count} step${count > 1 ? 's' : ''})`}
      </button>
      {open && (
        <div className="rounded-[var(--radius-card)] border border-border p-3 text-xs text-text-primary whitespace-pre-wrap">
          {thoughts.join('\n\n')}
        </div>
      )}
      {visible && <MarkdownView content={visible} />}
    </div>
  );
}
