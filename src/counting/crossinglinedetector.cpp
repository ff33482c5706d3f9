#include "counting/crossinglinedetector.h"

#include "counting/livecounts.h"
#include "counting/wizardsteps.h"

#include "player/analyticsmode.h"
#include "service/servicesession.h"
#include "service/settings.h"

#include <QDebug>
#include <QDesktopServices>
#include <QJsonArray>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace counting {

namespace {

using analytics::VideoAnalyticsDetector;

// The eight line keys in the order of lineFractions and linePercent.
const std::array<const char *, 8> lineKeys = {{
    "DetectionLine1.A.x", "DetectionLine1.A.y", "DetectionLine1.B.x", "DetectionLine1.B.y",
    "DetectionLine2.A.x", "DetectionLine2.A.y", "DetectionLine2.B.x", "DetectionLine2.B.y",
}};
const char *const minWidthKey = "MinObjectSize.width";
const char *const minHeightKey = "MinObjectSize.height";

const cv::Scalar liveLineColour(255, 255, 0);
// The wizard draws on the snapshot, which is in B, G, R order: blue.
const cv::Scalar wizardColour(255, 0, 0);

// 2^63 is exact as a double while the largest qint64, 2^63 - 1, is not, so range checks compare
// against this value with >= instead of against the integer limit.
constexpr double TwoTo63 = 9223372036854775808.0;

void saturatingAdd(qint64 &total, qint64 value)
{
    qint64 sum = 0;
    // An addition can only overflow when both operands have the same sign, so the sign of value
    // tells which limit to stop at. A total at the maximum plus 1 stays at the maximum instead of
    // wrapping to a negative count.
    if (__builtin_add_overflow(total, value, &sum))
        sum = value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    total = sum;
}

// Cuts the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The range is checked before the
// cast because converting a double that does not fit into an integer is undefined in C++.
qint64 countFromDouble(double v)
{
    if (!std::isfinite(v))
        return 0;
    v = std::trunc(v);
    if (v >= TwoTo63)
        return std::numeric_limits<qint64>::max();
    if (v <= -TwoTo63)
        return std::numeric_limits<qint64>::min();
    return qint64(v);
}

// A whole number of the settings object, 0 for anything else.
int wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double v = value.toDouble();
    // A fraction is refused, not cut: 12.5 gives 0 here, while integerOf would give 12. The size
    // test comes before the cast below, which must not see a value outside int.
    if (!std::isfinite(v) || v != std::trunc(v) || std::abs(v) > std::numeric_limits<int>::max())
        return 0;
    return int(v);
}

// "id" as the unsigned 64-bit track id: -1 is 2^64 - 1.
std::uint64_t trackId(const QJsonValue &value)
{
    // Goes through a signed value because casting a negative double straight to unsigned is
    // undefined. A missing or non-numeric id becomes 0, so such tracks share one entry in the path
    // map.
    return std::uint64_t(countFromDouble(value.toDouble(0)));
}

int integerOf(const QJsonValue &value)
{
    const double v = value.toDouble(0);
    if (!std::isfinite(v) || std::abs(v) > std::numeric_limits<int>::max())
        return 0;
    return int(std::trunc(v));
}

// Cuts to a whole percent: pixel 639 of 1280 is 49.92 and gives 49. A size of 0, as with an empty
// snapshot, gives 0 instead of a division by zero.
int percentOf(int pixel, int size)
{
    return size > 0 ? int(std::trunc(double(pixel) / size * 100)) : 0;
}

void dot(cv::Mat &mat, cv::Point p)
{
    cv::circle(mat, p, 4, wizardColour, 2, cv::LINE_8);
}

void drawLine(cv::Mat &mat, const DetectionLine &line)
{
    dot(mat, line.a);
    cv::line(mat, line.a, line.b, wizardColour, 2, cv::LINE_8);
    dot(mat, line.b);
}

