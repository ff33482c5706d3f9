# "Ресепшн" with its heat map over the moving parts of the picture, then
# "Шлагбаум" alone: faces and plates framed, the face and number lists filling.
# Sourced by scripts/demo (restart_client, shot).

# The stand-in's feed answers five times a second and the outlines stand on
# the frame of each answer only: up to 20 screenshots, the one with the most
# green (0, 200, 0) outline pixels kept, enough once face and plate are both framed.
framed_shot() {
  local best=-1 n i
  for i in $(seq 20); do
    shot "$1-try" "$2" >/dev/null
    n=$(convert "$DEMO_DIR/$1-try.png" -fill black +opaque "rgb(0,200,0)" -fill white -opaque "rgb(0,200,0)" \
      -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0)
    if [ "$n" -gt "$best" ]; then
      best=$n
      mv "$DEMO_DIR/$1-try.png" "$DEMO_DIR/$1.png"
    fi
    [ "$best" -ge 3000 ] && break
  done
  rm -f "$DEMO_DIR/$1-try.png"
  echo "screenshot, $2 ($best outline pixels, $i tries): $DEMO_DIR/$1.png"
}

# 2 x 2 from the first camera: "Ресепшн" top right.
restart_client 1 0
sleep "$WAIT"
shot heatmap-reception "the heat map of \"Ресепшн\" (top right) over its moving picture"

# "Шлагбаум" (the last of the demo's twelve cameras) alone.
if running; then
  restart_client 0 11
  sleep "$WAIT"
  framed_shot faces-plates-barrier "\"Шлагбаум\": faces and plates framed, the lists filling"
  sleep 4
  framed_shot faces-plates-barrier-later "\"Шлагбаум\" seconds later: more faces and numbers"
fi

# Back to the saved 4 x 4 grid for the steps after this one.
if running; then
  restart_client
fi
