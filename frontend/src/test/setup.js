// Runs before every test file: each test starts with no transport, no
// early session question, an empty
// document, empty browser storage, a signed-out session store and a wide
// window.
import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';
import { setBridgeTransport } from '../lib/bridge.js';
import { useSessionStore } from '../stores/sessionStore.js';
import { forgetEarlySession } from '../app/sessionRequest.js';

const signedOut = useSessionStore.getState();

// findBy and waitFor wait for their element or condition up to this long
// (1 s by default, too short on a loaded machine).
configure({ asyncUtilTimeout: 10_000 });

// jsdom has no canvas: the code rain then draws nothing.
HTMLCanvasElement.prototype.getContext = () => null;

afterEach(() => {
  cleanup();
  forgetEarlySession();
  setBridgeTransport(null);
  window.localStorage.clear();
  useSessionStore.setState(signedOut, true);
  window.innerWidth = 1024;
});
