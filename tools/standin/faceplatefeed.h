#pragma once

// What the stand-in's face and plate modules find, tick by tick (one tick per
// feed reply): the result keys of one analytics event, without "PTS".

#include <QByteArray>
#include <QJsonObject>

namespace standin {

// A face drifting across the picture.
QJsonObject faceDetectionContent(int tick);
// The same face tracked on every tick; every tenth tick a recognised face
// with its picture, gender, age and, for every other one, a person.
QJsonObject faceRecognitionContent(int tick);
// One plate crossing the picture; the number changes every eight ticks.
QJsonObject plateDetectionContent(int tick);

// A small JPEG of a drawn face, its colours from `seed`.
QByteArray faceJpeg(int seed);

} // namespace standin
