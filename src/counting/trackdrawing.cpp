/*
 * Draws tracks and counting lines on a frame and offers two key-driven debugging loops. Shapes
 * pass through clamping helpers first, so extreme coordinates cannot overflow the later
 * arithmetic. For picking a line, the mouse callback writes clicks straight into the caller's line
 * and picture while pickDetectionLine polls for keys.
 */
#include "counting/trackdrawing.h"

#include "platform/cvdebugwindows.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace counting {

namespace {

const cv::Scalar centreColour(255, 255, 0);
const cv::Scalar lineColour(0, 0, 255);

// Keeps far-off shapes far off without letting their corners overflow int.
constexpr std::int64_t FarLimit = 1 << 20;

int far(std::int64_t v)
{
    return int(std::clamp<std::int64_t>(v, -FarLimit, FarLimit));
}

cv::Point safePoint(const cv::Point& p)
{
    return {far(p.x), far(p.y)};
}

// Clamps the edges rather than the size, adding in 64 bits because x + width may overflow int.
// With x 2000000 and width 50 both edges become 1048576 and the width 0; a negative size also ends
// as 0.
cv::Rect safeRect(const cv::Rect& r)
{
    const int x = far(r.x);
    const int y = far(r.y);
    const int right = far(std::int64_t(r.x) + r.width);
    const int bottom = far(std::int64_t(r.y) + r.height);
    return {x, y, std::max(0, right - x), std::max(0, bottom - y)};
}

// Points at objects of pickDetectionLine's caller, so it is valid only while that call runs.
struct LinePick
{
    cv::Mat* frame = nullptr;
    DetectionLine* line = nullptr;
};

// The first left click sets a, the second sets b and draws the line; later clicks do nothing until
// the line is reset.
void onLinePickMouse(int event, int x, int y, int, void* userdata)
{
    auto* pick = static_cast<LinePick*>(userdata);
    if (event != cv::EVENT_LBUTTONDOWN || !pick || !pick->frame || !pick->line)
        return;
    DetectionLine& line = *pick->line;
    if (!line.aSet) {
        cv::circle(*pick->frame, cv::Point(x, y), 4, lineColour, 2, cv::LINE_8);
        line.a = cv::Point(x, y);
        line.aSet = true;
    } else if (!line.bSet) {
        line.b = cv::Point(x, y);
        line.bSet = true;
        drawDetectionLine(line, *pick->frame);
    }
}

} // namespace

const std::array<cv::Scalar, 10> trackPalette = {{
    {255, 0, 0, 0},
    {0, 255, 0, 0},
    {0, 0, 255, 0},
    {255, 255, 0, 0},
    {0, 255, 255, 0},
    {255, 0, 255, 0},
    {255, 127, 255, 0},
    {127, 0, 255, 0},
    {127, 0, 127, 0},
    {127, 127, 127, 0},
}};

void drawTracks(const OverlayView& frame, const std::vector<TrackRecord>& tracks, TrajectoryMap& trajectories)
{
    for (const TrackRecord& track : tracks) {
        const cv::Scalar& colour = trackPalette[track.id % trackPalette.size()];
        frame.rectangle(safeRect(track.box), colour, 1, cv::LINE_8);
        frame.circle(safePoint(track.centre), 3, centreColour, 2, cv::LINE_8);
        const std::vector<cv::Point> path = trajectories[track.id];
        // Written as i + 1 < size because size() - 1 would wrap around for an empty path.
        for (size_t i = 0; i + 1 < path.size(); ++i)
            frame.line(safePoint(path[i]), safePoint(path[i + 1]), colour, 2, cv::LINE_8);
    }
}

void drawDetectionLine(const DetectionLine& line, const OverlayView& frame)
{
    const cv::Point a = safePoint(line.a);
    const cv::Point b = safePoint(line.b);
    frame.circle(a, 4, lineColour, 2, cv::LINE_8);
    frame.circle(b, 4, lineColour, 2, cv::LINE_8);
    frame.line(a, b, lineColour, 2, cv::LINE_8);
    const cv::Point m(a.x + (b.x - a.x) / 2, a.y + (b.y - a.y) / 2);
    frame.circle(m, 4, lineColour, 2, cv::LINE_8);
    // Coinciding ends would make the division below one by zero.
    const double length = std::hypot(double(a.x - b.x), double(b.y - a.y));
    if (length == 0)
        return;
    // Turns the line's direction by a right angle and scales it to 30 pixels. For a (0, 0) and b
    // (100, 0) the middle is (50, 0) and the mark ends at (50, -30), above the line in the
    // picture.
    const cv::Point e(m.x + int(std::trunc(30.0 * (b.y - a.y) / length)),
                      m.y + int(std::trunc(30.0 * (a.x - b.x) / length)));
    frame.line(m, e, lineColour, 2, cv::LINE_8);
}

bool pickDetectionLine(const std::string& windowName, cv::Mat& frame, DetectionLine& line)
{
    auto& windows = brenvik::platform::cvDebugWindows();
    if (!windows.enabled())
        return false;
    LinePick pick{&frame, &line};
    windows.setMouseCallback(windowName, &onLinePickMouse, &pick);
    // Copied before any line is drawn, so that 'c' brings back a picture without marks.
    cv::Mat original = frame.clone();
    if (line.complete())
        drawDetectionLine(line, frame);
    bool result = false;
    for (;;) {
        const int key = windows.waitKey(3);
        // With an incomplete line 's' is ignored and the loop goes on.
        if (key == 's' && line.complete()) {
            result = true;
            break;
        }
        if (key == 'q')
            break;
        if (key == 'c') {
            original.clone().copyTo(frame);
            line = DetectionLine();
        }
        // Ends the loop with false if the debug windows are turned off while it runs.
        if (!windows.enabled())
            break;
    }
    // The callback holds the address of the local pick, so it must be removed before this function
    // returns.
    windows.setMouseCallback(windowName, nullptr, nullptr);
    return result;
}

int pauseCode()
{
    auto& windows = brenvik::platform::cvDebugWindows();
    if (!windows.enabled())
        return brenvik::platform::CvDebugWindows::NoKey;
    std::cout << "Code paused, press 'p' again to resume or 'q' || Esc to quit." << std::endl;
    int key = brenvik::platform::CvDebugWindows::NoKey;
    // 27 is Esc. The loop also ends when the windows are turned off, and then the returned key may
    // be none of the three.
    do {
        key = windows.waitKey(0);
    } while (key != 'p' && key != 'q' && key != 27 && windows.enabled());
    std::cout << "Code Resumed" << std::endl;
    return key;
}

} // namespace counting
