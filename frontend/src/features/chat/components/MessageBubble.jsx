import { Sparkles } from 'lucide-react';
import { memo } from 'react';
import { ErrorBoundary } from '../../../ui/index.js';
import ThinkingContent from '../rendering/ThinkingContent.jsx';
import { AssistantAvatar } from './TypingIndicator.jsx';

export const MESSAGE_FAILED = 'This message could not be shown.';

// One message row. Memoised on the message object: while a reply streams
// only the row whose message changed is drawn again.
//
// A fault while drawing the message's content stays in its row: the row
// says so and the other rows, the composer and the rest of the screen go
// on. Content that changes (the next streamed text, the stored reply) is
// drawn afresh.
function MessageBubble({ message }) {
  const isUser = message.role === 'user';
  return (
    <div role="listitem" className="mx-auto flex max-w-3xl gap-3 px-4 py-5">
      {isUser ? (
        <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-primary text-sm font-semibold text-white">U</div>
      ) : <AssistantAvatar />}
      <div className="min-w-0 flex-1">
        <div className="mb-1 text-sm font-semibold">{isUser ? 'You' : 'Zolvar'}</div>
        <ErrorBoundary resetKey={message.content} label={`The message ${message.id}`} message={MESSAGE_FAILED}
          retryLabel="Try again" className="flex flex-wrap items-center gap-3 text-sm">
          <MessageContent message={message} isUser={isUser} />
        </ErrorBoundary>
      </div>
    </div>
  );
}

function MessageContent({ message, isUser }) {
  return isUser ? (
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
  );
}

export default memo(MessageBubble);
