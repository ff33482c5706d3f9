# The visitor counter of "Вход" (two yellow lines, boxes and paths, its
# "Вход" / "Выход" counts rising) and the queue and zone activity of
# "Парковка юг" (the yellow queue zone with "Очередь: N", the zone boxes and
# salmon highlights), each camera alone on the screen so its panels fit.

# Restarts the client on a 1 x 1 grid showing the camera at list index $1.
counting_camera_alone() {
  stop_client
  wait "$CLIENT_PID" 2>/dev/null || true
  cat >"$XDG_CONFIG_HOME/Бренвик/Бренвик.conf" <<CONF
[General]
CameraScreens="[{\"ScreenIndex\": 0, \"GridIndex\": 0, \"FirstCameraIndex\": $1, \"Fullscreen\": false}]"
CONF
  start_client
}

counting_camera_alone 0
sleep 3
shot 48-visitor-counter "\"Вход\": counting lines, boxes and paths"
sleep 4
shot 48-visitor-counter-later "\"Вход\" four seconds later: the counts have risen"

counting_camera_alone 10
sleep 3
shot 49-queue-zones "\"Парковка юг\": the queue zone and the zone activity"
sleep 2
shot 49-queue-zones-later "\"Парковка юг\" two seconds later"

# Later steps start from the saved 4 x 4 grid.
save_screen
