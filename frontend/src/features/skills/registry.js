// The skill-pack registry, fetched by the page itself from the built-in
// origin (a loopback stand-in in end-to-end runs). The window's content
// policy allows exactly that origin for connections.
import { skillRegistryUrl } from '../../lib/origins.js';

export const REGISTRY_FAILED = 'Failed to load skill packs';
export const NOT_CONNECTED = 'Could not connect to server';

// The longest the registry may take to answer, body included; after it the
// screen shows the unreachable registry's text.
export const REGISTRY_TIMEOUT_MS = 15_000;

const TEXT_MEMBERS = ['id', 'name', 'type', 'version', 'description', 'systemPrompt', 'rules'];

// A pack the screen can draw and install: every text member a string, the
// keywords a list of strings, the download address absent, null or a string.
// Anything else would reach the page as markup-less garbage at best and
// unmount the screen at worst (an object as a React child).
export function isUsablePack(p) {
  return p !== null && typeof p === 'object' && !Array.isArray(p)
    && TEXT_MEMBERS.every((key) => typeof p[key] === 'string')
    && Array.isArray(p.keywords) && p.keywords.every((k) => typeof k === 'string')
    && (p.downloadUrl === undefined || p.downloadUrl === null || typeof p.downloadUrl === 'string');
}

// The usable packs of a reply in registry order, the first of each id only
// (the id keys the cards and the installed set). None when the reply is not
// a list.
export function usablePacks(body) {
  if (!Array.isArray(body)) return null;
  const seen = new Set();
  return body.filter((p) => {
    if (!isUsablePack(p) || seen.has(p.id)) return false;
    seen.add(p.id);
    return true;
  });
}

// Resolves with the fetch's body as JSON, or rejects when either step fails
// or the whole exchange outlasts `timeoutMs` (the request is then aborted).
async function fetchJson(fetchImpl, url, timeoutMs, timers) {
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  let timer;
  const expired = new Promise((_, reject) => {
    timer = timers.setTimeout(() => {
      controller?.abort();
      reject(new Error('The registry did not answer in time'));
    }, timeoutMs);
  });
  const exchange = (async () => {
    const response = await fetchImpl(url, controller ? { signal: controller.signal } : undefined);
    if (!response.ok) return { ok: false };
    return { ok: true, body: await response.json() };
  })();
  try {
    return await Promise.race([exchange, expired]);
  } finally {
    timers.clearTimeout(timer);
    exchange.catch(() => {});
  }
}

// Answers {packs} or {packs: [], error, reachable}; `reachable` false means
// the installed ids are not to be read. A reply that is a list keeps its
// usable packs and leaves out the others; a list with entries of which none
// is usable counts as a failed load.
export async function loadRegistry(fetchImpl = fetch, { timeoutMs = REGISTRY_TIMEOUT_MS, timers = globalThis } = {}) {
  let reply;
  try {
    reply = await fetchJson(fetchImpl, skillRegistryUrl(), timeoutMs, timers);
  } catch {
    return { packs: [], error: NOT_CONNECTED, reachable: false };
  }
  if (!reply.ok) return { packs: [], error: REGISTRY_FAILED, reachable: true };
  const packs = usablePacks(reply.body);
  if (!packs || (packs.length === 0 && reply.body.length > 0)) return { packs: [], error: REGISTRY_FAILED, reachable: true };
  return { packs, error: null, reachable: true };
}
