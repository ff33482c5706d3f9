/*
 * Draws the configured zones and a captioned outline for each well-formed object of the current
 * event, and counts people and vehicles for the panel. drawOnFrame drives the work: it draws the
 * zones, takes a new event if there is one, and otherwise repeats the one kept in currentEvent
 * until it expires. The counts are rebuilt on the way and shown later by updateInfoWidget.
 * Captions go through two caches, one for text widths and one for finished bar images.
 */
#include "analytics/neuroscan.h"

#include "analytics/detectorframelog.h"

#include <QDialog>
#include <QFont>
#include <QJsonArray>
#include <QLabel>
#include <QFontMetrics>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace analytics {

namespace {

// The channel order matches the RGB888 caption bars, so personColour and otherColour must stay
// equal to the two fills in caption(), or a bar would differ from its outline.
const cv::Scalar zoneColour(255, 255, 0);
const cv::Scalar personColour(0, 255, 0);
const cv::Scalar otherColour(255, 0, 0);

// A caption bar wider than this only shows its colour inside any frame.
constexpr double MaxCaptionWidth = 1 << 24;

// Shared by the measuring in pasteCaption and the painting in caption(): with two different fonts
// the reserved width would no longer fit the text.
QFont captionFont()
{
    QFont font(QStringLiteral("Arial"), 12);
    font.setBold(true);
    return font;
}

bool isVehicle(const QString &className)
{
    return className == QLatin1String("car") || className == QLatin1String("motorbike")
           || className == QLatin1String("bus") || className == QLatin1String("truck");
}

} // namespace

uint qHash(const Neuroscan::CaptionKey &key, uint seed)
{
    // The shift keeps the widths of an uncut bar, which are equal, from cancelling each other in
    // the xor. The :: is needed because this overload hides the global ones.
    return ::qHash(key.caption, seed) ^ ::qHash(key.fullWidth, seed) ^ ::qHash(key.visibleWidth << 1, seed)
           ^ uint(key.counted);
}

Neuroscan::Neuroscan() = default;

Neuroscan::~Neuroscan() = default;

QString Neuroscan::captionOf(const QString &className)
{
    static const QHash<QString, QString> captions = {
        {QStringLiteral("person"), QStringLiteral("Человек")},
        {QStringLiteral("car"), QStringLiteral("Автомобиль")},
        {QStringLiteral("motorbike"), QStringLiteral("Мотоцикл")},
        {QStringLiteral("bus"), QStringLiteral("Автобус")},
        {QStringLiteral("truck"), QStringLiteral("Грузовик")},
        {QStringLiteral("sofa"), QStringLiteral("Диван")},
        {QStringLiteral("chair"), QStringLiteral("Стул")},
    };
    return captions.value(className);
}

void Neuroscan::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
    // A repeated init keeps the dialog and its single connection, so one rejection cancels the
    // wizard once.
    if (!settingsDialog) {
        settingsDialog = std::make_unique<QDialog>();
        settingsDialog->setFixedSize(200, 100);
        connect(settingsDialog.get(), &QDialog::rejected, this, &Neuroscan::settingsDialogRejected);
    }
}

void Neuroscan::endSetup()
{
    VideoAnalyticsDetector::endSetup();
}

void Neuroscan::createInfoWidget(QWidget *parent)
{
    VideoAnalyticsDetector::createInfoWidget(parent);
    QFrame *panel = infoWidget();
    panel->show();
    panel->setFixedSize(200, 50);
    auto *layout = new QVBoxLayout(panel);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);
    // The panel owns the label. The QPointer turns null when the panel is destroyed, which
    // updateInfoWidget checks for.
    textLabel = new QLabel(panel);
    textLabel->setObjectName(QStringLiteral("text-label"));
    textLabel->setStyleSheet(QStringLiteral(
        "QLabel#text-label {font-size: 20px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}"));
    layout->addWidget(textLabel);
    layout->addStretch();
}

