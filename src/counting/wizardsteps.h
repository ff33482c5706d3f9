#pragma once

#include <QMap>
#include <QString>

namespace analytics {
class VideoAnalyticsDetector;
}
class QLabel;

namespace counting {

// A settings wizard's question, titled with the detector's display name.
int askWizardChoice(analytics::VideoAnalyticsDetector& detector, QLabel* videoLabel, const QString& text,
                    const QMap<int, QString>& choices);
// Asks `text` with the one choice "Продолжить": true when it is taken,
// otherwise the wizard ends without settings.
bool askToContinue(analytics::VideoAnalyticsDetector& detector, QLabel* videoLabel, const QString& text);
// The first question of the zone editors.
extern const char* const zoneOutlinePrompt;
// Ends the wizard without settings: endSetup, then an empty result.
void endWizardWithoutSettings(analytics::VideoAnalyticsDetector& detector);

} // namespace counting
