// When the message list scrolls by itself: for the user's own new message,
// and for the typing indicator while the view is near the end; never for a
// user who scrolled up when a waiting send starts. And how the keyboard
// reaches it.
import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import MessageList from './MessageList.jsx';

const msg = (id, role, content, extra = {}) => ({ id, role, content, timestamp: 't', modelId: 'm1', ...extra });
const one = [msg('u1', 'user', 'one'), msg('a1', 'assistant', 'r1')];
const two = msg('u2', 'user', 'two');
const three = msg('u3', 'user', 'three');
const four = msg('u4', 'user', 'four');
const pending = (m) => ({ ...m, pending: true });

let scrolled;
beforeEach(() => {
  scrolled = vi.fn();
  Element.prototype.scrollIntoView = scrolled;
});
afterEach(() => {
  delete Element.prototype.scrollIntoView;
});

// The column scrolled to `top` of 2000 pixels, 500 of them visible.
function scrollColumnTo(top) {
  const column = screen.getByRole('list', { name: 'Chat messages' });
  Object.defineProperty(column, 'scrollHeight', { configurable: true, value: 2000 });
  Object.defineProperty(column, 'clientHeight', { configurable: true, value: 500 });
  column.scrollTop = top;
  fireEvent.scroll(column);
}

describe('MessageList scrolling', () => {
  it('a waiting send that starts scrolls only a user near the end; the user\'s own new message always does', () => {
    const view = render(<MessageList messages={[...one, pending(two), pending(three)]} isLoading={false} />);
    scrollColumnTo(1500);
    scrolled.mockClear();
    // "two" starts, its placeholder under it.
    view.rerender(<MessageList messages={[...one, two, msg('p2', 'assistant', ''), pending(three)]} isLoading awaitedReplyId="p2" />);
    expect(scrolled).toHaveBeenCalled();

    // Its first text; the user scrolls up and sends "four" from there.
    const streaming = [...one, two, msg('p2', 'assistant', 'r2'), pending(three)];
    view.rerender(<MessageList messages={streaming} isLoading={false} />);
    scrollColumnTo(0);
    scrolled.mockClear();
    view.rerender(<MessageList messages={[...streaming, pending(four)]} isLoading={false} />);
    expect(scrolled).toHaveBeenCalled();

    // The user scrolls up again; "two" ends and "three" starts.
    scrollColumnTo(0);
    scrolled.mockClear();
    view.rerender(<MessageList messages={[...one, two, msg('a2', 'assistant', 'r2'), three, msg('p3', 'assistant', ''), pending(four)]}
      isLoading awaitedReplyId="p3" />);
    expect(scrolled).not.toHaveBeenCalled();
  });
});

describe('MessageList and the keyboard', () => {
  it('the column takes the focus from Tab, so a long conversation of plain text can be scrolled from the keyboard', async () => {
    const user = userEvent.setup();
    render(<MessageList messages={[...one, two, msg('a2', 'assistant', 'plain text only')]} isLoading={false} />);
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('list', { name: 'Chat messages' }));
  });
});
