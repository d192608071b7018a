'use client';

import { useEffect, useState } from 'react';

// Reads the quillmeadow: link the desktop app was started with, shows it and
// tells the server (whose log the shell keeps); tells it of a new installed
// version too (app-updated).
export default function StartupLink() {
  const [text, setText] = useState('reading the start-up link…');
  useEffect(() => {
    const ipc = window.__QUILLMEADOW_IPC__;
    if (!ipc) {
      setText('not in the desktop app');
      return;
    }
    // Listening first: a link the server logs says the page hears of updates too.
    ipc.listen('app-updated', ({ payload }) => fetch('/api/updated', { method: 'POST', body: String(payload) }))
      .catch(() => {})
      .then(() => ipc.invoke('deep-link:get_current'))
      .then(
      (links) => {
        const link = Array.isArray(links) ? links[0] : null;
        setText(link ? `opened with ${link}` : 'opened without a link');
        if (link) return fetch('/api/opened', { method: 'POST', body: link });
      },
      (error) => setText(`deep-link:get_current failed: ${error}`),
    );
  }, []);
  return <p id="startup-link">{text}</p>;
}
