/*
 * Estimates how full a queue zone is and how many people stand in it, shows queue lengths that
 * arrive as events, and runs the mouse wizard that sets the zone up. In the wizard, clicks fill
 * the zone and two height marks, a background picture is chosen, and getSettings() turns all this
 * into fractions and percents. setSettingsAfterLoad() reads the fractions back, and measureQueue()
 * uses them with the background once the first frame gives the size. The event path is separate:
 * drawOnFrame() keeps the latest event and updateInfoWidget() shows and clears it.
 */
#include "counting/queuedetector.h"

#include "counting/wizardsteps.h"

#include "platform/cvdebugwindows.h"
#include "platform/messagebox.h"
#include "player/parametersets.h"
#include "service/settings.h"

#include <QDebug>
#include <QDir>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <limits>

namespace counting {

namespace {

// One setting holds the id of the camera being debugged, and "0" stands for none.
const QString debugCameraKey = QStringLiteral("LastQueueDetectorDebugCameraID");
const cv::Scalar liveZoneColour(255, 255, 0);
const cv::Scalar wizardColour(255, 0, 0); // B, G, R snapshot: blue
// Drawn after the frame has been turned into RGB, so this is blue as well.
const cv::Scalar localColour(0, 0, 255);
constexpr qint64 MaxPictureBytes = 256 * 1024 * 1024;

// The selector works only on a label whose object name is "text-label", which createInfoWidget()
// sets.
QString labelStyle(const QString &colour)
{
    return QStringLiteral("QLabel#text-label {font-size: 20px; color: %1; background-color: rgba(0, 0, 0, 0.0);}")
        .arg(colour);
}

// A whole number of an event; 0 for anything else.
int wholeOrZero(const QJsonValue &value)
{
    // The default 0.5 is not whole, so a value that is no number fails the test as well. 3.0 gives
    // 3, while 3.5 and the string "3" give 0; the range test keeps the cast to int defined.
    const double v = value.toDouble(0.5);
    if (!value.isDouble() || !std::isfinite(v) || v != std::trunc(v) || std::abs(v) > std::numeric_limits<int>::max())
        return 0;
    return int(v);
}

double finiteOrZero(const QJsonValue &value)
{
    const double v = value.toDouble(0);
    return std::isfinite(v) ? v : 0;
}

// Cuts off instead of rounding: 250 of 640 is 39.06 and gives 39. A size of 0 gives 0 instead of a
// division by zero.
int percentOfSize(double v, int size)
{
    return size > 0 ? int(std::trunc(v / size * 100)) : 0;
}

void dot(cv::Mat &mat, cv::Point p)
{
    cv::circle(mat, p, 4, wizardColour, 2, cv::LINE_8);
}

} // namespace

// Each failure, from an empty path to a picture that cannot be decoded, gives an empty Mat, which
// measureQueue() takes as "no background".
cv::Mat readPictureFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    if (size <= 0 || size > MaxPictureBytes)
        return {};
    const QByteArray bytes = file.readAll();
    // A short read counts as a failure, so half a picture is not decoded.
    if (bytes.size() != size)
        return {};
    // A size its head tells past what any camera sends is not decoded: a few
    // hundred bytes could ask for gigabytes of pixels.
    QBuffer head;
    head.setData(bytes);
    QImageReader reader(&head);
    const QSize told = reader.size();
    // When the head tells no size, the bytes go on to the decoder.
    if (told.isValid() && !pictureSizeWithinBound(told.width(), told.height(), MaxPicturePixelCount)) {
        qDebug() << "QueueDetector: the background picture is too large:" << told;
        return {};
    }
    try {
        // The Mat only points at the bytes, so `bytes` has to live until imdecode has returned;
        // the cast is needed because this constructor takes a non-const pointer.
        const cv::Mat raw(1, bytes.size(), CV_8UC1, const_cast<char *>(bytes.constData()));
        return cv::imdecode(raw, cv::IMREAD_COLOR);
    } catch (const cv::Exception &) {
        return {};
    }
}

QueueDetector::QueueDetector() = default;

QueueDetector::~QueueDetector() = default;

// A count of 50 in an area of 200 gives 25. The result is not capped at 100, and an area of 0
// gives 0.
double QueueDetector::percentOf(unsigned int count, double area)
{
    return area > 0 ? std::round(count / area * 100) : 0.0;
}

