import Beacon from '../beacon';
import Counter from '../counter';

export default function About() {
  return (
    <>
      <h1>About</h1>
      <p>Reached from the home page by a client-side navigation.</p>
      <img src="/meadow.svg" alt="" width="320" height="120" />
      <Counter />
      <Beacon page="/about" />
    </>
  );
}
