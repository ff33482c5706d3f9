#!/bin/bash
# with-keyring.sh CMD [ARGS...]: run CMD on a private D-Bus session bus with gnome-keyring's
# Secret Service and an unlocked default ("login") collection, created on first use.
# Headless; HOME is a scratch folder, so the keyring is new on every run. Keeps CMD's exit code.
set -euo pipefail
T=$(mktemp -d /tmp/keyring.XXXXXX)
trap 'rm -rf "$T"' EXIT
mkdir -p -m 700 "$T/home" "$T/xdg"
cat > "$T/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <!-- no servicedir: nothing is D-Bus-activated; only what this script starts is on the bus -->
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
rc=0
HOME="$T/home" XDG_RUNTIME_DIR="$T/xdg" KEYRING_PW="${KEYRING_PW:-test-keyring-pw}" \
dbus-run-session --config-file="$T/bus.conf" -- bash -c '
  # The daemon in the foreground, so that it can be stopped by its own id.
  printf %s "$KEYRING_PW" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  KR=$!
  ready=
  for i in $(seq 250); do   # up to ~5 s; normally ready in < 100 ms
    if dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets \
         /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
         string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null | grep -q "boolean false"; then
      ready=1; break
    fi
    sleep 0.02
  done
  [ -n "$ready" ] || { echo "gnome-keyring not ready" >&2; kill $KR; exit 97; }
  rc=0; "$@" || rc=$?
  kill $KR; wait $KR 2>/dev/null
  exit $rc' bash "$@" 2> >(grep -v "Failed to set fd limit" >&2) || rc=$?
exit $rc
