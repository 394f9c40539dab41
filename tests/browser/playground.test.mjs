// Real-browser test of the playground page, in headless Chromium driven by playwright-core.
//
//   node playground.test.mjs --server <executable> [--artifacts <folder>] [--label <name>]
//   node playground.test.mjs --url http://127.0.0.1:<port> [--sample-data] [--artifacts <folder>] [--label <name>]
//
// --server starts the executable with PORT set to a free port (and the variables of the
// hostile page, see playground_test_server.cpp) and stops it at the end; --url tests a
// server that is already running. --sample-data says that the server is the service over
// a database holding db/sample.sql: its /query must answer, and the IDE must show the
// results of its introspection, of { __typename } and of a distance check for staff S1
// at company C1. Without it the IDE's operations are run only when /query answers.
// The CDN files the page loads are served from the npm packages in node_modules through
// request interception, so the browser itself checks their integrity digests; every other
// request that does not go to this machine is aborted. Screenshots, named
// playground[-<label>].png and playground[-<label>]-query.png, go to
// $ATTENDANCE_ARTIFACTS_DIR, else to --artifacts, else to ./artifacts.
//
// Exit status: 0 passed, 1 failed, 77 skipped (Chromium or the npm packages missing; under
// CI=true that is a failure, 1).

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const SKIP = 77;
const here = path.dirname(fileURLToPath(import.meta.url));
const nodeModules = path.join(here, 'node_modules');
const CDN = 'https://cdn.jsdelivr.net/npm/';
const TITLE = 'GraphQL playground';
const HTTPS_ORIGIN = 'https://playground.invalid';
// Each would end its element or string, or run as script, if it were not escaped; the
// blanks after the tag names mean that escaping ">" alone would not stop them.
const HOSTILE_TITLE = `</title ><script >window.__pwned = 'title'</script >"'&amp;<!--`;
const HOSTILE_ENDPOINT = `/query"</script ><script >window.__pwned = 'endpoint'</script ><!--<script \u2028'\\x`;
const RENDER_TIMEOUT = 30_000;

const failures = [];
function check(condition, message) {
  if (!condition) {
    failures.push(message);
    console.log(`  FAIL ${message}`);
  }
  return condition;
}
// A CI run (CI=true) may skip nothing: there the missing piece fails the test.
function skip(message) {
  if (process.env.CI === 'true') {
    console.log(`FAILED: ${message} (CI=true: a test that cannot run fails)`);
    process.exit(1);
  }
  console.log(`SKIPPED: ${message}`);
  process.exit(SKIP);
}

function parseArgs(argv) {
  const options = { sampleData: false };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = argv[i + 1];
    if (name === '--sample-data') {
      options.sampleData = true;
      continue;
    }
    if (!['--server', '--url', '--artifacts', '--label'].includes(name) || value === undefined) {
      console.error('usage: node playground.test.mjs (--server <executable> | --url <base URL> [--sample-data]) ' +
        '[--artifacts <folder>] [--label <name>]');
      process.exit(2);
    }
    options[name.slice(2)] = value;
    i++;
  }
  if (!options.server === !options.url) {
    console.error('give exactly one of --server and --url');
    process.exit(2);
  }
  if (options.sampleData && !options.url) {
    console.error('--sample-data goes with --url');
    process.exit(2);
  }
  if (options.label !== undefined && !/^[\w-]+$/.test(options.label)) {
    console.error('--label takes letters, digits, "_" and "-"');
    process.exit(2);
  }
  return options;
}

