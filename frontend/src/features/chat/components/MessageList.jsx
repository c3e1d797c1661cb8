import { Fragment, useEffect, useRef } from 'react';
import clsx from 'clsx';
import MessageBubble from './MessageBubble.jsx';
import TypingIndicator from './TypingIndicator.jsx';

const NEAR_BOTTOM_PX = 50;
const INNER_FOCUS_RING = 'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-primary';

// The id of the last message when it is the user's, else null.
const lastUserId = (messages) => {
  const last = messages[messages.length - 1];
  return last?.role === 'user' ? last.id : null;
};

// The conversation's rows. The typing indicator stands in the place of the
// reply it waits for (`awaitedReplyId`, the placeholder under the question
// being answered), above the messages still waiting their turn; at the end
// when that placeholder is not in this conversation.
//
// It scrolls to the end only when the user's own new message arrives at the
// end, or when the typing indicator appears while the view was near the
// end; a growing reply never moves the view, nor does a waiting send that
// starts (its message was at the end already).
//
// The column takes the keyboard focus itself, in the tab order, so that a
// conversation longer than the screen can be scrolled from the keyboard
// (arrows, Page Up and Page Down) even when none of its rows holds a
// control. Its focus ring is drawn inside it, where the column's edges
// cannot clip it.
export default function MessageList({ messages, isLoading, awaitedReplyId = null }) {
  const column = useRef(null);
  const end = useRef(null);
  const nearBottom = useRef(true);
  const endUser = useRef(lastUserId(messages));

  const scrollToEnd = () => end.current?.scrollIntoView?.({ behavior: 'smooth' });

  useEffect(() => {
    const id = lastUserId(messages);
    if (id && id !== endUser.current) {
      scrollToEnd();
      nearBottom.current = true;
    }
    endUser.current = id;
  }, [messages]);

  useEffect(() => {
    if (isLoading && nearBottom.current) scrollToEnd();
  }, [isLoading]);

  const onScroll = () => {
    const el = column.current;
    nearBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM_PX;
  };

  const typingInPlace = isLoading && awaitedReplyId !== null && messages.some((m) => m.id === awaitedReplyId);
  const rows = [];
  let shown = 0;
  for (const message of messages) {
    if (typingInPlace && message.id === awaitedReplyId) {
      rows.push(<TypingIndicator key="typing" />);
    } else if (message.role === 'user' || message.content) {
      // Rows are keyed by position: when the stored reply takes the place of
      // the streamed one (same text, another id), its row and everything
      // drawn in it stay, instead of a long reply being drawn anew.
      const i = shown++;
      rows.push(
        <Fragment key={i}>
          {i > 0 && <div role="presentation" className="mx-auto max-w-3xl border-t border-border" />}
          <MessageBubble message={message} />
        </Fragment>,
      );
    }
  }
  return (
    <div ref={column} role="list" aria-label="Chat messages" tabIndex={0} onScroll={onScroll}
      className={clsx('flex-1 overflow-y-auto', INNER_FOCUS_RING)}>
      {rows}
      {isLoading && !typingInPlace && <TypingIndicator key="typing" />}
      <div ref={end} />
    </div>
  );
}
