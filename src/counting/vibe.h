#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vibe {

// Sample-based background model: every pixel keeps sampleCount colour
// samples from its past and its neighbours; a pixel close enough to more
// than minMatches of them is background, any other is foreground.
// Background pixels refresh one own and one neighbour sample at random.
// Not thread-safe.
class VIBE
{
public:
    static constexpr int RandomTableSize = 65535;
    static constexpr size_t ModelSlack = 16;

    VIBE(int channels, int sampleCount, int neighbourRadius, int colourDistance, int minMatches, int subsampling);
    // A copy would share the mask's pixels with its original.
    VIBE(const VIBE&) = delete;
    VIBE& operator=(const VIBE&) = delete;
    VIBE(VIBE&&) = default;
    VIBE& operator=(VIBE&&) = default;

    // Builds the model from one 8-bit frame with the model's channel count.
    // Raises cv::Exception (code -215) on another channel count; the model
    // is then left as it was.
    void init(const cv::Mat& img);
    // Classifies every pixel into foreground() and refreshes the model. The
    // frame must have the model's channel count and size, otherwise it raises
    // cv::Exception (code -215) and changes nothing.
    void update(const cv::Mat& img);

    // Mask of the last update: 0 background, 255 foreground.
    const cv::Mat& foreground() const { return foreground_; }

    int channels() const { return channels_; }
    int sampleCount() const { return sampleCount_; }
    cv::Size size() const { return size_; }
    size_t modelBytes() const { return size_t(size_.area()) * size_t(sampleCount_) * size_t(channels_); }

    // The channels of sample s of the pixel at column x, row y (inspection and tests).
    uchar* sample(int x, int y, int s);
    const uchar* sample(int x, int y, int s) const;

    // The neighbour that a draw picks for the pixel at column x, row y:
    // a position of the surrounding block, folded onto the frame's border.
    cv::Point neighbour(int x, int y, int draw) const;

private:
    int nextRandom();
    void checkFrame(const cv::Mat& img, const char* function) const;

    template<int Channels>
    void classify(const uchar* pixels);

    int sampleCount_;
    int channels_;
    int neighbourRadius_;
    int colourDistance_;
    int minMatches_;
    cv::Size size_;
    std::vector<uchar> sampleModel_;
    cv::Mat foreground_;
    std::vector<int> randomTable_;
    // Per table entry: whether that draw refreshes the model (value mod the subsampling is 0).
    std::vector<uchar> refreshDraw_;
    int randomIndex_ = 0;
};

} // namespace vibe
