-- The honest client: the distance check of the demo staff member, over keep-alive POSTs.
-- Besides wrk's own counts, an answer of 200 whose body is not a successful check (a field
-- error, a null) counts as bad: a bound reached inside the service shows up there.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"query":"{ queryCheckDistance(M_StaffID:\\"S1\\", M_CompanyID:\\"C1\\", '
  .. 'CurrentLatitude:\\"-6.2001\\", CurrentLongitude:\\"106.8167\\") '
  .. '{ status message selfie max_distance current_distance unit } }"}'

local threads = {}

function setup(thread)
  thread:set("bad", 0)
  table.insert(threads, thread)
end

bad = 0

function response(status, headers, body)
  if status == 200 and (not body:find('"status":"OK"', 1, true) or body:find('"errors"', 1, true)) then
    bad = bad + 1
  end
end

-- One machine-readable line: requests, duration (us), p50, p99 and max latency (us),
-- status >= 400, connect, read, write and timeout errors, bad bodies.
function done(summary, latency, requests)
  local e = summary.errors
  local badTotal = 0
  for _, t in ipairs(threads) do
    badTotal = badTotal + (t:get("bad") or 0)
  end
  io.write(string.format("WRKRESULT %d %d %.1f %.1f %.1f %d %d %d %d %d %d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    latency.max, e.status, e.connect, e.read, e.write, e.timeout, badTotal))
end
