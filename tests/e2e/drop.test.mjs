// Files dragged onto the window from another program: the page hears of them
// as events and is never replaced by the file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeLayout, launch, testServer, windowsOf, until, buildDir } from './harness.mjs';

// Drags `files` from a source window at (1400, 100) to (x, y) on the screen,
// with real pointer events, and drops them there, or takes them back to the
// source (`back`); waits for the drag to end.
async function dragFiles(files, x, y, { back = false } = {}) {
  const source = spawn(path.join(buildDir, 'tests', 'drag_files'), ['1400', '100', ...files], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  source.stdout.on('data', (c) => { out += c; });
  // A failed step fails the test; the source must not outlive it (it would keep the test running).
  try {
    await until(() => out.includes('ready'), 10000, 'the drag source');
    const xdo = (...args) => execFileSync('xdotool', args.map(String));
    xdo('mousemove', 1440, 140);
    xdo('mousedown', 1);
    // Small steps, as a hand moves: GTK starts a drag past its threshold, and
    // the target hears of each position.
    for (let i = 1; i <= 12; i++) xdo('mousemove', Math.round(1440 + (x - 1440) * i / 12), Math.round(140 + (y - 140) * i / 12));
    xdo('mousemove', x + 5, y + 5);
    if (back) for (let i = 1; i <= 12; i++) xdo('mousemove', Math.round(x + (1440 - x) * i / 12), Math.round(y + (140 - y) * i / 12));
    xdo('mouseup', 1);
    await until(() => out.includes('ended'), 10000, 'the drag to end');
  } finally {
    source.kill();
  }
}

// A drag ended at (400, 300) with a last small move to (405, 305): X may end
// the drag before it has passed on that last move, so the drop is at either.
function assertDroppedAtTheEnd(position) {
  assert.ok([[400, 300], [405, 305]].some(([x, y]) => position.x === x && position.y === y), JSON.stringify(position));
}

test('a file dropped on a page that does not take it becomes events, and the page stays', async (t) => {
  const file = path.join(fs.mkdtempSync('/tmp/qm-drop-'), 'note one.md');
  fs.writeFileSync(file, '# note\n');
  const layout = makeLayout({ server: testServer(`
    const heard = [];
    const waiters = [];
    const next = (name) => new Promise((resolve) => waiters.push({name, resolve}));
    for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'])
      await ipc.listen(name, (e) => {
        heard.push({event: e.event, payload: e.payload});
        for (const w of waiters.splice(0)) if (w.name === e.event) w.resolve(); else waiters.push(w);
      });
    await report('listening', true);
    await next('drag-leave');
    await report('left', heard.splice(0));
    await next('drag-drop');
    await report('drop', {heard: heard.splice(0), stayed: location.href});
    // The next drag's drop the page takes itself, as a page's own drag and drop does.
    await next('drag-enter');
    const taken = new Promise((resolve) => {
      document.addEventListener('dragover', (e) => e.preventDefault());
      document.addEventListener('drop', (e) => { e.preventDefault(); resolve([...e.dataTransfer.types]); });
    });
    const shellDrop = next('drag-drop');
    await report('taken', {dom: await taken, shell: (await shellDrop, heard.at(-1))});
  `) });
  const shell = launch(layout);
  t.after(async () => { await shell.stop(); await layout.cleanup(); fs.rmSync(path.dirname(file), { recursive: true, force: true }); });
  await shell.result('listening');
  await until(() => windowsOf(shell.pid).length === 1, 20000, 'the window');
  // Over the window and back out: entered, then left.
  await dragFiles([file], 400, 300, { back: true });
  const left = await shell.result('left');
  assert.deepEqual(left[0], { event: 'drag-enter', payload: { paths: [file], position: left[0].payload.position } });
  assert.equal(left.at(-1).event, 'drag-leave');
  assert.ok(!left.some((h) => h.event === 'drag-drop'));
  await dragFiles([file], 400, 300);
  const { heard, stayed } = await shell.result('drop');
  assert.match(stayed, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  const events = heard.map((h) => h.event);
  assert.equal(events[0], 'drag-enter');
  assert.equal(events.at(-1), 'drag-drop');
  assert.ok(events.slice(1, -1).every((e) => e === 'drag-over'), events.join());
  assert.deepEqual(heard[0].payload.paths, [file]);
  // Dropped where the pointer last was, as the page last heard it.
  const dropped = heard.at(-1).payload;
  assert.deepEqual(dropped, { paths: [file], position: heard.at(-2).payload.position });
  assertDroppedAtTheEnd(dropped.position);
  // The engine's own answer to a drop nobody took is to show the file (the
  // log then says "blocked a navigation of the main window to file://"); the
  // page that answers the next drag below is still this one.

  await dragFiles([file], 400, 300);
  const taken = await shell.result('taken');
  // The page's own drop handler ran. (The engine lists no File objects for a
  // drop from another program, as in a bare web view: the event's paths are
  // how a page gets them.)
  assert.ok(taken.dom.includes('text/uri-list'), taken.dom.join());
  assert.deepEqual(taken.shell, { event: 'drag-drop', payload: { paths: [file], position: taken.shell.payload.position } });
  assertDroppedAtTheEnd(taken.shell.payload.position);
});
