/*
 * Holds the scripts as raw string literals, each a function that runs at once and keeps its
 * variables out of the global scope. A call leaves `invoke` in the bridge as a DOM event, the
 * relay posts it to the shell, and the answer returns as another DOM event. Events for listeners
 * reach the bridge the same way, out of a wait the relay keeps open. The event names and the
 * line-separated formats are therefore a contract between the two scripts and must change in both.
 */
#include "shell/gtk/page_scripts.hpp"

namespace quillmeadow::shell::gtk {

// Each call gets a number and a pending entry with its promise's two callbacks. Call 1 leaves as
// `1`, a line break and `{"name":"x","args":{}}`; an answer starting with `1` removes that entry
// and settles it, so a second answer is ignored. The entry is stored before the dispatch because
// the relay may answer during it, as it does for a call that is too large. Bytes are converted
// 0x8000 (32768) at a time, since one `apply` over a large array can exceed the engine's argument
// limit. `listen` stores its handler before registering, so an early event finds it.
const char* const kBridgeScript = R"JS((function () {
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLMEADOW_IPC__')) return;
  // Taken before any page script runs: a page that replaces them later
  // changes nothing of what the bridge reads.
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const handlers = new Map();
  const pending = new Map();
  let nextId = 1;
  let nextCall = 1;
  // Answers come back from the relay as "<call id>\n<reply JSON>".
  document.addEventListener('__quillmeadow_reply__', function (e) {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    const nl = detail.indexOf('\n');
    const id = Number(detail.slice(0, nl));
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    let answer;
    try { answer = parse(detail.slice(nl + 1)); } catch (err) { answer = null; }
    if (answer && answer.resolved === true) entry.resolve(answer.value);
    else entry.reject(answer ? answer.value : 'invalid reply');
  });
  // Events for this frame's listeners, handed over by the relay of this frame
  // only: a JSON array of {event, payload, ids}.
  document.addEventListener('__quillmeadow_event__', function (e) {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    let batch;
    try { batch = parse(detail); } catch (err) { return; }
    if (!Array.isArray(batch)) return;
    for (const delivery of batch) {
      for (const id of delivery.ids) {
        const entry = handlers.get(id);
        if (!entry || entry.event !== delivery.event) continue;
        try { entry.handler({event: delivery.event, id: id, payload: delivery.payload}); } catch (err) { console.error(err); }
      }
    }
  });
  function encode(name, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
                                                : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000)
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return stringify({name: String(name), bytes: btoa(binary)});
    }
    return stringify({name: String(name), args: args === undefined ? {} : args});
  }
  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      const call = encode(name, args);
      const id = nextCall++;
      pending.set(id, {resolve: resolve, reject: reject});
      // The relay takes a call by cancelling its event. An event that never
      // reached it (the page stopped it) would otherwise leave the call unsettled.
      const event = new CustomEvent('__quillmeadow_call__', {detail: id + '\n' + call, cancelable: true});
      if (document.dispatchEvent(event)) {
        pending.delete(id);
        reject('the bridge is not available in this document');
      }
    });
  }
  function listen(event, handler) {
    const id = nextId++;
    handlers.set(id, {event: String(event), handler: handler});
    return invoke('event:listen', {event: String(event), handler: id}).then(function () {
      return function unlisten() {
        handlers.delete(id);
        return invoke('event:unlisten', {event: String(event), eventId: id});
      };
    }, function (error) { handlers.delete(id); throw error; });
  }
  Object.defineProperty(window, '__QUILLMEADOW_IPC__', {
    value: Object.freeze({invoke: invoke, listen: listen}),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

// Cancelling the call event tells the bridge that the call was taken; a detail without a line
// break is left uncancelled. The token is four 32-bit words, each padded to 8 hex digits, so 32
// characters. Waiting starts after a successful `event:listen`, once its reply has been handed
// over. `waiting` keeps a second wait from opening beside the first, and a null batch or a failure
// ends the loop until the next successful listen. The size limit counts UTF-16 units: a call of
// 16777216 passes and one more is refused without being posted.
const char* const kRelayScript = R"JS((function () {
  const handler = window.webkit.messageHandlers.quillmeadow;
  // This document's token: what its listeners register comes back to it only.
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  const frame = Array.from(words, function (n) { return n.toString(16).padStart(8, '0'); }).join('');
  // One string: "<kind>\n<origin>\n<frame>\n<call>".
  function post(kind, call) {
    return handler.postMessage(kind + '\n' + self.origin + '\n' + frame + '\n' + (call || ''));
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
    if (call.length > 16 * 1024 * 1024) {
      answer(JSON.stringify({resolved: false, value: 'invalid IPC request'}));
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
})();)JS";

// Runs in the capture phase, so it sees the click before listeners on the elements inside the
// document. A click may land on a text node or on an element within the link, hence the climb to
// an Element and then to the nearest `a`. `link.href` is already resolved, so a relative link is
// tested by its full address. The click is cancelled only once target and scheme match; other
// links keep their normal behaviour.
const char* const kLinkOpenScript = R"JS((function () {
  document.addEventListener('click', function (e) {
    let el = e.target;
    while (el && !(el instanceof Element)) el = el.parentNode;
    const link = el ? el.closest('a') : null;
    if (!link) return;
    const href = link.href;
    if (!href || link.target !== '_blank') return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    e.preventDefault();
    const ipc = window.__QUILLMEADOW_IPC__;
    if (ipc) ipc.invoke('shell:open', {path: href}).catch(function () {});
  }, true);
})();)JS";

