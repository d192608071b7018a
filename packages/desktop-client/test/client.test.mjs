// The client module against a fake page bridge on globalThis.window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  isDesktop, invoke, listen, startupLink, openExternal, setPipAboveFullscreen,
  signInWithBrowser, createPkcePair, randomState, DesktopError,
} from '../index.js';

// A bridge that records every call and answers from `commands` (a function of
// the arguments; a thrown string is a rejection, as the real bridge gives).
// `listenGate` holds listen calls until it resolves.
function fakeBridge(t, { commands = {}, listenGate = null } = {}) {
  const calls = [];
  const handlers = new Map();
  let nextId = 1;
  const fake = {
    calls,
    unlistened: [],
    listening: () => [...handlers.values()].map((h) => h.event),
    emit(event, payload) {
      for (const [id, h] of handlers) if (h.event === event) h.handler({ event, id, payload });
    },
  };
  const ipc = {
    async invoke(...args) {
      calls.push(args);
      const answer = commands[args[0]];
      if (!answer) throw `Command ${args[0]} not allowed by ACL`;
      return answer(args[1]);
    },
    async listen(event, handler) {
      calls.push(['listen', event]);
      if (listenGate) await listenGate;
      if (commands.refuseListen) throw 'Command event:listen not allowed by ACL';
      const id = nextId++;
      handlers.set(id, { event, handler });
      return async () => { handlers.delete(id); fake.unlistened.push(id); };
    },
  };
  globalThis.window = { __QUILLMEADOW_IPC__: ipc };
  t.after(() => { delete globalThis.window; });
  return fake;
}

const until = async (predicate, what) => {
  const deadline = Date.now() + 5000;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setImmediate(r));
  }
};

test('without a page bridge (server-side rendering) nothing throws at import and every call rejects clearly', async () => {
  assert.equal(typeof globalThis.window, 'undefined');
  assert.equal(isDesktop(), false);
  const expected = { name: 'DesktopError', message: 'Quillmeadow Desktop is not available: this page does not run in the desktop shell' };
  await assert.rejects(invoke('app:name'), expected);
  await assert.rejects(listen('drag-drop', () => {}), expected);
  await assert.rejects(startupLink(), expected);
  await assert.rejects(openExternal('https://example.com/'), expected);
  await assert.rejects(setPipAboveFullscreen(true), expected);
  await assert.rejects(signInWithBrowser({ authorizationUrl: () => 'https://example.com/' }), expected);
  // A window without the bridge (a plain browser tab) is not the desktop either.
  globalThis.window = {};
  try { assert.equal(isDesktop(), false); } finally { delete globalThis.window; }
});

test('each helper sends the shell the arguments it expects and shapes the answer', async (t) => {
  const fake = fakeBridge(t, {
    commands: {
      'shell:open': () => null,
      set_pip_above_fullscreen: () => null,
      'deep-link:get_current': () => fake.link,
      'app:name': () => 'Quillmeadow',
    },
  });
  assert.equal(isDesktop(), true);
  fake.link = ['quillmeadow://notes/1?x=1'];
  assert.equal(await startupLink(), 'quillmeadow://notes/1?x=1');
  fake.link = null;
  assert.equal(await startupLink(), null);
  assert.equal(await openExternal('mailto:someone@example.com'), undefined);
  assert.equal(await setPipAboveFullscreen(false), undefined);
  assert.equal(await invoke('app:name'), 'Quillmeadow');
  assert.deepEqual(fake.calls, [
    ['deep-link:get_current'],
    ['deep-link:get_current'],
    ['shell:open', { path: 'mailto:someone@example.com' }],
    ['set_pip_above_fullscreen', { enabled: false }],
    ['app:name'],
  ]);

  // Wrong argument types never reach the shell.
  await assert.rejects(openExternal(new URL('https://example.com/')), TypeError);
  await assert.rejects(setPipAboveFullscreen('yes'), TypeError);
  await assert.rejects(invoke(''), TypeError);
  await assert.rejects(listen('drag-drop', null), TypeError);
  assert.equal(fake.calls.length, 5);
});

