#pragma once

#include <QMap>
#include <QString>

namespace analytics {
class VideoAnalyticsDetector;
}

namespace counting {

// The one choice "Продолжить" of a wizard question.
const QMap<int, QString>& continueChoice();
// True for the answer "Продолжить" (1); any other ends the wizard without settings.
bool continueOrEnd(analytics::VideoAnalyticsDetector& detector, int choice);
// The first question of the zone editors.
extern const char* const zoneOutlinePrompt;

} // namespace counting
