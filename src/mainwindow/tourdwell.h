#pragma once

// How long the tour leaves a camera it put on a tile: until the tile's
// first picture and a few seconds more, so that the operator sees it. A
// stream that reports an error, or shows nothing for as long as a live
// stream may stay silent, ends its tile's dwell. ended() comes from the
// event loop once no tile dwells, never from inside a tile's signal.

#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

class FFmpegPlayer;

class TourDwell : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultAfterPictureMs = 5000;
    static constexpr int DefaultWithoutPictureMs = 10000;
    // The dwells of walls made afterwards (tests shorten them; 0 0: none).
    static void setIntervals(int afterPictureMs, int withoutPictureMs);
    static int afterPictureMs();
    static int withoutPictureMs();

    explicit TourDwell(QObject* parent = nullptr);
    ~TourDwell() override;

    // The tour has just opened a camera on this tile.
    void begin(FFmpegPlayer* tile);
    // Some tile still dwells.
    bool isActive() const { return !entries_.isEmpty(); }
    // What is left of the longest dwell (0 when none).
    int remainingMs() const;

signals:
    void ended();

private:
    struct Entry
    {
        QPointer<FFmpegPlayer> tile;
        QElapsedTimer since;
        qint64 pictureAtMs = -1;
        bool failed = false;
        QMetaObject::Connection picture;
        QMetaObject::Connection error;
    };
    void forget(Entry& entry);
    void onPicture(FFmpegPlayer* tile);
    void onError(FFmpegPlayer* tile);
    // Drops the dwells that are over and waits for the rest.
    void reschedule();
    qint64 leftOf(const Entry& entry) const;
    void onTimer();

    const int afterPictureMs_;
    const int withoutPictureMs_;
    QHash<FFmpegPlayer*, Entry> entries_;
    QTimer timer_;
};
