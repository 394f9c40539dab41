#!/usr/bin/env node
// parse + validate with the GraphQL reference implementation (npm `graphql`, the version
// pinned in package.json), over the service's schema and the same two documents as the
// engine's micro-benchmark (tests/data/introspection.graphql and
// bench/peers/documents/clock_in.graphql): the figure that engine is compared with.
//
//   node parse_validate.js [--json] [--seconds=S] [--warmup=S] [--filter=REGEX]
//
// Each case is warmed up first (so that the JIT has compiled the hot paths), then timed
// with process.hrtime over batches of iterations until `seconds` have passed; the figure
// is iterations per second over the timed batches. --json prints one JSON object
// {"graphqlVersion": ..., "node": ..., "results": [{"name", "opsPerSecond", "nsPerOp",
// "iterations"}]} instead of the table.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { buildSchema, parse, validate, version } = require('graphql');

const root = path.resolve(__dirname, '..', '..', '..');

function option(name, fallback) {
  const prefix = `--${name}=`;
  const arg = process.argv.find((a) => a.startsWith(prefix));
  return arg === undefined ? fallback : arg.slice(prefix.length);
}
const asJson = process.argv.includes('--json');
const seconds = Number(option('seconds', '2'));
const warmupSeconds = Number(option('warmup', '1'));
const filter = new RegExp(option('filter', '.'));
if (!(seconds > 0) || !(warmupSeconds >= 0)) {
  console.error('--seconds must be positive and --warmup not negative');
  process.exit(2);
}

// The service's schema sources in their loading order. They only extend Query and Mutation
// (the service's loader creates a type from its first extension); graphql-js refuses an
// extension of a type that is not defined, so empty root types come first. Everything else
// is the sources' text unchanged.
const schemaFiles = ['schema.graphqls', 'staff.graphqls', 'transabsensi.graphqls'];
const sdl = ['type Query', 'type Mutation', '']
  .concat(schemaFiles.map((f) => fs.readFileSync(path.join(root, 'graphqls', f), 'utf8')))
  .join('\n');
const schema = buildSchema(sdl);

const documents = {
  introspection: fs.readFileSync(path.join(root, 'tests', 'data', 'introspection.graphql'), 'utf8'),
  clock_in: fs.readFileSync(path.join(root, 'bench', 'peers', 'documents', 'clock_in.graphql'), 'utf8'),
};

// Every document must be valid, or the figures would time an early exit.
for (const [name, text] of Object.entries(documents)) {
  const errors = validate(schema, parse(text));
  if (errors.length > 0) {
    console.error(`${name}: ${errors[0].message}`);
    process.exit(1);
  }
}

let sink = 0;  // keeps the results alive so that no work is optimised away
const cases = [];
for (const [name, text] of Object.entries(documents)) {
  const parsed = parse(text);
  cases.push({ name: `parse/${name}`, run: () => { sink += parse(text).definitions.length; } });
  cases.push({ name: `validate/${name}`, run: () => { sink += validate(schema, parsed).length; } });
  cases.push({
    name: `parse_validate/${name}`,
    run: () => { sink += validate(schema, parse(text)).length; },
  });
}

// Runs `fn` in batches until `budgetNs` have passed; the iterations and the time they took.
function timeBatches(fn, budgetNs) {
  let batch = 16;
  let iterations = 0;
  let elapsed = 0n;
  while (elapsed < budgetNs) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < batch; i++) fn();
    const took = process.hrtime.bigint() - start;
    elapsed += took;
    iterations += batch;
    // Batches of about 10 ms: short enough to stop near the budget, long enough that the
    // clock's own cost does not count.
    if (took < 10_000_000n) batch *= 2;
  }
  return { iterations, elapsedNs: Number(elapsed) };
}

const results = [];
for (const c of cases) {
  if (!filter.test(c.name)) continue;
  timeBatches(c.run, BigInt(Math.round(warmupSeconds * 1e9)));
  const { iterations, elapsedNs } = timeBatches(c.run, BigInt(Math.round(seconds * 1e9)));
  results.push({
    name: c.name,
    opsPerSecond: iterations / (elapsedNs / 1e9),
    nsPerOp: elapsedNs / iterations,
    iterations,
  });
}

if (asJson) {
  console.log(JSON.stringify({ graphqlVersion: version, node: process.version, results, sink }));
} else {
  console.log(`graphql ${version} on node ${process.version}`);
  for (const r of results) {
    console.log(
      `${r.name.padEnd(32)} ${Math.round(r.opsPerSecond).toLocaleString('en-US').padStart(12)} ops/s ` +
        `${(r.nsPerOp / 1000).toFixed(2).padStart(10)} µs/op  (${r.iterations} iterations)`,
    );
  }
}
