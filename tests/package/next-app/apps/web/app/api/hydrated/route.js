// The page says it hydrated (see hydrated.js), in the server's output.
export async function POST(request) {
  const said = (await request.text()).slice(0, 200);
  console.log(`hydrated ${JSON.stringify(said)}`);
  return new Response(null, { status: 204 });
}
