import { Sparkles } from 'lucide-react';
import { memo } from 'react';
import ThinkingContent from '../rendering/ThinkingContent.jsx';
import { AssistantAvatar } from './TypingIndicator.jsx';

// One message row. Memoised on the message object: while a reply streams
// only the row whose message changed is drawn again.
function MessageBubble({ message }) {
  const isUser = message.role === 'user';
  return (
    <div role="listitem" className="mx-auto flex max-w-3xl gap-3 px-4 py-5">
      {isUser ? (
        <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-primary text-sm font-semibold text-white">U</div>
      ) : <AssistantAvatar />}
      <div className="min-w-0 flex-1">
        <div className="mb-1 text-sm font-semibold">{isUser ? 'You' : 'Zolvar'}</div>
        {isUser ? (
          <>
            <div className="whitespace-pre-wrap break-words text-sm leading-relaxed">{message.content}</div>
            {message.pending && <div className="mt-1 text-xs text-text-secondary">Pending</div>}
          </>
        ) : (
          <>
            {message.skillPackUsed && (
              <div className="mb-2 flex items-center gap-1 text-xs text-primary">
                <Sparkles size={12} aria-hidden="true" />
                {`Using ${message.skillPackUsed}`}
              </div>
            )}
            <ThinkingContent content={message.content} messageId={message.id} />
          </>
        )}
      </div>
    </div>
  );
}

export default memo(MessageBubble);
