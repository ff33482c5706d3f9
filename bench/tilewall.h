#pragma once

// A wall of live tiles in a grid on a 1920 x 1080 window, each opened on a
// camera with its analytics, and the new pictures each paints.

#include "analytics/detectormap.h"
#include "benchwall.h"
#include "counting/countingdetectors.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "support/tilehelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

// Streams that play from the first packet with the decoder of choice, and
// the program's detectors drawing when `withAnalytics` ("ShowVA").
inline void prepareWallStreams(bool withAnalytics)
{
    decoderType = -1;
    prebufferFrames = 0;
    setSettingBool(keys::ShowVA, withAnalytics);
    setStreamAnalyticsFactory(analytics::detectorMapFactory());
    counting::installCountingDetectors();
}

class TileWall
{
public:
    struct Camera
    {
        int id;
        QString name;
        QJsonObject analytics;
    };

    TileWall(int tiles, int columns)
    {
        auto* grid = new QGridLayout(&window_);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(2);
        for (int i = 0; i < tiles; ++i) {
            auto* tile = new FFmpegPlayer(&host_, &window_);
            grid->addWidget(tile, i / columns, i % columns);
            tiles_.push_back(tile);
        }
        window_.resize(1920, 1080);
    }
    ~TileWall() { close(); }
    TileWall(const TileWall&) = delete;
    TileWall& operator=(const TileWall&) = delete;

    bool show()
    {
        window_.show();
        return QTest::qWaitForWindowExposed(&window_);
    }
    // Tile i plays camera i modulo their number; the detectors the streams made.
    int open(const std::vector<Camera>& cameras)
    {
        int detectors = 0;
        for (size_t i = 0; i < tiles_.size(); ++i) {
            const Camera& camera = cameras.at(i % cameras.size());
            tiles_[i]->open(camera.id, QDateTime(), camera.name, false, true, false, {}, false, false,
                            camera.analytics, 1.0);
            if (FFmpegThread* thread = tiles_[i]->streamThread())
                detectors += thread->analyticsDetectorCount();
            shown_.push_back(std::make_unique<ShownPictures>(tiles_[i]->videoLabel()));
        }
        return detectors;
    }
    // Whether every tile has shown a picture within `ms`.
    bool waitForPictures(int ms)
    {
        QElapsedTimer started;
        started.start();
        while (started.elapsed() < ms && !allShown())
            QTest::qWait(20);
        return allShown();
    }
    // The new pictures each tile has painted.
    std::vector<int> pictures() const
    {
        std::vector<int> counts;
        for (const auto& s : shown_)
            counts.push_back(s->count);
        return counts;
    }
    // Each tile's new pictures since `before` (pictures()) against `fps` over `seconds`.
    std::vector<double> shares(const std::vector<int>& before, double seconds, double fps) const
    {
        std::vector<double> result;
        for (size_t i = 0; i < shown_.size(); ++i)
            result.push_back((shown_[i]->count - before.at(i)) / (fps * seconds));
        return result;
    }
    void close()
    {
        if (closed_)
            return;
        closed_ = true;
        window_.close();
        for (FFmpegPlayer* tile : tiles_)
            tile->close();
        shown_.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    bool allShown() const
    {
        return std::none_of(shown_.begin(), shown_.end(), [](const auto& s) { return s->count == 0; });
    }

    brenvik::test::NoHost host_;
    QWidget window_;
    std::vector<FFmpegPlayer*> tiles_;
    std::vector<std::unique_ptr<ShownPictures>> shown_;
    bool closed_ = false;
};
