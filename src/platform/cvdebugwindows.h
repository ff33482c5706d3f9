#pragma once

// OpenCV's highgui windows for the engines' debugging aids. Debian's highgui
// runs on Qt and blocks a caller that is not on the GUI thread, which would
// deadlock a stream under its analytics mutex; so every call here returns at
// once and the window work is posted to the GUI thread. The layer is off
// unless switched on: then nothing is shown and no key ever arrives.

#include <opencv2/core.hpp>

#include <QMutex>
#include <QStringList>

#include <deque>
#include <initializer_list>
#include <map>
#include <string>

namespace brenvik::platform {

using CvMouseCallback = void (*)(int event, int x, int y, int flags, void* userdata);

class CvDebugWindows
{
public:
    // What waitKey returns when no key was pressed.
    static constexpr int NoKey = -1;

    virtual ~CvDebugWindows() = default;

    // False while the layer is off: callers then skip their window work.
    virtual bool enabled() const = 0;
    virtual void namedWindow(const std::string& name) = 0;
    // Shows a copy of `image` (the caller may change or drop it at once).
    virtual void imshow(const std::string& name, const cv::Mat& image) = 0;
    virtual void destroyWindow(const std::string& name) = 0;
    // The key pressed since the last call, or NoKey; waits at most `delayMs`
    // (0: until a key, unless the layer is off).
    virtual int waitKey(int delayMs) = 0;
    // The callback runs on the GUI thread; null removes it.
    virtual void setMouseCallback(const std::string& name, CvMouseCallback callback, void* userdata) = 0;
};

// highgui itself, reached only from the GUI thread through queued calls.
class HighguiWindows : public CvDebugWindows
{
public:
    bool enabled() const override;
    void setEnabled(bool on);

    void namedWindow(const std::string& name) override;
    void imshow(const std::string& name, const cv::Mat& image) override;
    void destroyWindow(const std::string& name) override;
    int waitKey(int delayMs) override;
    void setMouseCallback(const std::string& name, CvMouseCallback callback, void* userdata) override;

private:
    // Runs `work` on the GUI thread without waiting for it; then collects a key.
    template<typename Work>
    void post(Work work);
    int takeKey();

    mutable QMutex mutex_;
    bool enabled_ = false;
    std::deque<int> keys_;
};

// Records every call in order ("namedWindow queue", "imshow queue 640x480",
// "destroyWindow queue", "waitKey 3", "setMouseCallback queue" or
// "setMouseCallback queue null") and answers waitKey from a scripted list.
class RecordingCvDebugWindows : public CvDebugWindows
{
public:
    bool enabled() const override { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }

    void namedWindow(const std::string& name) override;
    void imshow(const std::string& name, const cv::Mat& image) override;
    void destroyWindow(const std::string& name) override;
    int waitKey(int delayMs) override;
    void setMouseCallback(const std::string& name, CvMouseCallback callback, void* userdata) override;

    // Keys waitKey returns, first first; NoKey once they run out.
    void pushKeys(std::initializer_list<int> keys);
    // Sends a mouse event to the callback registered last; false without one.
    bool click(int event, int x, int y, int flags = 0);
    // The last picture shown in a window (empty when none).
    cv::Mat shown(const std::string& name) const;

    QStringList calls() const;
    void clearCalls();

private:
    mutable QMutex mutex_;
    bool enabled_ = true;
    QStringList calls_;
    std::deque<int> keys_;
    std::map<std::string, cv::Mat> shown_;
    CvMouseCallback callback_ = nullptr;
    void* userdata_ = nullptr;
};

// The windows the program uses: the real ones unless replaced.
CvDebugWindows& cvDebugWindows();
// Replaces them (not owned; must outlive its use); null restores the real ones.
void setCvDebugWindows(CvDebugWindows* windows);
// Switches the real windows on or off (off at start).
void setCvDebugWindowsEnabled(bool on);

} // namespace brenvik::platform
