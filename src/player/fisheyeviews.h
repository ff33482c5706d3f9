#pragma once

// The two opposite flat views of a fisheye picture that the tile shows side
// by side, made by a view factory. Views of a new size are made at once by
// the picture that needs them; after a change of angle the current views go
// on being used while their successors (and their maps) are built on a
// worker thread, the latest angles only, so slider steps never stall the
// decoding thread. Setters from any thread; render() from one thread.

#include "player/frameconverter.h"

#include <opencv2/core.hpp>

#include <memory>

class FisheyeViews
{
public:
    FisheyeViews();
    // Waits for a build still running (its factory may refer to the owner).
    ~FisheyeViews();
    FisheyeViews(const FisheyeViews&) = delete;
    FisheyeViews& operator=(const FisheyeViews&) = delete;

    void setFactory(FisheyeViewFactory factory);
    bool hasFactory() const;
    // Degrees.
    void setAngle(float degrees);
    void setViewAngle(float degrees);
    void setTiltAngle(float degrees);
    // The views are made again, at once, by the next picture.
    void drop();

    // Into `target` (two views wide, of the source's form): view A turned by
    // 180 degrees about its centre on the left, view B (the angle plus 180)
    // on the right, each of `viewSize`, from the 8-bit RGB or 32-bit
    // (B, G, R, 255) `source`.
    bool render(const cv::Mat& source, cv::Size viewSize, cv::Mat& target);

    // Waits up to `ms` for a build on the worker; true when none is running.
    bool waitForBuilds(int ms) const;
    // View pairs made so far, at once or on the worker (tests, benchmarks).
    int pairsMade() const;

private:
    struct State;
    void setAngleAt(int index, float degrees);
    // On the worker: pairs for the latest angles until one is current.
    static void buildLatest(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};
