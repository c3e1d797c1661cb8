// The skill-pack registry, fetched by the page itself from the built-in
// origin (a loopback stand-in in end-to-end runs). The window's content
// policy allows exactly that origin for connections.
import { skillRegistryUrl } from '../../lib/origins.js';

export const REGISTRY_FAILED = 'Failed to load skill packs';
export const NOT_CONNECTED = 'Could not connect to server';

// A reply the screen can draw: a list of objects, each with its keyword list.
function isPackList(value) {
  return Array.isArray(value) && value.every((p) => p !== null && typeof p === 'object' && !Array.isArray(p)
    && Array.isArray(p.keywords) && p.keywords.every((k) => typeof k === 'string'));
}

// Answers {packs} or {packs: [], error, reachable}; `reachable` false means
// the installed ids are not to be read.
export async function loadRegistry(fetchImpl = fetch) {
  let response;
  let body;
  try {
    response = await fetchImpl(skillRegistryUrl());
    if (!response.ok) return { packs: [], error: REGISTRY_FAILED, reachable: true };
    body = await response.json();
  } catch {
    return { packs: [], error: NOT_CONNECTED, reachable: false };
  }
  if (!isPackList(body)) return { packs: [], error: REGISTRY_FAILED, reachable: true };
  return { packs: body, error: null, reachable: true };
}
