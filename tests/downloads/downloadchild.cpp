// A client that only downloads, for killing mid-download: starts one FLV
// download of camera 12 from the URL it is given, prints "added <file>" and
// runs until it is killed.
//
//   downloadchild <url>

#include "downloads/downloadslist.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    DownloadsList list;
    list.load();
    const QDateTime start(QDate(2020, 3, 7), QTime(9, 5, 3));
    const QString file = list.addDownload(QString::fromUtf8(argv[1]), start, 12, QStringLiteral("Вход"), start, 15,
                                          QString(), false);
    std::printf("added %s\n", file.toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
