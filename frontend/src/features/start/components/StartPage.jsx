import { useEffect, useState } from 'react';
import { hasBridge } from '../../../lib/bridge.js';
import { errorText } from '../../../lib/errors.js';
import { getConfig } from '../../app/api.js';

// The plain start page: shows the configuration the backend answers, so the
// road from page to backend and back can be seen working.
export default function StartPage() {
  const [config, setConfig] = useState(null);
  const [error, setError] = useState(null);

  useEffect(() => {
    if (!hasBridge()) {
      setError('Not running in the desktop window.');
      return;
    }
    getConfig().then(setConfig, (err) => setError(errorText(err, 'Could not read the configuration.')));
  }, []);

  return (
    <main className="mx-auto max-w-3xl p-8 font-sans">
      <h1 className="mb-4 text-2xl font-semibold">Zolvar</h1>
      {error && (
        <p role="alert" data-testid="config-error" className="text-red-600">
          {error}
        </p>
      )}
      {!error && !config && <p>Loading configuration…</p>}
      {config && (
        <pre data-testid="config" className="overflow-auto rounded bg-gray-100 p-4 text-sm">
          {JSON.stringify(config, null, 2)}
        </pre>
      )}
    </main>
  );
}
