// Where the page goes next: the test says "about" once (POST), the page asks (GET).
export const dynamic = 'force-dynamic';

export async function POST(request) {
  globalThis.fixtureGo = (await request.text()).slice(0, 20);
  return new Response(null, { status: 204 });
}

export async function GET() {
  const go = globalThis.fixtureGo ?? '';
  globalThis.fixtureGo = '';
  return new Response(go);
}
