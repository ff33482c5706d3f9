/*
 * Shows the state found in the last event as one of three icons, and runs a small settings dialog
 * with one checkbox. init() opens the dialog only when both a camera id and a label are given. Its
 * accepted and rejected signals lead to the base class's finish or cancel path, and both of these
 * emit settingsWizardFinished.
 */
#include "analytics/sabotagedetector.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace analytics {

SabotageDetector::SabotageDetector()
    : normalIcon(QStringLiteral(":/images/sabotage-normal.png"))
    , warningIcon(QStringLiteral(":/images/sabotage-warning.png"))
    , sabotageIcon(QStringLiteral(":/images/sabotage-sabotage.png"))
{
    QDialog *d = dialog.dialog();
    auto *layout = new QVBoxLayout(d);
    auto *notify = new QCheckBox(QStringLiteral("Оповещать по e-mail о саботаже"), d);
    notify->setObjectName(QStringLiteral("start-notification-checkbox"));
    layout->addWidget(notify);
    dialog.addSaveCancelRow(layout);
    connect(d, &QDialog::accepted, this, &SabotageDetector::settingsDialogAccepted);
    connect(d, &QDialog::rejected, this, &SabotageDetector::settingsDialogRejected);
}

void SabotageDetector::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
    // With id 0 or no label only the base part runs, so a detector can be set up without asking
    // the user.
    if (id != 0 && label)
        dialog.exec();
}

int SabotageDetector::drawOnFrame(cv::Mat &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    // An event without this object gives an empty one; drawStatusIcon() then returns the chain
    // unchanged, and the next icon takes this place.
    const QJsonObject state = lastEvent.value(QLatin1String("SabotageDetectionEvent")).toObject();
    return drawStatusIcon(frame, chain, state, normalIcon,
                          {{"NORMAL", &normalIcon}, {"WARNING", &warningIcon}, {"SABOTAGE", &sabotageIcon}});
}

void SabotageDetector::settingsDialogAccepted()
{
    finishSettingsWizard();
}

void SabotageDetector::settingsDialogRejected()
{
    cancelSettingsWizard();
}

} // namespace analytics