void drawTick(const OverlayView &view, cv::Point a, cv::Point b, const cv::Scalar &colour)
{
    const auto [middle, tip] = lineTick(a, b);
    view.line(middle, tip, colour, 3, cv::LINE_AA);
}

} // namespace

// Steps 10 pixels from the middle toward b, then turns that step by minus 90 degrees. For a (100,
// 100) and b (200, 100) the middle is (150, 100), the step ends at (160, 100) and the tip is (150,
// 90), above the line because y grows downwards. Swapping a and b puts the tick on the other side.
std::pair<cv::Point, cv::Point> lineTick(cv::Point a, cv::Point b)
{
    const cv::Point m(a.x + (b.x - a.x) / 2, a.y + (b.y - a.y) / 2);
    // When both ends coincide this is atan2(0, 0), which gives 0, so the tick points straight up
    // as it does for a line drawn to the right.
    const double t = std::atan2(double(b.y - m.y), double(b.x - m.x));
    const cv::Point p(int(std::trunc(10 * std::cos(t) + m.x)), int(std::trunc(10 * std::sin(t) + m.y)));
    const float dx = float(p.x - m.x);
    const float dy = float(p.y - m.y);
    const float c = std::cos(-1.570796325f);
    const float s = std::sin(-1.570796325f);
    const float tipX = dx * c - dy * s + float(m.x);
    const float tipY = float(m.y) + dy * c + dx * s;
    return {m, cv::Point(int(std::trunc(tipX)), int(std::trunc(tipY)))};
}

CrossingLineDetector::CrossingLineDetector() = default;

CrossingLineDetector::~CrossingLineDetector()
{
    // Results that came but were never drawn (the stream stopped, a reopen)
    // still count for the camera's next counter.
    bool counted = false;
    // addCounts stands first in the "or" so that it runs for every queued event; the other way
    // round, short-circuiting would skip the rest after the first counted one.
    for (const QJsonObject &event : qAsConst(eventQueue))
        counted = addCounts(event) || counted;
    if (counted)
        storeCounts();
}

QString CrossingLineDetector::inCounterKey(int id)
{
    return QStringLiteral("CrossingLine.In.%1").arg(id);
}

QString CrossingLineDetector::outCounterKey(int id)
{
    return QStringLiteral("CrossingLine.Out.%1").arg(id);
}

// The value must be a JSON number; a count sent as a string such as "3" reads 0.
qint64 CrossingLineDetector::countFromValue(const QJsonValue &value)
{
    return value.isDouble() ? countFromDouble(value.toDouble()) : 0;
}

// The integer parse comes first because a double cannot hold every 64-bit count exactly. The
// second parse accepts texts such as "12.7", giving 12, or "1e3", giving 1000; a value it finds to
// be 2^63 or more in size gives 0.
qint64 CrossingLineDetector::countFromText(const QString &text)
{
    bool ok = false;
    const qint64 whole = text.trimmed().toLongLong(&ok);
    if (ok)
        return whole;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::abs(v) >= TwoTo63)
        return 0;
    return qint64(std::trunc(v));
}

void CrossingLineDetector::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
    if (cameraId == 0 || !videoLabel)
        return;
    line1 = DetectionLine();
    line2 = DetectionLine();
    // Negative coordinates mean "not clicked yet" to mousePress, mouseMove and wheelAllowed. The
    // members start at (0, 0), which would count as a click, so this reset has to come before the
    // wizard takes input.
    sizeCornerA = sizeCornerB = cv::Point(-1, -1);
    const QString prompt = QStringLiteral("C помощью нажатий левой кнопки мыши нарисуйте линию");
    if (continueOrEnd(*this, showActionChoice(prompt, continueChoice())))
        setupMode = true;
}

void CrossingLineDetector::endSetup()
{
    VideoAnalyticsDetector::endSetup();
    // Only the flags are cleared. The points keep their values, and getSettings reads the points
    // without looking at the flags.
    line1.aSet = line1.bSet = false;
    line2.aSet = line2.bSet = false;
}

