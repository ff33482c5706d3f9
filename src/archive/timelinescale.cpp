/*
 * Maps seconds of the day to pixels and back by one linear formula. Its only changing state
 * besides the widget height is a pair of offsets, the scale's overhang past the top margin (<= 0)
 * and past the bottom margin (>= 0). Zoom and scroll move these offsets, and positions, picked
 * times and ticks are computed from them on each call.
 */
#include "archive/timelinescale.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

constexpr double WheelPixels = 120;
constexpr double MaxZoomLength = 28800;   // one pixel per 3 s
constexpr double MaxZoomMarkerOffset = 150;

} // namespace

TimelineScale::TimelineScale(int widgetHeight, int margin)
    : height_(widgetHeight), margin_(margin)
{
}

void TimelineScale::setOffsets(double start, double stop)
{
    start_ = std::min(start, 0.0);
    stop_ = std::max(stop, 0.0);
}

double TimelineScale::y(double second) const
{
    return margin_ + start_ + second * length() / SecondsPerDay;
}

int TimelineScale::secondAt(double y) const
{
    if (!isUsable())
        return 0;
    // The small addend keeps s(y(s)) == s against rounding.
    const double s = std::trunc((y - margin_ - start_) * SecondsPerDay / length() + 1e-6);
    if (!(s > 0))   // also NaN
        return 0;
    // At the scale's bottom the quotient reaches 86400, from which timeAt() would build 24:00:00,
    // an invalid QTime.
    if (s > SecondsPerDay - 1)
        return SecondsPerDay - 1;
    return int(s);
}

QTime TimelineScale::timeAt(double y) const
{
    const int s = secondAt(y);
    return QTime(s / 3600, s % 3600 / 60, s % 60);
}

// Up to 12 parts, the ratio needed equals the parts, so neighbouring labels keep at least
// textHeight + 10 pixels: 240 px per hour with text 10 high gives 12 parts, 20 px apart. 60 parts
// need only 20, as just every fifth minute is labelled.
int TimelineScale::minuteParts(double pixelsPerHour, int textHeight)
{
    if (textHeight + 10 <= 0)
        return 0;
    const double ratio = pixelsPerHour / (textHeight + 10);
    if (!(ratio >= 2))
        return 0;
    if (ratio >= 20)
        return 60;
    if (ratio >= 12)
        return 12;
    if (ratio >= 6)
        return 6;
    if (ratio >= 4)
        return 4;
    return 2;
}

namespace {

// Cuts a position to an integer; positions far off the widget are held
// where they still convert.
int pixel(double value)
{
    // Converting a double outside int's range is undefined, hence the limit; NaN fails the first
    // test and becomes -1e9.
    constexpr double limit = 1e9;
    if (!(value > -limit))
        return -int(limit);
    if (value > limit)
        return int(limit);
    return int(value);
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

int TimelineScale::toPixel(double y)
{
    return pixel(y);
}

QVector<TimelineScale::Tick> TimelineScale::ticks(int textHeight) const
{
    QVector<Tick> result;
    if (!isUsable())
        return result;
    const double perHour = length() / 24;
    const int parts = minuteParts(perHour, textHeight);
    const auto inside = [this](int y) { return y >= margin_ && y <= height_ - margin_; };
    for (int i = 0; i <= 24; ++i) {
        const double yHour = y(i * 3600.0);
        // Minute ticks of hour i - 1, skipped while that hour lies wholly off the widget.
        if (i > 0 && parts > 0 && yHour >= 0 && yHour - perHour <= height_) {
            for (int j = 1; j < parts; ++j) {
                const int yj = pixel(yHour - (parts - j) * perHour / parts);
                if (!inside(yj))
                    continue;
                const int minute = 60 * j / parts;
                result.append({yj, false,
                               minute % 5 == 0 ? QStringLiteral("%1:%2").arg(twoDigits(i - 1), twoDigits(minute))
                                               : QString()});
            }
        }
        const int yi = pixel(yHour);
        if (inside(yi))
            result.append({yi, true, QStringLiteral("%1:00").arg(twoDigits(i))});
    }
    return result;
}

void TimelineScale::zoomAt(double y, int steps)
{
    const double h = length();
    if (!(h > 0))
        return;
    const double g = y - margin_ - start_;
    const double growth = steps * -WheelPixels;
    qDebug() << "t=" << g << ", h=" << h;
    // The growth is split in proportion to the point's place on the scale: with h = 480, g = 120
    // and one step of -1, 30 px go above and 90 below, so the point stays at a quarter (150 of
    // 600).
    const double above = g * growth / h;
    const double below = growth - above;
    qDebug() << "b=" << above << ", a=" << below;
    setOffsets(start_ - above, stop_ + below);
}

void TimelineScale::scrollBy(int steps)
{
    const double shift = steps * WheelPixels;
    const double s = start_ + shift;
    const double e = stop_ + shift;
    // An overshoot is taken off both offsets, which keeps the length: -50 and 200 scrolled by +120
    // become 0 and 250. Both ends cannot overshoot at once, since stop_ >= start_.
    if (s <= 0 && e >= 0) {
        start_ = s;
        stop_ = e;
    } else if (s > 0 && e >= 0) {
        start_ = 0;
        stop_ = e - s;
    } else if (s <= 0 && e < 0) {
        stop_ = 0;
        start_ = s - e;
    }
}

void TimelineScale::zoomToMaxAt(int second)
{
    const int h = visibleHeight();
    if (h <= 0)
        return;
    const double a = std::max(MaxZoomLength, double(h));
    double start = MaxZoomMarkerOffset - second * a / SecondsPerDay;
    if (start > 0)
        start = 0;
    double stop = start + a - h;
    // Near the day's end the scale is moved down to meet the bottom margin; start becomes h - a,
    // still <= 0 because a >= h.
    if (stop < 0) {
        start -= stop;
        stop = 0;
    }
    start_ = start;
    stop_ = stop;
}
