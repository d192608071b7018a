#include "shell/gtk/page_scripts.hpp"

namespace quillmeadow::shell::gtk {

const char* const kBridgeScript = R"JS((function () {
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLMEADOW_IPC__')) return;
  const handlers = new Map();
  let nextId = 1;
  function invoke(name, args) {
    let kind = 'json', body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      kind = 'bytes';
      body = args;
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
    }
    return fetch('ipc://localhost/' + kind + '/' + encodeURIComponent(String(name)), {
      method: 'POST', body: body, headers: {'Content-Type': 'text/plain'}, cache: 'no-store'
    }).then(function (response) { return response.json(); }).then(function (answer) {
      if (answer && answer.resolved === true) return answer.value;
      throw (answer ? answer.value : 'invalid reply');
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
