// Spelling is checked in the language of the user's locale: a misspelled word
// typed in a text area is marked, the same words in a text area that asks for
// no checking are not. The dictionaries are loaded only once the user is about
// to type, in a field of the page or of a web component.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { makeLayout, launch, testServer, windowsOf, until } from './harness.mjs';

// Whether the program has loaded the spell checker's dictionary library.
const spellCheckerLoaded = (pid) => readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libhunspell');

// Pixels close to pure red (the spelling marker) in a part of a screenshot.
function redPixels(shot, { x, y, width, height }) {
  return Number(execFileSync('convert', [shot, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-fuzz', '30%',
    '-fill', 'black', '+opaque', 'red', '-fill', 'white', '-opaque', 'red', '-format', '%[fx:round(mean*w*h)]', 'info:'],
  { encoding: 'utf8' }));
}

test('a misspelled word is marked in the locale\'s language where the page asks for checking', async (t) => {
  const words = 'Thiss sentense iz wrongg ';
  const layout = makeLayout({ server: testServer(`
    // The checked field sits in a web component's shadow root, as in apps built of them.
    const host = document.createElement('note-editor');
    host.attachShadow({mode: 'open'}).innerHTML =
      '<textarea id="checked" spellcheck="true" style="position:fixed;left:20px;top:20px;width:500px;height:200px;font-size:28px"></textarea>';
    document.body.append(host);
    document.body.insertAdjacentHTML('beforeend',
      '<textarea id="unchecked" spellcheck="false" style="position:fixed;left:600px;top:20px;width:500px;height:200px;font-size:28px"></textarea>');
    const [checked, unchecked] = [host.shadowRoot.getElementById('checked'), document.getElementById('unchecked')];
    checked.addEventListener('focus', () => report('focused', true), {once: true});
    addEventListener('input', () => {
      if (checked.value === ${JSON.stringify(words)} && unchecked.value === '') unchecked.focus();
      if (unchecked.value === ${JSON.stringify(words)}) report('typed', true);
    });
    await report('ready', true);
  `) });
  const shell = launch(layout, { env: { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '', LANG: 'en_US.UTF-8' } });
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  await shell.result('ready');
  assert.equal(spellCheckerLoaded(shell.pid), false, 'no dictionary loaded before a field has the focus');
  // The user clicks into the first text area and types; once it holds the
  // words, the page moves the focus into the second.
  execFileSync('xdotool', ['windowfocus', '--sync', win.id]);
  execFileSync('xdotool', ['mousemove', '--window', win.id, '200', '100', 'click', '1']);
  await shell.result('focused');
  await until(() => spellCheckerLoaded(shell.pid), 10000, 'the dictionary library to be loaded once a field has the focus');
  execFileSync('xdotool', ['type', '--delay', '20', words]);
  execFileSync('xdotool', ['type', '--delay', '20', words]);
  await shell.result('typed');

  const shot = path.join(layout.dir, 'spelling.png');
  const marked = await until(() => {
    execFileSync('import', ['-window', win.id, shot], { stdio: 'ignore' });
    const count = redPixels(shot, { x: 20, y: 20, width: 500, height: 200 });
    return count > 20 && count;
  }, 10000, 'the misspelled words to be marked');
  assert.ok(marked > 20);
  assert.equal(redPixels(shot, { x: 600, y: 20, width: 500, height: 200 }), 0, 'nothing marked where the page asks for no checking');
});