void CrossingLineDetector::setExtraData(const QJsonObject &moduleSettings)
{
    VideoAnalyticsDetector::setExtraData(moduleSettings);
    // Has to follow the base call, since it reads the line ends out of extraData.
    readLinePercent();
}

// Replaces both totals with the stored ones, so it belongs before any result is counted; counts
// added earlier and not stored would be overwritten. Id 0 turns storing off and leaves the totals
// as they are.
void CrossingLineDetector::setStreamCamera(int id)
{
    VideoAnalyticsDetector::setStreamCamera(id);
    liveStore_ = id != 0;
    if (!liveStore_)
        return;
    const LiveCounts counts = storedLiveCounts(id, QStringLiteral("CrossingLine"));
    inCounter = counts.in;
    outCounter = counts.out;
}

// Writes the totals, not the increase, so a repeated call does not count anything twice. Without a
// stream camera it does nothing.
void CrossingLineDetector::storeCounts() const
{
    if (liveStore_)
        storeLiveCounts(cameraId, QStringLiteral("CrossingLine"), {inCounter, outCounter});
}

// Either key is enough: an event with only "In": 2 adds 2 to the entries and 0 to the exits. The
// result says that the event carried counts, even if they were 0, and callers use it to store once
// after a batch.
bool CrossingLineDetector::addCounts(const QJsonObject &event)
{
    if (!event.contains(QLatin1String("In")) && !event.contains(QLatin1String("Out")))
        return false;
    saturatingAdd(inCounter, countFromValue(event.value(QLatin1String("In"))));
    saturatingAdd(outCounter, countFromValue(event.value(QLatin1String("Out"))));
    return true;
}

void CrossingLineDetector::eventDropped(const QJsonObject &event)
{
    // Not drawn, but counted.
    if (addCounts(event))
        storeCounts();
}

// For example 5 results and no replies give "5", 5 results and 2 replies give "5+", and a single
// lost reply alone gives "0+".
QString CrossingLineDetector::lostText(qint64 events, qint64 replies)
{
    // Whole replies lost: at least that many results, maybe more.
    return QStringLiteral("Потеряно: %1%2").arg(events).arg(replies > 0 ? QStringLiteral("+") : QString());
}

// Keeps running sums, with negative arguments taken as 0, and leaves the visitor totals alone. The
// panel shows the new sums when updateInfoWidget next calls showLoss.
void CrossingLineDetector::resultsLost(int events, int replies)
{
    if (events <= 0 && replies <= 0)
        return;
    lostEvents_ += std::max(events, 0);
    lostReplies_ += std::max(replies, 0);
    qDebug().noquote() << QStringLiteral("CrossingLineDetector: results lost before counting: %1 results, %2 replies")
                              .arg(lostEvents_)
                              .arg(lostReplies_);
}

void CrossingLineDetector::readLinePercent()
{
    for (size_t end = 0; end < 4; ++end) {
        const QString xKey = QString::fromLatin1(lineKeys[2 * end]);
        const QString yKey = QString::fromLatin1(lineKeys[2 * end + 1]);
        if (extraData.contains(xKey) && extraData.contains(yKey)) {
            linePercent[2 * end] = wholeNumber(extraData.value(xKey));
            linePercent[2 * end + 1] = wholeNumber(extraData.value(yKey));
        }
    }
}

