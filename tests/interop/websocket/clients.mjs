// Published GraphQL-over-WebSocket clients against the running service:
//   --client graphql-ws                 the graphql-ws package (subprotocol graphql-transport-ws)
//                                       on the ws package
//   --client subscriptions-transport-ws the subscriptions-transport-ws package (subprotocol
//                                       graphql-ws) on the ws package
// Each runs a distance check (query with variables), a login (mutation) and a query with a
// syntax error, then operations started from and beside a failed one, and checks what the
// client library hands to the application.
//
//   node clients.mjs --client NAME --port PORT
// Exits 0 when every check passed; prints one line per check and a closing count.
import assert from 'node:assert/strict';
import { parseArgs } from 'node:util';

import { createClient } from 'graphql-ws';
import transportWs from 'subscriptions-transport-ws';
import WebSocket from 'ws';

const { values } = parseArgs({ options: { client: { type: 'string' }, port: { type: 'string' } } });
const url = `ws://127.0.0.1:${values.port}/query`;

// The ws socket of the last connection, to see the subprotocol the server chose.
class RecordingSocket extends WebSocket {
  constructor(...args) {
    super(...args);
    RecordingSocket.last = this;
  }
}

const checkDistance = {
  query: `query Check($staff: String!, $company: String!) {
    queryCheckDistance(M_StaffID: $staff, M_CompanyID: $company,
                       CurrentLatitude: "-6.175392", CurrentLongitude: "106.827153") {
      status message selfie max_distance current_distance unit
    }
  }`,
  variables: { staff: 'S1', company: 'C1' },
};
const login = {
  query: `mutation {
    loginAttendance(email: "andi@example.com", id_google_sign_in: "google-andi-0001") {
      staff_id name is_login token
    }
  }`,
};
const broken = { query: '{ queryCheckDistance(' };

// Runs one operation; resolves with the results it yielded, or rejects with what the
// client reported as the operation's error.
function runWith(name, client) {
  if (name === 'graphql-ws') {
    return (operation) =>
      new Promise((resolve, reject) => {
        const results = [];
        client.subscribe(operation, {
          next: (value) => results.push(value),
          error: reject,
          complete: () => resolve(results),
        });
      });
  }
  return (operation) =>
    new Promise((resolve, reject) => {
      const results = [];
      client.request(operation).subscribe({
        next: (value) => results.push(value),
        error: reject,
        complete: () => resolve(results),
      });
    });
}

function open(name) {
  if (name === 'graphql-ws') {
    const client = createClient({ url, webSocketImpl: RecordingSocket, retryAttempts: 0, lazy: false });
    return { client, protocol: 'graphql-transport-ws', close: () => client.dispose() };
  }
  const { SubscriptionClient } = transportWs;
  const client = new SubscriptionClient(url, { reconnect: false, lazy: false }, RecordingSocket);
  return { client, protocol: 'graphql-ws', close: () => client.close() };
}

const checks = [];
function check(title, fn) {
  checks.push({ title, fn });
}

const session = open(values.client);
const run = runWith(values.client, session.client);

check('query with variables', async () => {
  const results = await run(checkDistance);
  assert.equal(RecordingSocket.last.protocol, session.protocol);
  assert.deepEqual(results, [
    {
      data: {
        queryCheckDistance: {
          status: 'OK',
          message: 'Masih dalam jarak absensi',
          selfie: 'FALSE',
          max_distance: '100',
          current_distance: '0',
          unit: 'm',
        },
      },
    },
  ]);
});

check('mutation', async () => {
  const results = await run(login);
  assert.equal(results.length, 1);
  const staff = results[0].data.loginAttendance;
  assert.equal(staff.staff_id, 'S1');
  assert.equal(staff.name, 'Andi Wijaya');
  assert.equal(staff.is_login, 'Y');
  assert.match(staff.token, /^[\w-]+\.[\w-]+\.[\w-]+$/);
});

check('syntax error reaches the application as the operation error', async () => {
  const failure = await run(broken).then(
    (results) => assert.fail(`expected an error, got ${JSON.stringify(results)}`),
    (error) => error,
  );
  // graphql-ws hands over the error list, subscriptions-transport-ws the list too.
  const list = Array.isArray(failure) ? failure : [failure];
  assert.equal(list.length, 1);
  assert.match(list[0].message, /Syntax Error/);
  assert.equal(list[0].extensions.code, 'GRAPHQL_PARSE_FAILED');
});

// graphql-ws in its default (lazy) mode counts the operations it waits on and closes the
// socket when none is left: a `complete` after an `error` would count the failed operation
// out twice, and an operation started meanwhile would end empty without being sent.
function lazyClient() {
  if (values.client !== 'graphql-ws') return { client: session.client, close: async () => {} };
  const client = createClient({ url, webSocketImpl: RecordingSocket, retryAttempts: 0 });
  return { client, close: () => client.dispose() };
}

check('an operation started when another fails gets its result', async () => {
  const lazy = lazyClient();
  const runLazy = runWith(values.client, lazy.client);
  try {
    const results = await new Promise((resolve, reject) => {
      const failing = runLazy(broken);
      failing.then(
        (got) => reject(new Error(`expected an error, got ${JSON.stringify(got)}`)),
        () => runLazy(checkDistance).then(resolve, reject),  // started from the failure itself
      );
    });
    assert.equal(results.length, 1, `the next operation gave ${JSON.stringify(results)}`);
    assert.equal(results[0].data.queryCheckDistance.status, 'OK');
  } finally {
    await lazy.close();
  }
});

check('operations beside a failing one get their results', async () => {
  const lazy = lazyClient();
  const runLazy = runWith(values.client, lazy.client);
  try {
    const [first, failed, last] = await Promise.allSettled([runLazy(checkDistance), runLazy(broken), runLazy(checkDistance)]);
    assert.equal(failed.status, 'rejected');
    for (const settled of [first, last]) {
      assert.equal(settled.status, 'fulfilled');
      assert.equal(settled.value.length, 1, `an operation gave ${JSON.stringify(settled.value)}`);
      assert.equal(settled.value[0].data.queryCheckDistance.status, 'OK');
    }
  } finally {
    await lazy.close();
  }
});

check('operations run side by side on one connection', async () => {
  const all = await Promise.all([run(checkDistance), run(checkDistance), run(login)]);
  assert.equal(all[0][0].data.queryCheckDistance.status, 'OK');
  assert.equal(all[1][0].data.queryCheckDistance.status, 'OK');
  assert.equal(all[2][0].data.loginAttendance.staff_id, 'S1');
});

let passed = 0;
let failed = 0;
for (const { title, fn } of checks) {
  try {
    await Promise.race([
      fn(),
      new Promise((_, reject) => setTimeout(() => reject(new Error('timed out after 20 s')), 20000).unref()),
    ]);
    console.log(`ok ${values.client}: ${title}`);
    passed += 1;
  } catch (error) {
    console.log(`FAILED ${values.client}: ${title}: ${error && error.stack ? error.stack : JSON.stringify(error)}`);
    failed += 1;
  }
}
await session.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
