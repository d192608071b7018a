import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The shell starts resources/standalone/apps/web/server.js: tracing from the
// folder two levels up puts the server at apps/web/ inside .next/standalone,
// as in the web team's workspace. FIXTURE_MARK names the build in its pages'
// code, so that two builds have scripts of their own.
export default {
  output: 'standalone',
  outputFileTracingRoot: path.join(here, '..', '..'),
  env: { FIXTURE_MARK: process.env.QM_FIXTURE_MARK ?? 'A' },
};
