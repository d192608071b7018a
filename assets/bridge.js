// The page bridge, in the page's own script world of every frame of the main
// window, at document start: window.__QUILLMEADOW_IPC__ with invoke(name,
// args) and listen(event, handler). Calls go to the relay (relay.js) as DOM
// events on the document, the one thing both script worlds of a frame share.
(function () {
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
})();
