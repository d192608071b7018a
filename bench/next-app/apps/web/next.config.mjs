import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The shell starts resources/standalone/apps/web/server.js: tracing from the
// folder two levels up puts the server at apps/web/ inside .next/standalone.
export default {
  output: 'standalone',
  outputFileTracingRoot: path.join(here, '..', '..'),
};
