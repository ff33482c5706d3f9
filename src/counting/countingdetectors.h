#pragma once

namespace counting {

// Gives the detector registry the classes of this library: the visitor
// counter, the queue detector and the zone activity detector; and the
// streams their local counting detectors (used in local analytics mode).
void installCountingDetectors();

} // namespace counting
