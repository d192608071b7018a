import Hydrated from '../hydrated';

export default function About() {
  return (
    <main>
      <h1>About the fixture {process.env.FIXTURE_MARK}</h1>
      <Hydrated page="about" />
    </main>
  );
}
