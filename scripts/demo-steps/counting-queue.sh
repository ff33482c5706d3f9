# The queue and zone activity of "Парковка юг" (the yellow queue zone with
# "Очередь: N", red while there is a queue, the zone boxes and salmon
# highlights on the active zones) and the visitor counter of "Вход" (two
# yellow lines, boxes and coloured paths, its "Вход" / "Выход" counts
# rising), each camera alone on the screen so its panels fit.

# The client on a 1 x 1 grid showing "Парковка юг" (index 10 of the
# account's cameras).
restart_client 0 10
sleep 3
shot queue-zones "\"Парковка юг\": the queue zone and the zone activity"
sleep 2
shot queue-zones-later "\"Парковка юг\" two seconds later"

# "Вход" from the camera panel on the right (group "Офис на Тверской").
click 1288 249 3
shot visitor-counter "\"Вход\": counting lines, boxes and paths"
sleep 4
shot visitor-counter-later "\"Вход\" four seconds later: the counts have risen"

# Later steps start from the saved 4 x 4 grid.
save_screen
