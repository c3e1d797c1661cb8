import { afterEach, expect, it } from 'vitest';
import { builtInOrigin, skillRegistryUrl } from './origins.js';

afterEach(() => {
  delete window.__ZOLVAR_TEST_ORIGIN__;
});

it.each([
  [undefined, 'https://api.zolvar.com'],
  ['', 'https://api.zolvar.com'],
  [42, 'https://api.zolvar.com'],
  ['http://127.0.0.1:4100', 'http://127.0.0.1:4100'],
])('with the handed origin %j uses %s', (given, origin) => {
  if (given !== undefined) window.__ZOLVAR_TEST_ORIGIN__ = given;
  expect(builtInOrigin()).toBe(origin);
  expect(skillRegistryUrl()).toBe(`${origin}/v1/skills/registry`);
});
