// The app looks and speaks as the desktop does: dark or light as the desktop
// portal's `color-scheme` says (GTK's settings without one), from the first
// paint and live; the user's languages, in order, for the page and its server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { makeLayout, launch, testServer, until, buildDir, privateSessionBus } from './harness.mjs';

// A desktop on a private bus, with a portal whose color-scheme starts at `scheme` (none: no portal).
async function desktop(t, scheme) {
  const bus = await privateSessionBus();
  t.after(() => bus.stop());
  if (scheme === undefined) return { env: bus.env };
  const portal = spawn(path.join(buildDir, 'tests', 'portal_service'), [String(scheme)],
    { env: { ...process.env, ...bus.env }, stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => portal.kill());
  const lines = [];
  readline.createInterface({ input: portal.stdout }).on('line', (line) => lines.push(line));
  await until(() => lines.includes('ready'), 10000, 'the portal');
  return {
    env: bus.env,
    // As the user switching the desktop's style.
    switchTo: async (value) => {
      const before = lines.length;
      portal.stdin.write(`color-scheme ${value}\n`);
      await until(() => lines.slice(before).includes('changed'), 10000, 'the portal\'s change');
    },
  };
}

// The page says what it sees at its first run, and again at each change.
const looks = `
  const media = matchMedia('(prefers-color-scheme: dark)');
  let changes = 0;
  media.addEventListener('change', () => report('change-' + ++changes, {dark: media.matches}));
  await report('start', {dark: media.matches});
`;

test('a dark desktop\'s app is dark from its first paint and follows the desktop\'s switch to light', async (t) => {
  const { env, switchTo } = await desktop(t, 1);
  const layout = makeLayout({ server: testServer(looks) });
  t.after(() => layout.cleanup());
  const shell = launch(layout, { env });
  t.after(() => shell.stop());
  assert.deepEqual(await shell.result('start'), { dark: true });
  await switchTo(2);
  assert.deepEqual(await shell.result('change-1'), { dark: false });
  await switchTo(1);
  assert.deepEqual(await shell.result('change-2'), { dark: true });
  await shell.stop();
});

test('with no portal, or no preference in it, GTK\'s settings decide', async (t) => {
  const cases = [
    ['no portal, GTK light', undefined, {}, { dark: false }],
    ['no portal, GTK\'s dark variant', undefined, { GTK_THEME: 'Adwaita:dark' }, { dark: true }],
    ['no preference, GTK\'s dark variant', 0, { GTK_THEME: 'Adwaita:dark' }, { dark: true }],
  ];
  for (const [name, scheme, gtk, expected] of cases) {
    const { env } = await desktop(t, scheme);
    const layout = makeLayout({ server: testServer(looks) });
    t.after(() => layout.cleanup());
    const shell = launch(layout, { env: { ...env, ...gtk } });
    t.after(() => shell.stop());
    assert.deepEqual(await shell.result('start'), expected, name);
    await shell.stop();
  }
});

test('the page and its server hear the user\'s languages in order', async (t) => {
  const layout = makeLayout({ server: testServer(`
    const heard = await (await fetch('/accept-language')).text();
    await report('languages', {language: navigator.language, heard});
  `, { extraRoutes: `if (req.url === '/accept-language') return res.end(req.headers['accept-language'] ?? '');` }) });
  t.after(() => layout.cleanup());
  const cases = [
    [{ LANG: 'de_DE.UTF-8', LANGUAGE: 'fr:de' }, 'fr', /^fr, ?de;q=0\.\d+$/],
    [{ LANG: 'de_DE.UTF-8', LANGUAGE: '' }, 'de-DE', /^de-de, ?de;q=0\.\d+$/i],
    [{ LANG: 'C', LANGUAGE: '' }, 'en-US', /^en-us$/i],
  ];
  for (const [locale, language, heard] of cases) {
    const shell = launch(layout, { env: { LC_ALL: '', LC_MESSAGES: '', ...locale } });
    t.after(() => shell.stop());
    const found = await shell.result('languages');
    assert.equal(found.language, language, JSON.stringify(locale));
    assert.match(found.heard, heard, JSON.stringify(locale));
    await shell.stopAndSettle();
  }
});
