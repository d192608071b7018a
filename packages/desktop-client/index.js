// Calls from the Quillmeadow web app to the desktop shell, through the page
// bridge the shell puts into every page of its main window
// (`window.__QUILLMEADOW_IPC__`). Importing this module touches no global, so
// it is safe during server-side rendering: there `isDesktop()` is false and
// every call rejects with a DesktopError.

const CALLBACK_EVENT = 'oauth-loopback-callback';
// The shell's listener waits five minutes for the browser; so does the helper.
const DEFAULT_SIGN_IN_TIMEOUT_MS = 300_000;
const MAX_TIMEOUT_MS = 2_147_483_647;  // setTimeout's own limit
const MAX_CALLBACK_PATH = 2048;
// Callbacks that arrive before the listener's port is known; a stray burst
// must not grow without bound.
const MAX_EARLY_CALLBACKS = 8;

/** An error the shell answered, or a call that cannot reach it. */
export class DesktopError extends Error {
  constructor(message, { command } = {}) {
    super(message);
    this.name = 'DesktopError';
    if (command !== undefined) this.command = command;
  }
}

function bridge() {
  const ipc = typeof window === 'undefined' || window === null ? undefined : window.__QUILLMEADOW_IPC__;
  if (ipc && typeof ipc.invoke === 'function' && typeof ipc.listen === 'function') return ipc;
  return undefined;
}

function requireBridge() {
  const ipc = bridge();
  if (!ipc) throw new DesktopError('Quillmeadow Desktop is not available: this page does not run in the desktop shell');
  return ipc;
}

// The bridge rejects with the shell's error text; give callers an Error with
// exactly that text.
function asError(reason, command) {
  if (reason instanceof Error) return reason;
  return new DesktopError(typeof reason === 'string' ? reason : String(reason), { command });
}

/** True when the page runs in the desktop shell's main window. */
export function isDesktop() {
  return bridge() !== undefined;
}

/** Calls a shell command; resolves with its JSON result. */
export async function invoke(name, args) {
  const ipc = requireBridge();
  if (typeof name !== 'string' || name === '') throw new TypeError('invoke: the command name must be a non-empty string');
  try {
    return await (args === undefined ? ipc.invoke(name) : ipc.invoke(name, args));
  } catch (reason) {
    throw asError(reason, name);
  }
}

/** Listens for a shell event; resolves with the function that stops listening. */
export async function listen(event, handler) {
  const ipc = requireBridge();
  if (typeof event !== 'string' || event === '') throw new TypeError('listen: the event name must be a non-empty string');
  if (typeof handler !== 'function') throw new TypeError('listen: the handler must be a function');
  let unlisten;
  try {
    unlisten = await ipc.listen(event, handler);
  } catch (reason) {
    throw asError(reason, 'event:listen');
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    try {
      await unlisten();
    } catch (reason) {
      throw asError(reason, 'event:unlisten');
    }
  };
}

/** The `quillmeadow:` link the app was started with, or null. */
export async function startupLink() {
  const links = await invoke('deep-link:get_current');
  if (Array.isArray(links) && typeof links[0] === 'string') return links[0];
  return null;
}

/**
 * Opens an http(s), mailto or tel link in the desktop's default handler.
 * Resolves once the handler has started; rejects with the launch's error.
 */
export async function openExternal(url) {
  if (typeof url !== 'string') throw new TypeError('openExternal: the link must be a string');
  await invoke('shell:open', { path: url });
}

/** Keeps picture-in-picture windows above full-screen windows, or not. */
export async function setPipAboveFullscreen(enabled) {
  if (typeof enabled !== 'boolean') throw new TypeError('setPipAboveFullscreen: enabled must be true or false');
  await invoke('set_pip_above_fullscreen', { enabled });
}

function validPort(port) {
  return Number.isInteger(port) && port >= 1 && port <= 65535;
}

// The listener port a callback URL names, or null for anything else.
function callbackPort(payload) {
  if (typeof payload !== 'string') return null;
  let url;
  try { url = new URL(payload); } catch { return null; }
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1') return null;
  return url.port === '' ? 80 : Number(url.port);
}

