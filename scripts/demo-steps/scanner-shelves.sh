# "Стеллажи А" alone on the screen, its three modules drawn from the
# stand-in's feed: the yellow aisle zone, captioned people and vehicles with
# their counts, the shelf boxes with their bars (the sold-out shelf outlined
# in red) and the sinter-cake panel. Alone, so that the three panels fit.
# One cell from the eighth camera of the list on ("Стеллажи А").
restart_client 0 7
sleep "$WAIT"
shot scanner-shelves "\"Стеллажи А\": aisle zone, people and vehicles, shelves, sinter cake"
# Later the people have moved, the sold-out shelf is refilled and the
# sinter cake may read red.
sleep 6
shot scanner-shelves-later "\"Стеллажи А\" six seconds later"
