/*
 * Separates moving foreground from background by keeping a set of sample colours for each pixel.
 * init fills this model from one frame and must run before update, which marks a pixel as
 * background when enough of its samples are close and then sometimes writes its colour back into
 * the model. The random choices come from a fixed table walked by a shared index, so the same
 * sequence of frames gives the same masks.
 */
#include "counting/vibe.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vibe {

namespace {

// The table's own generator (the portable rand of the C standard, seeded
// with 0), so the model draws the same numbers on every machine and never
// reseeds the process-wide one.
std::vector<int> makeRandomTable()
{
    std::vector<int> table(VIBE::RandomTableSize);
    std::uint32_t state = 0;
    for (int& value : table) {
        // Relies on unsigned 32-bit wrap-around. The low 16 bits are discarded, leaving values
        // from 0 to 32767; the first state, 12345, gives 0.
        state = state * 1103515245u + 12345u;
        value = int((state / 65536u) % 32768u);
    }
    return table;
}

} // namespace

VIBE::VIBE(int channels, int sampleCount, int neighbourRadius, int colourDistance, int minMatches,
           int subsampling)
    : sampleCount_(sampleCount)
    , channels_(channels)
    , neighbourRadius_(neighbourRadius)
    , colourDistance_(colourDistance)
    , minMatches_(minMatches)
    , randomTable_(makeRandomTable())
{
    if (!(channels > 0 && sampleCount > 0 && neighbourRadius >= 0 && subsampling > 0))
        cv::error(cv::Error::StsBadArg, "channels > 0 && sampleCount > 0 && neighbourRadius >= 0 && subsampling > 0",
                  "vibe::VIBE::VIBE", __FILE__, __LINE__);
    // Decides in advance which table entries trigger a model refresh, sparing classify a division
    // per pixel. With subsampling 16 a draw of 32 gives 1 and 33 gives 0, so roughly one draw in
    // 16 refreshes.
    refreshDraw_.reserve(randomTable_.size());
    for (int value : randomTable_)
        refreshDraw_.push_back(unsigned(value) % unsigned(subsampling) == 0 ? 1 : 0);
}

// The model stores and compares single bytes, so other depths are refused.
void VIBE::checkFrame(const cv::Mat& img, const char* function) const
{
    if (img.depth() != CV_8U)
        cv::error(cv::Error::StsAssert, "img.depth() == CV_8U", function, __FILE__, __LINE__);
}

// Steps before it reads, as the local draw in classify does, so both walk the table in the same
// manner.
int VIBE::nextRandom()
{
    randomIndex_ = (randomIndex_ + 1) % RandomTableSize;
    return randomTable_[size_t(randomIndex_)];
}

// One draw yields both offsets. With radius 1, n is 3 and a draw of 14 gives r 5: row offset 0,
// column offset +1. Positions outside the picture are clamped to its border, and the pixel itself
// can be picked.
cv::Point VIBE::neighbour(int x, int y, int draw) const
{
    const unsigned n = unsigned(2 * neighbourRadius_ + 1);
    const unsigned r = unsigned(draw) % (n * n);
    const int ny = std::clamp(y + int(r / n) - neighbourRadius_, 0, std::max(size_.height - 1, 0));
    const int nx = std::clamp(x + int(r % n) - neighbourRadius_, 0, std::max(size_.width - 1, 0));
    return {nx, ny};
}

// The samples of a pixel lie side by side, pixels follow row by row. With 3 channels, 20 samples
// and width 640, sample 4 of pixel (2, 1) starts at 3 * (4 + 20 * 642) = 38532. classify walks the
// same layout with its own pointers, so the two must change together.
uchar* VIBE::sample(int x, int y, int s)
{
    const size_t pixel = size_t(x) + size_t(size_.width) * size_t(y);
    return sampleModel_.data() + size_t(channels_) * (size_t(s) + size_t(sampleCount_) * pixel);
}

const uchar* VIBE::sample(int x, int y, int s) const
{
    return const_cast<VIBE*>(this)->sample(x, y, s);
}

void VIBE::init(const cv::Mat& img)
{
    if (img.channels() != channels_)
        cv::error(cv::Error::StsAssert, "img.channels() == channels_", "vibe::VIBE::init", __FILE__, __LINE__);
    checkFrame(img, "vibe::VIBE::init");
    // Pixels are addressed by width alone, without the row step, so a picture with gaps between
    // rows is copied into one block first.
    const cv::Mat frame = img.isContinuous() ? img : img.clone();

    // Allocated before anything changes. A vector's width of slack past the
    // end: the grey path loads a whole vector of samples for the last pixel too.
    std::vector<uchar> model(size_t(frame.size().area()) * size_t(sampleCount_) * size_t(channels_) + ModelSlack, 0);
    cv::Mat mask = cv::Mat::zeros(frame.size(), CV_8UC1);
    sampleModel_.swap(model);
    foreground_ = mask;
    // Must be set before the loops, since sample and neighbour both compute with it.
    size_ = frame.size();

    const size_t pixelBytes = size_t(channels_);
    const uchar* pixels = frame.data;
    for (int y = 0; y < size_.height; ++y) {
        for (int x = 0; x < size_.width; ++x) {
            std::memcpy(sample(x, y, 0), pixels + pixelBytes * (size_t(x) + size_t(size_.width) * size_t(y)),
                        pixelBytes);
            // Sample 0 is the pixel's own colour; the others come from random neighbours, which
            // gives the model some spread from a single frame.
            for (int s = 1; s < sampleCount_; ++s) {
                const cv::Point n = neighbour(x, y, nextRandom());
                std::memcpy(sample(x, y, s),
                            pixels + pixelBytes * (size_t(n.x) + size_t(size_.width) * size_t(n.y)), pixelBytes);
            }
        }
    }
}

