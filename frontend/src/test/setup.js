// Runs before every test file: each test starts with no transport, an empty
// document and empty browser storage.
import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { setBridgeTransport } from '../lib/bridge.js';

afterEach(() => {
  cleanup();
  setBridgeTransport(null);
  window.localStorage.clear();
});
