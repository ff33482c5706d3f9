# shellcheck shell=bash
# "Зона погрузки" (2002, seventh tile of the 4 x 4 grid) runs the fire and
# smoke, sabotage, loud sound and abandoned objects modules: their states from
# the stand-in's feed as icons one under the other at the left of its picture
# (the last one clipped at the tile's bottom edge), red outlines around the
# fire and the box left on the ramp, grey ones around the smoke.
restart_client
# The feed's states change every few seconds: two moments.
sleep "$WAIT"
shot fire-sabotage "\"Зона погрузки\" in the 4 x 4 grid: status icons and outlines"
sleep 4
shot fire-sabotage-later "\"Зона погрузки\" 4 s later: other states"
grep -E 'VideoAnalyticsClient::start: translationURL=.*/2002\.flv' "$DEMO_DIR/client.log" | tail -n 1 || true
