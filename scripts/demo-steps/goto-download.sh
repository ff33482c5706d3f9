# Sourced by scripts/demo. One camera alone: its archive from the timeline,
# the go-to-time dialog ("...") with a typed time, then a minute downloaded
# through the download button and followed in "Менеджер загрузок".

stop_client
wait "$CLIENT_PID" 2>/dev/null || true
# The single cell with the first camera; downloads go into the demo's folder.
save_screen 0 0
mkdir -p "$DEMO_DIR/downloads"
printf '[General]\nDownloadsPath=%s\n' "$DEMO_DIR/downloads" >>"$XDG_CONFIG_HOME/Бренвик.conf"
start_client
shot single-camera-live "one camera, live"

# The first visible window (not the main one) whose width lies in the range;
# X and Y become its corner. Without a window manager dialogs have no title.
find_dialog() {
  local w
  for w in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -ge "$1" ] && [ "$WIDTH" -le "$2" ] && [ "$WIDTH" != 1600 ] && return 0
  done
  X=0; Y=0; return 1
}

# The service's clock runs at UTC+3: an hour before its "now" on the
# timeline (00:00 at y 87, 33.4 px an hour).
hour=$((10#$(date -u -d '+3 hours' +%H)))
[ "$hour" -gt 0 ] && hour=$((hour - 1))
click 291 $((87 + hour * 334 / 10 + 10)) 1.5
shot single-camera-archive "the camera's archive from the timeline"

# "..." beside the time: the dialog is preset with the shown day and time.
click 245 432 1
if find_dialog 150 260; then
  shot goto-dialog "\"Перейти к архиву\" preset with the shown time"
  # Yesterday 14:30:00, typed section by section from the day on.
  click $((X + 60)) $((Y + 59)) 0.3
  xdotool key Home Tab shift+Tab; sleep 0.2
  xdotool type --delay 120 "$(date -u -d '+3 hours -1 day' +%d%m%Y)143000"; sleep 0.5
  shot goto-typed "the typed time"
  click $((X + 107)) $((Y + 99)) 1.5
  shot goto-jumped "the archive from the typed time: the time label and the timeline marker at 14:30"
else
  echo "  no go-to-time dialog"
fi

# The download button: "Скачать запись" in its menu, a minute from the shown time.
click 201 553 1
shot download-menu "the download button's menu"
click 260 565 1.5
if find_dialog 240 300; then
  click $((X + 132)) $((Y + 121)) 0.3
  xdotool type 1; sleep 0.3
  shot download-dialog "\"Скачать запись, начиная с\" the shown time, 1 minute"
  click $((X + 132)) $((Y + 161)) 1
  box=$(xdotool search --limit 1 --onlyvisible --name '^Скачивание$' 2>/dev/null | head -n1 || true)
  if [ -n "$box" ]; then
    eval "$(xdotool getwindowgeometry --shell "$box")"
    shot download-started "\"Загрузка началась…\""
    # Its "Менеджер загрузок": the download is being prepared (the manager
    # shows new records within a second; the stand-in prepares for 2.5 s),
    click $((X + 87)) $((Y + 64)) 1.3
    shot download-manager-preparing "the manager: \"Подготовка\""
    # and is loaded once the file is there.
    for _ in $(seq 40); do
      ls "$DEMO_DIR/downloads" 2>/dev/null | grep -qv '\.part$' && break
      sleep 0.25
    done
    sleep 0.5
    shot download-manager-loaded "the manager: \"Загружено\""
    ls -l "$DEMO_DIR/downloads" | sed 's/^/  /'
    mgr=$(xdotool search --limit 1 --onlyvisible --name '^Менеджер загрузок$' 2>/dev/null | head -n1 || true)
    [ -n "$mgr" ] && xdotool windowfocus --sync "$mgr" key Escape; sleep 2
    shot download-manager-closed "the manager closed, the archive playing on"
    # The jump's archive request (the client's log is written in blocks).
    ts=$(date -u -d "$(date -u -d '+3 hours -1 day' +%F) 14:30:00 +0300" +%s)
    if grep -q "getTranslationURL SessionID=.*CameraID=[0-9]*&.*TS=$ts&" "$DEMO_DIR/client.log"; then
      echo "  the archive was asked from 14:30:00 (TS=$ts)"
    else
      echo "  no archive request from 14:30:00 (TS=$ts) in the client's log yet"
    fi
  else
    echo "  no \"Скачивание\" box"
  fi
else
  echo "  no download dialog"
fi
