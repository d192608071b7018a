// The page heard of a new installed version (app-updated).
export async function POST(request) {
  const version = (await request.text()).slice(0, 200);
  console.log(`updated to ${JSON.stringify(version)}`);
  return new Response(null, { status: 204 });
}
