#include "platform/cvdebugwindows.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <opencv2/highgui.hpp>

#include <chrono>
#include <thread>
#include <utility>

namespace brenvik::platform {

namespace {

// Not synchronised, so a replacement should be set while no other thread is using the windows.
CvDebugWindows*& replacement()
{
    static CvDebugWindows* windows = nullptr;
    return windows;
}

HighguiWindows& realWindows()
{
    static HighguiWindows windows;
    return windows;
}

QString sizeText(const cv::Mat& image)
{
    return QStringLiteral("%1x%2").arg(image.cols).arg(image.rows);
}

} // namespace

bool HighguiWindows::enabled() const
{
    QMutexLocker lock(&mutex_);
    return enabled_;
}

void HighguiWindows::setEnabled(bool on)
{
    QMutexLocker lock(&mutex_);
    enabled_ = on;
    // Keys left from before the switch-off must not answer a waitKey() after the next switch-on.
    if (!on)
        keys_.clear();
}

template<typename Work>
void HighguiWindows::post(Work work)
{
    // Without an application object there is no event loop to run the work, so it is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !enabled())
        return;
    // enabled() locks mutex_ itself, and QMutex is not recursive by default, so neither post() nor
    // the queued work may call it with the lock held.
    QMetaObject::invokeMethod(
        app,
        [this, work = std::move(work)]() {
            // Tested again because the layer may have been switched off while the work sat in the
            // queue.
            if (!enabled())
                return;
            try {
                work();
                // highgui delivers its pending events (and keys) here.
                const int key = cv::waitKey(1);
                if (key != NoKey) {
                    QMutexLocker lock(&mutex_);
                    keys_.push_back(key);
                }
            } catch (const cv::Exception&) {
                // A window that highgui cannot make is no reason to stop.
            }
        },
        Qt::QueuedConnection);
}

int HighguiWindows::takeKey()
{
    QMutexLocker lock(&mutex_);
    if (keys_.empty())
        return NoKey;
    const int key = keys_.front();
    keys_.pop_front();
    return key;
}

void HighguiWindows::namedWindow(const std::string& name)
{
    post([name]() { cv::namedWindow(name); });
}

void HighguiWindows::imshow(const std::string& name, const cv::Mat& image)
{
    if (image.empty())
        return;
    // Copying a cv::Mat shares its pixels, so only clone() keeps the queued picture apart from the
    // caller's later changes.
    post([name, copy = image.clone()]() { cv::imshow(name, copy); });
}

void HighguiWindows::destroyWindow(const std::string& name)
{
    post([name]() { cv::destroyWindow(name); });
}

void HighguiWindows::setMouseCallback(const std::string& name, CvMouseCallback callback, void* userdata)
{
    // Only the pointer is queued, so `userdata` must stay valid until the callback is removed or
    // replaced on the GUI thread.
    post([name, callback, userdata]() { cv::setMouseCallback(name, callback, userdata); });
}

int HighguiWindows::waitKey(int delayMs)
{
    if (!enabled())
        return NoKey;
    // Empty work still makes post() pump highgui, which is how a key gets into keys_.
    post([]() {});
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(delayMs);
    for (;;) {
        const int key = takeKey();
        // Switching the layer off also ends a wait without a time limit, with NoKey.
        if (key != NoKey || !enabled())
            return key;
        if (delayMs > 0 && steady_clock::now() >= end)
            return NoKey;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            // On the GUI thread the posted work runs only from the event loop.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } else {
            // Each posted pass collects at most one key, so a waiting worker thread keeps posting
            // new ones, about every 5 ms.
            std::this_thread::sleep_for(milliseconds(5));
            post([]() {});
        }
    }
}

void RecordingCvDebugWindows::namedWindow(const std::string& name)
{
    QMutexLocker lock(&mutex_);
    calls_.append(QStringLiteral("namedWindow %1").arg(QString::fromStdString(name)));
}

void RecordingCvDebugWindows::imshow(const std::string& name, const cv::Mat& image)
{
    QMutexLocker lock(&mutex_);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the window name stays
    // as it is. An image of 480 rows and 640 columns is noted as 640x480.
    calls_.append(QStringLiteral("imshow %1 %2").arg(QString::fromStdString(name), sizeText(image)));
    shown_[name] = image.clone();
}

void RecordingCvDebugWindows::destroyWindow(const std::string& name)
{
    QMutexLocker lock(&mutex_);
    calls_.append(QStringLiteral("destroyWindow %1").arg(QString::fromStdString(name)));
}

int RecordingCvDebugWindows::waitKey(int delayMs)
{
    // Answers at once whatever the delay, so scripted runs never wait.
    QMutexLocker lock(&mutex_);
    calls_.append(QStringLiteral("waitKey %1").arg(delayMs));
    if (keys_.empty())
        return NoKey;
    const int key = keys_.front();
    keys_.pop_front();
    return key;
}

void RecordingCvDebugWindows::setMouseCallback(const std::string& name, CvMouseCallback callback, void* userdata)
{
    QMutexLocker lock(&mutex_);
    calls_.append(QStringLiteral("setMouseCallback %1%2")
                      .arg(QString::fromStdString(name), callback ? QString() : QStringLiteral(" null")));
    // One callback is kept for all windows: a later registration replaces it even under another
    // name.
    callback_ = callback;
    userdata_ = userdata;
}

void RecordingCvDebugWindows::pushKeys(std::initializer_list<int> keys)
{
    QMutexLocker lock(&mutex_);
    keys_.insert(keys_.end(), keys);
}

bool RecordingCvDebugWindows::click(int event, int x, int y, int flags)
{
    CvMouseCallback callback = nullptr;
    void* userdata = nullptr;
    {
        // The callback runs outside the lock, so it may call back into this object without a
        // deadlock.
        QMutexLocker lock(&mutex_);
        callback = callback_;
        userdata = userdata_;
    }
    if (!callback)
        return false;
    callback(event, x, y, flags, userdata);
    return true;
}

cv::Mat RecordingCvDebugWindows::shown(const std::string& name) const
{
    QMutexLocker lock(&mutex_);
    const auto it = shown_.find(name);
    // The result shares pixels with the stored picture, but a later imshow() stores a new clone
    // and leaves it unchanged. destroyWindow() does not remove pictures.
    return it == shown_.end() ? cv::Mat() : it->second;
}

QStringList RecordingCvDebugWindows::calls() const
{
    QMutexLocker lock(&mutex_);
    return calls_;
}

void RecordingCvDebugWindows::clearCalls()
{
    QMutexLocker lock(&mutex_);
    calls_.clear();
}

CvDebugWindows& cvDebugWindows()
{
    return replacement() ? *replacement() : realWindows();
}

void setCvDebugWindows(CvDebugWindows* windows)
{
    replacement() = windows;
}

void setCvDebugWindowsEnabled(bool on)
{
    // Reaches the real windows even while a replacement is set.
    realWindows().setEnabled(on);
}

} // namespace brenvik::platform