void CrossingLineDetector::createInfoWidget(QWidget *parent)
{
    VideoAnalyticsDetector::createInfoWidget(parent);
    QFrame *panel = infoWidget();
    panel->setFixedSize(150, 130);
    panel->show();

    auto *layout = new QVBoxLayout(panel);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);

    // The labels are Qt children of the panel and are deleted with it; the members only point at
    // them.
    inLabel = new QLabel(panel);
    inLabel->setObjectName(QStringLiteral("in-label"));
    inLabel->setStyleSheet(QStringLiteral(
        "QLabel#in-label {font-size: 20px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}"));
    inLabel->setText(QStringLiteral("→ Вход: %1").arg(inCounter));
    layout->addWidget(inLabel);

    outLabel = new QLabel(panel);
    outLabel->setObjectName(QStringLiteral("out-label"));
    outLabel->setStyleSheet(QStringLiteral(
        "QLabel#out-label {font-size: 20px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}"));
    outLabel->setText(QStringLiteral("← Выход: %1").arg(outCounter));
    layout->addWidget(outLabel);

    browserLabel = new QLabel(panel);
    browserLabel->setObjectName(QStringLiteral("browser-label"));
    browserLabel->setStyleSheet(QStringLiteral(
        "QLabel#browser-label {color: #ffffff; font-size: 14px; background-color: rgba(0, 0, 0, 0.0);}"));
    browserLabel->setTextFormat(Qt::RichText);
    // The address is escaped because it stands inside a quoted HTML attribute, where a quote or an
    // ampersand could break the link.
    browserLabel->setText(
        QStringLiteral("<a href=\"%1/account/analytics/index.html?moduleid=1\" style=\"color: #ffffff;\">Отчет</a>")
            .arg(baseUrl().toHtmlEscaped()));
    browserLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                          | Qt::LinksAccessibleByKeyboard);
    // A QLabel does not open links by itself unless told to; it emits linkActivated, and this
    // handler passes the link to the desktop's browser.
    connect(browserLabel, &QLabel::linkActivated, browserLabel,
            [](const QString &link) { QDesktopServices::openUrl(QUrl(link)); });
    layout->addWidget(browserLabel);
    layout->addStretch();

    readLinePercent();
}

void CrossingLineDetector::addEvent(const QJsonObject &event)
{
    VideoAnalyticsDetector::addEvent(event);
}

int CrossingLineDetector::drawOnFrame(const OverlayView &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    // Set before anything is drawn, because the lines below and shownTracks scale percentages with
    // these sizes.
    frameWidth = frame.cols;
    frameHeight = frame.rows;

    const QList<QJsonObject> events = takeEventsUpTo(time);
    bool counted = false;
    for (const QJsonObject &event : events)
        counted = addCounts(event) || counted;
    if (counted)
        storeCounts();
    // Several results can fall due in one frame. All of them were counted above, but only the last
    // is shown, and shown_ notes when that began so that its hold can be measured.
    if (!events.isEmpty()) {
        currentEvent = events.last();
        shown_ = shownAt(time);
    }

    for (size_t line = 0; line < 2; ++line) {
        const int *p = &linePercent[4 * line];
        const cv::Point a(percentToPixel(p[0], frameWidth), percentToPixel(p[1], frameHeight));
        const cv::Point b(percentToPixel(p[2], frameWidth), percentToPixel(p[3], frameHeight));
        frame.line(a, b, liveLineColour, 2, cv::LINE_AA);
        frame.circle(a, 4, liveLineColour, cv::FILLED, cv::LINE_AA);
        frame.circle(b, 4, liveLineColour, cv::FILLED, cv::LINE_AA);
        drawTick(frame, a, b, liveLineColour);
    }

    if (currentEvent.contains(QLatin1String("Events"))) {
        std::vector<TrackRecord> records;
        TrajectoryMap paths;
        shownTracks(records, paths);
        drawTracks(frame, records, paths);
        // Checked after drawing, so a result that is already old when it arrives still appears for
        // at least one frame. Removing "Events" also ends the drawing of its paths, since this
        // whole block depends on that key.
        if (time - eventTime(currentEvent) > BoxLifetime && holdPassed(shown_, time))
            currentEvent.remove(QLatin1String("Events"));
    }
    return chain;
}

