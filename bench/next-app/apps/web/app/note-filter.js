'use client';

import { useMemo, useState } from 'react';

export default function NoteFilter({ notes }) {
  const [query, setQuery] = useState('');
  const shown = useMemo(() => notes.filter((n) => n.text.includes(query)), [notes, query]);
  return (
    <section>
      <input placeholder="Filter notes" value={query} onChange={(e) => setQuery(e.target.value)} />
      <ul className="notes">
        {shown.map((n) => (
          <li key={n.id}><strong>{n.title}</strong><br />{n.text}</li>
        ))}
      </ul>
    </section>
  );
}
