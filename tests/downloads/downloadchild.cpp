// A client that only downloads, for killing mid-download or measuring: starts
// one FLV download of camera 12 (or the one given) from the URL it is given,
// prints "added <file>" and runs until it is killed; with a number of
// minutes it asks that length, and at the end prints "ended <state> <kB>",
// the growth of its peak memory over the transfer, and quits. With "-" for
// the URL it only loads the list, prints "loaded" and runs until it is killed.
// The way is FLV, or "mp4", or "watermark=<image>".
//
//   downloadchild <url>|- [minutes [camera [way]]]

#include "support/testenvironment.h"

#include "downloads/downloadslist.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const int minutes = argc > 2 && argv[2] != QByteArray("-") ? QString::fromLatin1(argv[2]).toInt() : 15;
    const int camera = argc > 3 ? QString::fromLatin1(argv[3]).toInt() : 12;
    const QString way = argc > 4 ? QString::fromUtf8(argv[4]) : QString();
    const QString watermark = way.startsWith(QLatin1String("watermark=")) ? way.mid(10) : QString();
    DownloadsList list;
    list.load();
    if (QByteArray(argv[1]) == "-") {
        std::printf("loaded\n");
        std::fflush(stdout);
        return app.exec();
    }
    const QDateTime start(QDate(2020, 3, 7), QTime(9, 5, 3));
    const qint64 before = brenvik::test::peakResidentKiB();
    const QString file = list.addDownload(QString::fromUtf8(argv[1]), start, camera, QStringLiteral("Вход"), start,
                                          minutes, watermark, way == QLatin1String("mp4"));
    std::printf("added %s\n", file.toUtf8().constData());
    std::fflush(stdout);
    if (argc > 2 && argv[2] != QByteArray("-")) {
        QTimer* timer = new QTimer(&app);
        QObject::connect(timer, &QTimer::timeout, &app, [&list, file, before] {
            const QString state = list.recordValue(file, QStringLiteral("State"));
            if (state != QLatin1String("0") && state != QLatin1String("2"))
                return;
            std::printf("ended %s %lld\n", state.toUtf8().constData(), brenvik::test::peakResidentKiB() - before);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
        timer->start(50);
    }
    return app.exec();
}