function checkCallbackPath(path) {
  if (typeof path !== 'string' || !path.startsWith('/') || path.length > MAX_CALLBACK_PATH)
    throw new TypeError('signInWithBrowser: callbackPath must be a path starting with "/"');
  // Only what stands for itself in a URL path: the provider compares the
  // redirect URI as text.
  for (const c of path) {
    const code = c.charCodeAt(0);
    const plain = (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a) ||
      '-._~!$&\'()*+,;=:@/%'.includes(c);
    if (!plain) throw new TypeError('signInWithBrowser: callbackPath must be a path starting with "/"');
  }
}

/**
 * Signs in through the user's browser with a loopback redirect: listens for
 * the callback, starts the shell's loopback listener, opens the provider's
 * authorization URL (built by `authorizationUrl(redirectUri)`) in the browser
 * and resolves with the URL the browser was sent back to on this listener's
 * port. The caller checks its `state` and exchanges its `code`.
 */
export async function signInWithBrowser(options) {
  const { authorizationUrl, timeoutMs = DEFAULT_SIGN_IN_TIMEOUT_MS, signal, callbackPath = '/callback' } = options ?? {};
  if (typeof authorizationUrl !== 'function')
    throw new TypeError('signInWithBrowser: authorizationUrl must be a function of the redirect URI');
  if (!Number.isInteger(timeoutMs) || timeoutMs < 0 || timeoutMs > MAX_TIMEOUT_MS)
    throw new RangeError(`signInWithBrowser: timeoutMs must be a whole number of milliseconds from 0 to ${MAX_TIMEOUT_MS}`);
  checkCallbackPath(callbackPath);
  requireBridge();
  signal?.throwIfAborted();

  // Ends the wait early: the time limit or the caller's abort.
  let stop;
  const stopped = new Promise((_, reject) => { stop = reject; });
  stopped.catch(() => {});
  const timer = setTimeout(() => stop(new DesktopError(`no sign-in callback arrived within ${timeoutMs} ms`)), timeoutMs);
  const onAbort = () => stop(signal.reason);
  signal?.addEventListener('abort', onAbort, { once: true });

  let port = null;
  const early = [];
  let arrived;
  const callback = new Promise((resolve) => { arrived = resolve; });
  const onCallback = (event) => {
    const payload = event?.payload;
    if (port === null) {
      if (early.length >= MAX_EARLY_CALLBACKS) early.shift();
      early.push(payload);
      return;
    }
    // Another listener's callback (another sign-in in this page) is not ours.
    if (callbackPort(payload) === port) arrived(payload);
  };

  // Unlisten as soon as the listen call has answered, whenever that is.
  let finished = false;
  let unlisten = null;
  const release = () => {
    if (!unlisten) return;
    const fn = unlisten;
    unlisten = null;
    fn().catch(() => {});
  };
  const listening = listen(CALLBACK_EVENT, onCallback).then((fn) => {
    unlisten = fn;
    if (finished) release();
  });
  listening.catch(() => {});

  try {
    await Promise.race([listening, stopped]);
    const started = await Promise.race([invoke('start_oauth_loopback_server'), stopped]);
    if (!validPort(started)) throw new DesktopError(`the loopback listener answered an invalid port: ${JSON.stringify(started)}`);
    port = started;
    for (const payload of early.splice(0)) if (callbackPort(payload) === port) arrived(payload);
    const redirectUri = `http://127.0.0.1:${port}${callbackPath}`;
    const url = await Promise.race([Promise.resolve(authorizationUrl(redirectUri)), stopped]);
    if (typeof url !== 'string') throw new TypeError('signInWithBrowser: authorizationUrl must return the URL as a string');
    await Promise.race([openExternal(url), stopped]);
    return await Promise.race([callback, stopped]);
  } finally {
    finished = true;
    clearTimeout(timer);
    signal?.removeEventListener('abort', onAbort);
    release();
  }
}

function base64url(bytes) {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function webCrypto() {
  const c = globalThis.crypto;
  if (!c || typeof c.getRandomValues !== 'function')
    throw new DesktopError('Web Crypto is not available in this context');
  return c;
}

/** A random `state` value for one sign-in (32 bytes, base64url). */
export function randomState() {
  return base64url(webCrypto().getRandomValues(new Uint8Array(32)));
}

/** A PKCE verifier and its S256 challenge. */
export async function createPkcePair() {
  const c = webCrypto();
  if (!c.subtle) throw new DesktopError('Web Crypto digests are not available in this context (not a secure context)');
  const verifier = base64url(c.getRandomValues(new Uint8Array(32)));
  const digest = await c.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return { verifier, challenge: base64url(new Uint8Array(digest)), method: 'S256' };
}
