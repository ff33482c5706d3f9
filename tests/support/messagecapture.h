/*
 * Routes Qt's process-wide message output into one static list: the constructor empties the list
 * and installs the handler, the handler appends under the mutex, and the destructor puts the
 * earlier handler back.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace brenvik::test {

// Collects the debug output of every thread while it lives (one at a time).
class MessageCapture
{
public:
    MessageCapture()
    {
        {
            QMutexLocker lock(&mutex_);
            lines_.clear();
        }
        previous_ = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() { qInstallMessageHandler(previous_); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    // Static like the list, so it still answers after the capture is gone, until another one
    // clears it.
    static QString text()
    {
        QMutexLocker lock(&mutex_);
        return lines_.join(QLatin1Char('\n'));
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&mutex_);
        lines_.append(message);
    }
    static inline QMutex mutex_;
    static inline QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

} // namespace brenvik::test
