/*
 * Supplies the shared pieces of wizard questions: a prompt, a one-entry answer map, and a check
 * that cancels the detector's wizard on any answer but 1.
 */
#include "counting/wizardsteps.h"

#include "analytics/videoanalyticsdetector.h"

namespace counting {

const char* const zoneOutlinePrompt =
    "C помощью нажатий левой кнопки мыши выделите область. Чтобы сохранить область, нажмите правую кнопку мыши.";

const QMap<int, QString>& continueChoice()
{
    static const QMap<int, QString> choice{{1, QStringLiteral("Продолжить")}};
    return choice;
}

bool continueOrEnd(analytics::VideoAnalyticsDetector& detector, int choice)
{
    if (choice == 1)
        return true;
    detector.cancelSettingsWizard();
    return false;
}

} // namespace counting
