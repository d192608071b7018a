// In the shell's own script world of every frame: tells the shell the origin
// of each frame the user presses a key or a pointer button in, so a
// permission the engine asks for on that gesture is judged by the frame that
// had it.
// A function expression, not a statement: the shell calls it with the name of
// its message handler (page_scripts.cpp).
(function (handlerName) {
  const handler = window.webkit.messageHandlers[handlerName];
  const origin = self.origin;
  function activated(e) { if (e.isTrusted) handler.postMessage(origin); }
  addEventListener('pointerdown', activated, true);
  addEventListener('keydown', activated, true);
})
