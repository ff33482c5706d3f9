#pragma once

// The PTZ requests of one PTZ button: sent through "/api/PTZ" one at a time,
// in order, 50 ms apart. It outlives its button: once the button lets it go
// it sends what it still holds (the "Stop" of a move that went out, after the
// request before it) and then deletes itself. A QObject of the GUI thread
// without a parent; each request waits in a local event loop inside its own
// slot, never inside a handler of the tile.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class PtzCommandQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int NextCommandDelayMs = 50;

    // Sends one action for a camera and waits for the reply.
    using ActionSender = std::function<void(int cameraId, const QString& action)>;
    // Every queue's sender; null restores sendPtzAction.
    static void setActionSender(ActionSender sender);

    PtzCommandQueue();
    ~PtzCommandQueue() override;

    // Appends a command. An empty action is dropped at its turn, sending
    // nothing, so that the commands keep their order.
    void queueCommand(int cameraId, const QString& action, const QString& what);
    int size() const { return commands_.size(); }

    // The owner is done with it: it deletes itself once the commands left are sent.
    void release();

    // Queues in existence; for tests.
    static int liveCount();

private:
    struct Command
    {
        int cameraId = 0;
        QString action;
        QString what; // for the debug output: group, name and transition
    };

    void sendQueuedCommand();
    void scheduleNext(int delayMs);

    QList<Command> commands_; // oldest first; the first is out while sending_
    bool sending_ = false;
    bool scheduled_ = false;
    bool released_ = false;
};
