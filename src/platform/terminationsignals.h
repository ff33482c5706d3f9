#pragma once

// SIGTERM and SIGINT told on the GUI thread: the handler only writes the
// signal's number to a pipe, whose read end a socket notifier watches. One
// instance at a time; the signals' handlers before it come back when it goes.

#include <QObject>

class QSocketNotifier;

namespace brenvik::platform {

class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe or a handler could not be set up.
    bool isInstalled() const { return installed_; }

signals:
    // On the thread the object lives in; `signalNumber` is SIGTERM or SIGINT.
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

} // namespace brenvik::platform
