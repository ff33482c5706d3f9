/*
 * Builds a stream's detectors from the camera's JSON, hands each event to one of them and lets
 * them draw on every frame in turn. The constructor fills the map, which owns the detectors until
 * the destructor deletes them. During a draw an integer called chain passes from detector to
 * detector, and the icons they paste are recorded so that they can be pasted again on top at the
 * end.
 */
#include "analytics/detectormap.h"

#include "service/secretmask.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

namespace analytics {

DetectorMap::DetectorMap(const QJsonObject &analytics, QWidget *panelParent, DetectorCreator create, int cameraId)
{
    if (!create)
        create = &createDetector;
    if (!analytics.contains(QLatin1String("Modules")))
        return;
    const QJsonArray modules = analytics.value(QLatin1String("Modules")).toArray();
    for (const QJsonValue &value : modules) {
        const QJsonObject module = value.toObject();
        if (!module.contains(QLatin1String("algorithm")) || !module.contains(QLatin1String("Settings")))
            continue;
        const QString name = module.value(QLatin1String("algorithm")).toString();
        qDebug().noquote() << "algorithm=" << loggedText(name);
        VideoAnalyticsDetector *detector = create(name);
        if (!detector)
            continue;
        detector->setExtraData(module.value(QLatin1String("Settings")).toObject());
        detector->setStreamCamera(cameraId);
        // A repeated algorithm: the later module's detector replaces the earlier one.
        delete detectors_.value(name);
        // insert() only overwrites the pointer, so the old detector has to be deleted first. For a
        // new name value() gives null, and deleting null does nothing.
        detectors_.insert(name, detector);
    }
    if (panelParent)
        createInfoWidgets(detectors_, panelParent);
}

DetectorMap::~DetectorMap()
{
    qDeleteAll(detectors_);
}

void DetectorMap::dispatch(const QJsonObject &event)
{
    // Names come best first and the first one present in the map takes the event alone: with both
    // PlateDetection and PlateDetectionSlow configured, only PlateDetection receives it.
    const QStringList names = algorithmsInEvent(event);
    for (const QString &name : names) {
        if (VideoAnalyticsDetector *detector = detectors_.value(name)) {
            detector->addEvent(event);
            return;
        }
    }
}

void DetectorMap::draw(const OverlayView &view, int streamWidth, int streamHeight, double frameTime, const PanelShown &shown)
{
    icons_.clear();
    // The recorder is static, shared by all detectors, so it points at icons_ only for the length
    // of the loop below.
    VideoAnalyticsDetector::recordPastedIcons(&icons_);
    // On a picture too low for the icons' whole column the space other
    // detectors add to the chain is left out: the warnings stack close.
    const bool roomy = view.rows - OverlayView::BarRows
                       >= VideoAnalyticsDetector::MaxStatusIcons
                              * (VideoAnalyticsDetector::IconColumn + VideoAnalyticsDetector::StatusIconRows);
    int chain = 0;
    for (VideoAnalyticsDetector *detector : qAsConst(detectors_)) {
        const size_t pasted = icons_.size();
        const int next = detector->drawOnFrame(view, chain, streamWidth, streamHeight, frameTime);
        // FaceRecognizer, for one, adds 30 to the chain without pasting an icon: on a low picture
        // that step is dropped and the next detector starts from the old value.
        if (roomy || icons_.size() > pasted)
            chain = next;
        const QFrame *panel = detector->infoWidget();
        if (panel && panel->isVisible() && shown)
            shown(detector);
    }
    VideoAnalyticsDetector::recordPastedIcons(nullptr);
    // The camera's warnings go over whatever the detectors after them drew.
    cv::Rect area;
    for (const VideoAnalyticsDetector::PastedIcon &icon : icons_) {
        view.paste(icon.pixels, icon.place.tl());
        // The first icon sets the area; each later one widens it to the rectangle around both.
        area = area.empty() ? icon.place : (area | icon.place);
    }
    area &= view.shownRect();
    // The area moves from frame to view coordinates: an icon at x 50 with an offset of 20 is
    // reported at 30.
    warnings_ = area.empty() ? QRect() : QRect(area.x - view.offset().x, area.y - view.offset().y, area.width, area.height);
}

bool DetectorMap::refresh(VideoAnalyticsDetector *detector)
{
    // The pointer is only compared until it is found among the map's own, so one whose detector is
    // already deleted gives false without being touched.
    for (VideoAnalyticsDetector *own : qAsConst(detectors_)) {
        if (own == detector) {
            detector->updateInfoWidget();
            return true;
        }
    }
    return false;
}

void DetectorMap::resultsLost(int events, int replies)
{
    for (VideoAnalyticsDetector *detector : qAsConst(detectors_))
        detector->resultsLost(events, replies);
}

StreamAnalyticsFactory detectorMapFactory(DetectorCreator create)
{
    // The creator is captured by copy, so the factory can outlive the caller's one and make a
    // separate map for each stream.
    return [create](int cameraId, const QJsonObject &analytics,
                    QWidget *panelParent) -> std::unique_ptr<StreamAnalytics> {
        return std::make_unique<DetectorMap>(analytics, panelParent, create, cameraId);
    };
}

} // namespace analytics
