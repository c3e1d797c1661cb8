// A fake of the maker's account service on 127.0.0.1, speaking its wire
// protocol: health, sign-up, sign-in, refresh and the four verification
// calls. Every account needs its e-mail code before it may sign in; the
// phone counts as verified once its SMS code was accepted. The codes are
// fixed (EMAIL_CODE, SMS_CODE). `requests` lists every call (path and body).
import { createServer } from 'node:http';

export const EMAIL_CODE = '482913';
export const SMS_CODE = '275064';

export class FakeAccountService {
  constructor(port) {
    this.port = port;
    this.origin = `http://127.0.0.1:${port}`;
    this.reset();
  }

  reset() {
    this.accounts = new Map();
    this.requests = [];
    this.getRoutes = new Map();
    this.postRoutes = new Map();
  }

  // Answers POST `path` with handler(body, res) from now on, in place of the
  // service's own behaviour; a null handler restores that.
  override(path, handler) {
    if (handler) this.postRoutes.set(path, handler);
    else this.postRoutes.delete(path);
  }

  // Answers `text` as it is (any size), with a JSON content type.
  replyText(res, status, text) {
    res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
    res.end(text);
  }

  // Answers GET `path` with handler(req, res) from now on: the other
  // addresses under the built-in origin (skill-pack registry, model files),
  // or /health in place of its usual answer; a null handler restores that.
  serve(path, handler) {
    if (handler) this.getRoutes.set(path, handler);
    else this.getRoutes.delete(path);
  }

  paths() {
    return this.requests.map((r) => r.path);
  }

  reply(res, status, body) {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(body === undefined ? '' : JSON.stringify(body));
  }

  tokens(account) {
    account.issued += 1;
    return { access: `access-${account.id}-${account.issued}`, refresh: `refresh-${account.id}-${account.issued}`, expiresIn: 3600 };
  }

  user(account) {
    return { id: account.id, email: account.email, displayName: account.displayName, phone: account.phone };
  }

  handle(path, body, res) {
    const account = this.accounts.get(body.email);
    const refuse = (message) => this.reply(res, 400, { message });
    switch (path) {
      case '/v1/auth/sign-up': {
        if (account) return this.reply(res, 409, { message: 'An account with this email already exists' });
        const created = {
          id: `user-${this.accounts.size + 1}`, email: body.email, password: body.password,
          displayName: body.displayName ?? null, phone: null, emailVerified: false, phoneVerified: false, issued: 0,
        };
        this.accounts.set(body.email, created);
        return this.reply(res, 200, { user: this.user(created), tokens: this.tokens(created) });
      }
      case '/v1/auth/sign-in':
        if (!account || account.password !== body.password) return this.reply(res, 401, { message: 'Invalid email or password' });
        if (!account.emailVerified) return this.reply(res, 403, { message: 'Please verify your email before signing in' });
        return this.reply(res, 200, { user: this.user(account), tokens: this.tokens(account), phoneVerified: account.phoneVerified });
      case '/v1/auth/refresh':
        return this.reply(res, 200, { tokens: { access: 'access-refreshed', refresh: 'refresh-refreshed', expiresIn: 3600 } });
      case '/v1/auth/verify-email':
        if (!account || body.code !== EMAIL_CODE) return refuse('Invalid verification code');
        account.emailVerified = true;
        return this.reply(res, 200, {});
      case '/v1/auth/resend-code':
        return account ? this.reply(res, 200, {}) : refuse('Unknown account');
      case '/v1/auth/send-phone-code':
        if (!account) return refuse('Unknown account');
        account.pendingPhone = body.phone;
        return this.reply(res, 200, {});
      case '/v1/auth/verify-phone':
        if (!account || body.code !== SMS_CODE || body.phone !== account.pendingPhone) return refuse('Invalid verification code');
        account.phone = body.phone;
        account.phoneVerified = true;
        return this.reply(res, 200, {});
      default:
        return this.reply(res, 404, { message: 'Not found' });
    }
  }

  start() {
    if (this.server) return Promise.resolve();
    this.server = createServer((req, res) => {
      let text = '';
      req.on('data', (c) => { text += c; });
      req.on('end', () => {
        const path = req.url.split('?')[0];
        let body = {};
        try { body = text ? JSON.parse(text) : {}; } catch { body = {}; }
        this.requests.push({ method: req.method, path, body });
        if (req.method === 'GET' && this.getRoutes.has(path)) return this.getRoutes.get(path)(req, res);
        if (req.method === 'GET' && path === '/health') return this.reply(res, 200, { status: 'ok' });
        if (req.method !== 'POST') return this.reply(res, 405, { message: 'Method not allowed' });
        if (this.postRoutes.has(path)) return this.postRoutes.get(path)(body, res);
        return this.handle(path, body, res);
      });
    });
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port, '127.0.0.1', resolve);
    });
  }

  // Stops listening and drops open connections, so the next probe fails.
  stop() {
    if (!this.server) return Promise.resolve();
    const server = this.server;
    this.server = null;
    return new Promise((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections?.();
    });
  }
}
