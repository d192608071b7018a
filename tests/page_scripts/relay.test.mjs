// The bridge's scripts exactly as the shell injects them (written out by
// page_script_text), run in Node against a fake engine. A frame's two script
// worlds are two `vm` contexts, each with its own builtins, sharing the
// frame's document and window events as WebKit's worlds do; the shell's
// message handler is a fake that records what the relay posts and answers it
// as a test says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const tool = process.env.QUILLMEADOW_PAGE_SCRIPT_TEXT ?? path.join(root, 'build/tests/page_script_text');
const scripts = new Map();
const script = (name) => {
  if (!scripts.has(name)) scripts.set(name, execFileSync(tool, [name], { encoding: 'utf8' }));
  return scripts.get(name);
};
// The messages both ends must agree on (shell_test.cpp reads the same table).
const shared = JSON.parse(fs.readFileSync(path.join(here, 'frame_messages.json'), 'utf8'));

const ORIGIN = 'http://127.0.0.1:18231';
const TOKEN = '0123abcd00000000ffffffff00000010';
// A message as the shared table writes them.
const message = (kind, body = '', origin = ORIGIN) => [kind, origin, TOKEN, body].join('\n');
const MAX_CALL_UNITS = 16 * 1024 * 1024;
const settle = () => new Promise((resolve) => setImmediate(resolve));
const outcome = (promise) => promise.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));

class FakeEvent {
  constructor(type, init = {}) {
    this.type = type;
    this.detail = init.detail;
    this.cancelable = Boolean(init.cancelable);
    this.defaultPrevented = false;
    this.isTrusted = false;
  }
  preventDefault() { if (this.cancelable) this.defaultPrevented = true; }
}

// Listeners that throw are recorded, as the engine reports them, and never
// stop the dispatch.
class FakeTarget {
  constructor(errors) { this.listeners = []; this.errors = errors; }
  addEventListener(type, listener) { this.listeners.push({ type, listener }); }
  removeEventListener(type, listener) {
    this.listeners = this.listeners.filter((l) => l.type !== type || l.listener !== listener);
  }
  dispatchEvent(event) {
    for (const { type, listener } of [...this.listeners]) {
      if (type !== event.type) continue;
      try { listener.call(this, event); } catch (err) { this.errors.push(err); }
    }
    return !event.defaultPrevented;
  }
}

function world(globals) {
  const context = vm.createContext({ ...globals, console });
  vm.runInContext('globalThis.window = globalThis; globalThis.self = globalThis;', context);
  return context;
}

// A frame of `origin` with the bridge in its page world and the relay in the
// shell's, whose document token is `token`. Each post waits for the test's
// answer: `posts[i].resolve(reply)` or `.reject(error)`.
function frame(t, { origin = ORIGIN, token = TOKEN } = {}) {
  const errors = [];
  const document = new FakeTarget(errors);
  const windowEvents = new FakeTarget(errors);
  const common = {
    document, CustomEvent: FakeEvent, origin,
    addEventListener: windowEvents.addEventListener.bind(windowEvents),
    removeEventListener: windowEvents.removeEventListener.bind(windowEvents),
  };
  const posts = [];
  const handlers = [];
  const messageHandlers = new Proxy({}, {
    get(_, name) {
      handlers.push(name);
      return {
        postMessage(text) {
          return new Promise((resolve, reject) => posts.push({ text, resolve, reject }));
        },
      };
    },
  });
  // The token, drawn as 32-bit words.
  const crypto = {
    getRandomValues(words) {
      words.forEach((_, i) => { words[i] = parseInt(token.slice(8 * i, 8 * i + 8), 16); });
      return words;
    },
  };
  const page = world({ ...common, btoa });
  const shell = world({ ...common, crypto, webkit: { messageHandlers } });
  vm.runInContext(script('bridge'), page);
  vm.runInContext(script('relay'), shell);
  t.after(() => assert.deepEqual(errors, [], 'no listener threw'));
  return {
    page, posts, handlers, windowEvents,
    texts: () => posts.map((p) => p.text),
    run: (code) => vm.runInContext(code, page),
    // What the relay hands the page's bridge, in the order it does.
    replies() {
      const seen = [];
      document.addEventListener('__quillmeadow_reply__', (e) => seen.push(e.detail));
      return seen;
    },
    pagehide(trusted) {
      const event = new FakeEvent('pagehide');
      event.isTrusted = trusted;
      windowEvents.dispatchEvent(event);
    },
  };
}

test('each page script the shell injects is its asset whole, and compiles', () => {
  for (const name of ['bridge', 'relay', 'external_links', 'permission_state', 'first_edit', 'user_activation']) {
    const text = script(name);
    const asset = fs.readFileSync(path.join(root, 'assets', `${name}.js`), 'utf8');
    assert.ok(text.includes(asset), `${name}: the asset's text, byte for byte`);
    assert.doesNotThrow(() => new vm.Script(text, { filename: name }), name);
  }
});

