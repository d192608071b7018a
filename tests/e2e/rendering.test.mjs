// Pages are drawn the same under the rendering the shell chooses for the
// machine: the loading ring turns, and the app's page paints.
import { test } from 'node:test';

import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { makeLayout, launch, testServer, windowsOf, until } from './harness.mjs';

const shoot = (win, file) => { execFileSync('import', ['-window', win.id, file], { stdio: 'ignore' }); return file; };
const pixels = (file, geometry) => execFileSync('convert', [file, '-crop', geometry, '+repage', 'rgb:-']);

async function shellOn(server) {
  const layout = makeLayout({ server });
  const shell = launch(layout);
  const [win] = await until(() => windowsOf(shell.pid).length === 1 && windowsOf(shell.pid), 20000, 'the window');
  return { layout, shell, win };
}

test('the loading ring turns under the rendering chosen for the machine', async (t) => {
  // A server that never listens keeps the window on its loading page.
  const { layout, shell, win } = await shellOn('setInterval(() => {}, 1000);');
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  const ring = '60x60+610+340';
  const first = await until(() => {
    const shot = pixels(shoot(win, path.join(layout.dir, 'a.png')), ring);
    return shot.includes(Buffer.from([0x7d, 0xa4, 0xff])) && shot;  // the ring's accent is drawn
  }, 20000, 'the ring');
  await until(() => !pixels(shoot(win, path.join(layout.dir, 'b.png')), ring).equals(first), 10000, 'the ring to turn');
});

test('the app page paints under the rendering chosen for the machine', async (t) => {
  const { layout, shell, win } = await shellOn(testServer(`
    document.body.style.cssText = 'margin:0;height:100vh;background:#3a7d44';
    await report('ready', true);
  `));
  t.after(async () => { await shell.stop(); await layout.cleanup(); });
  await shell.result('ready');
  await until(() => pixels(shoot(win, path.join(layout.dir, 'app.png')), '1x1+640+400').equals(Buffer.from([0x3a, 0x7d, 0x44])),
    10000, 'the page colour');
});
