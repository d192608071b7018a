// The loopback wall's rules, read as the engine reads them: against a URL in
// its canonical form (the engine parses URLs as the WHATWG URL Standard says,
// as Node's URL does), a rule's url-filter matching case-insensitively; a
// load is blocked when a block rule matches and no later rule lifts it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

const program = process.env.QUILLMEADOW_LOOPBACK_RULES_TEXT;
const rulesFor = (...allowed) => JSON.parse(execFileSync(program, allowed, { encoding: 'utf8' }));

function blocked(rules, written) {
  const url = new URL(written).href;
  let verdict = false;
  for (const { trigger, action } of rules) {
    if (!new RegExp(trigger['url-filter'], 'i').test(url)) continue;
    if (action.type === 'block') verdict = true;
    if (action.type === 'ignore-previous-rules') verdict = false;
  }
  return verdict;
}

const server = 'http://127.0.0.1:15327';

test('every spelling of a loopback address is blocked, for pages and WebSockets, with or without a user name', () => {
  const rules = rulesFor(server);
  const hosts = ['127.0.0.1:80', '127.0.0.1:15328', '127.1', '2130706433', '0x7f000001', '0177.0.0.1', '127.255.255.254',
    '0.0.0.0', '0', '0x0', 'localhost', 'LocalHost.', 'a.b.localhost', 'x.localhost.', '[::1]', '[0:0:0:0:0:0:0:1]',
    '[::]', '[::ffff:127.0.0.1]', '[::ffff:7f00:1]', '[::ffff:0.0.0.0]', '[::127.0.0.1]', '127.0.0.1.'];
  for (const host of hosts)
    for (const scheme of ['http', 'https', 'ws', 'wss'])
      for (const user of ['', 'user@', 'u:p@'])
        assert.ok(blocked(rules, `${scheme}://${user}${host}/x?y#z`), `${scheme}://${user}${host}`);
});

test('the live server\'s origin and its WebSockets pass; its host at another port or with a user name does not', () => {
  const rules = rulesFor(server);
  for (const url of [`${server}/`, `${server}/_next/static/a.js?x`, 'ws://127.0.0.1:15327/socket'])
    assert.ok(!blocked(rules, url), url);
  for (const url of ['http://127.0.0.1:15328/', 'http://127.0.0.1:1532/', 'https://127.0.0.1:15327/', 'http://me@127.0.0.1:15327/'])
    assert.ok(blocked(rules, url), url);
  // With no server, nothing of it passes.
  assert.ok(blocked(rulesFor(), `${server}/`));
});

test('other sites, the app\'s own scheme and look-alike names are not blocked', () => {
  const rules = rulesFor(server);
  for (const url of ['app://localhost/', 'https://example.com/?next=http://127.0.0.1/', 'http://localhost.example.com/',
    'http://127.0.0.1.nip.io/', 'http://example.com/localhost/', 'https://[2001:db8::1]/', 'http://192.0.2.2:8080/',
    'http://10.0.0.1/', 'data:text/plain,localhost', 'blob:https://example.com/1'])
    assert.ok(!blocked(rules, url), url);
});

test('a development server\'s origin passes, and only it', () => {
  const rules = rulesFor('app://localhost', 'http://localhost:3000');
  assert.ok(!blocked(rules, 'http://localhost:3000/'));
  assert.ok(!blocked(rules, 'ws://localhost:3000/_next/webpack-hmr'));
  assert.ok(blocked(rules, 'http://localhost:3001/'));
  assert.ok(blocked(rules, 'http://127.0.0.1:3000/'));
});