int QueueDetector::peopleOf(unsigned int count, double area)
{
    // Written as a negation so that a NaN area also ends here.
    if (!(area > 0))
        return 0;
    const double people = std::round(count / area);
    // Converting a double beyond the range of int is undefined, so large results stop at the
    // maximum. A count of 2500 with an area of 1000 is 2.5 and rounds to 3.
    return people < std::numeric_limits<int>::max() ? int(people) : std::numeric_limits<int>::max();
}

void QueueDetector::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
    if (cameraId == 0 || !videoLabel)
        return;
    zoneClosed = false;
    // (-1, -1) marks a height point as not clicked yet; mousePress() fills the first one it finds
    // in that state.
    furthestA = furthestB = nearestA = nearestB = cv::Point(-1, -1);
    zonePoints.clear();
    if (continueOrEnd(*this, showActionChoice(QString::fromUtf8(zoneOutlinePrompt), continueChoice())))
        setupMode = true;
}

void QueueDetector::endSetup()
{
    VideoAnalyticsDetector::endSetup();
    zoneClosed = false;
    backgroundPath.clear();
}

void QueueDetector::setExtraData(const QJsonObject &moduleSettings)
{
    VideoAnalyticsDetector::setExtraData(moduleSettings);
    readZone();
}

// Takes the zone in percent from either of two layouts. The coordinates of the first entry of
// "Zones" win over "Points2", and with neither present the zone read before stays.
void QueueDetector::readZone()
{
    if (extraData.contains(QLatin1String("Points2")))
        zonePercent = extraData.value(QLatin1String("Points2")).toArray();
    const QJsonArray zones = extraData.value(QLatin1String("Zones")).toArray();
    if (!zones.isEmpty() && zones.first().toObject().contains(QLatin1String("Coordinates")))
        zonePercent = zones.first().toObject().value(QLatin1String("Coordinates")).toArray();
}

void QueueDetector::createInfoWidget(QWidget *parent)
{
    // The base class goes first, as the panel from infoWidget() is used right after without a null
    // check.
    VideoAnalyticsDetector::createInfoWidget(parent);
    QFrame *panel = infoWidget();
    panel->setFixedSize(200, 50);
    panel->show();
    auto *layout = new QVBoxLayout(panel);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);
    textLabel = new QLabel(panel);
    textLabel->setObjectName(QStringLiteral("text-label"));
    textLabel->setStyleSheet(labelStyle(QStringLiteral("#ffffff")));
    textLabel->setText(QStringLiteral("Очередь: ?"));
    layout->addWidget(textLabel);
    layout->addStretch();
    readZone();
}

int QueueDetector::drawOnFrame(const OverlayView &frame, int chain, int, int, double time)
{
    const QJsonObject event = getEventData(time, true);
    // A frame without an event does not wipe one that updateInfoWidget() has yet to show.
    if (!event.isEmpty())
        currentEvent = event;
    if (!zonePercent.isEmpty()) {
        std::vector<cv::Point> points;
        for (const QJsonValue &item : zonePercent) {
            const QJsonArray xy = item.toArray();
            // The zone is stored in percent and scaled for each frame, so it follows a change of
            // picture size.
            points.emplace_back(percentToPixel(xy.at(0), frame.cols), percentToPixel(xy.at(1), frame.rows));
        }
        frame.polylines(points, true, liveZoneColour, 2, cv::LINE_8);
    }
    return chain;
}

void QueueDetector::updateInfoWidget()
{
    if (!currentEvent.contains(QLatin1String("QueueDetectionEvents")))
        return;
    QFrame *panel = infoWidget();
    if (panel && textLabel) {
        panel->setFixedSize(panel->size());
        textLabel->setFixedSize(panel->width(), 30);
        // Entries with a "QueueLength" overwrite each other, so the last one decides both text and
        // colour.
        for (const QJsonValue &item : currentEvent.value(QLatin1String("QueueDetectionEvents")).toArray()) {
            const QJsonObject o = item.toObject();
            if (!o.contains(QLatin1String("QueueLength")))
                continue;
            textLabel->setText(QStringLiteral("Очередь: %1").arg(wholeOrZero(o.value(QLatin1String("QueueLength")))));
            const bool queue = o.value(QLatin1String("StatusText")).toString() == QLatin1String("QUEUE");
            textLabel->setStyleSheet(labelStyle(queue ? QStringLiteral("#ff0000") : QStringLiteral("#ffffff")));
        }
    }
    // Cleared once used, so the next call leaves the label alone until a new event has come in.
    currentEvent = QJsonObject();
}

