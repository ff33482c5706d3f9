#pragma once

// One flat perspective view of an equidistant fisheye picture: a virtual
// pinhole camera of a given field of view, tilt and direction looks into the
// lens; for every view pixel the maps hold where to sample the source. The
// maps are rebuilt only when the source size or an angle changes. Not
// thread-safe: its owner serialises the calls.

#include "player/frameconverter.h"

#include <opencv2/core.hpp>

class FisheyeDewarper : public FisheyeView
{
public:
    FisheyeDewarper() = default;

    // A factory of dewarpers set up with the given view size and angles.
    static FisheyeViewFactory factory();

    void setViewSize(int width, int height);
    // Degrees; an equal value keeps the maps.
    void setViewAngle(float degrees);
    void setTiltAngle(float degrees);
    void setAngle(float degrees);

    // An 8-bit three-channel source; three float channels from 0 to 1 at the
    // view size, valid until the next call. Views narrower or lower than two
    // pixels, and unusable sources, come out black.
    cv::Mat dewarp(const cv::Mat& source) override;
    // The same view turned by 180 degrees, straight from the source into
    // the target of the same form (8-bit RGB or 32-bit B, G, R, 255),
    // through fixed-point maps (1/32 pixel) made with the float ones.
    bool dewarpTurned(const cv::Mat& source, cv::Mat& target) override;
    void prepare(cv::Size size) override;

    int viewWidth() const { return outputWidth_; }
    int viewHeight() const { return outputHeight_; }
    float focal() const { return focal_; }
    float centreX() const { return centreX_; }
    float centreY() const { return centreY_; }
    const cv::Mat& mapX() const { return mapX_; }
    const cv::Mat& mapY() const { return mapY_; }
    // How many times the maps were built (tests, benchmarks).
    int mapBuilds() const { return mapBuilds_; }

private:
    static float radians(float degrees);
    void setRadians(float& member, float degrees);
    cv::Mat& blackOutput();
    // Centre and focal length for a source of that size; true when it changed.
    bool setSourceSize(int width, int height);
    void ensureMaps();
    void buildMaps();

    bool mapsDirty_ = true;
    int outputWidth_ = 800;
    int outputHeight_ = 400;
    float aspect_ = 2.0f;
    float viewAngle_ = 0.0f;
    float tiltAngle_ = 0.0f;
    float angle_ = 0.0f;
    float centreX_ = 0.0f;
    float centreY_ = 0.0f;
    float focal_ = 0.0f;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    cv::Mat output_;
    cv::Mat source_;
    cv::Mat mapX_;
    cv::Mat mapY_;
    cv::Mat turnedPoints_;  // the turned view's maps in fixed point: whole pixels
    cv::Mat turnedWeights_; // and fractions
    int mapBuilds_ = 0;
};
