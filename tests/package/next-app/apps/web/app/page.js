import StartupLink from './startup-link';
import Hydrated from './hydrated';

export default function Page() {
  return (
    <main>
      <h1>Quillmeadow web fixture {process.env.FIXTURE_MARK}</h1>
      <img src="/balloon.svg" alt="" width="32" height="32" />
      <StartupLink />
      <Hydrated page="home" />
      <a href="/about">About</a>
    </main>
  );
}