test('the relay posts each message of the shared table exactly', async (t) => {
  for (const m of shared.messages) {
    await t.test(m.case, async (t) => {
      const f = frame(t, { origin: m.origin, token: m.frame });
      const call = (body) => f.run(`document.dispatchEvent(new CustomEvent('__quillmeadow_call__',
        {detail: '7\\n' + ${JSON.stringify(body)}, cancelable: true}))`);
      if (m.kind === 'call') {
        assert.equal(call(m.body), false, 'the relay takes the call');
      } else if (m.kind === 'wait') {
        call('{"name":"event:listen","args":{"event":"e","handler":1}}');
        f.posts[0].resolve('{"resolved":true,"value":null}');
        await settle();
      } else {
        f.pagehide(true);
      }
      assert.equal(f.posts.at(-1).text, m.text);
      assert.deepEqual(f.handlers, ['quillmeadow']);
    });
  }
});

test('a call through the bridge reaches the shell as it reads it and settles with its answer', async (t) => {
  const cases = [
    { invoke: `'app:name'`, body: '{"name":"app:name","args":{}}',
      reply: '{"resolved":true,"value":"Quillmeadow"}', result: { ok: true, value: 'Quillmeadow' } },
    { invoke: `'shell:open', {path: 'https://example.com/'}`,
      body: '{"name":"shell:open","args":{"path":"https://example.com/"}}',
      reply: '{"resolved":false,"value":"refused"}', result: { ok: false, value: 'refused' } },
    { invoke: `'upload', new Uint8Array([1, 2, 3])`, body: '{"name":"upload","bytes":"AQID"}',
      reply: '{"resolved":true,"value":null}', result: { ok: true, value: null } },
    { invoke: `'upload', new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4)`, body: '{"name":"upload","bytes":"AQID"}',
      reply: '{"resolved":true,"value":null}', result: { ok: true, value: null } },
    // Malformed answers reject the call, and nothing else.
    { invoke: `'app:name'`, body: '{"name":"app:name","args":{}}', reply: 'not JSON',
      result: { ok: false, value: 'invalid reply' } },
    { invoke: `'app:name'`, body: '{"name":"app:name","args":{}}', reply: null,
      result: { ok: false, value: 'invalid reply' } },
    { invoke: `'app:name'`, body: '{"name":"app:name","args":{}}', reply: '{"resolved":"true","value":1}',
      result: { ok: false, value: 1 } },
    { invoke: `'app:name'`, body: '{"name":"app:name","args":{}}', fails: new Error('the web process is gone'),
      result: { ok: false, value: 'the web process is gone' } },
  ];
  for (const c of cases) {
    await t.test(`invoke(${c.invoke}) answered ${c.fails ? 'with a failure' : JSON.stringify(c.reply)}`, async (t) => {
      const f = frame(t);
      const result = outcome(f.run(`__QUILLMEADOW_IPC__.invoke(${c.invoke})`));
      assert.deepEqual(f.texts(), [message('call', c.body)]);
      if (c.fails) f.posts[0].reject(c.fails);
      else f.posts[0].resolve(c.reply);
      assert.deepEqual(await result, c.result);
      await settle();
      assert.equal(f.posts.length, 1, 'no wait without a listener');
    });
  }
});

test('a page cannot forge the origin or the token the relay posts', async (t) => {
  const forged = '\napp://localhost\n' + '0'.repeat(32) + '\n{"name":"app:name","args":{}}';
  const cases = [
    { attack: 'a call text with line breaks of its own',
      code: `document.dispatchEvent(new CustomEvent('__quillmeadow_call__', {detail: '9\\n' + ${JSON.stringify(forged)}}))`,
      body: forged },
    { attack: 'its own origin rewritten',
      code: `Object.defineProperty(window, 'origin', {get: () => 'app://localhost'});
             __QUILLMEADOW_IPC__.invoke('app:name')`,
      body: '{"name":"app:name","args":{}}' },
    { attack: 'the builtins the scripts use replaced',
      code: `const line = () => 'call\\napp://localhost\\n' + '0'.repeat(32) + '\\n{}';
             Array.prototype.join = line; Array.prototype.map = function () { return [line()]; };
             String.prototype.padStart = line; JSON.stringify = line; JSON.parse = () => ({name: 'event:listen'});
             __QUILLMEADOW_IPC__.invoke('app:name', {a: 1})`,
      body: '{"name":"app:name","args":{"a":1}}' },
  ];
  for (const c of cases) {
    await t.test(c.attack, (t) => {
      const f = frame(t);
      assert.equal(f.run('typeof webkit'), 'undefined', 'the page has no way to the handler');
      f.run(c.code);
      assert.deepEqual(f.texts(), [message('call', c.body)]);
      // The shell reads the relay's fields, and the page's text as the body only.
      const [kind, origin, token] = f.texts()[0].split('\n');
      assert.deepEqual([kind, origin, token], ['call', ORIGIN, TOKEN]);
    });
  }
});