QJsonObject QueueDetector::getSettings()
{
    const double w = setupSnapshot.width();
    const double h = setupSnapshot.height();
    QJsonArray points;
    QJsonArray points2;
    for (const cv::Point &p : zonePoints) {
        // Each point is written twice: as a fraction, which setSettingsAfterLoad() reads, and as
        // whole percents in the layout readZone() takes. An x of 320 in a snapshot 640 wide gives
        // 0.5 and 50.
        points.append(QJsonObject{{"x", w > 0 ? p.x / w : 0.0}, {"y", h > 0 ? p.y / h : 0.0}});
        points2.append(QJsonArray{percentOfSize(p.x, int(w)), percentOfSize(p.y, int(h))});
    }
    // Only the vertical distance counts: clicks at (100, 50) and (110, 170) give 120 pixels, which
    // is 0.25 of a snapshot 480 high.
    const double far = std::abs(furthestA.y - furthestB.y);
    const double near = std::abs(nearestA.y - nearestB.y);
    return {{"BgFilePath", backgroundPath},
            {"Points", points},
            {"Points2", points2},
            {"FurthestHeight", h > 0 ? far / h : 0.0},
            {"NearestHeight", h > 0 ? near / h : 0.0},
            {"FurthestHeight2", percentOfSize(far, int(h))},
            {"NearestHeight2", percentOfSize(near, int(h))}};
}

void QueueDetector::setSettingsAfterLoad(const QJsonObject &settings)
{
    backgroundPath = settings.value(QLatin1String("BgFilePath")).toString();
    relativeSelectedArea_.clear();
    for (const QJsonValue &item : settings.value(QLatin1String("Points")).toArray()) {
        const QJsonObject o = item.toObject();
        const double x = finiteOrZero(o.value(QLatin1String("x")));
        const double y = finiteOrZero(o.value(QLatin1String("y")));
        qDebug().nospace() << "x=" << x << ", y=" << y;
        relativeSelectedArea_.push_back({x, y});
    }
    furthestHeight = finiteOrZero(settings.value(QLatin1String("FurthestHeight")));
    // A missing, zero or negative height becomes 1, the full frame height, so the area of a person
    // worked out from it cannot be 0.
    if (furthestHeight <= 0)
        furthestHeight = 1;
    nearestHeight = finiteOrZero(settings.value(QLatin1String("NearestHeight")));
    if (nearestHeight <= 0)
        nearestHeight = 1;
    bool ok = false;
    const int debugCamera = getSettingString(debugCameraKey, QStringLiteral("0")).toInt(&ok);
    // Debugging comes back on for the camera whose id setDebug() stored.
    if ((ok ? debugCamera : 0) == cameraId) {
        openDebugWindows();
        debug = true;
        estimator.setDebug(true);
        setSettingString(debugCameraKey, QString::number(cameraId));
    }
}

void QueueDetector::openDebugWindows()
{
    auto &windows = brenvik::platform::cvDebugWindows();
    windows.namedWindow("Diff");
    windows.namedWindow("Diff Threshold");
    windows.namedWindow("Mask");
}

// Switching on replaces the id of whichever camera was stored before, and switching off stores
// "0".
void QueueDetector::setDebug(bool on)
{
    if (on)
        openDebugWindows();
    debug = on;
    estimator.setDebug(on);
    setSettingString(debugCameraKey, on ? QString::number(cameraId) : QStringLiteral("0"));
}

// Keeps peopleSum equal to the sum of the counts in the map, so the average needs no pass over
// them. If a second first gets 3 and then 5, the 3 is taken off before the 5 is added.
void QueueDetector::addPeopleCount(unsigned int second, int people)
{
    // A second measured again replaces its count in the sum too.
    const auto same = peoplePerSecond.constFind(second);
    if (same != peoplePerSecond.constEnd())
        peopleSum -= same.value();
    peoplePerSecond[second] = people;
    peopleSum += people;
    // The test keeps the unsigned subtraction from wrapping in the first seconds, when a huge
    // limit would erase everything. The loop stops at the first key that is new enough, so it
    // relies on keys in ascending order.
    const unsigned int oldest = second > AverageSeconds ? second - AverageSeconds : 0;
    for (auto it = peoplePerSecond.begin(); it != peoplePerSecond.end() && it.key() < oldest;) {
        peopleSum -= it.value();
        it = peoplePerSecond.erase(it);
    }
    if (peopleSum < 0)
        peopleSum = 0;
}

