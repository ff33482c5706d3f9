#pragma once

// How long the calling thread's event loop was held up at worst: a 10 ms
// timer of that thread, and the longest gap between its ticks.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace brenvik::test {

class StallProbe
{
public:
    StallProbe()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { longest_ = std::max(longest_, beat_.restart()); });
        beat_.start();
        timer_.start();
    }

    // The longest gap so far, the one still open included.
    qint64 longestMs() const { return std::max(longest_, beat_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer beat_;
    qint64 longest_ = 0;
};

} // namespace brenvik::test
