/*
 * Single-shot timers drive the queue: a command appended to an empty list starts one, and each
 * send that leaves commands behind starts the next. The command being sent stays at the head of
 * the list until its sender returns, so a non-empty list means that a timer or a send is pending.
 */
#include "player/ptzcommandqueue.h"

#include "service/webapi.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <atomic>

namespace {

// GUI thread only, like the queues.
PtzCommandQueue::ActionSender actionSender;
std::atomic<int> queues{0};

void send(int cameraId, const QString& action)
{
    if (actionSender)
        actionSender(cameraId, action);
    else
        sendPtzAction(cameraId, action);
}

} // namespace

void PtzCommandQueue::setActionSender(ActionSender sender)
{
    actionSender = std::move(sender);
}

int PtzCommandQueue::liveCount()
{
    return queues.load();
}

PtzCommandQueue::PtzCommandQueue()
    : QObject(nullptr)
{
    ++queues;
}

PtzCommandQueue::~PtzCommandQueue()
{
    --queues;
}

void PtzCommandQueue::queueCommand(int cameraId, const QString& action, const QString& what)
{
    commands_.append({cameraId, action, what});
    qDebug() << "in: queuedCommands.size=" << commands_.size();
    if (commands_.size() > 1) {
        qDebug() << "defer: " << commands_.size();
        return;
    }
    // Sent from the event loop right after the input handler returns.
    scheduleNext(0);
}

void PtzCommandQueue::release()
{
    released_ = true;
    // With work left, sendQueuedCommand does the deleting after the last command.
    if (commands_.isEmpty() && !sending_ && !scheduled_)
        deleteLater();
}

void PtzCommandQueue::scheduleNext(int delayMs)
{
    if (scheduled_ || sending_)
        return;
    scheduled_ = true;
    QTimer::singleShot(delayMs, this, [this] {
        // Cleared first, or the scheduleNext call inside sendQueuedCommand would return early and
        // strand the remaining commands.
        scheduled_ = false;
        sendQueuedCommand();
    });
}

void PtzCommandQueue::sendQueuedCommand()
{
    if (commands_.isEmpty() || sending_)
        return;
    qDebug() << "sendQueuedCommand";
    // A copy, because commands appended while the sender waits may move the list's storage.
    const Command command = commands_.first();
    if (!command.action.isEmpty()) {
        sending_ = true;
        // Nothing but this queue deletes it, and only when it is idle.
        send(command.cameraId, command.action);
        sending_ = false;
    } else {
        qDebug().noquote() << "PTZ: no action for" << command.what;
    }
    // Removed only now: a command queued during the send finds two entries and starts no timer of
    // its own.
    commands_.removeFirst();
    if (!commands_.isEmpty())
        scheduleNext(NextCommandDelayMs);
    else if (released_)
        deleteLater();
}
