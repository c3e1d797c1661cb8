import { Fragment, useEffect, useRef } from 'react';
import MessageBubble from './MessageBubble.jsx';
import TypingIndicator from './TypingIndicator.jsx';

const NEAR_BOTTOM_PX = 50;

// The conversation's rows. It scrolls to the end only when the user's own
// message arrives, or when the typing indicator appears while the view was
// near the end; a growing reply never moves the view.
export default function MessageList({ messages, isLoading }) {
  const column = useRef(null);
  const end = useRef(null);
  const nearBottom = useRef(true);
  const count = useRef(messages.length);

  const scrollToEnd = () => end.current?.scrollIntoView?.({ behavior: 'smooth' });

  useEffect(() => {
    const grew = messages.length > count.current;
    count.current = messages.length;
    if (grew && messages[messages.length - 1]?.role === 'user') {
      scrollToEnd();
      nearBottom.current = true;
    }
  }, [messages]);

  useEffect(() => {
    if (isLoading && nearBottom.current) scrollToEnd();
  }, [isLoading]);

  const onScroll = () => {
    const el = column.current;
    nearBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM_PX;
  };

  const shown = messages.filter((m) => m.role === 'user' || m.content);
  // Rows are keyed by position: when the stored reply takes the place of the
  // streamed one (same text, another id), its row and everything drawn in it
  // stay, instead of a long reply being drawn anew from nothing.
  return (
    <div ref={column} role="list" aria-label="Chat messages" onScroll={onScroll} className="flex-1 overflow-y-auto">
      {shown.map((message, i) => (
        <Fragment key={i}>
          {i > 0 && <div role="presentation" className="mx-auto max-w-3xl border-t border-border" />}
          <MessageBubble message={message} />
        </Fragment>
      ))}
      {isLoading && <TypingIndicator />}
      <div ref={end} />
    </div>
  );
}
