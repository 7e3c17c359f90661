# Shared by scripts/bench-redfish and scripts/bench-host (sourced, not run):
# rp-host serving on loopback with one admin user in a throw-away state
# folder, sign-ins, and one measured wrk run.
#
# After bench_serve_start HOST: $state (the folder), $server (rp-host's pid),
# $base and $base_tls (http:// and https:// origins), $user, $password, $basic
# (the Basic credentials). bench_serve_stop (trapped on EXIT) ends rp-host and
# any process added to $bench_pids, then removes the folder.

state=$(mktemp -d /tmp/rp-bench-serve-XXXXXX)
server=""
bench_pids=()
bench_serve_stop() {
  local pid
  for pid in $server "${bench_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$state"
}
trap bench_serve_stop EXIT

# The port of "PREFIX serving SCHEME://127.0.0.1:PORT/" in FILE, waiting up to
# ten seconds for the line.
bench_port() {
  local file=$1 prefix=$2 scheme=$3 port=""
  for _ in $(seq 100); do
    port=$(sed -n "s|^$prefix serving $scheme://127.0.0.1:\\([0-9]*\\)/\$|\\1|p" "$file")
    [[ -n $port ]] && break
    sleep 0.1
  done
  echo "$port"
}

bench_serve_start() {
  local host=$1
  export XDG_STATE_HOME=$state
  user=bench
  password=bench-pass-$RANDOM$RANDOM
  "$host" get kvmPort >/dev/null 2>&1
  printf '%s\n' "$password" | "$host" useradd "$user" --role admin >/dev/null
  # The page's sessions under a user of their own: a user holds at most 16
  # sessions, and the Redfish tokens are the other user's.
  page_user=bench-page
  printf '%s\n' "$password" | "$host" useradd "$page_user" --role admin >/dev/null
  "$host" --log "$state/plugin.log" serve --listen 127.0.0.1:0 --listen-tls 127.0.0.1:0 \
    >"$state/out" 2>"$state/err" &
  server=$!
  local port tls_port
  port=$(bench_port "$state/out" rp-host: http)
  tls_port=$(bench_port "$state/out" rp-host: https)
  if [[ -z $port || -z $tls_port ]]; then
    echo "bench: rp-host serve printed no address" >&2
    cat "$state/err" >&2
    exit 1
  fi
  base=http://127.0.0.1:$port
  base_tls=https://127.0.0.1:$tls_port
  basic=$(printf '%s:%s' "$user" "$password" | base64 -w0)
}

# A new Redfish session: its token.
bench_token() {
  curl -s -D - -o /dev/null -H 'Content-Type: application/json' \
    -d "{\"UserName\":\"$user\",\"Password\":\"$password\"}" \
    "$base/redfish/v1/SessionService/Sessions" | sed -n 's/^X-Auth-Token: *\([^\r]*\).*/\1/ip'
}

# A new session of the page signed in at ORIGIN (default $base), which it is
# bound to: its cookie (NAME=VALUE).
bench_cookie() {
  local origin=${1:-$base}
  curl -sk -D - -o /dev/null -H 'Content-Type: application/json' -H "Origin: $origin" \
    -d "{\"name\":\"$page_user\",\"password\":\"$password\"}" "$origin/api/signin" |
    sed -n 's/^Set-Cookie: *\([^;]*\).*/\1/ip'
}

# Fails the script unless HEADER (may be empty) gets 200 from URL.
bench_expect_ok() {
  local header=$1 url=$2 code
  code=$(curl -sk -o /dev/null -w '%{http_code}' ${header:+-H "$header"} "$url")
  if [[ $code != 200 ]]; then
    echo "bench: $url answered $code" >&2
    exit 1
  fi
}

bench_rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
# utime + stime of PID, in clock ticks.
bench_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

# One wrk run against PID's server: LABEL CONNECTIONS SECONDS URL PID and wrk's
# own options (-H, -s) after them. Appends "LABEL C rps p50 p99 non2xx
# errors cores rss_kib" to $results, RSS the most seen during the run.
bench_wrk() {
  local label=$1 connections=$2 seconds=$3 url=$4 pid=$5 threads=1
  shift 5
  ((connections > 1)) && threads=4
  local ticks_before start peak now
  ticks_before=$(bench_ticks "$pid")
  start=$(date +%s.%N)
  peak=$(bench_rss "$pid")
  wrk -t "$threads" -c "$connections" -d "${seconds}s" --latency "$@" "$url" >"$state/wrk.out" 2>&1 &
  local wrk_pid=$!
  while kill -0 "$wrk_pid" 2>/dev/null; do
    now=$(bench_rss "$pid")
    ((now > peak)) && peak=$now
    sleep 0.5
  done
  wait "$wrk_pid"
  local ticks_after end
  ticks_after=$(bench_ticks "$pid")
  end=$(date +%s.%N)
  /usr/bin/python3 - "$label" "$connections" "$state/wrk.out" "$ticks_before" "$ticks_after" \
    "$start" "$end" "$(getconf CLK_TCK)" "$peak" >>"$results" <<'PY'
import re
import sys

label, connections, path, t0, t1, start, end, hz, rss = sys.argv[1:10]
text = open(path).read()
def ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
p50 = re.search(r"50%\s+([\d.]+)(us|ms|s)", text)
p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", text)
non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
errors = re.search(r"Socket errors: (.*)", text)
cores = (int(t1) - int(t0)) / int(hz) / (float(end) - float(start))
print(label, connections, rps, ms(*p50.groups()), ms(*p99.groups()),
      non2xx.group(1) if non2xx else 0, (errors.group(1).replace(" ", "") if errors else "-"),
      "%.2f" % cores, rss)
PY
}