test('the shell\'s error text becomes a DesktopError with exactly that message', async (t) => {
  fakeBridge(t, { commands: { 'shell:open': () => { throw 'Operation not supported'; } } });
  await assert.rejects(openExternal('https://example.com/'),
    (e) => e instanceof DesktopError && e.message === 'Operation not supported' && e.command === 'shell:open');
  await assert.rejects(invoke('window:set_size', { width: 1 }),
    { name: 'DesktopError', message: 'Command window:set_size not allowed by ACL' });
});

test('listen hands the handler each event and unlisten stops it once', async (t) => {
  const fake = fakeBridge(t);
  const seen = [];
  const unlisten = await listen('drag-drop', (e) => seen.push(e));
  fake.emit('drag-drop', { paths: ['/tmp/a'], position: { x: 1, y: 2 } });
  fake.emit('drag-leave', null);
  assert.deepEqual(seen, [{ event: 'drag-drop', id: 1, payload: { paths: ['/tmp/a'], position: { x: 1, y: 2 } } }]);
  await unlisten();
  await unlisten();
  assert.deepEqual(fake.unlistened, [1]);
  assert.deepEqual(fake.listening(), []);
});

// A sign-in bridge whose listener gets `port`; `open` decides what opening does.
function signInBridge(t, { port = 41234, open = () => null, listenGate } = {}) {
  const fake = fakeBridge(t, {
    listenGate,
    commands: {
      start_oauth_loopback_server: () => port,
      'shell:open': (args) => open(args, fake),
    },
  });
  return fake;
}

test('sign-in listens first, opens the provider for its own redirect URI and takes only its own listener\'s callback', async (t) => {
  const fake = signInBridge(t, {
    port: 41234,
    open: (args, f) => {
      // Another sign-in's listener answers first; then ours.
      setImmediate(() => {
        f.emit('oauth-loopback-callback', 'http://127.0.0.1:50000/callback?code=theirs&state=s');
        f.emit('oauth-loopback-callback', 'not a url');
        f.emit('oauth-loopback-callback', 'http://127.0.0.1:41234/callback?code=ours&state=s');
      });
      return null;
    },
  });
  const redirects = [];
  const url = await signInWithBrowser({
    authorizationUrl: (redirectUri) => {
      redirects.push(redirectUri);
      return `https://id.example.com/authorize?redirect_uri=${encodeURIComponent(redirectUri)}`;
    },
  });
  assert.equal(url, 'http://127.0.0.1:41234/callback?code=ours&state=s');
  assert.deepEqual(redirects, ['http://127.0.0.1:41234/callback']);
  assert.deepEqual(fake.calls, [
    ['listen', 'oauth-loopback-callback'],
    ['start_oauth_loopback_server'],
    ['shell:open', { path: 'https://id.example.com/authorize?redirect_uri=http%3A%2F%2F127.0.0.1%3A41234%2Fcallback' }],
  ]);
  assert.deepEqual(fake.unlistened, [1]);
});

test('a callback that arrives before the listener\'s port is known still counts, but only for that port', async (t) => {
  let emitEarly;
  const fake = fakeBridge(t, {
    commands: {
      start_oauth_loopback_server: () => { emitEarly(); return 8080; },
      'shell:open': () => null,
    },
  });
  emitEarly = () => {
    fake.emit('oauth-loopback-callback', 'http://127.0.0.1:9090/cb?code=other');
    fake.emit('oauth-loopback-callback', 'http://127.0.0.1:8080/cb?code=early');
  };
  const url = await signInWithBrowser({ authorizationUrl: () => 'https://id.example.com/', callbackPath: '/cb' });
  assert.equal(url, 'http://127.0.0.1:8080/cb?code=early');
});

