/*
 * Builds face and plate events from a tick number alone, so equal ticks give equal content and no
 * state is kept between replies. The feed functions at the bottom turn a connection's reply count
 * into a tick and pass it to the content functions. Those take their boxes from one shared
 * back-and-forth movement and their people, pictures and numbers from small tables indexed by the
 * tick. "PTS" is left for the caller to add.
 */
#include "standin/faceplatefeed.h"

#include "standin/feedevents.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QStringList>
#include <QVector>
#include <QtMath>

namespace standin {

namespace {

// [x, y, w, h] in percent, moving back and forth along x.
QJsonArray drifting(int tick, int period, double y, double w, double h)
{
    // Phase runs from 0 up to just under 1, and x climbs in its first half and falls in the
    // second. With w 12 and period 100, tick 25 gives x 44 and tick 50 gives x 83, so the box
    // keeps 5 percent clear on both sides.
    const double phase = double(tick % period) / period;
    const double travel = 100 - w - 10;
    const double x = 5 + travel * (phase < 0.5 ? phase * 2 : (1 - phase) * 2);
    return QJsonArray{qRound(x * 10) / 10.0, y, w, h};
}

struct Person
{
    const char *name; // null: not known to the service
    const char *gender;
    int age;
};

// Named and nameless rows alternate, which is what gives every other recognised face a person. The
// index in faceRecognitionContent is written as n % 4, so it must change with the number of rows.
const Person people[] = {
    {"Иванов Сергей", "M", 42},
    {nullptr, "F", 27},
    {"Петрова Анна", "F", 35},
    {nullptr, "M", 19},
};

const char *const numbers[] = {"А123ВС77", "К456МН199", "Е001КХ50", "О777ОО777", "Т310РА61"};

} // namespace

QByteArray faceJpeg(int seed)
{
    const QVector<QRgb> skins{qRgb(224, 186, 150), qRgb(198, 150, 110), qRgb(240, 205, 175), qRgb(170, 120, 90)};
    const QRgb skin = skins.at(qAbs(seed) % skins.size());
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(qRgb(60, 70, 80));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // An ellipse around (48, 50) with radii 30 and 38; eyes and mouth are drawn only
            // inside it.
            const double fx = (x - 48) / 30.0, fy = (y - 50) / 38.0;
            const bool face = fx * fx + fy * fy <= 1;
            const bool eye = (qAbs(x - 37) < 4 || qAbs(x - 59) < 4) && qAbs(y - 42) < 3;
            const bool mouth = qAbs(x - 48) < 10 && qAbs(y - 68) < 2;
            if (face)
                image.setPixel(x, y, eye || mouth ? qRgb(40, 30, 30) : skin);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

QJsonObject faceDetectionContent(int tick)
{
    return {{QStringLiteral("FaceDetectionEvents"),
             QJsonArray{QJsonObject{{QStringLiteral("Face"), drifting(tick, 100, 20, 12, 24)}}}}};
}

QJsonObject faceRecognitionContent(int tick)
{
    QJsonArray items{QJsonObject{{QStringLiteral("TrackOnly"), 1},
                                 {QStringLiteral("Face"), drifting(tick, 80, 30, 14, 28)}}};
    // Tick 20 gives n 2, the third row. The same n seeds the picture, and as there are four skins
    // and four people, each person keeps one skin colour.
    if (tick % 10 == 0) {
        const int n = tick / 10;
        const Person &person = people[n % 4];
        QJsonObject face{{QStringLiteral("TrackOnly"), 0},
                         {QStringLiteral("Face"), drifting(tick, 80, 30, 14, 28)},
                         {QStringLiteral("FaceImage"), QString::fromLatin1(faceJpeg(n).toBase64())},
                         {QStringLiteral("Gender"), QString::fromLatin1(person.gender)},
                         {QStringLiteral("Age"), person.age}};
        // A nameless face has no "Persons" key at all, not an empty array.
        if (person.name)
            face.insert(QStringLiteral("Persons"),
                        QJsonArray{QJsonObject{{QStringLiteral("Name"), QString::fromUtf8(person.name)}}});
        items.append(face);
    }
    return {{QStringLiteral("FaceRecognitionEvents"), items}};
}

QJsonObject plateDetectionContent(int tick)
{
    // Ticks 0 to 7 show the first number, and the five numbers take 40 ticks, one full movement of
    // the plate.
    const int car = tick / 8;
    const QString number = QString::fromUtf8(numbers[car % 5]);
    return {{QStringLiteral("PlateDetectionEvents"),
             QJsonArray{QJsonObject{{QStringLiteral("Plate"), drifting(tick, 40, 70, 16, 8)},
                                    {QStringLiteral("Number"), number}}}}};
}

} // namespace standin

// The feed's generators: one tick per reply.

QJsonObject faceDetectionFeedEvent(const FeedEventContext &context)
{
    // The remainder keeps the tick within int. One million is a multiple of every period used
    // here, so the movement and the tables go on without a jump when it wraps.
    return standin::faceDetectionContent(int(context.sequence % 1000000));
}

QJsonObject faceRecognitionFeedEvent(const FeedEventContext &context)
{
    return standin::faceRecognitionContent(int(context.sequence % 1000000));
}

QJsonObject plateDetectionFeedEvent(const FeedEventContext &context)
{
    return standin::plateDetectionContent(int(context.sequence % 1000000));
}
