#pragma once

#include "counting/vibe.h"

#include <opencv2/core.hpp>

namespace counting {

// The crossing tracker's background model: ViBe with fixed parameters, the
// frame's colour adapted to the model, and the mask cleaned by an opening.
class VibeSubtractor
{
public:
    explicit VibeSubtractor(int channels);

    // Builds the model from the frame (see apply for the colour dispatch).
    void init(const cv::Mat& frame);
    // Classifies the frame; mask then shares the model's foreground pixels,
    // eroded and dilated once with the 3x3 element. A frame the model cannot
    // take raises cv::Exception and leaves model and mask as they were.
    void apply(const cv::Mat& frame, cv::Mat& mask);

    const vibe::VIBE& model() const { return vibe_; }

private:
    // The frame in the model's channel count: as it is, BGR made grey, or
    // grey made BGR; any other frame as it is, for the model to refuse.
    cv::Mat adapt(const cv::Mat& frame) const;

    vibe::VIBE vibe_;
};

} // namespace counting
