import { StrictMode, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { useBackendEvent } from './useBackendEvent.js';
import { installFakeBridge } from '../test/fakeBridge.js';

function Probe({ name, prefix = '' }) {
  const [seen, setSeen] = useState([]);
  useBackendEvent(name, (e) => setSeen((s) => [...s, prefix + e.payload.n]));
  return <p data-testid="seen">{seen.join(',')}</p>;
}

describe('useBackendEvent', () => {
  it('listens while mounted and leaves no listener behind, in strict mode too', () => {
    const fake = installFakeBridge();
    const { unmount } = render(
      <StrictMode>
        <Probe name="model-progress" />
      </StrictMode>,
    );
    expect(fake.listenerCount('model-progress')).toBe(1);
    act(() => fake.emit('model-progress', { n: 1 }));
    expect(screen.getByTestId('seen').textContent).toBe('1');
    unmount();
    expect(fake.listenerCount('model-progress')).toBe(0);
  });

  it('calls the latest handler without subscribing again', () => {
    const fake = installFakeBridge();
    const { rerender } = render(<Probe name="chat-token" prefix="a" />);
    rerender(<Probe name="chat-token" prefix="b" />);
    expect(fake.listenerCount('chat-token')).toBe(1);
    act(() => fake.emit('chat-token', { n: 1 }));
    expect(screen.getByTestId('seen').textContent).toBe('b1');
  });

  it('moves to a new event name and listens to nothing for a falsy one', () => {
    const fake = installFakeBridge();
    const { rerender } = render(<Probe name="chat-token" />);
    rerender(<Probe name="chat-stream-done" />);
    expect(fake.listenerCount('chat-token')).toBe(0);
    expect(fake.listenerCount('chat-stream-done')).toBe(1);
    rerender(<Probe name={null} />);
    expect(fake.listenerCount('chat-stream-done')).toBe(0);
  });
});
