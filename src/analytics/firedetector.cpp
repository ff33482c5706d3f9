/*
 * Turns fire and smoke analytics events into status icons and detection outlines on the video.
 * addEvent keeps the latest state of each kind, and drawOnFrame paints those states again on each
 * call until newer ones replace them. Smoke states are taken only while the module settings passed
 * to setExtraData switch smoke on; the dialog's checkbox feeds getSettings and does not touch that
 * flag directly.
 */
#include "analytics/firedetector.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QVBoxLayout>
#include <cmath>

namespace analytics {

namespace {

// Red comes first in these scalars, so the frame is expected in RGB channel order.
const cv::Scalar FireColour(255, 0, 0);
const cv::Scalar SmokeColour(150, 150, 150);
constexpr int OutlineWidth = 3;

// Each detection's "Rect" [x, y, w, h] in percent; missing elements read 0, so
// two elements make a dot. A "Rect" that is no array draws nothing.
void drawDetections(cv::Mat &frame, const QJsonObject &state, const cv::Scalar &colour)
{
    for (const QJsonValue &item : state.value(QLatin1String("Detections")).toArray()) {
        const QJsonValue rect = item.toObject().value(QLatin1String("Rect"));
        if (!rect.isArray())
            continue;
        const QJsonArray given = rect.toArray();
        QJsonArray four;
        // Reading past the end of a QJsonArray gives an undefined value, not an error, so [10, 20]
        // becomes [10, 20, 0, 0]; elements after the fourth are dropped.
        for (int i = 0; i < 4; ++i)
            four.append(given.at(i).toDouble(0));
        VideoAnalyticsDetector::drawPercentRect(frame, four, colour, OutlineWidth);
    }
}

} // namespace

FireDetector::FireDetector()
    : fireNormal(QStringLiteral(":/images/fire-normal.png"))
    , fireWarning(QStringLiteral(":/images/fire-warning.png"))
    , fireFire(QStringLiteral(":/images/fire-fire.png"))
    , smokeNormal(QStringLiteral(":/images/smoke-normal.png"))
    , smokeWarning(QStringLiteral(":/images/smoke-warning.png"))
    , smokeSmoke(QStringLiteral(":/images/smoke-smoke.png"))
{
    QDialog *d = dialog.dialog();
    auto *layout = new QVBoxLayout(d);
    // The dialog owns the checkbox, hence the QPointer: it reads null once the dialog is gone, and
    // the settings methods test for that.
    smokeCheck = new QCheckBox(QStringLiteral("Выполнять детекцию дыма"), d);
    smokeCheck->setObjectName(QStringLiteral("smoke-checkbox"));
    layout->addWidget(smokeCheck);
    dialog.addSaveCancelRow(layout);
    connect(d, &QDialog::accepted, this, &FireDetector::settingsDialogAccepted);
    connect(d, &QDialog::rejected, this, &FireDetector::settingsDialogRejected);
}

// The flag picks the icon set and the text only the level, so "FIRE" with smoke set gives the
// smoke alarm icon. Unknown texts fall back to normal.
const StatusIcon &FireDetector::icon(bool smoke, const char *status) const
{
    const QLatin1String s(status);
    if (s == QLatin1String("WARNING"))
        return smoke ? smokeWarning : fireWarning;
    if (s == QLatin1String("FIRE") || s == QLatin1String("SMOKE"))
        return smoke ? smokeSmoke : fireFire;
    return smoke ? smokeNormal : fireNormal;
}

bool FireDetector::smokeSwitchedOn(const QJsonObject &settings)
{
    const QJsonValue value = settings.value(QLatin1String("SmokeDetection"));
    // The type test comes first, so true and "1" count as off, as does 1.5.
    return value.isDouble() && value.toDouble() == 1;
}

void FireDetector::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
    // Blocks until the dialog closes, so the accepted or rejected slot has run before init
    // returns.
    if (id != 0 && label)
        dialog.exec();
}

void FireDetector::setExtraData(const QJsonObject &moduleSettings)
{
    VideoAnalyticsDetector::setExtraData(moduleSettings);
    smokeDetection = smokeSwitchedOn(moduleSettings);
}

void FireDetector::addEvent(const QJsonObject &event)
{
    VideoAnalyticsDetector::addEvent(event);
    // An event without the key leaves the earlier state standing; a value that is no object stores
    // an empty state, which drawOnFrame skips.
    if (event.contains(QLatin1String("FireDetectionEvent")))
        fireEvent = event.value(QLatin1String("FireDetectionEvent")).toObject();
    if (smokeDetection && event.contains(QLatin1String("SmokeDetectionEvent")))
        smokeEvent = event.value(QLatin1String("SmokeDetectionEvent")).toObject();
}

int FireDetector::drawOnFrame(cv::Mat &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    int result = chain;
    int y = chain + IconColumn;
    if (fireEvent.contains(QLatin1String("StatusText"))) {
        // Drawn with the chain a status-less fire state would have passed on.
        result = drawStatusIcon(frame, y - IconColumn, fireEvent, fireNormal,
                                {{"NORMAL", &fireNormal}, {"WARNING", &fireWarning}, {"FIRE", &fireFire}});
        // Smoke continues from the chain value the fire icon returned. Without a fire status it
        // starts at the incoming chain, and with neither status that chain is returned unchanged.
        y = result + IconColumn;
        drawDetections(frame, fireEvent, FireColour);
    }
    if (smokeEvent.contains(QLatin1String("StatusText"))) {
        result = drawStatusIcon(frame, y - IconColumn, smokeEvent, smokeNormal,
                                {{"NORMAL", &smokeNormal}, {"WARNING", &smokeWarning}, {"SMOKE", &smokeSmoke}});
        drawDetections(frame, smokeEvent, SmokeColour);
    }
    return result;
}

QJsonObject FireDetector::getSettings()
{
    // Written as a number because smokeSwitchedOn refuses a boolean.
    return {{"SmokeDetection", smokeCheck && smokeCheck->isChecked() ? 1 : 0}};
}

void FireDetector::setSettingsAfterLoad(const QJsonObject &settings)
{
    // A missing key keeps the checkbox as it is; a present one that isn't the integer 1 unticks
    // it.
    if (smokeCheck && settings.contains(QLatin1String("SmokeDetection")))
        smokeCheck->setChecked(settings.value(QLatin1String("SmokeDetection")).toInt(0) == 1);
}

void FireDetector::settingsDialogAccepted()
{
    finishSettingsWizard();
}

void FireDetector::settingsDialogRejected()
{
    cancelSettingsWizard();
}

} // namespace analytics
