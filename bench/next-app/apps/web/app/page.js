import Beacon from './beacon';
import Counter from './counter';
import NoteFilter from './note-filter';

const notes = Array.from({ length: 36 }, (_, i) => ({
  id: i + 1,
  title: `Field note ${i + 1}`,
  text: `Meadow plot ${(i * 7) % 23 + 1}: ${['clover', 'yarrow', 'vetch', 'sorrel'][i % 4]} in flower, ${(i * 13) % 40 + 5} stems counted.`,
}));

export default function Home() {
  return (
    <>
      <h1>Quillmeadow</h1>
      <p>A small notebook to load in the desktop shell and in the bare engine.</p>
      <Counter />
      <NoteFilter notes={notes} />
      <Beacon page="/" />
    </>
  );
}
