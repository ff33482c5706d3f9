/*
 * Draws a green frame around each face of the latest result and lets the user mark a minimum face
 * size with two clicks on a snapshot. On the live path drawOnFrame takes the event due at the
 * frame's time and repeats it on later frames until it is replaced or expires. On the wizard path
 * init clears the corners, mouse presses set them one after the other, and getSettings turns their
 * distance into percentages.
 */
#include "analytics/facedetector.h"

#include "analytics/listpanel.h"

#include <QDialog>
#include <QJsonArray>
#include <opencv2/imgproc.hpp>

namespace analytics {

namespace {

const QString facesKey = QStringLiteral("FaceDetectionEvents");
// Lies outside the picture, so it cannot be confused with a clicked pixel, not even the one at 0,
// 0.
const QPoint unset(-1, -1);
const cv::Scalar markColour(255, 0, 0); // snapshots are B, G, R: blue

cv::Point toCv(const QPoint &p)
{
    return {p.x(), p.y()};
}

} // namespace

FaceDetector::FaceDetector() = default;

FaceDetector::~FaceDetector()
{
    delete settingsDialog_.data();
}

void FaceDetector::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
    // A second wizard reuses a dialog that still exists, so the rejected signal is connected only
    // once for each dialog.
    if (!settingsDialog_) {
        settingsDialog_ = new QDialog;
        settingsDialog_->setFixedSize(200, 100);
        connect(settingsDialog_, &QDialog::rejected, this, &FaceDetector::settingsDialogRejected);
    }
    cornerA = cornerB = unset;
    promptSetup(QStringLiteral("C помощью нажатий левой кнопки мыши укажите минимальный размер объекта"));
}

void FaceDetector::endSetup()
{
    VideoAnalyticsDetector::endSetup();
    deleteDialogLater(settingsDialog_);
}

int FaceDetector::drawOnFrame(const OverlayView &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    const QJsonObject popped = getEventData(time, false);
    // Most frames may bring no new event: the previous one then stays, along with the time it was
    // first drawn.
    if (!popped.isEmpty()) {
        currentEvent = popped;
        shown_ = shownAt(time);
    }
    if (currentEvent.contains(facesKey)) {
        const QJsonArray faces = currentEvent.value(facesKey).toArray();
        for (const QJsonValue &face : faces)
            drawPercentRect(frame, face.toObject().value(QLatin1String("Face")), cv::Scalar(0, 200, 0), 3);
        // Tested after drawing, so even a result that expires on this frame is seen once.
        if (holdPassed(shown_, time))
            currentEvent.remove(facesKey);
    }
    return chain;
}

QJsonObject FaceDetector::getSettings()
{
    // Absolute differences let the corners be clicked in any order: 300, 200 and then 100, 50 give
    // 200 by 150 pixels.
    return {
        {QStringLiteral("MinObjectSize.width"),
         pixelsToPercent(std::abs(cornerB.x() - cornerA.x()), setupSnapshot.width())},
        {QStringLiteral("MinObjectSize.height"),
         pixelsToPercent(std::abs(cornerB.y() - cornerA.y()), setupSnapshot.height())},
    };
}

void FaceDetector::showMarks(const QPoint *to)
{
    // Each call starts from a new copy of the snapshot; otherwise every mouse move would leave its
    // rectangle behind.
    cv::Mat copy = snapshotToMat();
    if (copy.empty())
        return;
    cv::circle(copy, toCv(cornerA), 4, markColour, 2, cv::LINE_8);
    if (to) {
        cv::rectangle(copy, toCv(cornerA), toCv(*to), markColour, 2, cv::LINE_8);
        cv::circle(copy, toCv(*to), 4, markColour, 2, cv::LINE_8);
    }
    showMat(copy);
}

void FaceDetector::mousePress(QMouseEvent *, int x, int y)
{
    // The first press sets one corner, the second sets the other and ends the wizard; further
    // presses change nothing.
    if (cornerA == unset) {
        cornerA = QPoint(x, y);
        showMarks(nullptr);
    } else if (cornerB == unset) {
        cornerB = QPoint(x, y);
        showMarks(&cornerB);
        finishSettingsWizard();
    }
}

void FaceDetector::mouseMove(QMouseEvent *, int x, int y)
{
    // Only between the two presses does the rectangle follow the mouse.
    if (cornerA != unset && cornerB == unset) {
        const QPoint mouse(x, y);
        showMarks(&mouse);
    }
}

void FaceDetector::applyButtonClicked()
{
    finishSettingsWizard();
}

void FaceDetector::settingsDialogRejected()
{
    cancelSettingsWizard();
}

} // namespace analytics