int Neuroscan::drawOnFrame(const OverlayView &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    if (frame.empty() || frame.type() != CV_8UC3)
        return chain;
    drawZones(frame);

    const QJsonObject taken = getEventData(time, true);
    qCDebug(lcDetectorFrames).nospace() << "framePTS=" << time << ", eventPTS=" << eventTime(taken);
    // An empty result keeps the previous event, so its outlines stay on the frames between two
    // events.
    if (!taken.isEmpty())
        currentEvent = taken;
    if (!currentEvent.contains(QLatin1String("NeuroscanEvents")))
        return chain;

    const QJsonArray objects = currentEvent.value(QLatin1String("NeuroscanEvents")).toArray();
    // A kept event is counted again on each frame, so the counts restart here: without that, two
    // people would become four on the next frame. An empty list leaves the counts as they are.
    if (!objects.isEmpty()) {
        peopleCount = 0;
        vehicleCount = 0;
    }
    const bool zonesConfigured = extraData.contains(QLatin1String("Zones"));
    for (const QJsonValue &value : objects) {
        const QJsonObject object = value.toObject();
        if (!object.contains(QLatin1String("Rect")) || !object.contains(QLatin1String("ClassName")))
            continue;
        const QString className = object.value(QLatin1String("ClassName")).toString();
        // A person is outside only if zones are configured and the object carries an empty ZoneIDs
        // list; without ZoneIDs it counts as inside. One outside is still outlined, but in
        // otherColour and uncounted.
        const bool outsideZones = zonesConfigured && object.contains(QLatin1String("ZoneIDs"))
                                  && object.value(QLatin1String("ZoneIDs")).toArray().isEmpty();
        const bool counted = className == QLatin1String("person") && !outsideZones;
        if (counted)
            ++peopleCount;
        else if (isVehicle(className))
            ++vehicleCount;
        const QJsonArray rect = object.value(QLatin1String("Rect")).toArray();
        // Counting comes first, so an object whose rectangle lacks four values is counted but not
        // drawn.
        if (rect.size() == 4)
            drawObject(frame, rect, className, counted);
    }

    // Two seconds, or twice the pace of a slower feed.
    const quint32 since = static_cast<quint32>(currentTimeMs() - lastEventTimeMs);
    // Checked after drawing, so an expired event is painted one last time on this frame and is
    // gone from the next.
    if (since > quint32(std::max(ExpiryMs, holdMs()))) {
        currentEvent = QJsonObject();
        peopleCount = 0;
        vehicleCount = 0;
    }
    return chain;
}

void Neuroscan::drawZones(const OverlayView &frame) const
{
    // The "Zones" list takes precedence; the single "Zone" is read only when that key is absent.
    if (extraData.contains(QLatin1String("Zones"))) {
        const QJsonArray zones = extraData.value(QLatin1String("Zones")).toArray();
        for (const QJsonValue &zone : zones) {
            const QJsonObject object = zone.toObject();
            if (object.contains(QLatin1String("Coordinates")))
                drawPercentPolygon(frame, object.value(QLatin1String("Coordinates")), zoneColour, 2);
        }
    } else if (extraData.contains(QLatin1String("Zone"))) {
        drawPercentPolygon(frame, extraData.value(QLatin1String("Zone")), zoneColour, 2);
    }
}

void Neuroscan::drawObject(const OverlayView &frame, const QJsonArray &rect, const QString &className, bool counted)
{
    const double x = rect.at(0).toDouble(0.0);
    const double y = rect.at(1).toDouble(0.0);
    const double w = rect.at(2).toDouble(0.0);
    const double h = rect.at(3).toDouble(0.0);
    // The rectangle is x, y, width and height as fractions of the frame: x 0.25 and width 0.5 on
    // 640 columns put the caption's edges at 160 and 480. The caption gets these as doubles,
    // because pasteCaption checks the range before it converts to int.
    const cv::Point p1(fractionToPixel(x, frame.cols), fractionToPixel(y, frame.rows));
    const cv::Point p2(fractionToPixel(x + w, frame.cols), fractionToPixel(y + h, frame.rows));
    frame.rectangle(p1, p2, counted ? personColour : otherColour, 2, cv::LINE_8);
    pasteCaption(frame, x * frame.cols, y * frame.rows, (x + w) * frame.cols, className, counted);
}

