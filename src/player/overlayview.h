#pragma once

// What the stream's analytics draw on: the shown part of a picture that may be
// larger than what is shown (a zoomed picture the tile shows a part of). `cols`
// and `rows` are the whole picture's size and every call takes whole-picture
// coordinates; only the shown pixels are written, where a drawing on the whole
// picture cut to the shown part would put them. Colours and pasted images are
// RGB, on 24-bit RGB pixels or on the pixmap's 32-bit ones (B, G, R, 255 in
// memory). A view of a whole 24-bit picture is made from the cv::Mat itself.
// Like a cv::Mat header it shares the pixels, so drawing through a const view
// writes them.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

class OverlayView
{
public:
    OverlayView() = default;
    // The whole picture.
    OverlayView(const cv::Mat& picture); // NOLINT: a picture is its own view
    // `shown` lies at `offset` in a picture of `size`.
    OverlayView(const cv::Mat& shown, cv::Point offset, cv::Size size);
    // The same over 32-bit pixels (CV_8UC4, B, G, R, 255).
    static OverlayView ofRgb32(const cv::Mat& shown, cv::Point offset, cv::Size size);

    // The rows at the bottom of a picture the tile's bar lies over at most:
    // the picture is scaled to the tile's pixels, the bar is this high.
    static constexpr int BarRows = 30;

    // The whole picture's size.
    int cols = 0;
    int rows = 0;

    bool empty() const { return shown_.empty() || cols <= 0 || rows <= 0; }
    // The pixels the calls take: CV_8UC3 (RGB) also on 32-bit pixels.
    int type() const { return rgb32_ ? CV_8UC3 : shown_.type(); }
    bool isRgb32() const { return rgb32_; }
    // The shown pixels as they are stored, and as an RGB copy.
    const cv::Mat& shown() const { return shown_; }
    cv::Mat rgb() const;
    cv::Point offset() const { return offset_; }
    // The shown part in whole-picture coordinates.
    cv::Rect shownRect() const { return {offset_, shown_.size()}; }

    // As the cv:: functions of the same names.
    void line(cv::Point a, cv::Point b, const cv::Scalar& colour, int thickness, int lineType) const;
    void circle(cv::Point centre, int radius, const cv::Scalar& colour, int thickness, int lineType) const;
    void rectangle(cv::Point a, cv::Point b, const cv::Scalar& colour, int thickness, int lineType) const;
    void rectangle(const cv::Rect& rect, const cv::Scalar& colour, int thickness, int lineType) const;
    void polylines(const std::vector<cv::Point>& points, bool closed, const cv::Scalar& colour, int thickness,
                   int lineType) const;
    void putText(const std::string& text, cv::Point origin, int font, double scale, const cv::Scalar& colour,
                 int thickness, int lineType) const;
    // Sets the pixels of `rect`, clipped to the picture.
    void fill(const cv::Rect& rect, const cv::Scalar& colour) const;
    // Copies `image` (of type()) with its top-left pixel at `at`, clipped to the picture.
    void paste(const cv::Mat& image, cv::Point at) const;

private:
    bool whole() const { return offset_ == cv::Point() && shown_.cols == cols && shown_.rows == rows; }
    cv::Point local(cv::Point p) const { return p - offset_; }
    cv::Scalar stored(const cv::Scalar& rgb) const;

    cv::Mat shown_;
    cv::Point offset_;
    bool rgb32_ = false;
};
