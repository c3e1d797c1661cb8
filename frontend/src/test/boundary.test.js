// The test helpers stay out of the shipped bundle: no application module
// imports them (Vite bundles only what the entry module reaches).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { expect, it } from 'vitest';

const root = join(import.meta.dirname, '..');

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(js|jsx)$/.test(name) ? [path] : [];
  });
}

it('keeps src/test out of every application module', () => {
  const offenders = sources(root)
    .filter((p) => !/\.test\.jsx?$/.test(p) && !relative(root, p).startsWith('test/'))
    .filter((p) => /from\s+['"][^'"]*\/test\//.test(readFileSync(p, 'utf8')))
    .map((p) => relative(root, p));
  expect(offenders).toEqual([]);
});