test('sign-in rejects and stops listening on a failed open, a refused listen, a timeout, an abort and a bad answer', async (t) => {
  const cases = [
    {
      name: 'failed open',
      bridge: { open: () => { throw 'Operation not supported'; } },
      options: {},
      error: { name: 'DesktopError', message: 'Operation not supported' },
    },
    {
      name: 'timeout',
      bridge: {},
      options: { timeoutMs: 10 },
      error: { name: 'DesktopError', message: 'no sign-in callback arrived within 10 ms' },
    },
    {
      name: 'abort while waiting for the browser',
      bridge: { open: (args, f) => { setImmediate(() => f.controller.abort(new Error('user closed the dialog'))); return null; } },
      options: { controller: true },
      error: { message: 'user closed the dialog' },
    },
    {
      name: 'authorizationUrl fails',
      bridge: {},
      options: { authorizationUrl: () => { throw new Error('no provider'); } },
      error: { message: 'no provider' },
    },
    {
      name: 'invalid port',
      bridge: { port: 0 },
      options: {},
      error: { name: 'DesktopError', message: 'the loopback listener answered an invalid port: 0' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const fake = signInBridge(t, c.bridge);
      const controller = new AbortController();
      fake.controller = controller;
      const { controller: wantsSignal, ...options } = c.options;
      await assert.rejects(signInWithBrowser({
        authorizationUrl: () => 'https://id.example.com/',
        ...(wantsSignal ? { signal: controller.signal } : {}),
        ...options,
      }), c.error);
      assert.deepEqual(fake.unlistened, [1], 'stopped listening');
      assert.deepEqual(fake.listening(), []);
    });
  }

  await t.test('refused listen starts nothing', async (t) => {
    const fake = fakeBridge(t, { commands: { refuseListen: true, start_oauth_loopback_server: () => 1 } });
    await assert.rejects(signInWithBrowser({ authorizationUrl: () => 'https://id.example.com/' }),
      { name: 'DesktopError', message: 'Command event:listen not allowed by ACL' });
    assert.deepEqual(fake.calls, [['listen', 'oauth-loopback-callback']]);
  });

  await t.test('already aborted calls nothing', async (t) => {
    const fake = signInBridge(t);
    const reason = new Error('gone');
    await assert.rejects(signInWithBrowser({ authorizationUrl: () => '', signal: AbortSignal.abort(reason) }), reason);
    assert.deepEqual(fake.calls, []);
  });
});

test('an abort while the listen call is still pending rejects at once and unlistens once it answers', async (t) => {
  let openGate;
  const gate = new Promise((r) => { openGate = r; });
  const fake = signInBridge(t, { listenGate: gate });
  const controller = new AbortController();
  const signingIn = signInWithBrowser({ authorizationUrl: () => 'https://id.example.com/', signal: controller.signal });
  await until(() => fake.calls.length === 1, 'the listen call');
  controller.abort();
  await assert.rejects(signingIn, { name: 'AbortError' });
  assert.deepEqual(fake.calls, [['listen', 'oauth-loopback-callback']]);
  openGate();
  await until(() => fake.unlistened.length === 1, 'the late unlisten');
  assert.deepEqual(fake.listening(), []);
});

test('sign-in options are checked before anything reaches the shell', async (t) => {
  const fake = signInBridge(t);
  const bad = [
    [undefined, TypeError],
    [{}, TypeError],
    [{ authorizationUrl: 'https://id.example.com/' }, TypeError],
    [{ authorizationUrl: () => '', timeoutMs: -1 }, RangeError],
    [{ authorizationUrl: () => '', timeoutMs: 1.5 }, RangeError],
    [{ authorizationUrl: () => '', timeoutMs: 2 ** 31 }, RangeError],
    [{ authorizationUrl: () => '', callbackPath: 'callback' }, TypeError],
    [{ authorizationUrl: () => '', callbackPath: '/cb?x=1' }, TypeError],
    [{ authorizationUrl: () => '', callbackPath: '/cb#x' }, TypeError],
    [{ authorizationUrl: () => '', callbackPath: '/a b' }, TypeError],
    [{ authorizationUrl: () => '', callbackPath: '/' + 'a'.repeat(2048) }, TypeError],
  ];
  for (const [options, type] of bad) await assert.rejects(signInWithBrowser(options), type, JSON.stringify(options));
  assert.deepEqual(fake.calls, []);
});

test('PKCE pairs and states are fresh base64url values and the challenge is the S256 of the verifier', async () => {
  const a = await createPkcePair();
  const b = await createPkcePair();
  assert.notEqual(a.verifier, b.verifier);
  for (const pair of [a, b]) {
    assert.match(pair.verifier, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(pair.method, 'S256');
    assert.equal(pair.challenge, createHash('sha256').update(pair.verifier).digest('base64url'));
  }
  const states = new Set([randomState(), randomState()]);
  assert.equal(states.size, 2);
  for (const s of states) assert.match(s, /^[A-Za-z0-9_-]{43}$/);
});
