import { expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import StartPage from './StartPage.jsx';
import { installFakeBridge } from '../../../test/fakeBridge.js';

it('shows the configuration that get_config answers', async () => {
  installFakeBridge({ get_config: () => ({ activeModelId: 'llama-3' }) });
  render(<StartPage />);
  expect((await screen.findByTestId('config')).textContent).toContain('"activeModelId": "llama-3"');
});

it('shows its own text for a command failure, not the payload', async () => {
  installFakeBridge({ get_config: () => { throw { code: 'GENERIC_ERROR', message: 'x' }; } });
  render(<StartPage />);
  expect((await screen.findByTestId('config-error')).textContent).toBe('Could not read the configuration.');
});
