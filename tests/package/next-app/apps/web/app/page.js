import StartupLink from './startup-link';

export default function Page() {
  return (
    <main>
      <h1>Quillmeadow web fixture</h1>
      <img src="/balloon.svg" alt="" width="32" height="32" />
      <StartupLink />
    </main>
  );
}
