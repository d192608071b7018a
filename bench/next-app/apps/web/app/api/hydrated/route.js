// The hydration beacon's endpoint: the server's log of the request is the
// measurement, the answer is empty.
export async function POST() {
  return new Response(null, { status: 204 });
}
