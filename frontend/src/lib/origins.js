// The built-in origin of the maker's services, for the addresses the page
// fetches itself (the skill-pack registry). End-to-end runs hand the page a
// loopback stand-in as window.__ZOLVAR_TEST_ORIGIN__ (the shell does so only
// in automation mode); otherwise the built-in origin holds.
export const BUILT_IN_ORIGIN = 'https://api.zolvar.com';

export function builtInOrigin() {
  const override = typeof window !== 'undefined' ? window.__ZOLVAR_TEST_ORIGIN__ : undefined;
  return typeof override === 'string' && override !== '' ? override : BUILT_IN_ORIGIN;
}

export const skillRegistryUrl = () => `${builtInOrigin()}/v1/skills/registry`;
