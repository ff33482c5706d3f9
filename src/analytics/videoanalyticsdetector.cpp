/*
 * Holds what the detectors share: it stores arriving events and hands them out by stream time,
 * places status icons and info panels, and runs the settings wizard on a camera picture.
 * addEvent() keeps the newest event and queues it for detectors that read the queue; drawing code
 * takes from there with getEventData() or takeEventsUpTo(). A setup begins in init() with a
 * snapshot of the label, gets mouse and wheel calls while setupMode is set, and ends by finish,
 * skip or cancel, each emitting settingsWizardFinished.
 */
#include "analytics/videoanalyticsdetector.h"

#include "analytics/detectorregistry.h"
#include "analytics/detectorsettingsstore.h"
#include "platform/messagebox.h"
#include "player/analyticsmode.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>
#include <opencv2/imgproc.hpp>

Q_LOGGING_CATEGORY(lcDetector, "brenvik.analytics.detector")

namespace analytics {

namespace {

qint64 systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// One clock for all detectors of the process; setClock() with null brings the system clock back.
VideoAnalyticsDetector::Clock currentClock = &systemClock;

// The object of a JSON text; nothing when it is empty, broken or not an object.
std::optional<QJsonObject> parseObject(const QString &json)
{
    if (json.isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QPixmap labelPicture(const QLabel *label)
{
    return label ? label->pixmap(Qt::ReturnByValue) : QPixmap();
}

} // namespace

void VideoAnalyticsDetector::setClock(Clock clock)
{
    currentClock = clock ? clock : &systemClock;
}

qint64 VideoAnalyticsDetector::currentTimeMs()
{
    return currentClock();
}

VideoAnalyticsDetector::VideoAnalyticsDetector() = default;

VideoAnalyticsDetector::~VideoAnalyticsDetector()
{
    delete infoWidget_.data();
}

void VideoAnalyticsDetector::init(int id, QLabel *label, const QString &settingsJson)
{
    const QPixmap picture = labelPicture(label);
    // Camera, label and snapshot change together, and only when there is a picture to work on;
    // otherwise init() just reads the settings.
    if (id != 0 && !picture.isNull()) {
        cameraId = id;
        videoLabel = label;
        setupSnapshot = picture.toImage();
        setupScale = 1.0;
    }
    if (const auto settings = parseObject(settingsJson))
        setSettingsAfterLoad(*settings);
}

void VideoAnalyticsDetector::endSetup()
{
    setupMode = false;
}

void VideoAnalyticsDetector::onAudioFrame(void *, int) {}

bool VideoAnalyticsDetector::usesVideo()
{
    return true;
}

void VideoAnalyticsDetector::start(int id)
{
    cameraId = id;
    running = true;
    loadSettings();
}

void VideoAnalyticsDetector::stop()
{
    running = false;
}

void VideoAnalyticsDetector::setExtraData(const QJsonObject &moduleSettings)
{
    extraData = moduleSettings;
}

void VideoAnalyticsDetector::setStreamCamera(int id)
{
    cameraId = id;
}

void VideoAnalyticsDetector::resultsLost(int, int) {}

void VideoAnalyticsDetector::eventDropped(const QJsonObject &) {}

void VideoAnalyticsDetector::widenInfoWidget(int width)
{
    QFrame *panel = infoWidget_;
    if (!panel)
        return;
    const int growth = width - panel->width();
    if (growth <= 0)
        return;
    // Taken before the resize, to find the panels to the right. A panel at 0 that grows from 210
    // to 250 moves its neighbour from 220 to 260, so the gap of 10 stays.
    const int oldRight = panel->x() + panel->width();
    if (QWidget *parent = panel->parentWidget()) {
        const auto siblings = parent->findChildren<QFrame *>(QStringLiteral("va-frame"), Qt::FindDirectChildrenOnly);
        for (QFrame *other : siblings) {
            if (other != panel && other->x() >= oldRight)
                other->move(other->x() + growth, other->y());
        }
    }
    panel->setFixedSize(width, panel->height());
}

void VideoAnalyticsDetector::createInfoWidget(QWidget *parent)
{
    int x = 0;
    // The new panel goes to the right of the existing ones, by the sum of their widths plus 10
    // each: panels of 210 and 100 put it at 330.
    const auto frames = parent->findChildren<QFrame *>(QString(), Qt::FindChildrenRecursively);
    for (const QFrame *frame : frames) {
        if (frame->objectName() == QLatin1String("va-frame"))
            x += frame->width() + 10;
    }
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("va-frame"));
    frame->setStyleSheet(QStringLiteral(
        "QFrame#va-frame {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5);}"));
    // Without a size and hidden at first: a subclass sets the size and shows the panel, as
    // SpekControl does.
    frame->setGeometry(x, 0, 0, 0);
    frame->hide();
    delete infoWidget_.data();
    infoWidget_ = frame;
}

bool VideoAnalyticsDetector::spareFlag()
{
    return true;
}

void VideoAnalyticsDetector::addEvent(const QJsonObject &event)
{
    lastEvent = event;
    if (takesFromQueue()) {
        eventQueue.append(event);
        // The oldest events go first, and each is passed to eventDropped() so that a subclass can
        // still react to it.
        while (eventQueue.size() > MaxQueuedEvents)
            eventDropped(eventQueue.takeFirst());
    }
    noteArrival();
}

void VideoAnalyticsDetector::noteArrival()
{
    const qint64 now = currentClock();
    const qint64 gap = now - lastEventTimeMs;
    // The first arrival has no gap to measure, and events closer together than SameReplyMs count
    // as one reply. The time of the last arrival moves on in either case.
    if (lastEventTimeMs != 0 && gap >= SameReplyMs) {
        // A ring: once PaceSamples gaps are stored, the newest overwrites the oldest.
        paceMs_[paceNext_] = gap;
        paceNext_ = (paceNext_ + 1) % PaceSamples;
        paceCount_ = std::min(paceCount_ + 1, PaceSamples);
    }
    lastEventTimeMs = now;
    lastEventTime = static_cast<quint32>(lastEventTimeMs / 1000);
}

qint64 VideoAnalyticsDetector::holdMs() const
{
    if (paceCount_ == 0)
        return DefaultHoldMs;
    // The median of the last gaps: one late reply does not make it, one pause does not stretch it.
    qint64 gaps[PaceSamples];
    // Copied because nth_element() reorders its input, and the ring must keep its order. Gaps of
    // 400, 5000 and 500 have the median 500, so the hold is 1000 before the limits apply; with an
    // even count the upper of the two middle gaps is used.
    std::copy(paceMs_, paceMs_ + paceCount_, gaps);
    std::nth_element(gaps, gaps + paceCount_ / 2, gaps + paceCount_);
    return std::clamp(2 * gaps[paceCount_ / 2], MinHoldMs, MaxHoldMs);
}

bool VideoAnalyticsDetector::holdPassed(const Shown &shown, double frameTime) const
{
    const qint64 hold = holdMs();
    const qint64 now = currentClock();
    // Within the hold by the wall clock a result stays. After that the stream time can still keep
    // it, so that a slow or paused picture does not lose its drawing: with a hold of 1000 and a
    // result shown at frame time 5000, a frame at 5400 keeps it, while one at 4900 or 6001 does
    // not. If either frame time is unusable, the wall clock alone decides.
    if (now >= shown.wallMs && now - shown.wallMs <= hold)
        return false;
    if (!isStreamTime(frameTime) || !isStreamTime(shown.frameTime))
        return true;
    return frameTime < shown.frameTime || frameTime - shown.frameTime > double(hold);
}

bool VideoAnalyticsDetector::isStreamTime(double time)
{
    return std::isfinite(time) && time > -9.0e18;
}

int VideoAnalyticsDetector::drawOnFrame(const OverlayView &, int chain, int, int, double time)
{
    // The base draws nothing and returns the chain as it came, so a detector without an icon takes
    // no room in the stack.
    frameTime = time;
    return chain;
}

void VideoAnalyticsDetector::updateInfoWidget() {}

QJsonObject VideoAnalyticsDetector::getSettings()
{
    return {};
}

void VideoAnalyticsDetector::setSettingsAfterLoad(const QJsonObject &) {}

double VideoAnalyticsDetector::eventTime(const QJsonObject &event)
{
    // A PTS of 5000 gives 5. A missing or non-numeric one gives 0, which makes the event due on a
    // frame at time 0 or later.
    const double pts = event.value(QLatin1String("PTS")).toDouble(0);
    return std::isfinite(pts) ? pts / 1000 : 0;
}

QJsonObject VideoAnalyticsDetector::getEventData(double time, bool sync)
{
    if (eventQueue.isEmpty())
        return {};
    // Without sync the oldest event is handed out whatever its time.
    if (!sync)
        return eventQueue.takeFirst();

    int taken = -1;
    // Looks for the first event that is due, which need not be at the front, then moves on while
    // the next one is due too. With event times 9, 2, 3, 7 and a frame at 4 it returns the event
    // of 3; those of 9, 2 and 3 leave the queue and that of 7 stays.
    for (int i = 0; i < eventQueue.size(); ++i) {
        if (eventTime(eventQueue.at(i)) <= time) {
            taken = i;
            break;
        }
    }
    if (taken < 0)
        return {};
    while (taken + 1 < eventQueue.size() && eventTime(eventQueue.at(taken + 1)) <= time) {
        qCDebug(lcDetector).noquote()
            << "VideoAnalyticsDetector::getEventData: skip="
            << QJsonDocument(eventQueue.at(taken)).toJson(QJsonDocument::Compact);
        ++taken;
    }
    const QJsonObject result = eventQueue.at(taken);
    eventQueue.erase(eventQueue.begin(), eventQueue.begin() + taken + 1);
    return result;
}

QList<QJsonObject> VideoAnalyticsDetector::takeEventsUpTo(double time)
{
    QList<QJsonObject> taken;
    const bool streamTime = isStreamTime(time);
    while (!eventQueue.isEmpty()) {
        const double due = eventTime(eventQueue.first());
        // Unlike getEventData() this returns all events taken, in order of arrival, and the first
        // one not yet due holds back those behind it. Being far ahead is judged only against a
        // usable frame time. If FarAheadOfFrame were 60, a frame at 10 would leave an event of 12
        // waiting and take one of 500 at once.
        if (due > time) {
            if (!streamTime || due - time <= FarAheadOfFrame)
                break;
            // Of another clock: taken now, so that it holds nothing back.
            if (farResults_++ % 1000 == 0)
                qCDebug(lcDetector).nospace() << "VideoAnalyticsDetector: a result far ahead of the stream taken at once"
                                              << " (event time " << due << ", frame time " << time << ", "
                                              << farResults_ << " so far)";
        }
        taken.append(eventQueue.takeFirst());
    }
    return taken;
}

std::pair<int, int> VideoAnalyticsDetector::clampToImageSize(int width, int height) const
{
    if (imageWidth > 0 && imageHeight > 0)
        return {std::min(imageWidth, width), std::min(imageHeight, height)};
    return {width, height};
}

cv::Rect VideoAnalyticsDetector::iconPlace(int frameWidth, int frameRows, const cv::Size &size, int chain)
{
    double scale = 1.0;
    const int wanted = IconColumn + size.width;
    // The icon has to fit the width together with the column left of it. With a column of 50, an
    // icon 150 wide on a frame of 100 needs 200, so the scale is 0.5: the column becomes 25 and
    // the icon 75.
    if (frameWidth > 0 && wanted > frameWidth)
        scale = double(frameWidth) / wanted;
    // At least 1 pixel, so that a shrunk icon does not vanish. The scale is captured by reference:
    // calls after it is lowered further down use the new value.
    const auto side = [&scale](int length) { return length > 0 ? std::max(1, int(length * scale)) : 0; };
    const int column = int(IconColumn * scale);
    int gap = column;
    if (frameRows <= 0)
        return cv::Rect(column, chain + gap, side(size.width), side(size.height));
    // Above the rows the tile's bar lies over, room for a whole chain: on a
    // frame too low for it the gaps narrow first, then the icons shrink.
    const int room = std::max(0, frameRows - OverlayView::BarRows);
    const int slot = std::max(MinIconGap + 1, room / MaxStatusIcons);
    // Take a slot of 60, a gap of 50 and a MinIconGap of 4. An icon 40 high needs 90, so the gap
    // falls to 20 and it fits unscaled. One 80 high gets the gap of 4 and the scale 56 / 80 = 0.7.
    if (gap + side(size.height) > slot) {
        gap = std::min(gap, std::max(MinIconGap, slot - side(size.height)));
        if (size.height > 0 && gap + side(size.height) > slot)
            scale = std::min(scale, double(slot - gap) / size.height);
    }
    cv::Rect place(column, chain + gap, side(size.width), side(size.height));
    // A chain pushed further down by other drawings ends at the bar.
    if (place.y + place.height > room)
        place.y = std::max(0, room - place.height);
    return place;
}

namespace {

// Null means that nothing is recorded. The pointer is per thread, so frames drawn on different
// threads do not mix their icons. The vector belongs to the caller, who must take the pointer back
// with a null before the vector goes away.
thread_local std::vector<VideoAnalyticsDetector::PastedIcon> *pastedIcons = nullptr;

} // namespace

void VideoAnalyticsDetector::recordPastedIcons(std::vector<PastedIcon> *record)
{
    pastedIcons = record;
}

int VideoAnalyticsDetector::pasteIcon(const OverlayView &frame, const cv::Mat &icon, int chain)
{
    cv::Rect place = iconPlace(frame.cols, frame.rows, icon.size(), chain);
    // Pushed down to the bar by other drawings onto the icon above it: below
    // that one, where there is room.
    if (pastedIcons && !pastedIcons->empty()) {
        const cv::Rect &above = pastedIcons->back().place;
        const int below = above.y + above.height + MinIconGap;
        if (place.y < below && place.y + place.height > above.y
            && below + place.height <= frame.rows - OverlayView::BarRows)
            place.y = below;
    }
    // Shares the pixels of the icon at first; as the sizes differ, resize() gives it a buffer of
    // its own and the icon stays unchanged for the next frame.
    cv::Mat shown = icon;
    if (place.size() != icon.size() && !place.empty())
        cv::resize(icon, shown, place.size(), 0, 0, cv::INTER_AREA);
    const cv::Rect inside = place & cv::Rect(0, 0, frame.cols, frame.rows);
    if (inside.area() > 0 && shown.type() == frame.type()) {
        const cv::Mat pixels = shown(cv::Rect(0, 0, inside.width, inside.height));
        frame.paste(pixels, inside.tl());
        if (pastedIcons)
            pastedIcons->push_back({inside, pixels});
    }
    // Returned even when nothing was pasted, so the icons below keep their rows.
    return place.y + place.height;
}

bool VideoAnalyticsDetector::mapToImage(QMouseEvent *event, int &x, int &y) const
{
    x = y = -1;
    const QPixmap shown = labelPicture(videoLabel);
    if (shown.isNull())
        return false;
    const QSize picture = shown.size();
    // The picture is taken to be centred in the label. For a label 800 wide and a picture of 640
    // the offset is 80: position 100 becomes x = 20, while positions below 80 or from 719 on are
    // outside and leave x and y at -1.
    const int offsetX = (videoLabel->width() - picture.width()) / 2;
    const int offsetY = (videoLabel->height() - picture.height()) / 2;
    const QPoint pos = event->localPos().toPoint();
    if (pos.x() < offsetX || pos.x() >= videoLabel->width() - 1 - offsetX || pos.y() < offsetY
        || pos.y() >= videoLabel->height() - 1 - offsetY)
        return false;
    x = std::clamp(pos.x() - offsetX, 0, picture.width());
    y = std::clamp(pos.y() - offsetY, 0, picture.height());
    return true;
}

void VideoAnalyticsDetector::promptSetup(const QString &text)
{
    // The added cancel button gives -1 and not 1, so it ends the wizard as cancelled.
    if (showActionChoice(text, {{1, QStringLiteral("Продолжить")}}) == 1) {
        setupMode = true;
    } else {
        cancelSettingsWizard();
    }
}

void VideoAnalyticsDetector::mousePressOnVideo(QMouseEvent *event)
{
    int x = -1;
    int y = -1;
    if (setupMode && videoLabel && mapToImage(event, x, y))
        mousePress(event, x, y);
}

void VideoAnalyticsDetector::mouseMoveOnVideo(QMouseEvent *event)
{
    int x = -1;
    int y = -1;
    if (setupMode && videoLabel && mapToImage(event, x, y))
        mouseMove(event, x, y);
}

void VideoAnalyticsDetector::wheelOnVideo(QWheelEvent *event)
{
    if (!setupMode || !videoLabel || !event || setupSnapshot.isNull())
        return;
    // Each step scales the original snapshot and not the picture shown, so repeated zooming does
    // not add up its losses.
    cv::Mat snapshot = snapshotToMat();
    if (!wheelAllowed(event, snapshot))
        return;
    const int delta = event->angleDelta().y();
    // 120 units of the wheel change the scale by 0.01, and 240 by 0.02. The division is in whole
    // numbers, so a single movement of less than 120 has no effect.
    setupScale += (delta / 120) / 100.0;
    const int sw = snapshot.cols;
    const int sh = snapshot.rows;
    int width = int(sw * setupScale);
    int height = int(sh * setupScale);
    const auto widthFor = [&](int h) { return int(qint64(h) * sw / sh); };
    const auto heightFor = [&](int w) { return int(qint64(w) * sh / sw); };
    // Whole-number division is enough to tell the shapes apart: 1920x1080 gives 0 < 1 and takes
    // the width from the height, a square or upright picture goes the other way.
    if (sh / sw < sw / sh)
        width = widthFor(height);
    else
        height = heightFor(width);
    // The width is limited first, then the height, and the width is computed again to keep the
    // proportions. A 1920x1080 snapshot at scale 1 in a label of 960x500 goes from 960x540 to
    // 888x500. The minimum of 200 is applied last and so wins over a smaller label.
    width = std::max(std::min(width, videoLabel->width()), 200);
    height = heightFor(width);
    height = std::max(std::min(height, videoLabel->height()), 200);
    width = widthFor(height);
    qDebug() << "VideoAnalyticsDetector::wheelOnVideo:" << delta / 8 << delta / 120 << width << height;
    if (width <= 0 || height <= 0)
        return;
    cv::Mat resized;
    cv::resize(snapshot, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    showMat(resized);
}

int VideoAnalyticsDetector::showActionChoice(const QString &text, const QMap<int, QString> &choices)
{
    brenvik::platform::MessageBoxRequest request;
    request.title = detectorSettingsKey(type(), true);
    request.text = text;
    request.buttons = QMessageBox::NoButton;
    // QMap keeps its entries sorted by key, so values() and keys() have the same order and the
    // index of the clicked button finds its key. The cancel button added after them lies past the
    // last key and gives -1.
    request.actionButtons = choices.values();
    request.actionButtons.append(tr("Отмена"));
    int clicked = -1;
    request.clickedAction = &clicked;
    brenvik::platform::showMessageBox(videoLabel, request);
    const QList<int> keys = choices.keys();
    return clicked >= 0 && clicked < keys.size() ? keys.at(clicked) : -1;
}

cv::Mat VideoAnalyticsDetector::snapshotToMat() const
{
    const QImage image = setupSnapshot.convertToFormat(QImage::Format_RGB888).rgbSwapped();
    // The matrix made here only points into the local image, which is gone on return; clone()
    // gives the caller pixels of its own.
    return cv::Mat(image.height(), image.width(), CV_8UC3, const_cast<uchar *>(image.constBits()),
                   static_cast<size_t>(image.bytesPerLine()))
        .clone();
}

void VideoAnalyticsDetector::showMat(const cv::Mat &mat)
{
    if (!videoLabel || mat.empty() || mat.type() != CV_8UC3)
        return;
    // The image borrows the pixels of the matrix; rgbSwapped() copies them while the matrix is
    // still there and turns OpenCV's blue-first order into RGB.
    const QImage image(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step), QImage::Format_RGB888);
    videoLabel->setPixmap(QPixmap::fromImage(image.rgbSwapped()));
}

void VideoAnalyticsDetector::skipSettingsWizard()
{
    // Unlike a cancel, a skip stores an empty object for this camera when analytics runs locally;
    // after that both end alike.
    if (localAnalyticsMode)
        saveCameraDetectorSettings(cameraId, detectorSettingsKey(type(), false), QJsonObject());
    cancelSettingsWizard();
}

void VideoAnalyticsDetector::cancelSettingsWizard()
{
    // Setup mode ends before the signal, so a receiver finds the mouse and wheel handling already
    // off. The empty text means that no settings were made.
    endSetup();
    emit settingsWizardFinished(QString());
}

void VideoAnalyticsDetector::finishSettingsWizard()
{
    QJsonObject settings = getSettings();
    const QPixmap shown = labelPicture(videoLabel);
    if (!shown.isNull()) {
        // This is the size of the picture now in the label, which differs from the snapshot's once
        // the wheel has scaled it.
        settings.insert(QStringLiteral("Image.width"), shown.width());
        settings.insert(QStringLiteral("Image.height"), shown.height());
    }
    if (localAnalyticsMode)
        saveCameraDetectorSettings(cameraId, detectorSettingsKey(type(), false), settings);
    endSetup();
    QString text;
    if (!settings.isEmpty())
        text = QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact)).remove('\\');
    qCDebug(lcDetector) << "settings=" << settings;
    qCDebug(lcDetector) << "d=" << text;
    emit settingsWizardFinished(text);
}

