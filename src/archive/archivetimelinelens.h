#pragma once

// A small magnifier of the archive timeline: one pixel per second, ticks
// every 5 s, labels every 30 s, and a marker on the selected time.

#include <QFrame>
#include <QTime>

class ArchiveTimelineLens : public QFrame
{
    Q_OBJECT

public:
    ArchiveTimelineLens(QWidget* parent, Qt::WindowFlags flags);

    // Puts `time` at height y (snapped to 5 s) and marks it; no time clears both.
    void setTime(const QTime& time, int y);
    QTime selectedTime() const { return selectedTime_; }
    QTime baseTime() const { return baseTime_; }
    bool isMouseInside() const { return mouseInside_; }
    void setMouseInside(bool inside) { mouseInside_ = inside; }

    // Time at a height: the base time plus y snapped down to a step.
    QTime timeAt(int y) const;

signals:
    void timeSelected(QTime time);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int pixelsPerStep_ = 5;
    int secondsPerStep_ = 5;
    QTime baseTime_;
    bool mouseInside_ = false;
    QTime selectedTime_;
};