// The bar is max(100, x2 - x1 + 4, its caption's width) wide with its corner
// one pixel left of and 20 above the outline's, moved left where the room its
// caption needs would reach past the frame's right edge. A bar longer than
// that is cut at the edge; its caption is centred in what is shown, ending in
// "…" where even that is narrower.
void Neuroscan::pasteCaption(const OverlayView &frame, double x1, double y1, double x2, const QString &className,
                             bool counted)
{
    // With 0.0 as the first argument, max() turns a NaN into 0. The values stay double until the
    // test below, since casting one that does not fit an int is undefined.
    double left = std::max(0.0, std::trunc(x1 - 1));
    const double top = std::max(0.0, std::trunc(y1 - CaptionHeight));
    if (!(left < frame.cols) || !(top < frame.rows))
        return;
    const QString text = captionOf(className);
    // Measuring is done once per caption text. The 8 extra pixels leave room for the margin that
    // caption() takes off before it elides.
    auto known = captionTextWidths.constFind(text);
    if (known == captionTextWidths.constEnd())
        known = captionTextWidths.insert(text, QFontMetrics(captionFont()).horizontalAdvance(text) + 8);
    // Wide enough for its caption too, and as much of that inside the frame as it holds.
    const double captionWidth = std::max(double(MinCaptionWidth), double(known.value()));
    const double span = std::max(std::trunc(x2 - x1 + 4), captionWidth);
    // A NaN would pass through both max() and clamp(), so it is caught before the cast and
    // replaced by the caption's own width.
    const double fullWidth = std::isnan(span) ? captionWidth : std::clamp(span, captionWidth, MaxCaptionWidth);
    // On 640 columns a bar at 600 with a 100 px caption moves to 540. On a frame of 80 columns the
    // inner min gives 80, so the bar starts at 0 instead of going negative.
    left = std::min(left, double(frame.cols) - std::min(captionWidth, double(frame.cols)));
    const int bx = static_cast<int>(left);
    const int by = static_cast<int>(top);
    const CaptionKey key{text, static_cast<int>(fullWidth),
                         std::min(static_cast<int>(fullWidth), frame.cols - bx), counted};
    const QImage &bar = caption(key);
    // Near the bottom only the upper rows fit: at row 710 of 720 the bar is pasted 10 rows high.
    const int rows = std::min(CaptionHeight, frame.rows - by);
    if (rows > 0 && key.visibleWidth > 0)
        frame.paste(cv::Mat(rows, key.visibleWidth, CV_8UC3, const_cast<uchar *>(bar.constBits()),
                            static_cast<size_t>(bar.bytesPerLine())),
                    cv::Point(bx, by));
}

// The reference points into the cache and holds only until the cache next changes, so callers use
// it at once.
const QImage &Neuroscan::caption(const CaptionKey &key)
{
    const auto found = captionCache.constFind(key);
    if (found != captionCache.constEnd())
        return *found;
    // A full cache is emptied as a whole, which bounds its memory as objects of changing widths
    // pass by.
    if (captionCache.size() >= MaxCachedCaptions)
        captionCache.clear();
    QImage bar(key.visibleWidth, CaptionHeight, QImage::Format_RGB888);
    bar.fill(key.counted ? QColor(0, 255, 0) : QColor(255, 0, 0));
    if (!key.caption.isEmpty()) {
        QPainter painter(&bar);
        painter.setFont(captionFont());
        painter.setPen(Qt::white);
        // A 120 px text reserves at least 128 px, so 124 remain here and it is elided only in a
        // bar cut by the frame.
        const QString shown = painter.fontMetrics().elidedText(key.caption, Qt::ElideRight, key.visibleWidth - 4);
        painter.drawText(QRect(0, 0, key.visibleWidth, CaptionHeight), Qt::AlignCenter, shown);
    }
    return *captionCache.insert(key, bar);
}

void Neuroscan::updateInfoWidget()
{
    QFrame *panel = infoWidget();
    if (!panel || !textLabel)
        return;
    QString text = QStringLiteral("Люди: %1").arg(peopleCount);
    if (vehicleCount > 0) {
        text += QStringLiteral(", транспорт: %1").arg(vehicleCount);
        // Widening comes before the label is sized below, so that the label takes the panel's new
        // width.
        widenInfoWidget(250);
    }
    textLabel->setText(text);
    textLabel->setFixedSize(panel->width(), 30);
}

QJsonObject Neuroscan::getSettings()
{
    return {};
}

void Neuroscan::setSettingsAfterLoad(const QJsonObject &) {}

void Neuroscan::applyButtonClicked()
{
    finishSettingsWizard();
}

// Also reached when the dialog is closed with Escape, which QDialog treats as a rejection.
void Neuroscan::settingsDialogRejected()
{
    cancelSettingsWizard();
}

} // namespace analytics
