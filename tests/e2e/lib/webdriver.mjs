// A small WebDriver client for WebKitWebDriver driving our own executable.
// One Session per running application; startSession waits for the driver.
import { execFileSync } from 'node:child_process';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export const Keys = { TAB: '\uE004', ENTER: '\uE007', ESCAPE: '\uE00C', BACKSPACE: '\uE003', SHIFT: '\uE008' };

// One WebDriver request; answers the reply's `value` or throws with it.
// With `timeout` (ms), a request the driver has not answered by then throws:
// a window that no longer answers fails the check instead of hanging it.
export async function wdRequest(base, method, path, body, { timeout } = {}) {
  const res = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: timeout ? AbortSignal.timeout(timeout) : undefined,
  }).catch((e) => {
    if (e?.name === 'TimeoutError') throw new Error(`${method} ${path}: no answer within ${timeout} ms`);
    throw e;
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

// The driver's script time-out of a new session (the WebDriver default).
const DEFAULT_SCRIPT_TIMEOUT = 30000;

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
    this.scriptTimeout = DEFAULT_SCRIPT_TIMEOUT;
  }

  wd(method, path, body, options) {
    return wdRequest(this.base, method, `/session/${this.id}${path}`, body, options);
  }

  open(url) { return this.wd('POST', '/url', { url }); }
  currentUrl() { return this.wd('GET', '/url'); }
  async path() { return new URL(await this.currentUrl()).pathname; }

  // Runs `script` (a function body; arguments in `arguments`) in the page.
  exec(script, args = [], options) { return this.wd('POST', '/execute/sync', { script, args }, options); }

  // Runs an async function body in the page; `call(name, args)` answers
  // {ok, value} for a backend command. `timeout` (ms): how long the script
  // may run. The session's script time-out is raised to it when shorter
  // (never lowered), and the request itself waits a little longer (see
  // wdRequest), so that a script that runs too long fails with the driver's
  // own answer and a window that no longer answers fails too. A wait of
  // the script's own must be shorter than `timeout`, so that the script
  // answers with what it has seen instead of being cut off.
  async page(body, args = [], { timeout } = {}) {
    if (timeout && timeout > this.scriptTimeout) await this.setScriptTimeout(timeout);
    const r = await this.wd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        const call = (n, a) => window.__ZOLVAR__.invoke(n, a).then(
          (value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
        (async () => { ${body} })().then(done, (e) => done({ __thrown: String(e && e.stack || e) }));`,
      args,
    }, { timeout: timeout && Math.ceil(timeout) + 10000 });
    if (r && r.__thrown) throw new Error(`page script: ${r.__thrown}`);
    return r;
  }

  async find(css) {
    const el = await this.wd('POST', '/element', { using: 'css selector', value: css });
    return el[ELEMENT];
  }

  // Waits until `css` matches a displayed element (and, when given, its text
  // contains `text`); answers the element id. The default bound is generous:
  // a busy machine may take many seconds to show a screen, and a wait that
  // is met ends at once.
  async waitFor(css, { text, timeout = 30000 } = {}) {
    const end = Date.now() + timeout;
    let last = '';
    while (Date.now() < end) {
      const found = await this.exec(
        `const [css, text] = arguments;
         for (const el of document.querySelectorAll(css)) {
           const r = el.getBoundingClientRect();
           if (r.width === 0 && r.height === 0) continue;
           if (text && !el.textContent.includes(text)) continue;
           el.setAttribute('data-e2e-found', '1');
           return true;
         }
         return document.body ? document.body.innerText.slice(0, 300) : '';`,
        [css, text ?? null],
        { timeout: timeout + 10000 },
      ).catch((e) => e.message);
      if (found === true) {
        const id = await this.find('[data-e2e-found]');
        await this.exec("document.querySelectorAll('[data-e2e-found]').forEach((e) => e.removeAttribute('data-e2e-found'))");
        return id;
      }
      last = found;
      await sleep(100);
    }
    throw new Error(`no ${css}${text ? ` with "${text}"` : ''} after ${timeout} ms; page shows: ${last}`);
  }

  click(el) { return this.wd('POST', `/element/${el}/click`, {}); }
  type(el, text) { return this.wd('POST', `/element/${el}/value`, { text }); }
  text(el) { return this.wd('GET', `/element/${el}/text`); }

  async clickOn(css, opts) { await this.click(await this.waitFor(css, opts)); }
  async typeInto(css, text) { await this.type(await this.waitFor(css), text); }

  // Presses keys on whatever holds the focus.
  keys(...values) {
    const actions = values.flatMap((v) => [{ type: 'keyDown', value: v }, { type: 'keyUp', value: v }]);
    return this.wd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  setWindowSize(width, height) { return this.wd('POST', '/window/rect', { width, height }); }
  // The window as the X server shows it, once the page has drawn its next
  // frame. The driver's own screenshot waits for WebKit's next presentation
  // update, which its CPU painting (the window's mode without a GPU) does
  // not always send: the request then never returns.
  async screenshot() {
    await this.exec('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    return captureWindow(WINDOW_TITLE);
  }
  // How long a page script may run before the driver gives up on it.
  async setScriptTimeout(ms) {
    this.scriptTimeout = Math.ceil(ms);
    await this.wd('POST', '/timeouts', { script: this.scriptTimeout });
  }
  // Bounded: a window that no longer answers must not keep the run waiting.
  close() { return this.wd('DELETE', '', undefined, { timeout: 30000 }).catch(() => {}); }
}

// The title of the application's window (the one other X window of ours,
// the application's hidden leader, is named after the executable).
export const WINDOW_TITLE = 'Zolvar';

// A PNG of the largest X window titled `title` (the display is the one in
// DISPLAY; the window must lie within the screen).
export function captureWindow(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  let best = null;
  for (const line of tree.split('\n')) {
    const m = /^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/.exec(line);
    if (!m || m[2] !== title) continue;
    const area = Number(m[3]) * Number(m[4]);
    if (!best || area > best.area) best = { id: m[1], area };
  }
  if (!best) throw new Error(`no window titled ${title} on the display`);
  return execFileSync('import', ['-window', best.id, 'png:-'], { maxBuffer: 64 * 1024 * 1024 });
}

export async function waitForDriver(base) {
  for (const end = Date.now() + 30000; Date.now() < end;) {
    try {
      await fetch(`${base}/status`);
      return;
    } catch {
      await sleep(100);
    }
  }
  throw new Error('WebKitWebDriver did not start within 30 s');
}

// Starts the application under the driver with the given arguments.
export async function startSession(base, binary, args) {
  const value = await wdRequest(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
  });
  return new Session(base, value.sessionId);
}

// Runs `script` in the page of `session` until it answers a truthy value;
// answers that value, or throws naming `what` after `timeout` ms (by
// default a bound generous enough for a busy machine, as waitFor's).
export async function until(session, script, what, timeout = 30000, args = []) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await session.exec(script, args, { timeout: timeout + 10000 });
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(40);
  }
}
