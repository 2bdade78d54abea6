#!/usr/bin/env bash
# Runs the sample host and the load test against each other on 127.0.0.1 and exits with the load test's status.
#   scripts/loadtest-pair.sh <folder with tarn_server_host and tarn_loadtest> [tarn_loadtest options...]
# The host listens on a free port (printed by the host, read here), runs until the load test has ended (bounded by
# its own --duration as a safety net) and is stopped with SIGINT; its per-second lines follow the load test's. A
# --transport given to the load test is given to the host as well.
set -euo pipefail
bin=${1:?usage: scripts/loadtest-pair.sh <bin folder> [tarn_loadtest options...]}
shift
transport=tcp
prev=""
for arg in "$@"; do
  case "$arg" in
    --transport=*) transport=${arg#--transport=} ;;
    *) [ "$prev" = "--transport" ] && transport=$arg ;;
  esac
  prev=$arg
done
host_log=$(mktemp "${TMPDIR:-/tmp}/tarn-host.XXXXXX")
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill -INT "$host_pid" 2>/dev/null || true; fi
  if [ -n "$host_pid" ]; then wait "$host_pid" 2>/dev/null || true; fi
  rm -f "$host_log"
}
trap cleanup EXIT

"$bin/tarn_server_host" --transport "$transport" --port 0 --duration 3600 >"$host_log" 2>&1 &
host_pid=$!
port=""
for _ in $(seq 1 100); do # up to 10 s for the host to listen
  port=$(sed -n 's/^tarn_server_host: [a-z]* on port \([0-9]*\).*/\1/p' "$host_log")
  [ -n "$port" ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the sample host did not start:" >&2
  cat "$host_log" >&2
  exit 1
fi

status=0
"$bin/tarn_loadtest" --host 127.0.0.1 --port "$port" "$@" || status=$?
kill -INT "$host_pid" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true
host_pid=""
sed 's/^/[host] /' "$host_log"
echo "load test exit status: $status"
exit "$status"