// Takes a BGR frame and leaves it in RGB with the figures and the zone drawn in. A frame of
// another type, an empty one, or one that comes while the detector is not running is left as it
// is.
void QueueDetector::measureQueue(cv::Mat &frame, unsigned int &count, bool measure)
{
    if (!isRunning() || frame.empty() || frame.type() != CV_8UC3)
        return;
    // Setup waits for a frame because the background and the zone are scaled to its size. If the
    // picture cannot be read, measureReady stays false and the next frame tries again.
    if (!measureReady) {
        qDebug().noquote() << "QueueDetector: background" << backgroundPath;
        cv::Mat background = readPictureFile(backgroundPath);
        if (!background.empty()) {
            cv::resize(background, background, frame.size(), 0, 0, cv::INTER_LINEAR);
            zonePoints.clear();
            if (relativeSelectedArea_.empty()) {
                // With no stored area the four corners of the frame form the zone.
                zonePoints = {{0, 0}, {frame.cols, 0}, {frame.cols, frame.rows}, {0, frame.rows}};
            } else {
                for (const auto &pair : relativeSelectedArea_) {
                    const cv::Point p(fractionToPixel(pair[0], frame.cols), fractionToPixel(pair[1], frame.rows));
                    qDebug().nospace() << "x=" << p.x << ", y=" << p.y;
                    zonePoints.push_back(p);
                }
            }
            estimator.set(50, 15, 1);
            // The heights are passed in thousandths, so 0.25 becomes 250. The cap of 1e6 keeps the
            // product at 1e9 at most, which fits a 32-bit unsigned.
            zoneArea = estimator.setArea(background, zonePoints, unsigned(std::trunc(std::min(furthestHeight, 1e6) * 1000)),
                                         unsigned(std::trunc(std::min(nearestHeight, 1e6) * 1000)));
            // The pixels one person is taken to cover. With 480 rows and a height of 0.25 that is
            // 120 * 120 * 0.32 = 4608, so a count of 9216 means 2 people.
            personArea = std::pow(frame.rows * furthestHeight, 2) * 0.32;
            peoplePerSecond.clear();
            peopleSum = 0;
            measureReady = true;
        }
    }
    if (measureReady) {
        // Without `measure` the figures of the last measurement are drawn again and `count` is
        // left alone.
        if (measure) {
            estimator.process(frame, count);
            percentage_ = percentOf(count, zoneArea);
            peopleCounter_ = peopleOf(count, personArea);
            addPeopleCount(unsigned(currentTimeMs() / 1000), peopleCounter_);
        }
        // Must come after the estimator, whose background was decoded in BGR order and has to be
        // compared with a BGR frame.
        cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
        if (!peoplePerSecond.isEmpty())
            avgPeopleCounter_ = double(peopleSum) / peoplePerSecond.size();
        const std::string text = QStringLiteral("%1% %2").arg(qint64(percentage_)).arg(peopleCounter_).toStdString();
        cv::putText(frame, text, cv::Point(50, 50), cv::FONT_HERSHEY_PLAIN, 2.0, localColour, 2, cv::LINE_8);
        if (!zonePoints.empty())
            cv::polylines(frame, zonePoints, true, localColour, 3, cv::LINE_8);
    } else {
        // Converted here too, so the caller gets RGB whether or not a background was found.
        cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
    }
    if (estimator.isDebug())
        brenvik::platform::cvDebugWindows().waitKey(1);
}

// The last point is not joined to the first, which shows that the zone is still open.
void QueueDetector::drawOpenZone(cv::Mat &mat) const
{
    for (size_t i = 0; i < zonePoints.size(); ++i) {
        dot(mat, zonePoints[i]);
        if (i > 0)
            cv::line(mat, zonePoints[i - 1], zonePoints[i], wizardColour, 2, cv::LINE_8);
    }
}

void QueueDetector::drawClosedZone(cv::Mat &mat) const
{
    if (!zonePoints.empty())
        cv::polylines(mat, zonePoints, true, wizardColour, 3, cv::LINE_8);
}

// Points still at (-1, -1) are skipped, so this can be called after each click, with one to four
// points set.
void QueueDetector::drawHeights(cv::Mat &mat) const
{
    const std::array<std::pair<cv::Point, cv::Point>, 2> heights = {{{furthestA, furthestB}, {nearestA, nearestB}}};
    for (const auto &[a, b] : heights) {
        const bool aSet = a.x >= 0 && a.y >= 0;
        const bool bSet = b.x >= 0 && b.y >= 0;
        if (aSet)
            dot(mat, a);
        if (bSet)
            dot(mat, b);
        if (aSet && bSet)
            cv::line(mat, a, b, wizardColour, 2, cv::LINE_8);
    }
}

