#pragma once

namespace counting {

// Gives the detector registry the classes of this library: the visitor
// counter, the queue detector and the zone activity detector.
void installCountingDetectors();

} // namespace counting