// The chromium binary: $ATTENDANCE_CHROMIUM, else chromium (or chromium-browser) on PATH.
function findChromium() {
  if (process.env.ATTENDANCE_CHROMIUM) return process.env.ATTENDANCE_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir || '.', name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        if (fs.statSync(candidate).isFile()) return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// "https://cdn.jsdelivr.net/npm/<package>@<version>/<file>" -> the installed file, or a
// reason why it cannot be served.
function cdnFile(url) {
  const rest = url.slice(CDN.length).split(/[?#]/)[0];
  const at = rest.indexOf('@', rest.startsWith('@') ? 1 : 0);
  const slash = at < 0 ? -1 : rest.indexOf('/', at);
  if (at < 0 || slash < 0) return { error: `not a package file: ${url}` };
  const name = rest.slice(0, at);
  const version = rest.slice(at + 1, slash);
  const packageDir = path.join(nodeModules, name);
  let installed;
  try {
    installed = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8')).version;
  } catch {
    return { error: `package ${name} is not installed` };
  }
  if (installed !== version) return { error: `installed ${name} is ${installed}, the page asks for ${version}` };
  const file = path.resolve(packageDir, rest.slice(slash + 1));
  if (!file.startsWith(packageDir + path.sep) || !fs.existsSync(file)) {
    return { error: `no file ${rest.slice(slash + 1)} in ${name}` };
  }
  return { file };
}

function contentTypeOf(file) {
  if (file.endsWith('.css')) return 'text/css; charset=utf-8';
  if (file.endsWith('.js')) return 'application/javascript; charset=utf-8';
  return 'application/octet-stream';
}

function isLocal(url) {
  const { hostname } = new URL(url);
  return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
}

async function freePort() {
  const probe = net.createServer();
  probe.listen(0, '127.0.0.1');
  await once(probe, 'listening');
  const { port } = probe.address();
  probe.close();
  await once(probe, 'close');
  return port;
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// Starts the server executable and resolves with its base URL once it accepts connections.
async function startServer(executable) {
  const port = await freePort();
  const child = spawn(executable, [], {
    env: {
      ...process.env,
      PORT: String(port),
      PLAYGROUND_HOSTILE_TITLE: HOSTILE_TITLE,
      PLAYGROUND_HOSTILE_ENDPOINT: HOSTILE_ENDPOINT,
    },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  let exited = false;
  child.once('exit', () => {
    exited = true;
  });
  const deadline = Date.now() + 20_000;
  while (!(await canConnect(port))) {
    if (exited) throw new Error(`${executable} ended before it listened (exit status ${child.exitCode})`);
    if (Date.now() > deadline) throw new Error(`${executable} did not listen on port ${port} within 20 s`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return { child, base: `http://127.0.0.1:${port}` };
}

// The page's CDN tags: [{ tag, url }] for every src/href that points at the CDN.
function cdnTags(html) {
  return [...html.matchAll(/<(?:script|link)\b[^>]*>/g)]
    .map((m) => ({ tag: m[0], url: (m[0].match(/\b(?:src|href)="([^"]*)"/) || [])[1] }))
    .filter((t) => t.url && t.url.startsWith(CDN));
}

// What the route "/" answers over plain HTTP, for the methods a browser does not send.
async function checkHttpAnswers(base) {
  console.log('HTTP answers of /');
  const get = await fetch(`${base}/`);
  const html = await get.text();
  check(get.status === 200, `GET / answers 200, got ${get.status}`);
  check(get.headers.get('content-type') === 'text/html; charset=UTF-8',
    `GET / has Content-Type "text/html; charset=UTF-8", got "${get.headers.get('content-type')}"`);
  check(html.includes(`<title>${TITLE}</title>`), 'GET / is titled "GraphQL playground"');
  check(html.includes('>Loading...</div>'), 'the container shows "Loading..." until the IDE starts');

  const tags = cdnTags(html);
  const urls = tags.map((t) => t.url).sort();
  check(JSON.stringify(urls) === JSON.stringify([
    `${CDN}graphiql@3.0.6/graphiql.min.css`,
    `${CDN}graphiql@3.0.6/graphiql.min.js`,
    `${CDN}react-dom@18.2.0/umd/react-dom.production.min.js`,
    `${CDN}react@18.2.0/umd/react.production.min.js`,
  ]), `the page loads React, ReactDOM 18.2.0 and GraphiQL 3.0.6 from the CDN, got ${urls.join(', ')}`);
  for (const { tag, url } of tags) {
    check(/\bintegrity="sha256-[A-Za-z0-9+/]{43}="/.test(tag), `${url} carries a SHA-256 integrity digest`);
    check(/\bcrossorigin="anonymous"/.test(tag), `${url} is loaded in anonymous cross-origin mode`);
  }

  const post = await fetch(`${base}/`, { method: 'POST', body: '{"query":"{__typename}"}' });
  check(post.status === 200 && (await post.text()) === html, 'POST / answers with the same page');
  const head = await fetch(`${base}/`, { method: 'HEAD' });
  check(head.status === 200 && head.headers.get('content-type') === 'text/html; charset=UTF-8',
    'HEAD / answers 200 with the page\'s Content-Type');
  const other = await fetch(`${base}/index.html`);
  check(other.status === 404, `GET /index.html answers 404, got ${other.status}`);
  return html;
}

// Whether the GraphQL endpoint answers {__typename}; the IDE's operations need it.
async function endpointAnswers(base) {
  try {
    const response = await fetch(`${base}/query`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ query: '{__typename}' }),
    });
    return { ok: response.status === 200, status: response.status };
  } catch (error) {
    return { ok: false, status: String(error) };
  }
}

// A fresh browser context whose requests are all intercepted: CDN files come from
// node_modules (`tamper` may change one), `pages` maps URLs to fulfilled answers, local
// requests go through, anything else is aborted and recorded.
async function openPage(browser, { tamper = null, pages = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const log = { consoleErrors: [], pageErrors: [], served: new Set(), blocked: [], sockets: [] };
  await context.route(() => true, async (route) => {
    const url = route.request().url();
    if (url.startsWith(CDN)) {
      const found = cdnFile(url);
      if (found.error) {
        check(false, `CDN request answered from the npm packages: ${found.error}`);
        return route.abort('blockedbyclient');
      }
      let body = fs.readFileSync(found.file);
      if (tamper && tamper(url)) body = Buffer.concat([body, Buffer.from('\n/* changed */\n')]);
      log.served.add(url);
      return route.fulfill({
        status: 200,
        body,
        headers: { 'Content-Type': contentTypeOf(found.file), 'Access-Control-Allow-Origin': '*' },
      });
    }
    if (pages[url]) return route.fulfill(pages[url]);
    if (isLocal(url)) return route.continue();
    log.blocked.push(url);
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error') log.consoleErrors.push(message.text());
  });
  page.on('pageerror', (error) => log.pageErrors.push(String(error)));
  page.on('websocket', (socket) => log.sockets.push(socket.url()));
  return { context, page, log };
}

// The text of the CodeMirror editor inside the element `selector` (in the page).
const editorText = (selector) => document.querySelector(`${selector} .CodeMirror`).CodeMirror.getValue();

// Replaces the query editor's text, waits until the IDE has parsed it (it does so a moment
// after each change, and decides by the parsed document whether to use the WebSocket),
// then presses the run button.
async function runOperation(page, text) {
  await page.evaluate((t) => {
    document.querySelector('.graphiql-query-editor .CodeMirror').CodeMirror.setValue(t);
  }, text);
  await page.waitForFunction(
    (t) => document.querySelector('.graphiql-query-editor .CodeMirror').CodeMirror.documentAST?.loc?.source?.body === t,
    text, { timeout: RENDER_TIMEOUT });
  await page.click('.graphiql-execute-button');
}

// The header editor opens from its tab, and what is typed into it is kept in the
// browser and comes back after a reload.
async function checkHeaderEditor(page) {
  const tab = page.locator('.graphiql-editor-tools button[data-name="headers"]');
  if (!check((await tab.count()) === 1, 'the header editor is enabled (a "Headers" tab)')) return;
  await tab.click();
  check(/\bactive\b/.test(await tab.getAttribute('class')), 'the "Headers" tab opens');
  const visibleEditor = '.graphiql-editor-tool .graphiql-editor:not(.hidden)';
  const headers = '{"X-Playground-Test": "kept"}';
  await page.evaluate(([selector, text]) => {
    document.querySelector(`${selector} .CodeMirror`).CodeMirror.setValue(text);
  }, [visibleEditor, headers]);
  try {
    await page.waitForFunction(
      (text) => Object.values(localStorage).some((value) => value === text), headers, { timeout: RENDER_TIMEOUT });
  } catch {
    check(false, 'the headers typed into the editor are kept in the browser');
    return;
  }
  await page.reload();
  await waitForIde(page, 'reload');
  await tab.click();
  check((await page.evaluate(editorText, visibleEditor)) === headers,
    'after a reload the header editor shows the kept headers');
}

async function waitForSocket(log, url) {
  const deadline = Date.now() + RENDER_TIMEOUT;
  while (!log.sockets.includes(url) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return log.sockets.includes(url);
}

async function waitForIde(page, what) {
  try {
    await page.waitForSelector('#graphiql > .graphiql-container', { timeout: RENDER_TIMEOUT });
    return true;
  } catch {
    return check(false, `${what}: the IDE renders within ${RENDER_TIMEOUT / 1000} s`);
  }
}

function checkQuiet(log, what, allowed = () => false, allowedPageError = () => false) {
  const scriptErrors = log.pageErrors.filter((text) => !allowedPageError(text));
  check(scriptErrors.length === 0, `${what}: no script errors, got ${JSON.stringify(scriptErrors)}`);
  const unexpected = log.consoleErrors.filter((text) => !allowed(text));
  check(unexpected.length === 0, `${what}: no console errors, got ${JSON.stringify(unexpected)}`);
}

// The result editor's text, parsed as JSON, once it holds `needle`.
async function resultOf(page, needle) {
  await page.waitForFunction(
    (n) => document.querySelector('.result-window .CodeMirror').CodeMirror.getValue().includes(n),
    needle, { timeout: RENDER_TIMEOUT });
  return JSON.parse(await page.evaluate(editorText, '.result-window'));
}

// What the service answers over db/sample.sql to the distance check below: staff S1 at
// the position of company C1.
const DISTANCE_QUERY = `{
  queryCheckDistance(M_StaffID: "S1", M_CompanyID: "C1",
                     CurrentLatitude: "-6.175392", CurrentLongitude: "106.827153") {
    status message selfie max_distance current_distance unit
  }
}`;
const DISTANCE_RESULT = {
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
};

// The IDE's introspection answer, { __typename } and (over the sample data) the distance
// check, run from the query editor and read back from the result editor.
async function runIdeOperations(page, introspected, { sampleData, shot }) {
  const answer = introspected && (await introspected.response());
  const schema = answer && answer.status() === 200 ? (await answer.json()).data?.__schema : null;
  check(schema && typeof schema.queryType?.name === 'string', 'the introspection answers with a schema');
  if (sampleData && schema) {
    const query = (schema.types || []).find((type) => type.name === 'Query');
    const fields = (query?.fields || []).map((field) => field.name);
    check(schema.queryType.name === 'Query' && fields.includes('queryCheckDistance'),
      `the introspection reports Query with queryCheckDistance, got ${schema.queryType.name} with ${fields.join(', ')}`);
  }

  await runOperation(page, '{ __typename }');
  try {
    const result = await resultOf(page, '"__typename"');
    if (sampleData) {
      check(JSON.stringify(result) === '{"data":{"__typename":"Query"}}',
        `the IDE shows {"data":{"__typename":"Query"}}, got ${JSON.stringify(result)}`);
    } else {
      check(typeof result.data?.__typename === 'string', `the query's result shows data.__typename, got ${JSON.stringify(result)}`);
    }
  } catch (error) {
    check(false, `the result of { __typename } appears in the IDE (${error.message.split('\n')[0]})`);
  }
  if (sampleData) {
    await runOperation(page, DISTANCE_QUERY);
    try {
      const result = await resultOf(page, '"queryCheckDistance"');
      check(JSON.stringify(result) === JSON.stringify(DISTANCE_RESULT),
        `the IDE shows the distance check of S1 at C1 ${JSON.stringify(DISTANCE_RESULT)}, got ${JSON.stringify(result)}`);
      check(await page.locator('.result-window').getByText('Masih dalam jarak absensi').isVisible(),
        'the distance check\'s message is visible in the result pane');
    } catch (error) {
      check(false, `the distance check's result appears in the IDE (${error.message.split('\n')[0]})`);
    }
  }
  await page.screenshot({ path: shot });
  console.log(`  screenshot of the IDE with the result: ${shot}`);
}

async function testPlainHttp(browser, base, html, artifacts, options) {
  const prefix = options.label ? `playground-${options.label}` : 'playground';
  let subscriptionRefused = false;
  console.log(`page over HTTP: ${base}/`);
  const { context, page, log } = await openPage(browser);
  const introspection = page.waitForRequest(
    (r) => r.method() === 'POST' && r.url() === `${base}/query` && (r.postData() || '').includes('__schema'),
    { timeout: RENDER_TIMEOUT });
  introspection.catch(() => {});
  const response = await page.goto(`${base}/`);
  check(response.status() === 200, `the browser gets 200 for /, got ${response.status()}`);
  if (await waitForIde(page, 'HTTP')) {
    check((await page.title()) === TITLE, `the window is titled "${TITLE}", got "${await page.title()}"`);
    const expected = cdnTags(html).map((t) => t.url).sort();
    check(JSON.stringify([...log.served].sort()) === JSON.stringify(expected),
      `the browser fetched the four CDN files, got ${[...log.served].join(', ')}`);
    check(await page.evaluate(() => !document.getElementById('graphiql').textContent.includes('Loading...')),
      '"Loading..." is gone once the IDE runs');
    let introspected = null;
    try {
      introspected = await introspection;
    } catch {
      // checked below
    }
    check(introspected !== null, `the IDE asks ${base}/query for the schema`);

    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, `${prefix}.png`) });

    const endpoint = await endpointAnswers(base);
    if (endpoint.ok) {
      console.log('  the GraphQL endpoint answers: running an introspection and queries in the IDE');
      await runIdeOperations(page, introspected,
        { sampleData: options.sampleData, shot: path.join(artifacts, `${prefix}-query.png`) });
    } else if (options.sampleData) {
      check(false, `the service's GraphQL endpoint ${base}/query answers POST {__typename}, got ${endpoint.status}`);
    } else {
      console.log(`  the GraphQL endpoint ${base}/query is not there yet (POST {__typename} answered ${endpoint.status}): ` +
        'the introspection and the query in the IDE are left out; the page itself is checked');
    }

    // A subscription goes over a WebSocket to ws://<host><endpoint>.
    await runOperation(page, 'subscription { ping }');
    check(await waitForSocket(log, `ws://${new URL(base).host}/query`),
      `over HTTP the IDE opens its WebSocket at ws://${new URL(base).host}/query, got ${JSON.stringify(log.sockets)}`);
    if (options.sampleData) {
      // The service has no subscription root: its refusal comes back over the WebSocket.
      try {
        const result = await resultOf(page, 'subscription');
        const expected = 'Schema does not support operation type "subscription"';
        subscriptionRefused = Array.isArray(result.errors) && result.errors.length === 1 &&
          result.errors[0].message === expected;
        check(subscriptionRefused, `the IDE shows the service's refusal of the subscription "${expected}", got ${JSON.stringify(result)}`);
      } catch (error) {
        check(false, `the service's answer to the subscription appears in the IDE (${error.message.split('\n')[0]})`);
      }
    }
    await checkHeaderEditor(page);
  }
  check(log.blocked.length === 0, `the page reaches nothing beyond this machine and the CDN, but asked for ${log.blocked.join(', ')}`);
  // Without an endpoint (or a WebSocket transport) behind /query, the browser reports the
  // failed requests; nothing else may go wrong. The service itself must take the WebSocket.
  // The WebSocket client rejects with the close event when the handshake is refused, and
  // with the error list when the server refuses the operation (the IDE shows that list).
  const handshakeFailed = log.consoleErrors.some((text) => /WebSocket connection to .* failed/.test(text));
  const allowedConsole = options.sampleData ? /status of 404/ : /status of 404|WebSocket connection to .* failed/;
  checkQuiet(log, 'HTTP', (text) => allowedConsole.test(text),
    (text) => (handshakeFailed && text === 'Event') || (subscriptionRefused && text === 'Array(1)'));
  await context.close();
}

async function testHttps(browser, html) {
  console.log(`page over HTTPS: ${HTTPS_ORIGIN}/ (answered by the test with the page's bytes)`);
  const pages = { [`${HTTPS_ORIGIN}/`]: { status: 200, contentType: 'text/html; charset=UTF-8', body: html } };
  const { context, page, log } = await openPage(browser, { pages });
  await context.routeWebSocket(() => true, (socket) => {
    log.sockets.push(socket.url());
    socket.close();
  });
  const introspection = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/query'),
    { timeout: RENDER_TIMEOUT });
  introspection.catch(() => {});
  await page.goto(`${HTTPS_ORIGIN}/`);
  if (await waitForIde(page, 'HTTPS')) {
    try {
      const request = await introspection;
      check(request.url() === `${HTTPS_ORIGIN}/query`, `over HTTPS the IDE posts to ${HTTPS_ORIGIN}/query, got ${request.url()}`);
    } catch {
      check(false, 'over HTTPS the IDE asks /query for the schema');
    }
    await runOperation(page, 'subscription { ping }');
    const wss = `wss://${new URL(HTTPS_ORIGIN).host}/query`;
    check(await waitForSocket(log, wss), `over HTTPS the IDE opens its WebSocket at ${wss}, got ${JSON.stringify(log.sockets)}`);
  }
  check(log.blocked.every((url) => url === `${HTTPS_ORIGIN}/query`), `unexpected requests: ${log.blocked.join(', ')}`);
  checkQuiet(log, 'HTTPS', (text) => /ERR_BLOCKED_BY_CLIENT/.test(text));
  await context.close();
}

async function testHostile(browser, base) {
  console.log(`page with hostile variables: ${base}/hostile`);
  const { context, page, log } = await openPage(browser);
  const posted = page.waitForRequest((r) => r.method() === 'POST', { timeout: RENDER_TIMEOUT });
  posted.catch(() => {});
  const response = await page.goto(`${base}/hostile`);
  check(response.status() === 200, `/hostile answers 200, got ${response.status()}`);
  if (await waitForIde(page, 'hostile')) {
    check((await page.title()) === HOSTILE_TITLE, `the hostile title shows as text, got ${JSON.stringify(await page.title())}`);
    check((await page.evaluate(() => window.__pwned)) === undefined, 'no markup of the variables ran as script');
    try {
      const request = await posted;
      const expected = new URL(base + HOSTILE_ENDPOINT).href;
      check(request.url() === expected, `the IDE posts to the hostile endpoint unchanged: ${expected}, got ${request.url()}`);
    } catch {
      check(false, 'the IDE posts to the hostile endpoint');
    }
  }
  checkQuiet(log, 'hostile', (text) => /status of 404/.test(text));
  await context.close();
}

async function testTamperedFile(browser, base) {
  console.log('page with a changed IDE script: the browser must refuse it');
  const tamper = (url) => url.endsWith('/graphiql.min.js');
  const { context, page, log } = await openPage(browser, { tamper });
  await page.goto(`${base}/`, { waitUntil: 'load' });
  check(log.consoleErrors.some((text) => /integrity/i.test(text) && text.includes('graphiql.min.js')),
    `the browser reports the integrity mismatch of graphiql.min.js, got ${JSON.stringify(log.consoleErrors)}`);
  check((await page.evaluate(() => typeof window.GraphiQL)) === 'undefined', 'the changed script does not run');
  check((await page.locator('#graphiql').textContent()) === 'Loading...', 'the page stays at "Loading..."');
  check((await page.evaluate(() => typeof window.React)) === 'object', 'the unchanged React still runs');
  await context.close();
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const executablePath = findChromium();
  if (!executablePath) {
    skip('Chromium is not installed (no chromium on PATH, ATTENDANCE_CHROMIUM unset); scripts/browser_deps.sh installs it');
  }
  for (const name of ['playwright-core', 'react', 'react-dom', 'graphiql']) {
    if (!fs.existsSync(path.join(nodeModules, name, 'package.json'))) {
      skip(`the npm package ${name} is not installed in ${nodeModules}; scripts/browser_deps.sh installs it (npm ci)`);
    }
  }
  const { chromium } = createRequire(import.meta.url)('playwright-core');
  const artifacts = path.resolve(process.env.ATTENDANCE_ARTIFACTS_DIR || options.artifacts || 'artifacts');

  let server = null;
  let browser = null;
  try {
    let base = options.url ? options.url.replace(/\/+$/, '') : null;
    if (options.server) {
      server = await startServer(options.server);
      base = server.base;
    }
    const html = await checkHttpAnswers(base);
    browser = await chromium.launch({
      executablePath,
      headless: true,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    console.log(`browser: ${executablePath} ${browser.version()}`);
    await testPlainHttp(browser, base, html, artifacts, options);
    await testHttps(browser, html);
    if (options.server) await testHostile(browser, base);
    await testTamperedFile(browser, base);
    console.log(`screenshots in ${artifacts}`);
  } catch (error) {
    check(false, `the test ran to its end (${error.stack || error})`);
  } finally {
    if (browser) await browser.close();
    if (server) {
      server.child.kill('SIGTERM');
      if (server.child.exitCode === null && server.child.signalCode === null) await once(server.child, 'exit');
    }
  }
  if (failures.length > 0) {
    console.log(`FAILED: ${failures.length} check(s)`);
    process.exit(1);
  }
  console.log('PASSED');
}

await main();