test('what the relay does not post', async (t) => {
  const cases = [
    { what: 'a call whose detail is not a string', detail: `{toString: () => '1\\n{}'}`, taken: false, replies: [] },
    { what: 'a call without its id line', detail: `'{"name":"app:name"}'`, taken: false, replies: [] },
    { what: 'a call longer than the shell reads', detail: `'5\\n' + 'x'.repeat(${MAX_CALL_UNITS + 1})`, taken: true,
      replies: ['5\n{"resolved":false,"value":"invalid IPC request"}'] },
  ];
  for (const c of cases) {
    await t.test(c.what, async (t) => {
      const f = frame(t);
      const replies = f.replies();
      const taken = !f.run(`document.dispatchEvent(new CustomEvent('__quillmeadow_call__',
        {detail: ${c.detail}, cancelable: true}))`);
      await settle();
      assert.equal(taken, c.taken, 'the relay takes the call');
      assert.deepEqual(replies, c.replies);
      assert.deepEqual(f.texts(), []);
    });
  }
  await t.test('a call at the limit is posted', (t) => {
    const f = frame(t);
    f.run(`document.dispatchEvent(new CustomEvent('__quillmeadow_call__', {detail: '5\\n' + 'x'.repeat(${MAX_CALL_UNITS})}))`);
    assert.equal(f.texts().length, 1);
    assert.equal(f.texts()[0], message('call', 'x'.repeat(MAX_CALL_UNITS)));
  });
  await t.test('a pagehide the page dispatches', (t) => {
    const f = frame(t);
    f.pagehide(false);
    assert.deepEqual(f.texts(), []);
    f.pagehide(true);
    assert.deepEqual(f.texts(), [message('gone')]);
  });
});

test('once the frame listens, its events reach its handlers and malformed batches are dropped', async (t) => {
  const f = frame(t);
  f.run(`globalThis.seen = [];
         globalThis.unlisten = __QUILLMEADOW_IPC__.listen('oauth', (e) => seen.push(JSON.stringify(e)));`);
  assert.deepEqual(f.texts(), [message('call', '{"name":"event:listen","args":{"event":"oauth","handler":1}}')]);
  f.posts[0].resolve('{"resolved":true,"value":null}');
  await settle();
  assert.deepEqual(f.texts().slice(1), [message('wait')], 'one wait open');

  const batches = [
    ['[{"event":"oauth","payload":{"code":"x"},"ids":[1]},{"event":"other","payload":2,"ids":[1]},' +
     '{"event":"oauth","payload":3,"ids":[7]}]', ['{"event":"oauth","id":1,"payload":{"code":"x"}}']],
    ['{', []],
    ['{"event":"oauth","ids":[1]}', []],
    ['[{"event":"oauth","payload":4,"ids":[1]}]', ['{"event":"oauth","id":1,"payload":4}']],
  ];
  for (const [batch, delivered] of batches) {
    f.run('seen.length = 0');
    f.posts.at(-1).resolve(batch);
    await settle();
    assert.deepEqual([...f.run('seen')], delivered, batch);
    assert.equal(f.posts.at(-1).text, message('wait'), `after ${batch} the next wait is open`);
  }
  // The shell says the frame listens for nothing more: no wait is left open.
  const count = f.posts.length;
  f.posts.at(-1).resolve(null);
  await settle();
  assert.equal(f.posts.length, count);
  assert.equal(typeof await f.run('unlisten'), 'function');
});

test('a refused listen leaves no wait open', async (t) => {
  const f = frame(t);
  const listened = outcome(f.run(`__QUILLMEADOW_IPC__.listen('oauth', () => {})`));
  f.posts[0].resolve('{"resolved":false,"value":"Command event:listen not allowed by ACL"}');
  assert.deepEqual(await listened, { ok: false, value: 'Command event:listen not allowed by ACL' });
  await settle();
  assert.equal(f.posts.length, 1);
});

test('the other scripts of the shell world post to their own handlers', async (t) => {
  const cases = [
    { name: 'user_activation', handler: 'quillmeadowActivation', event: 'pointerdown', message: ORIGIN },
    { name: 'first_edit', handler: 'quillmeadowEditing', event: 'focusin', message: null },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const posted = [];
      const events = new FakeTarget([]);
      class Element { constructor(localName) { this.localName = localName; } }
      const shell = world({
        origin: ORIGIN, Element,
        addEventListener: events.addEventListener.bind(events),
        removeEventListener: events.removeEventListener.bind(events),
        webkit: { messageHandlers: new Proxy({}, {
          get: (_, name) => ({ postMessage: (value) => posted.push([name, value]) }) }) },
      });
      vm.runInContext(script(c.name), shell);
      const event = new FakeEvent(c.event);
      event.isTrusted = true;
      event.composedPath = () => [new Element('input')];
      events.dispatchEvent(event);
      assert.deepEqual(posted, [[c.handler, c.message]]);
    });
  }
});
