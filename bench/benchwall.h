#pragma once

// What the benchmarks of walls of tiles share: a count of the new pictures a
// tile paints, and the resident size.

#include <QEvent>
#include <QLabel>
#include <QPixmap>

#include <fstream>
#include <string>

// New pictures painted on a tile's video label.
class ShownPictures : public QObject
{
public:
    explicit ShownPictures(QLabel* label) : label_(label) { label->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const qint64 key = label_->pixmap(Qt::ReturnByValue).cacheKey();
            if (key != 0 && key != lastKey_) {
                lastKey_ = key;
                ++count;
            }
        }
        return false;
    }
    int count = 0;

private:
    QLabel* label_;
    qint64 lastKey_ = 0;
};

// This process's resident size now, in MB.
inline double residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
