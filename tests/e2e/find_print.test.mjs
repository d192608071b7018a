// Find in the page (Ctrl+F, Esc) and printing (Ctrl+P, window.print()) with
// the page's print events, driven from the keyboard as a user would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { makeLayout, launch, testServer, windowsOf, windowsNamed, until } from './harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String));

async function shellWindow(pageScript) {
  const layout = makeLayout({ server: testServer(pageScript) });
  const shell = launch(layout);
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  await shell.result('ready');
  xdo('windowfocus', '--sync', win.id);
  return { layout, shell, win };
}

test('Ctrl+F finds a word in the page; Esc closes the bar and gives the keyboard back to the page', async (t) => {
  const { layout, shell } = await shellWindow(`
    document.body.insertAdjacentHTML('beforeend', '<p>The quick brown needle jumps over the lazy haystack.</p>');
    const keys = [];
    // Modifier keys reach the page before the shell takes Ctrl+F, as in a browser.
    addEventListener('keydown', (e) => {
      if (e.key === 'Control' || e.key === 'Shift') return;
      keys.push(e.key);
      report('key', keys);
    });
    // Each match the bar selects, as the word is typed.
    document.addEventListener('selectionchange', () => report('found', String(getSelection())));
    await report('ready', true);
  `);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  xdo('key', 'ctrl+f');
  xdo('type', '--delay', '20', 'NEEDLE');
  await shell.waitForLine(/RESULT found "needle"$/);
  xdo('key', 'Escape');
  // The engine may take a moment to give the page its focus back: type until
  // the page sees a key, as a user would.
  await until(() => { xdo('type', 'q'); return shell.lines.some((l) => l.includes('RESULT key ')); }, 10000, 'the page to get keys');
  // The page saw none of the keys typed in the bar: its first key is one after Esc.
  assert.deepEqual((await shell.result('key'))[0], 'q');
});

test('Ctrl+P and window.print() open the print dialog between beforeprint and afterprint', async (t) => {
  const { layout, shell } = await shellWindow(`
    const events = [];
    for (const name of ['beforeprint', 'afterprint'])
      addEventListener(name, () => { events.push(name); report('events', events); });
    // After the first print, the page prints by itself.
    addEventListener('afterprint', () => setTimeout(() => { if (events.length === 2) print(); }), {once: true});
    await report('ready', true);
  `);
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const closeDialog = async () => {
    const [dialog] = await until(() => windowsNamed('Print').length === 1 && windowsNamed('Print'), 20000, 'the print dialog');
    xdo('windowfocus', '--sync', dialog.id);
    xdo('key', 'Escape');
    await until(() => windowsNamed('Print').length === 0, 10000, 'the dialog to close');
  };
  xdo('key', 'ctrl+p');
  await shell.waitForLine(/RESULT events \["beforeprint"\]$/);
  await closeDialog();
  await shell.waitForLine(/RESULT events \["beforeprint","afterprint"\]$/);
  await shell.waitForLine(/RESULT events \["beforeprint","afterprint","beforeprint"\]$/);
  await closeDialog();
  await shell.waitForLine(/RESULT events \["beforeprint","afterprint","beforeprint","afterprint"\]$/);
});
