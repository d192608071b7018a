import Link from 'next/link';
import './globals.css';

export const metadata = { title: 'Quillmeadow bench app' };

export default function RootLayout({ children }) {
  return (
    <html lang="en">
      <body>
        <header>
          <img src="/logo.svg" alt="" width="28" height="28" />
          <nav>
            <Link href="/">Home</Link>
            <Link href="/about">About</Link>
            <Link href="/gallery">Gallery</Link>
          </nav>
        </header>
        <main>{children}</main>
      </body>
    </html>
  );
}
