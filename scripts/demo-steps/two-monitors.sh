# The window on a desktop of two monitors: a second Xvfb of its own with two
# X screens (the demo's main one keeps one screen, so the other steps' clicks
# keep their places). The window lies on screen 1 with the monitor bar at the
# top of its left column; "2" and the show-on-screen button open the wall of
# monitor 2 on X screen 2, and a double click on one of its tiles shows that
# camera alone there; started again, the client brings that wall back. At
# the end the demo's own client is back on the main display.
stop_client
wait "$CLIENT_PID" 2>/dev/null || true
save_screen

# -noreset: an Xvfb of two screens crashes in the reset after its last
# client leaves, and the client starts again on it.
Xvfb -displayfd 3 -screen 0 1600x900x24 -screen 1 1280x720x24 -nolisten tcp -noreset \
  3>"$DEMO_DIR/display-two" >"$DEMO_DIR/xvfb-two.log" 2>&1 &
TWO_XVFB_PID=$!
pids+=($TWO_XVFB_PID)
for _ in $(seq 100); do [ -s "$DEMO_DIR/display-two" ] && break; sleep 0.05; done
TWO_DISP=:$(head -n1 "$DEMO_DIR/display-two")
echo "two-screen Xvfb on $TWO_DISP"

# The client, the clicks and the shots of this step go to the two-screen
# server; Qt's xcb platform shows both X screens of it as two monitors.
MAIN_DISP=$DISP
DISP=$TWO_DISP.0
export DISPLAY=$TWO_DISP
start_client
# Both X screens, one picture each.
two_shots() {
  shot "$1-screen1" "$2, screen 1"
  DISP=$TWO_DISP.1 shot "$1-screen2" "$2, screen 2"
}

two_shots two-monitors "the window with the monitor bar"
# Monitor "2", its 2 x 2 grid, then "Показать камеры на выбранном экране".
click 87 35 1
click 87 105 "$WAIT"
two_shots two-monitors-grid "monitor 2 chosen, its 2 x 2 grid in the window"
click 246 35 "$WAIT"
two_shots two-monitors-wall "the wall of monitor 2"
# A double click on its second tile ("Ресепшн"), on X screen 2: that camera
# alone on it.
xdotool mousemove --screen 1 960 180 click --repeat 2 --delay 80 1; sleep "$WAIT"
two_shots two-monitors-single "the camera alone on monitor 2"
# The monitors as the window keeps them: monitor 2 on its wall.
grep '^CameraScreens' "$XDG_CONFIG_HOME/Бренвик/Бренвик.conf" || true
# Started again with them: the window with monitor 1's grid on screen 1,
# monitor 2's wall with its grid back on screen 2.
stop_client
wait "$CLIENT_PID" 2>/dev/null || true
start_client
sleep "$WAIT"
two_shots two-monitors-restored "started again"

stop_client
wait "$CLIENT_PID" 2>/dev/null || true
kill "$TWO_XVFB_PID" 2>/dev/null || true
wait "$TWO_XVFB_PID" 2>/dev/null || true
DISP=$MAIN_DISP
export DISPLAY=$MAIN_DISP
save_screen
start_client
