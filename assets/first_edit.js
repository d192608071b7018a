// In the shell's own script world of every frame: tells the shell, once per
// document, that a field the user can type in has the focus.
// A function expression, not a statement: the shell calls it with the name of
// its message handler (page_scripts.cpp).
(function (handlerName) {
  const handler = window.webkit.messageHandlers[handlerName];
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
})
