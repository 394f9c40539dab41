-- wrk script of bench/cluster.sh: POSTs the body of the file BODY_FILE to /query and prints
-- one machine-readable line: requests, seconds, p50 and p99 in ms, failed requests (socket
-- errors and statuses of 400 and above; answers are checked once with curl beforehand).
local f = assert(io.open(os.getenv("BODY_FILE"), "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
wrk.headers["Content-Type"] = "application/json"
f:close()

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %d %.3f %.3f %.3f %d\n", summary.requests,
    summary.duration / 1e6, latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    e.connect + e.read + e.write + e.timeout + e.status))
end