// The engine reports a refused geolocation, camera or microphone as "prompt"
// (so that a page cannot tell a refusal from a question not yet asked), and
// notifications likewise in a frame of another origin than the window's, which
// it never lets ask; here those requests are all refused at once, and the
// query says so.
const char* const kPermissionStateScript = R"JS((function () {
  if (!self.Permissions || !Permissions.prototype.query) return;
  const query = Permissions.prototype.query;
  const define = Object.defineProperty;
  let foreignFrame = false;
  try { foreignFrame = top.location.origin !== location.origin; } catch (e) { foreignFrame = true; }
  const refused = foreignFrame ? ['geolocation', 'camera', 'microphone', 'notifications']
                               : ['geolocation', 'camera', 'microphone'];
  Permissions.prototype.query = function (descriptor) {
    const name = descriptor && descriptor.name;
    return query.apply(this, arguments).then(function (status) {
      if (refused.indexOf(name) >= 0 && status.state === 'prompt') define(status, 'state', {value: 'denied'});
      return status;
    });
  };
})();)JS";

// The listener removes itself before posting, so a document reports once at most. A hyphen in the
// name marks a custom element, and `shadowRoot` reads as null for a closed root just as for none,
// so a custom element without a shadow root is reported too. Every `input` counts, whatever its
// type.
const char* const kFirstEditScript = R"JS((function () {
  const handler = window.webkit.messageHandlers.quillmeadowEditing;
  function editable(target) {
    return target instanceof Element &&
      (target.localName === 'input' || target.localName === 'textarea' || target.isContentEditable);
  }
  // A field inside a shadow root reaches this listener as its host: the
  // path's first element is the field itself where the root is open, and a
  // custom element with a closed root may hold one.
  function focused(e) {
    const target = e.composedPath()[0];
    const closedHost = target instanceof Element && target.localName.includes('-') && !target.shadowRoot;
    if (!editable(target) && !closedHost) return;
    removeEventListener('focusin', focused, true);
    handler.postMessage(null);
  }
  addEventListener('focusin', focused, true);
})();)JS";

// Listening on the window in the capture phase reports the gesture before handlers deeper in the
// page run and make requests because of it. `isTrusted` leaves out events that scripts dispatch,
// so only real input counts.
const char* const kActivationScript = R"JS((function () {
  const handler = window.webkit.messageHandlers.quillmeadowActivation;
  const origin = self.origin;
  function activated(e) { if (e.isTrusted) handler.postMessage(origin); }
  addEventListener('pointerdown', activated, true);
  addEventListener('keydown', activated, true);
})();)JS";

}  // namespace quillmeadow::shell::gtk
