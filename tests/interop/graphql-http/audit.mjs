// Runs the GraphQL-over-HTTP server audits of the npm package graphql-http against a
// GraphQL endpoint and compares every outcome with expected.json (audit id -> "ok",
// "notice", "warn" or "error"). An audit whose outcome differs from the expected one fails
// the run, in either direction: a newly passing audit means the table has to be updated.
//
//   node audit.mjs --url http://127.0.0.1:8080/query
//   node audit.mjs --server path/to/binary [--env NAME=VALUE ...]   starts it with PORT set
//   node audit.mjs ... --table      prints the outcomes as a Markdown table and compares nothing
//
// Exits 77 (skipped) when the npm packages of this folder are not installed; 1 under CI=true.
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import net from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const args = { env: {}, table: false, expected: join(here, 'expected.json') };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--url') args.url = argv[++i];
    else if (a === '--server') args.server = argv[++i];
    else if (a === '--expected') args.expected = argv[++i];
    else if (a === '--table') args.table = true;
    else if (a === '--env') {
      const [k, ...v] = argv[++i].split('=');
      args.env[k] = v.join('=');
    } else throw new Error(`unknown argument ${a}`);
  }
  if (!args.url && !args.server) throw new Error('give --url or --server');
  return args;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const c = net.connect({ port, host: '127.0.0.1' });
    c.once('connect', () => {
      c.destroy();
      resolve(true);
    });
    c.once('error', () => resolve(false));
  });
}

async function startServer(binary, env) {
  const port = await freePort();
  const child = spawn(binary, [], {
    env: { ...process.env, ...env, PORT: String(port) },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  let exited = null;
  child.once('exit', (code, signal) => (exited = { code, signal }));
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (exited) throw new Error(`${binary} ended before listening: ${JSON.stringify(exited)}`);
    if (await canConnect(port)) return { child, url: `http://127.0.0.1:${port}/query` };
    await new Promise((r) => setTimeout(r, 50));
  }
  child.kill('SIGKILL');
  throw new Error(`${binary} did not listen on port ${port} within 20 s`);
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!existsSync(join(here, 'node_modules', 'graphql-http'))) {
    const why = `the npm packages of ${here} are not installed (npm ci there)`;
    // A CI run (CI=true) may skip nothing.
    if (process.env.CI === 'true') {
      console.log(`FAILED: ${why} (CI=true: a test that cannot run fails)`);
      process.exit(1);
    }
    console.log(`SKIPPED: ${why}`);
    process.exit(77);
  }
  const { auditServer } = await import('graphql-http');

  let server = null;
  let url = args.url;
  if (args.server) {
    server = await startServer(args.server, args.env);
    url = server.url;
  }
  let results;
  try {
    results = await auditServer({ url });
  } finally {
    if (server) server.child.kill('SIGTERM');
  }

  if (args.table) {
    console.log('| id | audit | outcome |');
    console.log('|---|---|---|');
    for (const r of results) console.log(`| ${r.id} | ${r.name} | ${r.status} |`);
    return 0;
  }

  const expected = JSON.parse(readFileSync(args.expected, 'utf8'));
  let passed = 0;
  let failed = 0;
  const seen = new Set();
  for (const r of results) {
    seen.add(r.id);
    const want = expected[r.id];
    const reason = r.status === 'ok' ? '' : ` (${r.reason})`;
    if (want === r.status) {
      passed++;
      console.log(`${r.status.padEnd(6)} ${r.id} ${r.name}${reason}`);
    } else {
      failed++;
      console.log(`FAILED ${r.id} ${r.name}: expected ${want ?? '(not listed)'}, got ${r.status}${reason}`);
    }
  }
  for (const id of Object.keys(expected)) {
    if (!seen.has(id)) {
      failed++;
      console.log(`FAILED ${id}: listed in ${args.expected} but not run`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  (err) => {
    console.error(err);
    process.exit(1);
  },
);
