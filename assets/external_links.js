// In the page's world: opens http(s)/mailto/tel links with target "_blank"
// through shell:open.
(function () {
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
})();