std::optional<QJsonObject> VideoAnalyticsDetector::settingsObject(const QString &json)
{
    return parseObject(json);
}

void VideoAnalyticsDetector::setSettingsJson(const QString &json)
{
    // Text that is not an object reaches the detector as an empty object, whereas init() makes no
    // call then.
    setSettingsAfterLoad(parseObject(json).value_or(QJsonObject()));
}


namespace {

int scaledToPixel(const QJsonValue &value, double scale, int size)
{
    const double v = value.toDouble(0.0) * scale * size;
    if (!std::isfinite(v))
        return 0;
    // A margin wider than any outline keeps clipped edges out of the frame.
    const double margin = 64.0;
    // With size 640, a percentage of 50 gives 320, while 500 would give 3200 and ends at 704. The
    // limits also bring huge values into the range of int before the conversion.
    return int(std::trunc(std::clamp(v, -margin, double(size) + margin)));
}

} // namespace

int VideoAnalyticsDetector::percentToPixel(const QJsonValue &percent, int size)
{
    return scaledToPixel(percent, 0.01, size);
}

int VideoAnalyticsDetector::fractionToPixel(const QJsonValue &fraction, int size)
{
    return scaledToPixel(fraction, 1.0, size);
}

int VideoAnalyticsDetector::pixelsToPercent(int part, int whole)
{
    // Widened first, because a part above 21474836 times 100 does not fit into 32 bits. 320 of 640
    // gives 50, and an empty whole gives 0.
    return whole > 0 ? int(qint64(part) * 100 / whole) : 0;
}

