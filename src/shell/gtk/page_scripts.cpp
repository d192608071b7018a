#include "shell/gtk/page_scripts.hpp"

namespace quillmeadow::shell::gtk {

const char* const kBridgeScript = R"JS((function () {
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLMEADOW_IPC__')) return;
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
    try { answer = JSON.parse(detail.slice(nl + 1)); } catch (err) { answer = null; }
    if (answer && answer.resolved === true) entry.resolve(answer.value);
    else entry.reject(answer ? answer.value : 'invalid reply');
  });
  function encode(name, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
                                                : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000)
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return JSON.stringify({name: String(name), bytes: btoa(binary)});
    }
    return JSON.stringify({name: String(name), args: args === undefined ? {} : args});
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
  function deliver(event, payload, ids) {
    for (const id of ids) {
      const entry = handlers.get(id);
      if (entry && entry.event === event) {
        try { entry.handler({event: event, id: id, payload: payload}); } catch (e) { console.error(e); }
      }
    }
  }
  Object.defineProperty(window, '__QUILLMEADOW_IPC__', {
    value: Object.freeze({invoke: invoke, listen: listen, __deliver: deliver}),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

const char* const kRelayScript = R"JS((function () {
  const handler = window.webkit.messageHandlers.quillmeadow;
  document.addEventListener('__quillmeadow_call__', function (e) {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    const nl = detail.indexOf('\n');
    if (nl < 0) return;
    e.preventDefault();
    const id = detail.slice(0, nl);
    const answer = function (reply) {
      document.dispatchEvent(new CustomEvent('__quillmeadow_reply__', {detail: id + '\n' + reply}));
    };
    handler.postMessage({origin: self.origin, call: detail.slice(nl + 1)}).then(answer, function (error) {
      answer(JSON.stringify({resolved: false, value: String(error && error.message || error)}));
    });
  });
})();)JS";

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

const char* const kDeliverFunctionBody = R"JS(
const ipc = window.__QUILLMEADOW_IPC__;
if (ipc) ipc.__deliver(event, JSON.parse(payload), JSON.parse(ids));
return null;
)JS";

}  // namespace quillmeadow::shell::gtk
