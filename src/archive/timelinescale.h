#pragma once

// Geometry of the archive timeline's vertical 24-hour scale: where a second
// of the day lies, which second lies at a height, and how zoom and scroll
// move the scale. No painting, no widget.

#include <QString>
#include <QTime>
#include <QVector>

class TimelineScale
{
public:
    static constexpr int SecondsPerDay = 86400;
    static constexpr int DefaultMargin = 7;

    explicit TimelineScale(int widgetHeight = 0, int margin = DefaultMargin);

    void setWidgetHeight(int height) { height_ = height; }
    int widgetHeight() const { return height_; }
    int margin() const { return margin_; }
    double startOffset() const { return start_; }
    double stopOffset() const { return stop_; }
    void setOffsets(double start, double stop);
    // Back to the whole day.
    void reset() { start_ = 0; stop_ = 0; }

    // Visible scale height: the widget without both margins.
    int visibleHeight() const { return height_ - 2 * margin_; }
    // Length of 24 hours in pixels; equals visibleHeight() when the whole day shows.
    double length() const { return visibleHeight() - start_ + stop_; }
    // False while the scale has no room (nothing can be drawn or picked).
    bool isUsable() const { return visibleHeight() > 0 && length() > 0; }

    // Position of second s of the day (0..86400).
    double y(double second) const;
    // Second of the day at a position, clamped to 0..86399; 0 while unusable.
    int secondAt(double y) const;
    QTime timeAt(double y) const;

    // Number of minute parts of one hour for this many pixels per hour and
    // this text height: 60, 12, 6, 4, 2, or 0 for no minute ticks.
    static int minuteParts(double pixelsPerHour, int textHeight);

    struct Tick
    {
        int y;           // row of the tick
        bool hour;       // long hour tick, else a short minute tick
        QString label;   // "hh:mm", or empty
    };
    // The ticks that lie within the margins, hour by hour from the top; a
    // minute tick is labelled when its minute is a multiple of 5.
    QVector<Tick> ticks(int textHeight) const;

    // Cuts a position to a whole pixel (toward zero), holding positions far
    // off any widget where they still convert.
    static int toPixel(double y);

    // Zoom about a point: the time under y stays under it. Each step of -1
    // lengthens the scale by 120 px, of +1 shortens it; never shorter than
    // the visible height.
    void zoomAt(double y, int steps);
    // Scroll by steps of 120 px; positive steps show earlier hours. The
    // scale stops at its ends.
    void scrollBy(int steps);
    // One pixel per 3 s (or the whole visible height when larger), with the
    // given second 150 px below the top margin unless an end of the day
    // comes first.
    void zoomToMaxAt(int second);

private:
    int height_;
    int margin_;
    double start_ = 0;   // scale's top relative to the top margin; <= 0
    double stop_ = 0;    // how far the scale's bottom reaches below the bottom margin; >= 0
};
