// A fake bridge that behaves like the account commands of the backend: a
// stored session that sign-in and sign-up write, get_session reads and
// sign-out removes. `overrides` replace single commands.
import { installFakeBridge } from './fakeBridge.js';
import { sampleSession } from './render.jsx';

export function installFakeAccount({ stored = null, overrides = {} } = {}) {
  const backend = { stored };
  const fake = installFakeBridge({
    get_session: () => backend.stored,
    sign_in: ({ email }) => {
      backend.stored = sampleSession({ email });
      return { session: backend.stored, phoneVerified: true };
    },
    sign_out: () => {
      backend.stored = null;
      return null;
    },
    is_launched_from_cli: () => false,
    close_app: () => null,
    ...overrides,
  });
  fake.backend = backend;
  return fake;
}