void VIBE::update(const cv::Mat& img)
{
    // The model's layout depends on size and channel count, so a frame of another shape needs a
    // new init.
    if (!(channels_ == img.channels() && size_ == img.size()))
        cv::error(cv::Error::StsAssert, "channels_ == img.channels() && size_ == img.size()", "vibe::VIBE::update",
                  __FILE__, __LINE__);
    checkFrame(img, "vibe::VIBE::update");
    const cv::Mat frame = img.isContinuous() ? img : img.clone();

    switch (channels_) {
    case 1:
        classify<1>(frame.data);
        break;
    case 3:
        classify<3>(frame.data);
        break;
    default:
        classify<0>(frame.data);
        break;
    }
}

// Channels is the channel count known at compile time, or 0 for any. The
// random stream and the model are walked through locals: the sample writes
// go through uchar pointers, which could alias any member.
template<int Channels>
void VIBE::classify(const uchar* pixels)
{
    const int channels = Channels > 0 ? Channels : channels_;
    const size_t pixelBytes = size_t(channels);
    const size_t sampleBytes = size_t(sampleCount_) * pixelBytes;
    const int width = size_.width;
    const int height = size_.height;
    const int sampleCount = sampleCount_;
    const int distance = colourDistance_;
    const int minMatches = minMatches_;
    const unsigned slots = unsigned(sampleCount_);
    const int* table = randomTable_.data();
    const uchar* refresh = refreshDraw_.data();
    uchar* model = sampleModel_.data();
    int index = randomIndex_;
#if CV_SIMD128
    // One register holds 16 samples, and the limit is compared as distance - 1 in a byte, hence
    // the range 1 to 256. Distance 20 becomes a difference of at most 19. Other settings take the
    // scalar loop.
    const bool vectorMatch = sampleCount <= 16 && distance >= 1 && distance <= 256;
    const cv::v_uint8x16 closeEnough = cv::v_setall_u8(uchar(std::clamp(distance - 1, 0, 255)));
    // One bit per real sample: 5 samples give 31. It masks out lanes that hold the next pixel's
    // samples or the slack at the end.
    const unsigned sampleLanes = (1u << unsigned(std::min(sampleCount, 16))) - 1u;
#endif
    auto draw = [table, &index]() {
        if (++index == RandomTableSize)
            index = 0;
        return table[index];
    };

    for (int y = 0; y < height; ++y) {
        uchar* mask = foreground_.ptr<uchar>(y);
        const uchar* v = pixels + pixelBytes * size_t(width) * size_t(y);
        uchar* samples = model + sampleBytes * size_t(width) * size_t(y);
        for (int x = 0; x < width; ++x, v += pixelBytes, samples += sampleBytes) {
            bool background = false;
            if (Channels == 1) {
                // Testing every sample gives the answer of stopping at the
                // deciding match, without a branch per sample.
                int matches = 0;
#if CV_SIMD128
                if (vectorMatch) {
                    const cv::v_uint8x16 difference = cv::v_absdiff(cv::v_load(samples), cv::v_setall_u8(v[0]));
                    matches = __builtin_popcount(unsigned(cv::v_signmask(difference <= closeEnough)) & sampleLanes);
                } else
#endif
                {
                    const int value = v[0];
                    for (int s = 0; s < sampleCount; ++s)
                        matches += std::abs(value - int(samples[s])) < distance ? 1 : 0;
                }
                // The comparison is strict: with minMatches 2 a pixel needs three close samples.
                background = matches > minMatches;
            } else {
                int matches = 0;
                for (int s = 0; s < sampleCount; ++s) {
                    const uchar* candidate = samples + pixelBytes * size_t(s);
                    bool match = true;
                    // A sample matches when no channel is off by the distance or more; the first
                    // such channel ends the test.
                    for (int c = 0; c < channels && match; ++c)
                        match = std::abs(int(v[c]) - int(candidate[c])) < distance;
                    if (match && ++matches > minMatches) {
                        background = true;
                        break;
                    }
                }
            }
            // Foreground colours are kept out of the model, and these pixels use up no random
            // draw.
            if (!background) {
                mask[x] = 255;
                continue;
            }
            mask[x] = 0;

            // Moves the shared index by hand because the answer is read from refreshDraw_, whose
            // entries run parallel to the table.
            if (++index == RandomTableSize)
                index = 0;
            if (!refresh[index])
                continue;
            // A refresh takes three more draws in fixed order: the slot here, the neighbour, and
            // the slot there. Changing that order changes later masks.
            std::memcpy(samples + pixelBytes * (unsigned(draw()) % slots), v, pixelBytes);
            const cv::Point n = neighbour(x, y, draw());
            // Writing to a neighbour lets background spread into adjacent pixels. The neighbour
            // may still be ahead in this same pass and is then judged with the new sample, so the
            // result depends on the scan order.
            uchar* other = model + sampleBytes * (size_t(n.x) + size_t(width) * size_t(n.y));
            std::memcpy(other + pixelBytes * (unsigned(draw()) % slots), v, pixelBytes);
        }
    }
    // Stored back so that the next frame continues the random stream instead of repeating it.
    randomIndex_ = index;
}

} // namespace vibe
