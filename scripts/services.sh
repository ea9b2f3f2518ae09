# Sourced by scripts/test and scripts/bench. `start_services` starts an X server (Xvfb), a private
# PulseAudio with a null sink and a virtual microphone fed from the "micfeed" sink, and exports what
# clients need to find them; `in_session_bus CMD...` runs a command on its own D-Bus session bus with an
# unlocked keyring. Everything started is stopped by its PID when the script exits.

service_pids=()
service_scratch=$(mktemp -d)
stop_services() {
  for ((i = ${#service_pids[@]} - 1; i >= 0; i--)); do kill "${service_pids[$i]}" 2>/dev/null || true; done
  for p in "${service_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$service_scratch"
}
trap stop_services EXIT

start_services() {
  export XDG_RUNTIME_DIR="$service_scratch/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

  # X server on a free display number.
  exec 3<> "$service_scratch/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>"$service_scratch/xvfb.log" &
  service_pids+=($!)
  for _ in $(seq 100); do [ -s "$service_scratch/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -1 "$service_scratch/display" | tr -d '[:space:]')"
  exec 3>&-

  # Sound server with a speaker, and a microphone fed from the "micfeed" sink.
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --log-target=stderr \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=speaker sink_properties=device.description=Speaker" \
    --load="module-null-sink sink_name=micfeed sink_properties=device.description=MicFeed" \
    --load="module-remap-source source_name=vmic master=micfeed.monitor source_properties=device.description=VirtualMic" \
    2>"$service_scratch/pulse.log" &
  service_pids+=($!)
  for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl set-default-sink speaker
  pactl set-default-source vmic
  # An idle null sink renders in large blocks; a silent stream keeps its monitor prompt.
  pacat --playback -d micfeed --latency-msec=20 --raw --format=s16le --rate=16000 --channels=1 /dev/zero &
  service_pids+=($!)

  export XDG_DATA_HOME="$service_scratch/data"
  mkdir -p "$XDG_DATA_HOME"
}

in_session_bus() {
  dbus-run-session -- bash -c '
    printf "%s" corvane-tests | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    "$@"' in_session_bus "$@"
}
