'use client';

import { useEffect } from 'react';

const report = (query) => fetch(`/api/hydrated?${new URLSearchParams(query)}`, { method: 'POST', keepalive: true });

// Hydration beacon: once the page's client code runs, it tells the server
// (whose log the bench reads). The home page then walks the bench's sequence
// once per window: a reload, then a client-side navigation to /about, each
// reported with its time in the page's own clock.
export default function Beacon({ page }) {
  useEffect(() => {
    const now = performance.now();
    const step = sessionStorage.getItem('bench-step');
    if (page === '/about' && window.__benchNavigationStart !== undefined) {
      const elapsed = now - window.__benchNavigationStart;
      window.__benchNavigationStart = undefined;
      report({ page, kind: 'navigation', ms: elapsed.toFixed(1) });
      return;
    }
    if (page !== '/') {
      report({ page, kind: 'load', ms: now.toFixed(1) });
      return;
    }
    if (step === null) {
      report({ page, kind: 'load', ms: now.toFixed(1) }).finally(() => {
        sessionStorage.setItem('bench-step', 'reloading');
        location.reload();
      });
    } else if (step === 'reloading') {
      report({ page, kind: 'reload', ms: now.toFixed(1) }).finally(() => {
        sessionStorage.setItem('bench-step', 'done');
        window.__benchNavigationStart = performance.now();
        document.querySelector('a[href="/about"]').click();
      });
    } else {
      report({ page, kind: 'load', ms: now.toFixed(1) });
    }
  }, [page]);
  return null;
}
