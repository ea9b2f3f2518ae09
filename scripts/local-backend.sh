# Sourced by scripts/run. `start_local_backend BINARY DATA [ARGUMENTS...]` starts the local backend on the
# data folder DATA and exports the CORVANE_* variables the application reads to reach it; when a backend
# started by an earlier run already serves DATA, it exports that one's instead and starts nothing.
# It sets local_backend_pid to the backend it started (empty when it reused one); on failure it says why
# on standard error and returns 1. `stop_local_backend` stops the backend it started.

local_backend_pid=""
local_backend_data=""

# Exports the variables from a backend's start-up lines (port first, then key=value lines) in FILE.
local_backend_export() {
  local port key site realtime
  port=$(sed -n 1p "$1")
  key=$(sed -n 's/^publishable_key=//p' "$1")
  site=$(sed -n 's/^site_url=//p' "$1")
  realtime=$(sed -n 's/^realtime_url=//p' "$1")
  [ -n "$port" ] && [ -n "$key" ] || return 1
  export CORVANE_BACKEND_URL="http://127.0.0.1:$port"
  export CORVANE_PUBLISHABLE_KEY="$key"
  export CORVANE_SITE_URL="${site:-http://127.0.0.1:$port}"
  export CORVANE_REALTIME_HOST="${realtime:-ws://127.0.0.1:$port}"
}

# True when something accepts connections on the loopback port.
local_backend_answers() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start_local_backend() {
  local binary=$1 data=$2
  shift 2
  mkdir -p "$data" && chmod 700 "$data"
  # What a running backend printed of itself, for a second run; the key stays in the private folder.
  local info="$data/run.info" starting="$data/run.info.starting"
  local log="$data/backend.log" logged=0
  [ -f "$log" ] && logged=$(stat -c %s "$log")
  "$binary" --data "$data" "$@" >"$starting" 2>>"$log" &
  local pid=$!
  for _ in $(seq 200); do
    [ "$(grep -c . "$starting" || true)" -ge 5 ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ "$(grep -c . "$starting" || true)" -ge 5 ] && local_backend_export "$starting"; then
    mv "$starting" "$info"
    local_backend_pid=$pid
    local_backend_data=$data
    return 0
  fi
  rm -f "$starting"
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "run: the local backend did not say where it listens within 10 s; see $log" >&2
    return 1
  fi
  wait "$pid" 2>/dev/null || true
  local reason
  reason=$(tail -c +"$((logged + 1))" "$log" 2>/dev/null | grep . | tail -1 || true)
  if [[ "$reason" == *"in use by another local backend"* ]]; then
    # An earlier run's backend serves this folder: use it, so that the application it serves (or a new
    # one) comes up against the same data.
    local port
    port=$(sed -n 1p "$info" 2>/dev/null || true)
    if [ -n "$port" ] && local_backend_answers "$port" && local_backend_export "$info"; then
      echo "run: using the local backend that already serves $data" >&2
      return 0
    fi
    echo "run: ${reason#*: }; it was not started by this script, so its address is unknown: stop it, or set XDG_DATA_HOME to another folder" >&2
    return 1
  fi
  echo "run: the local backend did not start: ${reason:-no reason given}; see $log" >&2
  return 1
}

stop_local_backend() {
  [ -n "$local_backend_pid" ] || return 0
  kill "$local_backend_pid" 2>/dev/null || true
  wait "$local_backend_pid" 2>/dev/null || true
  rm -f "$local_backend_data/run.info"
  local_backend_pid=""
}
