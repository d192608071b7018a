// The relay, in the shell's own script world of every frame, out of the
// page's reach: posts each call the page's bridge (bridge.js) hands it to the
// shell, with the frame's origin and its document's token, and hands the
// answer back; once the frame listens, takes the frame's events from the shell
// and hands them to the bridge of that frame.
// A function expression, not a statement: the shell calls it with the name of
// its message handler and the format of its messages (`handler`, and the rest
// from frame_message_format() in src/shell/host/frame_message.cpp), which is
// spelled out there only.
(function (shell) {
  const handler = window.webkit.messageHandlers[shell.handler];
  // This document's token: what its listeners register comes back to it only.
  const words = new Uint32Array(shell.frameDigits / 8);
  crypto.getRandomValues(words);
  const frame = Array.from(words, function (n) { return n.toString(16).padStart(8, '0'); }).join('');
  // One string: the fields in the shell's order, joined by its separator.
  function post(kind, call) {
    const fields = {kind: shell.kinds[kind], origin: self.origin, frame: frame, body: call || ''};
    return handler.postMessage(shell.fields.map(function (name) { return fields[name]; }).join(shell.separator));
  }
  // Once the frame listens, one wait is always open; the shell answers it with
  // the frame's next events, or with null when the frame listens for nothing.
  let waiting = false;
  function waitForEvents() {
    if (waiting) return;
    waiting = true;
    post('wait').then(function (batch) {
      waiting = false;
      if (typeof batch !== 'string') return;
      document.dispatchEvent(new CustomEvent('__quillmeadow_event__', {detail: batch}));
      waitForEvents();
    }, function () { waiting = false; });
  }
  document.addEventListener('__quillmeadow_call__', function (e) {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    const nl = detail.indexOf('\n');
    if (nl < 0) return;
    e.preventDefault();
    const id = detail.slice(0, nl);
    const call = detail.slice(nl + 1);
    const answer = function (reply) {
      document.dispatchEvent(new CustomEvent('__quillmeadow_reply__', {detail: id + '\n' + reply}));
    };
    // The shell never holds a call larger than this, not even to refuse it.
    if (call.length > shell.maxCallUnits) {
      answer(JSON.stringify({resolved: false, value: shell.invalid}));
      return;
    }
    let listens = false;
    try { listens = JSON.parse(call).name === 'event:listen'; } catch (err) {}
    post('call', call).then(function (reply) {
      answer(reply);
      let admitted = false;
      try { admitted = listens && JSON.parse(reply).resolved === true; } catch (err) {}
      if (admitted) waitForEvents();
    }, function (error) {
      answer(JSON.stringify({resolved: false, value: String(error && error.message || error)}));
    });
  });
  addEventListener('pagehide', function (e) { if (e.isTrusted) post('gone'); });
})
