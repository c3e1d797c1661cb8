// Brings a freshly opened window past the sign-in guard: when the backend
// holds no session yet, a new account is made through the backend's own
// sign_up (against the journey's fake account service, which stores the
// session as a real sign-up does), then the page is opened again at the
// path it showed, so the guard finds the stored session.
//
// `app` is a Session of lib/webdriver.mjs.
export async function enterApp(app, { email = 'e2e@example.com', password = 'e2e-password-1', displayName = 'E2E User' } = {}) {
  const r = await app.page(`const [email, password, displayName] = arguments;
    const z = window.__ZOLVAR__;
    const stored = await z.invoke('get_session', {}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
    if (!stored.ok) return { error: stored.e };
    if (stored.v) return { path: location.pathname };
    const made = await z.invoke('sign_up', { email, password, displayName }).then(() => null, (e) => e);
    return made ? { error: made } : { path: location.pathname };`, [email, password, displayName]);
  if (r.error) throw new Error(`cannot sign in: ${JSON.stringify(r.error)}`);
  const path = r.path === '/sign-in' ? '/' : r.path;
  await app.wd('POST', '/url', { url: `zolvar://app${path}` });
}
