// Fullscreen under a window manager: a video's requestFullscreen() puts the
// window itself in fullscreen, and Esc takes it out again. On a display of its
// own, so that the window manager touches no other test's windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { makeLayout, launch, testServer, until } from './harness.mjs';

async function displayWithWindowManager() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-ac', '-noreset', '-nolisten', 'tcp', '-screen', '0', '1600x1000x24'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let number = '';
  await new Promise((resolve, reject) => {
    xvfb.stdio[3].on('data', (d) => { number += d; if (number.includes('\n')) resolve(); });
    xvfb.on('exit', () => reject(new Error('Xvfb ended before it reported its display')));
  });
  const display = `:${number.trim()}`;
  const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  const x = (cmd, ...args) => execFileSync(cmd, args.map(String), { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
  const stop = () => { wm.kill(); xvfb.kill(); };
  // The window manager is running once it has set up the root window. Should
  // it never be, the display goes too: it would keep the test running.
  wm.on('error', () => {});  // not installed: reported by the wait below
  try {
    await until(() => { try { return x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').includes('window id'); } catch { return false; } },
      10000, 'the window manager');
  } catch (e) {
    stop();
    throw e;
  }
  return { display, x, stop };
}

test('a video goes fullscreen with the window itself, and Esc leaves it', async (t) => {
  const screen = await displayWithWindowManager();
  const layout = makeLayout({ server: testServer(`
    document.body.style.margin = 0;
    document.body.insertAdjacentHTML('beforeend', '<video width="640" height="360" style="position:fixed;left:0;top:0;background:#204080"></video>');
    const video = document.querySelector('video');
    video.addEventListener('click', () => video.requestFullscreen().catch((e) => report('refused', e.name)));
    document.addEventListener('fullscreenchange', () => report('fullscreen', document.fullscreenElement ? document.fullscreenElement.tagName : null));
    await report('ready', true);
  `) });
  const shell = launch(layout, { env: { DISPLAY: screen.display } });
  t.after(async () => { await shell.stop(); await layout.cleanup(); screen.stop(); });
  await shell.result('ready');
  const id = await until(() => { try { return screen.x('xdotool', 'search', '--onlyvisible', '--name', '^Quillmeadow$').trim().split('\n')[0]; } catch { return false; } },
    10000, 'the window');
  const state = () => screen.x('xprop', '-id', id, '_NET_WM_STATE');
  const size = () => screen.x('xwininfo', '-id', id).match(/Width: (\d+)\s+Height: (\d+)/).slice(1).map(Number);
  assert.doesNotMatch(state(), /_NET_WM_STATE_FULLSCREEN/);

  screen.x('xdotool', 'mousemove', '--window', id, 100, 100, 'click', 1);
  await shell.waitForLine(/RESULT fullscreen "VIDEO"$/);
  await until(() => /_NET_WM_STATE_FULLSCREEN/.test(state()) && size().join('x') === '1600x1000', 10000, 'the window to fill the screen');

  screen.x('xdotool', 'key', 'Escape');
  await shell.waitForLine(/RESULT fullscreen null$/);
  await until(() => !/_NET_WM_STATE_FULLSCREEN/.test(state()), 10000, 'the window to leave fullscreen');
  assert.deepEqual(size(), [1280, 800]);
});
