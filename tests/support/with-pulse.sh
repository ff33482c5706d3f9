#!/bin/bash
# with-pulse.sh CMD [ARGS...]: run CMD against a private PulseAudio (headless, root is fine) whose
# default sink is the null sink "testsink" and whose default source is its monitor. CMD finds
# BRENVIK_PULSE_SINK=testsink in its environment; where no server can be set up it runs anyway
# with BRENVIK_PULSE_UNAVAILABLE set to the reason, so that it can skip. Keeps CMD's exit code.
# Under CI (CI or BRENVIK_REQUIRE_SERVERS set: scripts/install-deps has installed the server)
# a server that cannot be set up is a failure, not a skip.
set -euo pipefail
T=$(mktemp -d /tmp/pulse.XXXXXX)
mkdir -p -m 700 "$T/xdg" "$T/home"
PA_PID=
unavailable() {   # unavailable REASON CMD [ARGS...]
  local why=$1
  shift
  if [ -n "${CI:-}" ] || [ -n "${BRENVIK_REQUIRE_SERVERS:-}" ]; then
    echo "with-pulse.sh: $why" >&2
    exit 1
  fi
  export BRENVIK_PULSE_UNAVAILABLE="$why"
  rc=0; "$@" || rc=$?; exit $rc
}
cleanup() {
  set +e
  [ -n "$PA_PID" ] && kill "$PA_PID" 2>/dev/null && wait "$PA_PID" 2>/dev/null
  rm -rf "$T"
  true
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$T/xdg" HOME="$T/home"     # the socket: $XDG_RUNTIME_DIR/pulse/native
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE PULSE_LATENCY_MSEC

if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
  unavailable "pulseaudio and pulseaudio-utils are not installed" "$@"
fi

cat > "$T/test.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=testsink rate=44100 channels=2 sink_properties=device.description=TestSink
# A permanent low-latency reader of the monitor: without it the null sink renders
# 2 s blocks and a capture gets its first samples up to 2 s late.
load-module module-null-sink sink_name=drain sink_properties=device.description=Drain
load-module module-loopback source=testsink.monitor sink=drain latency_msec=10 source_dont_move=true sink_dont_move=true
set-default-sink testsink
set-default-source testsink.monitor
PA
pulseaudio --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit -n \
  -F "$T/test.pa" --log-target=stderr --log-level=error > "$T/pa.log" 2>&1 &
PA_PID=$!
for i in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
if ! pactl info >/dev/null 2>&1; then
  unavailable "PulseAudio did not start: $(tail -n 3 "$T/pa.log" | tr '\n' ' ')" "$@"
fi
# Until the monitor delivers samples (about 2 s after the start), opening a stream blocks.
if command -v parec >/dev/null; then
  timeout 10 parec --latency-msec=10 -d testsink.monitor --rate=8000 --channels=1 --format=s16le \
    2>/dev/null | head -c 1600 > /dev/null || true
fi
export BRENVIK_PULSE_SINK=testsink
rc=0; "$@" || rc=$?
exit $rc
