#pragma once

// The server's clock for what shows or asks by its time: its first reading
// after a login, taken before such views start, and the news of the readings
// that move it.

#include <QObject>

// True once getCurrentTime has given a reading of the server's clock.
bool hasServerClockReading();
// The offset from UTC of the program's date-times: the server time offset
// once the server's clock was read, before that this machine's own (the
// program then runs on this machine's clock: serverNow(), serverWallClock()
// and encodeTS() all take its local time).
int wallClockOffset();

class ServerClock : public QObject
{
    Q_OBJECT

public:
    // How long the first reading is waited for.
    static constexpr int FirstReadingBoundMs = 3000;

    // The one instance; moved() may be emitted on any thread.
    static ServerClock* instance();

    // Reads the server's clock (getCurrentTime) unless a first reading was
    // tried since the latest login. The request runs on a thread of its own
    // and is waited for at most `boundMs` while the calling thread's events
    // go on; an answer that comes later still sets the clock, and moved()
    // tells it. True when the clock has a reading.
    static bool readFirst(int boundMs = FirstReadingBoundMs);

signals:
    // A reading was the first, or changed the server time offset or the
    // server's date: what was started or shown on the former clock is to
    // follow it.
    void moved();

private:
    ServerClock() = default;
};
