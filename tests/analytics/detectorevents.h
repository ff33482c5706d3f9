#pragma once

// Analytics events of the face and plate modules, built as the service sends them.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace brenvik::test {

// One event of `algorithm` framing `rect` ([x, y, w, h] in percent): a face,
// a tracked face or a plate with a number.
inline QJsonObject rectEvent(const QString &algorithm, const QJsonValue &rect, double pts = 0)
{
    if (algorithm == QLatin1String("FaceDetection"))
        return {{"PTS", pts}, {"FaceDetectionEvents", QJsonArray{QJsonObject{{"Face", rect}}}}};
    if (algorithm.startsWith(QLatin1String("FaceRecognition")))
        return {{"PTS", pts},
                {"FaceRecognitionEvents", QJsonArray{QJsonObject{{"TrackOnly", 1}, {"Face", rect}}}}};
    return {{"PTS", pts},
            {"PlateDetectionEvents", QJsonArray{QJsonObject{{"Plate", rect}, {"Number", "A123BC77"}}}}};
}

inline QJsonObject plateEvent(const QStringList &numbers, double pts = 0)
{
    QJsonArray items;
    for (const QString &n : numbers)
        items.append(QJsonObject{{"Plate", QJsonArray{10, 10, 10, 5}}, {"Number", n}});
    return {{"PTS", pts}, {"PlateDetectionEvents", items}};
}

} // namespace brenvik::test
