/*
 * Flattens part of an equidistant fisheye picture by looking up, for each output pixel, the source
 * position held in a pair of maps. The setters and a new source size only mark the maps dirty;
 * dewarp, dewarpTurned and prepare then rebuild them through ensureMaps before they are used.
 * dewarp samples with the float maps, dewarpTurned with fixed-point maps flipped from the same
 * ones. Both paths share the maps and the source size, so a source of another size in either one
 * rebuilds them for both.
 */
#include "player/fisheyedewarper.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr float Pi = 3.1415927f;
constexpr float HalfPi = 1.5707964f;
constexpr float ThreeHalvesPi = 4.712389f;

} // namespace

FisheyeViewFactory FisheyeDewarper::factory()
{
    return [](int width, int height, float viewAngle, float tiltAngle, float angle) -> std::unique_ptr<FisheyeView> {
        auto dewarper = std::make_unique<FisheyeDewarper>();
        dewarper->setViewSize(width, height);
        dewarper->setViewAngle(viewAngle);
        dewarper->setTiltAngle(tiltAngle);
        dewarper->setAngle(angle);
        return dewarper;
    };
}

// Negative sizes become 0, which the checks for fewer than two pixels turn away. The maps are
// marked dirty even when the size is the same.
void FisheyeDewarper::setViewSize(int width, int height)
{
    outputWidth_ = std::max(0, width);
    outputHeight_ = std::max(0, height);
    mapsDirty_ = true;
}

float FisheyeDewarper::radians(float degrees)
{
    return degrees / 180.0f * Pi;
}

// Compares after the conversion: the same degrees give the same float again, so repeating a
// setting costs no rebuild.
void FisheyeDewarper::setRadians(float& member, float degrees)
{
    const float value = radians(degrees);
    if (value == member)
        return;
    member = value;
    mapsDirty_ = true;
}

void FisheyeDewarper::setViewAngle(float degrees) { setRadians(viewAngle_, degrees); }
void FisheyeDewarper::setTiltAngle(float degrees) { setRadians(tiltAngle_, degrees); }
void FisheyeDewarper::setAngle(float degrees) { setRadians(angle_, degrees); }

cv::Mat& FisheyeDewarper::blackOutput()
{
    output_.create(outputHeight_, outputWidth_, CV_32FC3);
    output_.setTo(cv::Scalar::all(0));
    return output_;
}

