// Feeds one analytics event text to the face and plate detectors: drawing on
// a frame, the panels' readers and the face picture decoder.
#include "analytics/facedetector.h"
#include "analytics/facerecognizer.h"
#include "analytics/platerecognizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Text that doesn't parse, or whose top level isn't an object, becomes an empty object, and
    // the run goes on with it.
    const QJsonObject event = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size))).object();
    // Rows come first here: 36 high and 64 wide, matching the 64, 36 given to drawOnFrame. All
    // three detectors draw on this one frame, which isn't cleared in between.
    cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(0, 0, 0));
    analytics::FaceDetector faces;
    analytics::FaceRecognizer recognizer;
    analytics::PlateRecognizer plates;
    // The casts give the braced list a single element type; three different pointer types wouldn't
    // deduce.
    for (analytics::VideoAnalyticsDetector *d :
         {static_cast<analytics::VideoAnalyticsDetector *>(&faces), static_cast<analytics::VideoAnalyticsDetector *>(&recognizer),
          static_cast<analytics::VideoAnalyticsDetector *>(&plates)}) {
        d->addEvent(event);
        d->addEvent(event);
        d->drawOnFrame(frame, 0, 64, 36, analytics::VideoAnalyticsDetector::eventTime(event));
        // Draws again at time 0, whatever time the event carries.
        d->drawOnFrame(frame, 0, 64, 36, 0);
    }
    const QList<QJsonObject> listed = analytics::FaceRecognizer::recognisedFaces({event, event});
    // A missing or non-string FaceImage reaches the decoder as an empty string.
    for (const QJsonObject &face : listed)
        analytics::FaceRecognizer::decodeFaceImage(face.value(QLatin1String("FaceImage")).toString());
    for (const QString &number : analytics::PlateRecognizer::newNumbers({event}, QString()))
        analytics::PlateRecognizer::plateText(number);
    return 0;
}