// Appends to records, so the caller passes an empty list. A missing "Events" or "Tracks" reads as
// an empty array and its loop does not run. Boxes and paths are matched later through the same
// track id.
void CrossingLineDetector::shownTracks(std::vector<TrackRecord> &records, TrajectoryMap &paths) const
{
    const int w = frameWidth;
    const int h = frameHeight;
    for (const QJsonValue &item : currentEvent.value(QLatin1String("Events")).toArray()) {
        const QJsonObject o = item.toObject();
        TrackRecord record;
        record.centre = cv::Point(percentToPixel(o.value(QLatin1String("cx")), w),
                                  percentToPixel(o.value(QLatin1String("cy")), h));
        record.box = cv::Rect(percentToPixel(o.value(QLatin1String("bx")), w),
                              percentToPixel(o.value(QLatin1String("by")), h),
                              percentToPixel(o.value(QLatin1String("bw")), w),
                              percentToPixel(o.value(QLatin1String("bh")), h));
        record.id = trackId(o.value(QLatin1String("id")));
        record.event = integerOf(o.value(QLatin1String("e")));
        records.push_back(record);
    }
    for (const QJsonValue &item : currentEvent.value(QLatin1String("Tracks")).toArray()) {
        const QJsonObject o = item.toObject();
        if (!o.contains(QLatin1String("points")))
            continue;
        std::vector<cv::Point> &path = paths[trackId(o.value(QLatin1String("id")))];
        // If an id occurs twice in "Tracks", the later path replaces the earlier one instead of
        // being joined to it.
        path.clear();
        for (const QJsonValue &point : o.value(QLatin1String("points")).toArray()) {
            const QJsonArray xy = point.toArray();
            path.emplace_back(percentToPixel(xy.at(0), w), percentToPixel(xy.at(1), h));
        }
    }
}

void CrossingLineDetector::updateInfoWidget()
{
    if (QFrame *panel = infoWidget()) {
        panel->setFixedSize(panel->size());
        for (QLabel *label : {inLabel, outLabel, browserLabel}) {
            if (label)
                label->setFixedSize(panel->width(), 30);
        }
    }
    if (inLabel)
        inLabel->setText(QStringLiteral("→ Вход: %1").arg(inCounter));
    if (outLabel)
        outLabel->setText(QStringLiteral("← Выход: %1").arg(outCounter));
    showLoss();
    // What the service last sent stays while its results keep coming: within
    // the current or the previous second, or the hold of a slower feed.
    const qint64 now = currentTimeMs() / 1000;
    const qint64 last = qint64(lastEventTime);
    // Both times are in whole seconds. With now at 100, a last result at 100 or 99 keeps the
    // event; one at 98 lets it go once the hold has passed. A result stamped ahead of the clock,
    // at 101, is treated like an old one.
    if (now != last && now - last != 1 && holdPassed(Shown{lastEventTimeMs}, lastFrameTime()))
        currentEvent = QJsonObject();
}

void CrossingLineDetector::showLoss()
{
    QFrame *panel = infoWidget();
    if (!panel || (lostEvents_ == 0 && lostReplies_ == 0))
        return;
    if (!lostLabel_) {
        // Without a box layout the label is not created and lostLabel_ stays null, so the next
        // update tries again.
        auto *layout = qobject_cast<QVBoxLayout *>(panel->layout());
        if (!layout)
            return;
        lostLabel_ = new QLabel(panel);
        lostLabel_->setObjectName(QStringLiteral("lost-label"));
        lostLabel_->setStyleSheet(QStringLiteral(
            "QLabel#lost-label {color: #ff6060; font-size: 11px; background-color: rgba(0, 0, 0, 0.0);}"));
        // Index 2 places the row below the two counters and above the report link. The panel grows
        // only here, when the label is created, from 130 to 160 pixels with the size set in
        // createInfoWidget; later calls just change the text.
        layout->insertWidget(2, lostLabel_);
        panel->setFixedSize(panel->width(), panel->height() + LostRowHeight);
        lostLabel_->setFixedSize(panel->width() - 20, 20);
    }
    lostLabel_->setText(lostText(lostEvents_, lostReplies_));
}

