import { afterEach, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import StartPage from './StartPage.jsx';
import { createFakeBridge, setBridgeTransport } from '../lib/bridge.js';

afterEach(() => {
  cleanup();
  setBridgeTransport(null);
});

it('shows the configuration that get_config answers', async () => {
  setBridgeTransport(createFakeBridge({ get_config: () => ({ activeModelId: 'llama-3' }) }));
  render(<StartPage />);
  expect((await screen.findByTestId('config')).textContent).toContain('"activeModelId": "llama-3"');
});

it('shows a rejection instead of the configuration', async () => {
  setBridgeTransport(
    createFakeBridge({ get_config: () => { throw { code: 'GENERIC_ERROR', message: 'x' }; } }),
  );
  render(<StartPage />);
  expect((await screen.findByTestId('config-error')).textContent).toContain('GENERIC_ERROR');
});
