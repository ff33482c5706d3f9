#pragma once

#include "player/overlayview.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace counting {

// One tracked object at one moment, in frame pixels.
struct TrackRecord
{
    cv::Point centre;
    cv::Rect box;
    std::uint64_t id = 0;
    // 0 none, 1 "in" (both lines crossed toward their positive sides), 2 "out".
    int event = 0;
};

// The paths of tracked objects by track id, oldest point first.
using TrajectoryMap = std::map<std::uint64_t, std::vector<cv::Point>>;

// One counting line from a to b; complete when both ends are set.
struct DetectionLine
{
    cv::Point a;
    cv::Point b;
    bool aSet = false;
    bool bSet = false;

    bool complete() const { return aSet && bSet; }
};

// Track colours in the frame's channel order, chosen by id modulo 10.
extern const std::array<cv::Scalar, 10> trackPalette;

// Box, centre mark and path of every record, later records over earlier
// ones. Looking up a record's path adds an empty one when the id has none.
void drawTracks(const OverlayView& frame, const std::vector<TrackRecord>& tracks, TrajectoryMap& trajectories);

// The line with marks at both ends and its middle, and a 30-pixel direction
// mark toward its positive side; a line whose ends coincide has no direction
// and gets no mark.
void drawDetectionLine(const DetectionLine& line, const OverlayView& frame);

// Debugging aids over the window layer (nothing in the program calls them).
// Lets the line be clicked in the named window: 's' accepts a complete line,
// 'c' starts over from the original picture, 'q' gives up. False at once
// while the debug windows are off.
bool pickDetectionLine(const std::string& windowName, cv::Mat& frame, DetectionLine& line);
// Waits for 'p', 'q' or Esc in a debug window and returns it; the window
// layer's NoKey at once while the debug windows are off.
int pauseCode();

} // namespace counting
