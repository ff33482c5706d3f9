/*
 * Carries SIGTERM and SIGINT from a signal handler into Qt's event loop through a pipe. The
 * constructor makes the pipe and its notifier and only then installs the handlers; onTermination()
 * writes one byte, and readPipe() turns each byte into terminationRequested(). The pipe and the
 * earlier handlers are file-wide state, since a signal handler receives no object pointer.
 */
#include "platform/terminationsignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace brenvik::platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

int pipeFds[2] = {-1, -1};
struct sigaction previous[2];

extern "C" void onTermination(int signalNumber)
{
    // Async-signal-safe only: one byte to the pipe, errno kept.
    const int saved = errno;
    // SIGINT is 2 and SIGTERM is 15 on Linux, so one byte holds either.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (pipeFds[1] >= 0) {
        const ssize_t written = ::write(pipeFds[1], &byte, 1);
        static_cast<void>(written);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    // A second instance keeps notifier_ null, so its destructor leaves the first one's pipe and
    // handlers alone.
    if (pipeFds[0] >= 0) {
        qWarning() << "termination signals: already watched";
        return;
    }
    // Non-blocking at both ends: a full pipe cannot stall the handler, and an empty one ends
    // readPipe()'s loop.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "termination signals: no pipe" << errno;
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = true;
    for (int i = 0; i < 2; ++i) {
        if (::sigaction(kSignals[i], &action, &previous[i]) != 0) {
            qWarning() << "termination signals: no handler for" << kSignals[i];
            installed_ = false;
        }
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier_)
        return;
    // The handlers go back before the pipe closes; otherwise a late signal could write to a closed
    // or reused descriptor.
    for (int i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::readPipe()
{
    unsigned char bytes[16];
    ssize_t got = 0;
    // Non-blocking: drained to the end; each signal is told once.
    while ((got = ::read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            qDebug() << "termination signal" << bytes[i];
            emit terminationRequested(bytes[i]);
        }
    }
}

} // namespace brenvik::platform
