#include "counting/wizardsteps.h"

#include "analytics/actionchoice.h"
#include "analytics/detectorregistry.h"

#include <QLabel>

namespace counting {

int askWizardChoice(analytics::VideoAnalyticsDetector& detector, QLabel* videoLabel, const QString& text,
                    const QMap<int, QString>& choices)
{
    return analytics::showActionChoice(videoLabel,
                                       analytics::detectorSettingsKey(detector.type(), true), text, choices);
}

const char* const zoneOutlinePrompt =
    "C помощью нажатий левой кнопки мыши выделите область. Чтобы сохранить область, нажмите правую кнопку мыши.";

bool askToContinue(analytics::VideoAnalyticsDetector& detector, QLabel* videoLabel, const QString& text)
{
    if (askWizardChoice(detector, videoLabel, text, {{1, QStringLiteral("Продолжить")}}) == 1)
        return true;
    endWizardWithoutSettings(detector);
    return false;
}

void endWizardWithoutSettings(analytics::VideoAnalyticsDetector& detector)
{
    detector.endSetup();
    emit detector.settingsWizardFinished(QString());
}

} // namespace counting
