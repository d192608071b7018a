// The page tells the link it read; the server's output (which the shell logs)
// says it as the demo server does.
export async function POST(request) {
  const link = (await request.text()).slice(0, 4096);
  console.log(`opened with ${JSON.stringify(link)}`);
  return new Response(null, { status: 204 });
}