QJsonObject CrossingLineDetector::getSettings()
{
    const int w = setupSnapshot.width();
    const int h = setupSnapshot.height();
    // The order must match lineKeys, as the loop below pairs end n with keys 2n and 2n + 1.
    const std::array<cv::Point, 4> ends = {line1.a, line1.b, line2.a, line2.b};
    QJsonObject settings;
    for (size_t end = 0; end < ends.size(); ++end) {
        settings.insert(QLatin1String(lineKeys[2 * end]), percentOf(ends[end].x, w));
        settings.insert(QLatin1String(lineKeys[2 * end + 1]), percentOf(ends[end].y, h));
    }
    // The absolute difference lets the two corners be clicked in any order: x of 200 and then 72
    // on a snapshot 1280 wide gives 128 pixels, or 10 percent. Corners that were never clicked are
    // equal and give 0.
    settings.insert(QLatin1String(minWidthKey), percentOf(std::abs(sizeCornerB.x - sizeCornerA.x), w));
    settings.insert(QLatin1String(minHeightKey), percentOf(std::abs(sizeCornerB.y - sizeCornerA.y), h));
    return settings;
}

// Turns stored percentages into fractions, 25 into 0.25, with 0 for a missing or non-numeric
// entry. The totals come from per-camera keys, so cameraId must already be set.
void CrossingLineDetector::setSettingsAfterLoad(const QJsonObject &settings)
{
    auto fraction = [&settings](const char *key) {
        const double v = settings.value(QLatin1String(key)).toDouble(0);
        return std::isfinite(v) ? v / 100 : 0.0;
    };
    for (size_t i = 0; i < lineKeys.size(); ++i)
        lineFractions[i] = fraction(lineKeys[i]);
    minSizeFraction[0] = fraction(minWidthKey);
    minSizeFraction[1] = fraction(minHeightKey);
    inCounter = countFromText(getSettingString(inCounterKey(cameraId), QStringLiteral("0")));
    outCounter = countFromText(getSettingString(outCounterKey(cameraId), QStringLiteral("0")));
}

void CrossingLineDetector::getCounters(qint64 &in, qint64 &out) const
{
    in = inCounter;
    out = outCounter;
}

// Changes the totals in memory only; countCrossings writes a counter to the settings when a
// crossing next changes it.
void CrossingLineDetector::setCounters(const qint64 &in, const qint64 &out)
{
    inCounter = in;
    outCounter = out;
}

std::vector<std::vector<double>> CrossingLineDetector::getDetectionLines() const
{
    return {{lineFractions[0], lineFractions[1], lineFractions[2], lineFractions[3]},
            {lineFractions[4], lineFractions[5], lineFractions[6], lineFractions[7]}};
}

