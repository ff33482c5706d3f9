/*
 * Shows configured zones and their reported activity over the video, and runs the wizard that
 * makes those zones. On the display path drawOnFrame stores the latest event in keptEvent, and
 * updateInfoWidget fills the boxes from that copy and later ages it. On the wizard path init asks
 * the first question, mousePress collects points into currentZone and finished zones into
 * editorZones, and the threshold dialog finishes or cancels. measureZoneActivity is a path of its
 * own: it fills editorZones from the loaded settings and draws its own measurements.
 */
#include "counting/zoneactivitydetector.h"

#include "counting/wizardsteps.h"

#include "analytics/listpanel.h"

#include "platform/cvdebugwindows.h"

#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace counting {

namespace {

// R, G, B order, unlike wizardColour: 250, 128, 114 are the bytes of #FA8072 in salmonCountStyle.
const cv::Scalar highlightColour(250, 128, 114);
const cv::Scalar outlineColour(255, 255, 0);
const cv::Scalar wizardColour(255, 0, 0); // B, G, R snapshot: blue
const QString whiteCountStyle =
    QStringLiteral("QLabel {font-size: 14px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}");
const QString salmonCountStyle =
    QStringLiteral("QLabel {font-size: 14px; color: #FA8072; background-color: rgba(0, 0, 0, 0.0);}");

// Zone colours of the local road.
const std::array<cv::Scalar, 3> zonePalette = {{{255, 255, 0}, {0, 255, 0}, {30, 144, 255}}};

// A decimal whole number of a text; 0 when it is none.
int decimalOrZero(const QString &text)
{
    bool ok = false;
    // Text such as "12a", or a number too large for int, fails as a whole and gives 0 rather than
    // a part of it.
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

int integerOr(const QJsonValue &value, int fallback)
{
    const double v = value.toDouble(fallback);
    // Converting a double outside int's range is undefined, so such values take the fallback. In
    // range the fraction is cut towards zero: 12.9 gives 12, -12.9 gives -12.
    if (!std::isfinite(v) || std::abs(v) > std::numeric_limits<int>::max())
        return fallback;
    return int(std::trunc(v));
}

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

ZoneActivityDetector::ZoneActivityDetector()
{
    estimator.setDebug(false);
}

ZoneActivityDetector::~ZoneActivityDetector()
{
    delete thresholdDialog.data();
}

cv::Scalar ZoneActivityDetector::zoneColor(int index)
{
    const int n = int(zonePalette.size());
    // The second step handles negative indexes: with 3 colours, -1 % 3 is -1, plus 3 is 2, which
    // picks the last colour. Index 4 gives 1.
    return zonePalette[size_t(((index % n) + n) % n)];
}

int ZoneActivityDetector::roundedActivity(const QJsonValue &percentage)
{
    double v = percentage.toDouble(0);
    // NaN would pass through clamp and make the conversion to int undefined, so it becomes 0, as
    // does minus infinity; plus infinity becomes 100.
    if (!std::isfinite(v))
        v = v > 0 ? 100 : 0;
    return int(std::round(std::clamp(v, 0.0, 100.0)));
}

void ZoneActivityDetector::makeThresholdDialog()
{
    if (thresholdDialog)
        return;
    auto *dialog = new QDialog;
    thresholdDialog = dialog;
    // Connected to the dialog's own signals, not just to the buttons, so closing it with Escape
    // cancels the wizard too.
    connect(dialog, &QDialog::accepted, this, &ZoneActivityDetector::onAlarmThresholdDialogAccepted);
    connect(dialog, &QDialog::rejected, this, &ZoneActivityDetector::onAlarmThresholdDialogRejected);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Чувствительность (от 1 до 100)"), dialog));
    sensitivityEdit = new QLineEdit(sensitivityText, dialog);
    layout->addWidget(sensitivityEdit);
    layout->addWidget(new QLabel(QStringLiteral("Фиксировать неактивность после"), dialog));
    auto *timeoutRow = new QHBoxLayout;
    timeoutEdit = new QLineEdit(timeoutText, dialog);
    timeoutEdit->setObjectName(QStringLiteral("inactivity-timeout-edit"));
    timeoutRow->addWidget(timeoutEdit);
    timeoutRow->addWidget(new QLabel(QStringLiteral("секунд"), dialog));
    timeoutRow->addStretch();
    layout->addLayout(timeoutRow);
    auto *buttons = new QHBoxLayout;
    auto *save = new QPushButton(QStringLiteral("Сохранить"), dialog);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
    connect(save, &QPushButton::clicked, this, &ZoneActivityDetector::onAlarmThresholdDialogSaveButtonClicked);
    connect(cancel, &QPushButton::clicked, this, &ZoneActivityDetector::onAlarmThresholdDialogCancelButtonClicked);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void ZoneActivityDetector::init(int id, QLabel *label, const QString &settingsJson)
{
    makeThresholdDialog();
    VideoAnalyticsDetector::init(id, label, settingsJson);
    if (cameraId == 0 || !videoLabel)
        return;
    thresholdStage = false;
    // getSettings writes out all of editorZones, so zones left from an earlier run must go before
    // drawing starts.
    editorZones.clear();
    currentZone.clear();
    if (continueOrEnd(*this, showActionChoice(QString::fromUtf8(zoneOutlinePrompt), continueChoice())))
        setupMode = true;
}

void ZoneActivityDetector::endSetup()
{
    VideoAnalyticsDetector::endSetup();
    thresholdStage = false;
}

void ZoneActivityDetector::createInfoWidget(QWidget *parent)
{
    VideoAnalyticsDetector::createInfoWidget(parent);
    if (!extraData.contains(QLatin1String("Zones")))
        return;
    QFrame *panel = infoWidget();
    // The boxes take their width from the panel, 200 - 2 * 10 = 180, so it is fixed first; the
    // height follows after the loop.
    panel->setFixedSize(200, 0);
    panel->show();
    auto *layout = new QVBoxLayout(panel);
    layout->setSpacing(10);
    const QJsonArray zones = extraData.value(QLatin1String("Zones")).toArray();
    zoneOutlines.clear();
    for (int i = 0; i < zones.size(); ++i) {
        const QJsonObject zone = zones.at(i).toObject();
        qDebug().noquote() << "zone" << compact(zone);
        // Without an ID a zone is numbered by its position, starting at 1. An ID that is no usable
        // number becomes 0, which updateInfoWidget never matches, so that box stays without
        // activity.
        const int id = zone.contains(QLatin1String("ID")) ? integerOr(zone.value(QLatin1String("ID")), 0) : i + 1;
        auto *box = new QWidget(panel);
        box->setProperty("id", id);
        // The name serves twice: updateInfoWidget finds the boxes by it, and the style sheet below
        // selects by it, which keeps the border off the labels inside.
        box->setObjectName(QStringLiteral("zone-item"));
        box->setStyleSheet(
            QStringLiteral("QWidget#zone-item {border: 1px solid #666666; background-color: rgba(0, 0, 0, 0.0);}"));
        layout->addWidget(box);
        box->setFixedSize(panel->width() - 2 * 10, 70);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setSpacing(10);
        // Narrow margins: "Активность: есть (99%)" takes 172 of the box's 180
        // pixels; a longer text wraps rather than being cut.
        boxLayout->setContentsMargins(6, 2, 0, 2);
        auto *title = new QLabel(box);
        title->setObjectName(QStringLiteral("title-label"));
        title->setFixedSize(panel->width() - 4 * 10, 24);
        title->setStyleSheet(QStringLiteral("QLabel {font-family: Arial; font-weight: normal; font-size: 20px; "
                                            "color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}"));
        analytics::setCaptionText(title, zone.contains(QLatin1String("Name")) ? zone.value(QLatin1String("Name")).toString()
                                                                              : QStringLiteral("#%1").arg(id));
        boxLayout->addWidget(title);
        auto *count = new QLabel(box);
        count->setObjectName(QStringLiteral("count-label"));
        count->setStyleSheet(whiteCountStyle);
        count->setText(QStringLiteral("Активность: нет"));
        count->setWordWrap(true);
        boxLayout->addWidget(count);
        if (zone.contains(QLatin1String("Coordinates")))
            zoneOutlines.append(zone.value(QLatin1String("Coordinates")).toArray());
    }
    panel->setFixedSize(200, 2 * 10 + 70 * int(zones.size()));
}

std::vector<cv::Point> ZoneActivityDetector::polygonOf(const QJsonValue &coordinates, int columns, int rows)
{
    std::vector<cv::Point> points;
    for (const QJsonValue &item : coordinates.toArray()) {
        const QJsonArray xy = item.toArray();
        points.emplace_back(percentToPixel(xy.at(0), columns), percentToPixel(xy.at(1), rows));
    }
    return points;
}

int ZoneActivityDetector::drawOnFrame(const OverlayView &frame, int chain, int width, int height, double time)
{
    const int result = VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    const QJsonObject event = getEventData(time, true);
    // An empty answer leaves the previous event in place, so highlights and boxes hold between
    // events.
    if (!event.isEmpty())
        keptEvent = event;
    if (keptEvent.contains(QLatin1String("ZoneActivityEvents"))) {
        // Whole seconds of wall-clock time. A last event ahead of the clock gives a negative
        // difference, and -1 wraps to 4294967295, which counts as old. A difference of 2 is still
        // recent, 3 is not.
        const quint32 sinceLast = quint32(currentTimeMs() / 1000 - qint64(lastEventTime));
        const bool recent = sinceLast <= quint32(HighlightSeconds);
        for (const QJsonValue &item : keptEvent.value(QLatin1String("ZoneActivityEvents")).toArray()) {
            const QJsonObject zone = item.toObject();
            const double activity = recent ? zone.value(QLatin1String("activityPercentage")).toDouble(0) : 0.0;
            // Negated so that NaN, for which > is false, is skipped along with 0 and negative
            // values.
            if (!(activity > 0))
                continue;
            const std::vector<cv::Point> polygon =
                polygonOf(zone.value(QLatin1String("Coordinates")), frame.cols, frame.rows);
            if (!polygon.empty())
                frame.polylines(polygon, true, highlightColour, 6, cv::LINE_AA);
        }
    }
    for (const QJsonArray &outline : qAsConst(zoneOutlines)) {
        if (outline.isEmpty())
            continue;
        frame.polylines(polygonOf(outline, frame.cols, frame.rows), true, outlineColour, 2, cv::LINE_AA);
    }
    return result;
}

void ZoneActivityDetector::updateInfoWidget()
{
    if (!keptEvent.contains(QLatin1String("ZoneActivityEvents")))
        return;
    const QJsonArray zones = keptEvent.value(QLatin1String("ZoneActivityEvents")).toArray();
    if (QFrame *panel = infoWidget()) {
        const auto boxes = panel->findChildren<QWidget *>(QStringLiteral("zone-item"), Qt::FindDirectChildrenOnly);
        for (QWidget *box : boxes) {
            const int id = box->property("id").toInt();
            auto *label = box->findChild<QLabel *>(QStringLiteral("count-label"));
            if (!label)
                continue;
            // Stays 0 for a zone the event does not mention, which resets its box to no activity.
            int rounded = 0;
            for (const QJsonValue &item : zones) {
                const QJsonObject zone = item.toObject();
                const int zoneId = integerOr(zone.value(QLatin1String("id")), 0);
                if (zoneId > 0 && zoneId == id) {
                    rounded = roundedActivity(zone.value(QLatin1String("activityPercentage")));
                    break;
                }
            }
            // An activity under 0.5 rounds to 0 and reads as none here, although drawOnFrame
            // highlights anything above 0.
            if (rounded > 0) {
                analytics::setTextIfChanged(label, QStringLiteral("Активность: есть (%1%)").arg(rounded));
                analytics::setStyleSheetIfChanged(label, salmonCountStyle);
            } else {
                analytics::setTextIfChanged(label, QStringLiteral("Активность: нет"));
                analytics::setStyleSheetIfChanged(label, whiteCountStyle);
            }
        }
    }
    // Ages the event by frame time, apart from the wall-clock limit in drawOnFrame: with an event
    // time of 5000, a frame at 7000 keeps it and one at 7001 ages it.
    const double t = eventTime(keptEvent);
    if (keptEvent.value(QLatin1String("PTS")).toDouble(0) >= 0 && frameTime - t > EventLifetime) {
        // A negative PTS marks the event as aged, so the zeroing below is not repeated until a new
        // event replaces it.
        keptEvent.insert(QLatin1String("PTS"), -1);
        QJsonArray aged;
        for (const QJsonValue &item : zones) {
            QJsonObject zone = item.toObject();
            zone.insert(QLatin1String("activityPercentage"), 0);
            aged.append(zone);
        }
        // The loop over the boxes has already used the old values, so they switch to no activity
        // on the next call.
        keptEvent.insert(QLatin1String("ZoneActivityEvents"), aged);
    }
}

QJsonObject ZoneActivityDetector::getSettings()
{
    const int w = setupSnapshot.width();
    const int h = setupSnapshot.height();
    const QString sensitivity = sensitivityEdit ? sensitivityEdit->text() : sensitivityText;
    const QString timeout = timeoutEdit ? timeoutEdit->text() : timeoutText;
    // The user enters a sensitivity, the settings store its complement as the threshold: 95 gives
    // 5. Input over 100 is limited and gives 0; text that is no number counts as sensitivity 0 and
    // gives 100.
    const int threshold = 100 - std::clamp(decimalOrZero(sensitivity), 0, 100);
    QJsonArray zones;
    for (const auto &zone : editorZones) {
        QJsonArray coordinates;
        // Pixels become whole percents of the snapshot, cut down: x = 333 at width 640 is 52.03
        // and is stored as 52. An empty snapshot gives 0 instead of a division by zero.
        for (const cv::Point &p : zone)
            coordinates.append(QJsonArray{w > 0 ? int(double(p.x) / w * 100) : 0, h > 0 ? int(double(p.y) / h * 100) : 0});
        zones.append(QJsonObject{
            {"Coordinates", coordinates}, {"Threshold", threshold}, {"InactivityTimeout", decimalOrZero(timeout)}});
    }
    return {{"Zones", zones}};
}

void ZoneActivityDetector::setSettingsAfterLoad(const QJsonObject &settings)
{
    relativeZones.clear();
    for (const QJsonValue &item : settings.value(QLatin1String("Zones")).toArray()) {
        const QJsonObject zone = item.toObject();
        std::vector<std::pair<double, double>> relative;
        for (const QJsonValue &point : zone.value(QLatin1String("Coordinates")).toArray()) {
            const QJsonArray xy = point.toArray();
            const double x = xy.at(0).toDouble(0), y = xy.at(1).toDouble(0);
            // Kept as fractions, since the frame size is not known until measureZoneActivity: 52
            // percent becomes 0.52.
            relative.emplace_back(std::isfinite(x) ? x / 100 : 0.0, std::isfinite(y) ? y / 100 : 0.0);
        }
        relativeZones.push_back(relative);
        qDebug().noquote() << "zone=" << compact(zone);
        // The reverse of getSettings: threshold 5 shows as 95. The dialog has one pair of edits
        // for all zones, so the last zone's values remain.
        sensitivityText = QString::number(100 - integerOr(zone.value(QLatin1String("Threshold")), 0));
        if (sensitivityEdit)
            sensitivityEdit->setText(sensitivityText);
        if (zone.contains(QLatin1String("InactivityTimeout"))) {
            timeoutText = QString::number(integerOr(zone.value(QLatin1String("InactivityTimeout")), 0));
            if (timeoutEdit)
                timeoutEdit->setText(timeoutText);
        }
    }
}

void ZoneActivityDetector::setDebug(bool on)
{
    debug = on;
    estimator.setDebug(on);
}

void ZoneActivityDetector::measureZoneActivity(cv::Mat &frame)
{
    if (!isRunning() || frame.empty() || frame.type() != CV_8UC3)
        return;
    // Runs once, on the first accepted frame, because its size turns fractions into pixels. The
    // settings must be loaded by then: relativeZones is read just here.
    if (!estimatorReady) {
        editorZones.clear();
        if (relativeZones.empty()) {
            editorZones.push_back({{0, 0}, {frame.cols, 0}, {frame.cols, frame.rows}, {0, frame.rows}});
        } else {
            for (const auto &relative : relativeZones) {
                std::vector<cv::Point> zone;
                for (const auto &[fx, fy] : relative) {
                    const cv::Point p(fractionToPixel(fx, frame.cols), fractionToPixel(fy, frame.rows));
                    qDebug().nospace() << "x=" << p.x << ", y=" << p.y;
                    zone.push_back(p);
                }
                editorZones.push_back(zone);
            }
        }
        // Threshold 15, blur size 5, grey planes. With the history of 15 below, a changed pixel
        // counts as active for 15 steps.
        estimator.set(15, 5, 0);
        estimator.reset(editorZones, 15);
        estimatorReady = true;
    }
    estimator.process(frame, activities);
    // After process, which takes BGR, and before the drawing, whose colours would otherwise be
    // swapped as well.
    cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
    for (size_t i = 0; i < activities.size(); ++i) {
        const std::string text =
            (QString::number(activities[i] * 100, 'g', QLocale::FloatingPointShortest) + QLatin1Char('%')).toStdString();
        cv::putText(frame, text, cv::Point(50, 50 + 50 * int(i)), cv::FONT_HERSHEY_PLAIN, 2.0, zoneColor(int(i)), 2,
                    cv::LINE_8);
    }
    for (size_t i = 0; i < editorZones.size(); ++i) {
        if (!editorZones[i].empty())
            cv::polylines(frame, editorZones[i], true, zoneColor(int(i)), 2, cv::LINE_8);
    }
    // OpenCV's windows need waitKey to handle their events and paint; without it the debug images
    // may not appear.
    if (estimator.isDebug())
        brenvik::platform::cvDebugWindows().waitKey(1);
}

void ZoneActivityDetector::drawCurrentZone(cv::Mat &mat) const
{
    for (size_t i = 0; i < currentZone.size(); ++i) {
        cv::circle(mat, currentZone[i], 4, wizardColour, 2, cv::LINE_8);
        if (i > 0)
            cv::line(mat, currentZone[i - 1], currentZone[i], wizardColour, 2, cv::LINE_8);
    }
}

void ZoneActivityDetector::mousePress(QMouseEvent *event, int x, int y)
{
    if (thresholdStage)
        return;
    if (event && event->button() == Qt::RightButton) {
        editorZones.push_back(currentZone);
        currentZone.clear();
        const int choice = showActionChoice(QStringLiteral("Добавить еще одну область контроля?"),
                                            {{1, QStringLiteral("Да")}, {2, QStringLiteral("Нет")}});
        if (choice == 1) {
            setupMode = true;
        } else if (choice == 2) {
            // Set before exec(), which keeps handling events until the dialog closes, so that
            // mouse moves and clicks meanwhile see the right stage. The signals connected in
            // makeThresholdDialog act on the result, so exec()'s return value is not needed.
            thresholdStage = true;
            makeThresholdDialog();
            thresholdDialog->exec();
        } else {
            cancelSettingsWizard();
        }
        return;
    }
    currentZone.emplace_back(x, y);
    cv::Mat mat = snapshotToMat();
    drawCurrentZone(mat);
    showMat(mat);
}

void ZoneActivityDetector::mouseMove(QMouseEvent *, int x, int y)
{
    cv::Mat mat = snapshotToMat();
    if (thresholdStage) {
        if (!currentZone.empty())
            cv::polylines(mat, currentZone, true, wizardColour, 3, cv::LINE_8);
    } else {
        for (const auto &zone : editorZones) {
            if (!zone.empty())
                cv::polylines(mat, zone, true, wizardColour, 3, cv::LINE_8);
        }
        if (!currentZone.empty()) {
            drawCurrentZone(mat);
            // A preview of the next edge, from the last point to the cursor; nothing is stored
            // until the click.
            cv::line(mat, currentZone.back(), cv::Point(x, y), wizardColour, 2, cv::LINE_8);
        }
    }
    showMat(mat);
}

void ZoneActivityDetector::onAlarmThresholdDialogAccepted()
{
    finishSettingsWizard();
}

void ZoneActivityDetector::onAlarmThresholdDialogRejected()
{
    cancelSettingsWizard();
}

void ZoneActivityDetector::onAlarmThresholdDialogSaveButtonClicked()
{
    // accept() emits accepted, which runs onAlarmThresholdDialogAccepted, and ends the exec() in
    // mousePress.
    if (thresholdDialog)
        thresholdDialog->accept();
}

void ZoneActivityDetector::onAlarmThresholdDialogCancelButtonClicked()
{
    if (thresholdDialog)
        thresholdDialog->reject();
}

} // namespace counting
