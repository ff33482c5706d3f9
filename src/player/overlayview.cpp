/*
 * Draws shapes, text and images given in whole-picture coordinates onto the part of the picture
 * held in memory. The drawing calls move their points by the view's offset, put the colour in the
 * stored byte order and leave it to OpenCV to cut off what falls outside. fill and paste clip for
 * themselves, because they address a sub-rectangle that must lie inside the pixels.
 */
#include "player/overlayview.h"

#include <opencv2/imgproc.hpp>

OverlayView::OverlayView(const cv::Mat& picture)
    : cols(picture.cols)
    , rows(picture.rows)
    , shown_(picture)
{
}

OverlayView::OverlayView(const cv::Mat& shown, cv::Point offset, cv::Size size)
    : cols(size.width)
    , rows(size.height)
    , shown_(shown)
    , offset_(offset)
{
}

OverlayView OverlayView::ofRgb32(const cv::Mat& shown, cv::Point offset, cv::Size size)
{
    OverlayView view(shown, offset, size);
    view.rgb32_ = true;
    return view;
}

cv::Mat OverlayView::rgb() const
{
    cv::Mat copy;
    if (rgb32_)
        cv::cvtColor(shown_, copy, cv::COLOR_BGRA2RGB);
    else
        copy = shown_.clone();
    return copy;
}

cv::Scalar OverlayView::stored(const cv::Scalar& rgb) const
{
    // Red (255, 0, 0) becomes (0, 0, 255, 255) on 32-bit pixels. A cv::Scalar made from three
    // values would write 0 as the fourth byte.
    return rgb32_ ? cv::Scalar(rgb[2], rgb[1], rgb[0], 255) : rgb;
}

void OverlayView::line(cv::Point a, cv::Point b, const cv::Scalar& colour, int thickness, int lineType) const
{
    // A second header on the same pixels: the method is const, and OpenCV needs a matrix it may
    // write to.
    cv::Mat target = shown_;
    cv::line(target, local(a), local(b), stored(colour), thickness, lineType);
}

void OverlayView::circle(cv::Point centre, int radius, const cv::Scalar& colour, int thickness, int lineType) const
{
    cv::Mat target = shown_;
    cv::circle(target, local(centre), radius, stored(colour), thickness, lineType);
}

void OverlayView::rectangle(cv::Point a, cv::Point b, const cv::Scalar& colour, int thickness, int lineType) const
{
    cv::Mat target = shown_;
    cv::rectangle(target, local(a), local(b), stored(colour), thickness, lineType);
}

void OverlayView::rectangle(const cv::Rect& rect, const cv::Scalar& colour, int thickness, int lineType) const
{
    cv::Mat target = shown_;
    cv::rectangle(target, cv::Rect(local(rect.tl()), rect.size()), stored(colour), thickness, lineType);
}

void OverlayView::polylines(const std::vector<cv::Point>& points, bool closed, const cv::Scalar& colour,
                            int thickness, int lineType) const
{
    cv::Mat target = shown_;
    if (whole()) {
        cv::polylines(target, points, closed, stored(colour), thickness, lineType);
        return;
    }
    std::vector<cv::Point> moved;
    moved.reserve(points.size());
    for (const cv::Point& p : points)
        moved.push_back(local(p));
    cv::polylines(target, moved, closed, stored(colour), thickness, lineType);
}

void OverlayView::putText(const std::string& text, cv::Point origin, int font, double scale,
                          const cv::Scalar& colour, int thickness, int lineType) const
{
    cv::Mat target = shown_;
    cv::putText(target, text, local(origin), font, scale, stored(colour), thickness, lineType);
}

void OverlayView::fill(const cv::Rect& rect, const cv::Scalar& colour) const
{
    // With 100x50 pixels shown at (200, 100), a 30x20 rect at (190, 90) is cut to 20x10 at (200,
    // 100), which is (0, 0) in shown_.
    const cv::Rect inside = rect & cv::Rect(0, 0, cols, rows) & shownRect();
    if (inside.area() > 0)
        shown_(cv::Rect(local(inside.tl()), inside.size())).setTo(stored(colour));
}

void OverlayView::paste(const cv::Mat& image, cv::Point at) const
{
    if (image.empty() || image.type() != type())
        return;
    const cv::Rect placed(at, image.size());
    const cv::Rect inside = placed & cv::Rect(0, 0, cols, rows) & shownRect();
    if (inside.area() <= 0)
        return;
    // An image pasted at (190, 90) and cut at (200, 100) is read from its own pixel (10, 10).
    const cv::Mat from = image(cv::Rect(inside.tl() - at, inside.size()));
    cv::Mat to = shown_(cv::Rect(local(inside.tl()), inside.size()));
    if (rgb32_) {
        cv::Mat converted;
        cv::cvtColor(from, converted, cv::COLOR_RGB2BGRA);
        // `to` already has this size and type, so copyTo writes into the view's pixels instead of
        // allocating new ones.
        converted.copyTo(to);
    } else {
        from.copyTo(to);
    }
}
