'use client';

import { useEffect, useState } from 'react';

// Once hydrated, tells the server which page of which build it is and whether
// the page bridge answers ("hydrated \"home A bridge\"" in the shell's log).
// The home page follows the server's word to go to /about (POST /api/go), and
// /about goes home again: a route not loaded before, and the home page
// loaded anew, each fetching its scripts.
export default function Hydrated({ page }) {
  const [text, setText] = useState('');
  useEffect(() => {
    const ipc = window.__QUILLMEADOW_IPC__;
    const bridge = ipc ? ipc.invoke('deep-link:get_current').then(() => 'bridge', () => 'no bridge') : Promise.resolve('no bridge');
    let timer;
    bridge.then(async (reached) => {
      const said = `${page} ${process.env.FIXTURE_MARK} ${reached}`;
      setText(said);
      await fetch('/api/hydrated', { method: 'POST', body: said });
      if (page === 'about') return location.assign('/');
      const poll = async () => {
        const go = await fetch('/api/go').then((r) => r.text(), () => '');
        if (go === 'about') location.assign('/about');
        else timer = setTimeout(poll, 200);
      };
      poll();
    });
    return () => clearTimeout(timer);
  }, [page]);
  return <p id="hydrated">{text}</p>;
}
