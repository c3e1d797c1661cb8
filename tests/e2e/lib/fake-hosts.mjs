// What the built-in origin's stand-in serves besides the account calls: the
// model files (slowly, so a download's progress can be watched) and the
// skill-pack registry (readable from the page's own origin).
import { readFileSync } from 'node:fs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const TEST_MODEL = new URL('../../fixtures/llama-server/tiny-random.gguf', import.meta.url);

// Serves the tiny test model at /models/<id>.gguf in `pieces` chunks,
// `gapMs` apart, with its length announced.
export function serveModelFile(account, id, { pieces = 40, gapMs = 80 } = {}) {
  const bytes = readFileSync(TEST_MODEL);
  account.serve(`/models/${id}.gguf`, async (_req, res) => {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
    const step = Math.ceil(bytes.length / pieces);
    for (let at = 0; at < bytes.length; at += step) {
      res.write(bytes.subarray(at, at + step));
      await sleep(gapMs);
    }
    res.end();
  });
}

// Serves `packs()` as the registry, allowing the app's page to read it.
export function serveSkillRegistry(account, packs) {
  account.serve('/v1/skills/registry', (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': req.headers.origin ?? '*' });
    res.end(JSON.stringify(packs()));
  });
}