void CrossingLineDetector::countCrossings(cv::Mat &frame)
{
    // The colour conversions below need three 8-bit channels. A frame turned away here is left
    // untouched, so it is not converted to RGB either.
    if (!isRunning() || frame.empty() || frame.type() != CV_8UC3)
        return;
    // Pixel positions depend on the frame size, so they are worked out from the first accepted
    // frame and then kept. The settings must therefore be loaded before that frame.
    if (!localReady) {
        auto at = [&frame](double fraction, bool x) {
            return fractionToPixel(fraction, x ? frame.cols : frame.rows);
        };
        line1.a = cv::Point(at(lineFractions[0], true), at(lineFractions[1], false));
        line1.b = cv::Point(at(lineFractions[2], true), at(lineFractions[3], false));
        line2.a = cv::Point(at(lineFractions[4], true), at(lineFractions[5], false));
        line2.b = cv::Point(at(lineFractions[6], true), at(lineFractions[7], false));
        line1.aSet = line1.bSet = line2.aSet = line2.bSet = true;
        const cv::Size minSize(std::max(0, at(minSizeFraction[0], true)), std::max(0, at(minSizeFraction[1], false)));
        tracker.setMinObjectSize(minSize);
        tracker.setDetectionLines(line1.a, line1.b, line2.a, line2.b);
        qDebug().nospace() << "CrossingLineDetector.Init: width=" << frame.cols << " height=" << frame.rows;
        qDebug().nospace() << "CrossingLineDetector.Init: minObjectSize_width=" << minSize.width
                           << " minObjectSize_height=" << minSize.height;
        qDebug().nospace() << "CrossingLineDetector.Init: detectionLine1_A_x=" << line1.a.x
                           << " detectionLine1_A_y" << line1.a.y << " detectionLine1_B_x=" << line1.b.x
                           << " detectionLine1_B_y" << line1.b.y;
        localReady = true;
    }

    cv::Mat grey;
    // The grey image is made while the frame is still in B, G, R order and before anything is
    // drawn on it. Swapping the channels first would change the grey weights, and drawing first
    // would show the tracker the overlay.
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    tracker.process(grey, trackEvents);
    cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);

    const qint64 inBefore = inCounter;
    const qint64 outBefore = outCounter;
    // A step without tracks forgets all paths; otherwise each record adds one point to the path of
    // its id.
    if (trackEvents.empty())
        trajectories.clear();
    for (const TrackRecord &record : trackEvents) {
        trajectories[record.id].push_back(record.centre);
        // Event 1 is an entry and 2 an exit; a record with another value only extends its path.
        if (record.event == 1)
            saturatingAdd(inCounter, 1);
        else if (record.event == 2)
            saturatingAdd(outCounter, 1);
    }
    // Compared with the value before the loop, so several crossings in one frame cause one write,
    // and a frame without an entry causes none.
    if (inCounter != inBefore) {
        setSettingString(inCounterKey(cameraId), QString::number(inCounter));
        qDebug().nospace() << "va-client: " << "in=" << inCounter;
    }
    if (outCounter != outBefore) {
        setSettingString(outCounterKey(cameraId), QString::number(outCounter));
        qDebug().nospace() << "va-client: " << "out=" << outCounter;
    }

    const std::string text = QStringLiteral("In: %1 | Out: %2").arg(inCounter).arg(outCounter).toStdString();
    cv::putText(frame, text, cv::Point(50, 50), cv::FONT_HERSHEY_PLAIN, 2.0, cv::Scalar(0, 0, 255), 2, cv::LINE_8);
    drawTracks(frame, trackEvents, trajectories);
    drawDetectionLine(line1, frame);
    drawDetectionLine(line2, frame);
}

void CrossingLineDetector::runSizeStep()
{
    const QString prompt = QStringLiteral("C помощью нажатий левой кнопки мыши укажите минимальный размер объекта");
    // The answer needs no handling here: both lines are set by now, so the next click falls
    // through to the first size corner in mousePress.
    continueOrEnd(*this, showActionChoice(prompt, continueChoice()));
}

void CrossingLineDetector::askSecondLine()
{
    const int choice = showActionChoice(QStringLiteral("C помощью нажатий левой кнопки мыши нарисуйте вторую линию"),
                                        {{1, QStringLiteral("Продолжить")}, {2, QStringLiteral("Пропустить")}});
    if (choice == 1)
        return;
    if (choice == 2) {
        line2 = line1;
        line2.aSet = line2.bSet = true;
        runSizeStep();
        return;
    }
    // Reached when the dialog gives neither of the two offered answers.
    cancelSettingsWizard();
}

