# A camera chosen on a tile of the full-screen wall: the client starts on
# the 2 x 2 wall of its saved screen; the first tile's menu chooses a camera
# from outside the wall ("Парковка север", the first of "Двор и парковка").
# The wall stays a wall: four tiles without bars, the window behind it.
stop_client
wait "$CLIENT_PID" 2>/dev/null || true
save_screen 1 0
sed -i 's/\\"Fullscreen\\": false/\\"Fullscreen\\": true/' "$XDG_CONFIG_HOME/Бренвик/Бренвик.conf"
start_client
sleep "$WAIT"
shot wall-before "the 2 x 2 wall"
# The tile menu: "Демо-режим", "Рыбий глаз", "Качество", then the categories.
xdotool mousemove 400 225 click 3
sleep 1
xdotool key --clearmodifiers Down Down Down Down Right
sleep 0.5
shot wall-menu "the first wall tile's menu, its first category"
xdotool key --clearmodifiers Return
sleep "$WAIT"
shot wall-after "the wall after a camera was chosen on its first tile"
grep -E 'getTranslationURL .*CameraID=3001' "$DEMO_DIR/client.log" | tail -n 1 || true

stop_client
wait "$CLIENT_PID" 2>/dev/null || true
save_screen
start_client