bool VideoAnalyticsDetector::drawPercentRect(const OverlayView &frame, const QJsonValue &rect, const cv::Scalar &rgb, int thickness)
{
    if (!rect.isArray())
        return false;
    const QJsonArray a = rect.toArray();
    if (a.size() != 4)
        return false;
    const double x = a.at(0).toDouble(0.0), y = a.at(1).toDouble(0.0);
    const double w = a.at(2).toDouble(0.0), h = a.at(3).toDouble(0.0);
    // The far edge is converted from the sum, so that two cuts do not add up: x and w of 12.6 on
    // 640 columns give 80 and 161, where adding two widths of 80 would give 160.
    const int x1 = percentToPixel(x, frame.cols), x2 = percentToPixel(x + w, frame.cols);
    const int y1 = percentToPixel(y, frame.rows), y2 = percentToPixel(y + h, frame.rows);
    if (thickness <= 1) {
        frame.rectangle(cv::Point(x1, y1), cv::Point(x2, y2), rgb, thickness, cv::LINE_8);
        return true;
    }
    // OpenCV widens thick lines by a pixel each side: draw bands exactly
    // `thickness` wide, centred on the edges, clipped to the frame.
    const int left = std::min(x1, x2), right = std::max(x1, x2);
    const int top = std::min(y1, y2), bottom = std::max(y1, y2);
    // For a thickness of 3 the band of an edge at 100 covers 99 to 101, for 4 it covers 98 to 101.
    // Bands are longer than the edge by the thickness, which closes the corners.
    const int before = thickness / 2;
    const auto band = [&](int bx, int by, int bw, int bh) {
        frame.fill(cv::Rect(bx - before, by - before, bw, bh), rgb);
    };
    band(left, top, right - left + thickness, thickness);
    band(left, bottom, right - left + thickness, thickness);
    band(left, top, thickness, bottom - top + thickness);
    band(right, top, thickness, bottom - top + thickness);
    return true;
}

std::vector<cv::Point> VideoAnalyticsDetector::percentPolygon(const QJsonValue &points, int cols, int rows)
{
    const QJsonArray array = points.toArray();
    std::vector<cv::Point> polygon;
    polygon.reserve(static_cast<size_t>(array.size()));
    for (const QJsonValue &point : array) {
        const QJsonArray xy = point.toArray();
        // A point that is no array, or lacks a coordinate, gets 0 for what is missing and is not
        // left out, so the number of corners stays that of the input.
        polygon.emplace_back(percentToPixel(xy.at(0), cols), percentToPixel(xy.at(1), rows));
    }
    return polygon;
}

bool VideoAnalyticsDetector::drawPercentPolygon(const OverlayView &frame, const QJsonValue &points, const cv::Scalar &rgb, int thickness)
{
    const std::vector<cv::Point> polygon = percentPolygon(points, frame.cols, frame.rows);
    // A value that is not an array has no points either and ends here.
    if (polygon.empty())
        return false;
    frame.polylines(polygon, true, rgb, thickness, cv::LINE_8);
    return true;
}

} // namespace analytics
