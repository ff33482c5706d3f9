#!/bin/bash
# with-xvfb.sh "SERVER ARGS" CMD [ARGS...]: run CMD on a private Xvfb server started with
# SERVER ARGS (its screens), through DISPLAY and XAUTHORITY. The server picks a free display
# itself and names it once it takes clients (-displayfd): no start is raced against a signal
# or another server. Clients need its cookie. The server is ended by its PID; CMD's exit
# code is kept. A server that does not start is a failure.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: with-xvfb.sh \"SERVER ARGS\" CMD [ARGS...]" >&2; exit 2; }
server_args=$1
shift
for tool in Xvfb xauth mcookie; do
  command -v "$tool" >/dev/null || { echo "with-xvfb.sh: $tool is not installed" >&2; exit 1; }
done
T=$(mktemp -d /tmp/xvfb.XXXXXX)
XVFB_PID=
cleanup() {
  set +e
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$T"
  true
}
trap cleanup EXIT

# The server takes every cookie of its file, whatever display an entry names.
cookie=$(mcookie)
touch "$T/server" "$T/client"
xauth -q -f "$T/server" add :0 . "$cookie"
# Two servers starting at once may both take one free display: the one that
# loses ends at once ("server already running") and a new one is started, a
# few times at most.
display=
for attempt in 1 2 3 4 5; do
  rm -f "$T/display"
  mkfifo "$T/display"
  # -noreset: a server of two screens crashes in the reset after its last client leaves.
  # shellcheck disable=SC2086
  Xvfb -displayfd 3 $server_args -nolisten tcp -noreset -auth "$T/server" 3>"$T/display" >"$T/xvfb.log" 2>&1 &
  XVFB_PID=$!
  # Blocks until the server writes its display, or ends without one (end of file).
  read -r -t 120 display <"$T/display" || true
  [ -n "$display" ] && break
  kill "$XVFB_PID" 2>/dev/null
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=
  grep -q "server already running" "$T/xvfb.log" || break
done
if [ -z "$display" ]; then
  echo "with-xvfb.sh: Xvfb did not start (attempt $attempt): $(tail -n 3 "$T/xvfb.log" | tr '\n' ' ')" >&2
  exit 1
fi
xauth -q -f "$T/client" add ":$display" . "$cookie"
rc=0
DISPLAY=":$display" XAUTHORITY="$T/client" "$@" || rc=$?
exit $rc