void CrossingLineDetector::mousePress(QMouseEvent *, int x, int y)
{
    const cv::Point click(x, y);
    cv::Mat mat = snapshotToMat();
    const bool cornerAClicked = sizeCornerA.x >= 0 && sizeCornerA.y >= 0;
    const bool cornerBClicked = sizeCornerB.x >= 0 && sizeCornerB.y >= 0;
    if (!line1.aSet) {
        line1.a = click;
        line1.aSet = true;
        dot(mat, line1.a);
        showMat(mat);
    } else if (!line1.bSet) {
        line1.b = click;
        line1.bSet = true;
        drawLine(mat, line1);
        showMat(mat);
        askSecondLine();
    } else if (!line2.aSet) {
        line2.a = click;
        line2.aSet = true;
        drawLine(mat, line1);
        dot(mat, click);
        showMat(mat);
    } else if (!line2.bSet) {
        line2.b = click;
        line2.bSet = true;
        drawLine(mat, line1);
        drawLine(mat, line2);
        showMat(mat);
        runSizeStep();
    } else if (!cornerAClicked) {
        sizeCornerA = click;
        drawLine(mat, line1);
        dot(mat, click);
        showMat(mat);
    } else if (!cornerBClicked) {
        sizeCornerB = click;
        drawLine(mat, line1);
        dot(mat, sizeCornerA);
        dot(mat, sizeCornerB);
        cv::rectangle(mat, sizeCornerA, sizeCornerB, wizardColour, 2, cv::LINE_8);
        showMat(mat);
        // Outside local analytics mode the sixth click ends the wizard. In local mode one more
        // step follows, in which the wheel is used and a seventh click finishes.
        if (!localAnalyticsMode) {
            finishSettingsWizard();
            return;
        }
        const int choice = showActionChoice(
            QStringLiteral("C помощью колеса мыши настройте размер изображения и нажмите левую кнопку мыши"),
            {{1, QStringLiteral("Продолжить")}, {2, QStringLiteral("Пропустить")}});
        if (choice == 1)
            setupMode = true;
        else if (choice == 2)
            finishSettingsWizard();
        else
            cancelSettingsWizard();
    } else {
        finishSettingsWizard();
    }
}

void CrossingLineDetector::mouseMove(QMouseEvent *, int x, int y)
{
    const cv::Point pointer(x, y);
    const bool cornerAClicked = sizeCornerA.x >= 0 && sizeCornerA.y >= 0;
    const bool cornerBClicked = sizeCornerB.x >= 0 && sizeCornerB.y >= 0;
    // Filled only once there is something to draw, so moves between steps return without touching
    // the picture.
    cv::Mat mat;
    if (line1.aSet && !line1.bSet) {
        mat = snapshotToMat();
        dot(mat, line1.a);
        cv::line(mat, line1.a, pointer, wizardColour, 2, cv::LINE_8);
        drawTick(mat, line1.a, pointer, wizardColour);
    } else if (!line2.aSet || line2.complete()) {
        if (!line1.complete() || !cornerAClicked || cornerBClicked)
            return;
        mat = snapshotToMat();
        drawLine(mat, line1);
        drawTick(mat, line1.a, line1.b, wizardColour);
        drawLine(mat, line2);
        drawTick(mat, line2.a, line2.b, wizardColour);
        dot(mat, sizeCornerA);
        cv::rectangle(mat, sizeCornerA, pointer, wizardColour, 2, cv::LINE_8);
    } else {
        mat = snapshotToMat();
        dot(mat, line1.a);
        cv::line(mat, line1.a, line1.b, wizardColour, 2, cv::LINE_8);
        dot(mat, line2.a);
        cv::line(mat, line2.a, pointer, wizardColour, 2, cv::LINE_8);
        drawTick(mat, line2.a, pointer, wizardColour);
    }
    showMat(mat);
}

bool CrossingLineDetector::wheelAllowed(QWheelEvent *, cv::Mat snapshot)
{
    if (!line1.complete() || sizeCornerA.x < 0 || sizeCornerA.y < 0 || sizeCornerB.x < 0 || sizeCornerB.y < 0)
        return false;
    // A cv::Mat passed by value still shares its pixels with the caller's, so these drawings
    // appear in the caller's picture.
    drawLine(snapshot, line1);
    dot(snapshot, sizeCornerA);
    dot(snapshot, sizeCornerB);
    cv::rectangle(snapshot, sizeCornerA, sizeCornerB, wizardColour, 2, cv::LINE_8);
    return true;
}

} // namespace counting
