import { useEffect, useLayoutEffect, useRef } from 'react';
import { subscribe } from './bridge.js';

// Calls handler(event) for every backend event `name` while the component is
// mounted. The subscription is made and ended synchronously inside the
// effect, so a cleanup that runs before any event arrives still removes the
// listener (an awaited listen() would add it after the cleanup had run).
// The latest handler is always the one called; changing it does not
// resubscribe. A falsy name listens to nothing.
export function useBackendEvent(name, handler) {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!name) return undefined;
    return subscribe(name, (event) => latest.current(event));
  }, [name]);
}
