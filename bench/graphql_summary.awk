# Summary of bench/graphql.sh's lines: CPU per request of the server and of the database for
# each target and workload (means over runs), then the ratios the service is held to.
#   awk -f bench/graphql_summary.awk results.txt
function per_request_us(cpu_percent, rate) { return rate > 0 ? cpu_percent / 100 / rate * 1e6 : 0 }
function kind(label) {
  if (label ~ /^service/) return "service"
  if (label ~ /^graphql-jit/) return "peer"
  if (label ~ /^nginx/) return "floor"
  return label
}
$1 !~ /^#/ && NF == 11 && $3 ~ /^[0-9]+$/ {
  key = kind($1) SUBSEP $2
  runs[key]++; rate[key] += $4; p99[key] += $6; srv[key] += per_request_us($9, $4)
  if ($10 != "-") db[key] += per_request_us($10, $4)
  if ($11 + 0 > rss[key]) rss[key] = $11 + 0
  if (!(key in seen)) { seen[key] = 1; order[++n] = key }
}
$1 == "DBCEILING-C" {
  for (i = 2; i <= NF; i++) { split($i, kv, "="); field[kv[1]] = kv[2] }
  key = "ceiling-" field["conc"] SUBSEP field["workload"]
  runs[key]++; rate[key] += field["iterations/s"]; p99[key] += field["p99_ms"]
  db[key] += per_request_us(field["db_cpu%"], field["iterations/s"])
  if (!(key in seen)) { seen[key] = 1; order[++n] = key }
  w = field["workload"]
  if (field["iterations/s"] > best_ceiling[w]) best_ceiling[w] = field["iterations/s"]
  cost = per_request_us(field["db_cpu%"], field["iterations/s"])
  if (!(w in cheapest_ceiling) || cost < cheapest_ceiling[w]) cheapest_ceiling[w] = cost
}
# (`k in runs` first: looking up runs[k] would create the entry and make a missing target seem
# measured.)
function mean(a, k) { return (k in runs) && runs[k] ? a[k] / runs[k] : 0 }
END {
  printf "# %-14s %-13s %10s %9s %12s %12s %9s\n", "target", "workload", "req/s", "p99_ms", "server_us/req", "db_us/req", "rssMiB"
  for (i = 1; i <= n; i++) {
    k = order[i]; split(k, part, SUBSEP)
    printf "  %-14s %-13s %10.0f %9.2f %12s %12.1f %9s\n", part[1], part[2], mean(rate, k), mean(p99, k),
      (part[1] ~ /^ceiling/) ? "-" : sprintf("%.1f", mean(srv, k)), mean(db, k), (k in rss) ? rss[k] : "-"
  }
  print ""
  s = "service" SUBSEP; p = "peer" SUBSEP
  if (best_ceiling["distance"] > 0)
    printf "distance: service / best ceiling %.0f%% (target 60%%)\n", 100 * mean(rate, s "distance") / best_ceiling["distance"]
  if (mean(rate, p "distance") > 0)
    printf "distance: service / peer %.2fx (target 2.5x)\n", mean(rate, s "distance") / mean(rate, p "distance")
  if (cheapest_ceiling["distance"] > 0)
    printf "distance: database CPU per check / per ceiling iteration %.0f%% (target within 115%%)\n",
      100 * mean(db, s "distance") / cheapest_ceiling["distance"]
  if (best_ceiling["login"] > 0)
    printf "login: service / best ceiling %.0f%% (target 90%%)\n", 100 * mean(rate, s "login") / best_ceiling["login"]
  for (i = 1; i <= n; i++) {
    k = order[i]; split(k, part, SUBSEP)
    if (part[1] != "service" || !((p part[2]) in runs)) continue
    printf "p99 %s: service %.2f ms, peer %.2f ms\n", part[2], mean(p99, k), mean(p99, p part[2])
  }
  peak = 0
  for (k in rss) if (k ~ /^service/ && rss[k] > peak) peak = rss[k]
  printf "service peak RSS %.1f MiB (target below 64)\n", peak
}