cv::Mat FisheyeDewarper::dewarp(const cv::Mat& source)
{
    // The maps divide by W - 1 and H - 1.
    if (outputWidth_ < 2 || outputHeight_ < 2 || source.empty() || source.type() != CV_8UC3)
        return blackOutput();

    source.convertTo(source_, CV_32FC3, 1.0 / 255.0);
    setSourceSize(source.cols, source.rows);
    ensureMaps();
    cv::remap(source_, output_, mapX_, mapY_, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return output_;
}

bool FisheyeDewarper::dewarpTurned(const cv::Mat& source, cv::Mat& target)
{
    const int type = target.type();
    // The target may be a window into a larger picture. With another size or type, remap would
    // allocate a new buffer and the larger picture would stay unpainted.
    if (target.rows != outputHeight_ || target.cols != outputWidth_ || (type != CV_8UC3 && type != CV_8UC4))
        return false;
    // Black; 32-bit pixels stay opaque.
    const cv::Scalar black(0, 0, 0, 255);
    // An unusable source still counts as drawn, in black; false is kept for a target that cannot
    // be written in place.
    if (outputWidth_ < 2 || outputHeight_ < 2 || source.empty() || source.type() != type) {
        target.setTo(black);
        return true;
    }
    setSourceSize(source.cols, source.rows);
    ensureMaps();
    // Written in place: the target keeps its size and type.
    cv::remap(source, target, turnedPoints_, turnedWeights_, cv::INTER_LINEAR, cv::BORDER_CONSTANT, black);
    return true;
}

void FisheyeDewarper::prepare(cv::Size size)
{
    if (outputWidth_ < 2 || outputHeight_ < 2 || size.width <= 0 || size.height <= 0)
        return;
    setSourceSize(size.width, size.height);
    ensureMaps();
}

bool FisheyeDewarper::setSourceSize(int width, int height)
{
    if (width == sourceWidth_ && height == sourceHeight_)
        return false;
    // A source 1000 pixels wide gets a focal length of 500 / 1.5708, about 318 pixels per radian,
    // so a ray 45 degrees off the axis lands 250 pixels from the centre.
    sourceWidth_ = width;
    sourceHeight_ = height;
    // Centre and focal length of the new size: a 90-degree ray reaches the
    // edge of the picture's width.
    focal_ = float(sourceWidth_) * 0.5f / HalfPi;
    centreX_ = float(sourceWidth_) * 0.5f;
    centreY_ = float(sourceHeight_) * 0.5f;
    mapsDirty_ = true;
    return true;
}

void FisheyeDewarper::ensureMaps()
{
    if (!mapsDirty_)
        return;
    buildMaps();
    cv::Mat turnedX;
    cv::Mat turnedY;
    // buildMaps stores pixel (i, j) at the opposite corner; flipping about both axes puts it back
    // at row i, column j.
    cv::flip(mapX_, turnedX, -1);
    cv::flip(mapY_, turnedY, -1);
    cv::convertMaps(turnedX, turnedY, turnedPoints_, turnedWeights_, CV_16SC2);
    // Cleared last, so a build that throws is tried again by the next call.
    mapsDirty_ = false;
}

void FisheyeDewarper::buildMaps()
{
    const int w = outputWidth_;
    const int h = outputHeight_;
    mapX_.create(h, w, CV_32FC1);
    mapY_.create(h, w, CV_32FC1);
    ++mapBuilds_;

    const float k = aspect_;
    const float t = std::tan(viewAngle_ / 2.0f);
    // The view angle spans the plane's diagonal, at distance 1 from the lens. With k = 2 and 90
    // degrees the plane is 1.789 by 0.894, whose diagonal is 2 = 2 * tan(45).
    const float planeWidth = 2.0f * k * std::fabs(t) / std::sqrt(k * k + 1.0f);
    const float planeHeight = planeWidth / k;
    // One step fewer than pixels, so the first and last pixels lie exactly on the plane's edges.
    const float stepX = planeWidth / float(w - 1);
    const float stepY = planeHeight / float(h - 1);
    const float cosTilt = std::cos(tiltAngle_);
    const float sinTilt = std::sin(tiltAngle_);
    const float cosAngle = std::cos(angle_);
    const float sinAngle = std::sin(angle_);

    for (int i = 0; i < h; ++i) {
        const float y = stepY * float(i) - planeHeight / 2.0f;
        // Tilts the plane about its x axis: its centre (y = 0) moves to (-sin, cos), so a tilt of
        // 0 looks straight along the lens axis and 90 degrees looks at its rim.
        const float y1 = y * cosTilt - sinTilt;
        const float z1 = y * sinTilt + cosTilt;
        // Turned by 180 degrees: row i lands on row h - 1 - i, column j on w - 1 - j.
        float* rowX = mapX_.ptr<float>(h - 1 - i);
        float* rowY = mapY_.ptr<float>(h - 1 - i);
        for (int j = 0; j < w; ++j) {
            const float x = stepX * float(j) - planeWidth / 2.0f;
            // Then turns the ray about the lens axis by the view's direction, which leaves z1 and
            // so theta unchanged.
            const float X = x * cosAngle + y1 * sinAngle;
            const float Y = y1 * cosAngle - x * sinAngle;
            const float theta = std::atan(std::sqrt(X * X + Y * Y) / z1);

            float phi;
            if (X == 0.0f) {
                phi = HalfPi;
            } else {
                // The absolute ratio only gives 0 to 90 degrees; the signs of X and Y choose the
                // quadrant. For X = -1, Y = 1, phi0 is 45 degrees and phi is 270 + 45 = 315.
                const float phi0 = std::atan(std::fabs(Y / X));
                if (Y == 0.0f)
                    phi = phi0;
                else if (X > 0.0f)
                    phi = Y > 0.0f ? HalfPi - phi0 : HalfPi + phi0;
                else
                    phi = Y < 0.0f ? ThreeHalvesPi - phi0 : ThreeHalvesPi + phi0;
            }

            // Rays pointing behind the lens (z1 below 0) have a negative theta and keep position
            // 0, 0.
            float column = 0.0f;
            float row = 0.0f;
            if (theta >= 0.0f) {
                column = centreX_ + focal_ * theta * std::cos(phi);
                row = centreY_ - focal_ * theta * std::sin(phi);
            }
            rowX[w - 1 - j] = column;
            rowY[w - 1 - j] = row;
        }
    }
}
