// A small WebDriver client for the real window: one session is one run of
// the program. Each journey starts its own sessions through openApp().
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function driver(port) {
  const base = `http://127.0.0.1:${port}`;
  async function wd(method, path, body) {
    const res = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }
  async function ready() {
    for (let i = 0; i < 100; i++) {
      try { await fetch(`${base}/status`); return; } catch { await sleep(100); }
    }
  }
  // Starts the program and loads the page at `path`.
  async function openApp(binary, path = '/') {
    const { sessionId } = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    const s = (p) => `/session/${sessionId}${p}`;
    const app = {
      sessionId,
      wd: (method, p, body) => wd(method, s(p), body),
      // Runs `body` (an async function body) in the page.
      run: (body, args = []) => wd('POST', s('/execute/async'), {
        script: `const done = arguments[arguments.length - 1];
          (async () => { ${body} })().then(done, (e) => done({ thrown: String(e && e.stack || e) }));`,
        args,
      }),
      sync: (script, args = []) => wd('POST', s('/execute/sync'), { script, args }),
      async find(css) {
        return Object.values(await wd('POST', s('/element'), { using: 'css selector', value: css }))[0];
      },
      async type(css, text) {
        const el = await app.find(css);
        await wd('POST', s(`/element/${el}/value`), { text });
      },
      async click(css) {
        const el = await app.find(css);
        await wd('POST', s(`/element/${el}/click`), {});
      },
      // Polls fn() in the page until it returns a truthy value.
      async waitFor(script, what, timeoutMs = 15000) {
        const end = Date.now() + timeoutMs;
        for (;;) {
          const value = await app.sync(script);
          if (value) return value;
          if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
          await sleep(50);
        }
      },
      async screenshot() {
        return Buffer.from(await wd('GET', s('/screenshot')), 'base64');
      },
      async setWidth(width, height = 900) {
        await wd('POST', s('/window/rect'), { width, height });
      },
      async close() {
        await wd('DELETE', s('')).catch(() => {});
      },
    };
    await app.wd('POST', '/url', { url: `zolvar://app${path}` });
    return app;
  }
  return { wd, ready, openApp };
}
