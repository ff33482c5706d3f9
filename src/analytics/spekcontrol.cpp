#include "analytics/spekcontrol.h"

#include "analytics/listpanel.h"
#include "player/analyticsmode.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace analytics {

namespace {

const char darkPanelStyle[] = "QFrame#va-frame {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5);}";
const char redPanelStyle[] = "QFrame#va-frame {border-radius: 5px; background-color: rgba(255, 0, 0, 0.5);}";

// A share as a whole percentage, cut toward zero; anything but a number is 0.
// A product a hair below a whole number is that number (0.29 is 29, not 28).
int percentOfShare(const QJsonValue &share)
{
    const double scaled = share.toDouble(0.0) * 100;
    const double whole = std::round(scaled);
    const double percent = std::abs(scaled - whole) < 1e-9 ? whole : std::trunc(scaled);
    if (std::isnan(percent))
        return 0;
    return static_cast<int>(std::clamp(percent, double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

} // namespace

SpekControl::SpekControl() = default;

SpekControl::~SpekControl() = default;

void SpekControl::addEvent(const QJsonObject &event)
{
    VideoAnalyticsDetector::addEvent(event);
}

void SpekControl::createInfoWidget(QWidget *parent)
{
    VideoAnalyticsDetector::createInfoWidget(parent);
    QFrame *panel = infoWidget();
    panel->setFixedSize(210, 130);
    panel->show();
    auto *layout = new QVBoxLayout(panel);
    layout->setSpacing(10);
    layout->setContentsMargins(Margin, Margin, Margin, Margin);
    statusLabel = new QLabel(panel);
    statusLabel->setObjectName(QStringLiteral("AverageSpekStatus-label"));
    statusLabel->setStyleSheet(QStringLiteral(
        "QLabel#AverageSpekStatus-label {font-size: 20px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}"));
    layout->addWidget(statusLabel);
}

int SpekControl::drawOnFrame(const OverlayView &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    const QList<QJsonObject> due = takeEventsUpTo(time);
    for (const QJsonObject &event : due) {
        if (!event.contains(QLatin1String("Events")))
            continue;
        const QJsonObject first = event.value(QLatin1String("Events")).toArray().at(0).toObject();
        spekShares = first.value(QLatin1String("AverageSpekStatus")).toArray();
    }
    return chain;
}

void SpekControl::updateInfoWidget()
{
    QFrame *panel = infoWidget();
    if (!panel || !statusLabel)
        return;
    // Once hidden the panel gets no refresh from the stream; keep it so.
    if (hiddenForGood || archivePlaybackFlag.load()) {
        hiddenForGood = true;
        panel->hide();
        return;
    }
    panel->show();
    const int weak = percentOfShare(spekShares.at(0));
    const int normal = percentOfShare(spekShares.at(1));
    const int strong = percentOfShare(spekShares.at(2));
    setStyleSheetIfChanged(panel, QLatin1String(normal < weak || normal < strong ? redPanelStyle : darkPanelStyle));
    setTextIfChanged(statusLabel, QString::asprintf("Состояние спека:\n"
                                                    "  Слабый:        %3d%%\n"
                                                    "  Нормальный:%3d%%\n"
                                                    "  Крепкий:       %3d%%",
                                                    weak, normal, strong));
    // The label fills the panel inside its margins, and the panel widens to
    // the text where the font is wider than the one it was sized for.
    statusLabel->ensurePolished();
    widenInfoWidget(statusLabel->sizeHint().width() + 2 * Margin);
    panel->setFixedSize(panel->size());
    statusLabel->setFixedSize(panel->width() - 2 * Margin, panel->height() - 2 * Margin);
}

} // namespace analytics