// Works as a sequence of states. Clicks other than the right button add zone points until a right
// click closes the zone without adding one; the next four clicks set both ends of the furthest and
// then of the nearest height. The fourth asks for the background file and ends the wizard.
void QueueDetector::mousePress(QMouseEvent *event, int x, int y)
{
    // Each picture is drawn anew from the snapshot, so the preview lines of mouseMove() do not
    // pile up on it.
    cv::Mat mat = snapshotToMat();
    if (!zoneClosed) {
        if (event && event->button() == Qt::RightButton) {
            zoneClosed = true;
            drawClosedZone(mat);
            showMat(mat);
            const QString prompt = QStringLiteral(
                "C помощью нажатий левой кнопки мыши укажите минимальную высоту объекта на дальней границе перспективы");
            if (continueOrEnd(*this, showActionChoice(prompt, continueChoice())))
                setupMode = true;
        } else {
            zonePoints.emplace_back(x, y);
            drawOpenZone(mat);
            showMat(mat);
        }
        return;
    }
    cv::Point *next = nullptr;
    // The order of this list is the order in which the user is expected to click.
    for (cv::Point *p : {&furthestA, &furthestB, &nearestA, &nearestB}) {
        if (p->x < 0 || p->y < 0) {
            next = p;
            break;
        }
    }
    // All four points are set, so further clicks change nothing.
    if (!next)
        return;
    *next = cv::Point(x, y);
    drawClosedZone(mat);
    drawHeights(mat);
    showMat(mat);
    if (next != &nearestB)
        return;
    brenvik::platform::FileDialogRequest request;
    request.kind = brenvik::platform::FileDialogKind::OpenFile;
    request.caption = QStringLiteral("Открыть файл фонового изображения");
    request.directory = QDir::currentPath();
    request.filter = QStringLiteral("*.png *.jpg");
    backgroundPath = brenvik::platform::chooseFile(videoLabel, request);
    qDebug().noquote() << "QueueDetector: background file" << backgroundPath;
    // Closing the dialog without a file gives up the whole setup, as there is nothing to measure
    // against without a background.
    if (!backgroundPath.isEmpty())
        finishSettingsWizard();
    else
        cancelSettingsWizard();
}

// Previews the line from the last click to the pointer without storing anything. When no line has
// been started, as between the two heights, it returns and the picture on screen stays.
void QueueDetector::mouseMove(QMouseEvent *, int x, int y)
{
    const cv::Point pointer(x, y);
    const bool furthestASet = furthestA.x >= 0 && furthestA.y >= 0;
    const bool furthestBSet = furthestB.x >= 0 && furthestB.y >= 0;
    const bool nearestASet = nearestA.x >= 0 && nearestA.y >= 0;
    const bool nearestBSet = nearestB.x >= 0 && nearestB.y >= 0;
    cv::Mat mat;
    if (!zoneClosed) {
        if (zonePoints.empty())
            return;
        mat = snapshotToMat();
        drawOpenZone(mat);
        cv::line(mat, zonePoints.back(), pointer, wizardColour, 2, cv::LINE_8);
    } else if (furthestASet && !furthestBSet) {
        mat = snapshotToMat();
        drawClosedZone(mat);
        dot(mat, furthestA);
        cv::line(mat, furthestA, pointer, wizardColour, 2, cv::LINE_8);
    } else if (nearestASet && !nearestBSet) {
        mat = snapshotToMat();
        // The furthest points need no test here: clicks fill the points in order, so both are set
        // once nearestA is.
        drawClosedZone(mat);
        dot(mat, furthestA);
        dot(mat, furthestB);
        cv::line(mat, furthestA, furthestB, wizardColour, 2, cv::LINE_8);
        dot(mat, nearestA);
        cv::line(mat, nearestA, pointer, wizardColour, 2, cv::LINE_8);
    } else {
        return;
    }
    showMat(mat);
}

bool QueueDetector::wheelAllowed(QWheelEvent *, cv::Mat snapshot)
{
    if (!zoneClosed)
        return false;
    // The Mat is passed by value but shares its pixels, so the zone drawn here shows in the
    // caller's picture too.
    drawClosedZone(snapshot);
    return true;
}

} // namespace counting
