// Screenshots of the download dialog filled for a demo camera and of the
// download manager listing a finished, a finished watermarked, a running and
// a failed download of the in-process stand-in, and of the question a delete
// of the finished one asks.
//
//   downloadscreenshots <output folder>     (under xvfb-run -a)

#include "archive/selectarchivedialog.h"
#include "downloads/downloaddialog.h"
#include "downloads/downloadmanagerdialog.h"
#include "downloads/downloadslist.h"
#include "downloads/downloadswidget.h"
#include "platform/messagebox.h"
#include "platform/settingsstores.h"
#include "standin/downloadreplies.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
// Runs the event loop until `done` holds or `ms` have passed. It does not report which came first,
// so a caller that must know has to test again. With a `done` that is never true it is a plain
// pause in which timers, sockets and painting go on.
void waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
} // namespace

int main(int argc, char** argv)
{
    // Read before prepareEnvironment(), which may set another platform, and put back after it.
    // Both have to come before QApplication, which picks its platform plugin when constructed.
    const bool xcb = qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb");
    brenvik::test::prepareEnvironment();
    if (xcb)
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir dir;
    brenvik::platform::openMainStore()->setValue("DownloadsPath", dir.path());
    brenvik::platform::openMainStore()->setValue("DownloadMp4Only", 1);
    // Any message box up to the delete question is answered Ok at once, so no modal box can halt
    // the run.
    brenvik::platform::setMessageBoxHook([](QWidget*, const brenvik::platform::MessageBoxRequest&) { return QMessageBox::Ok; });

    brenvik::test::StandinFixture standin;
    if (!standin.startAndLogin())
        return 1;
    const QString media = QStringLiteral(BRENVIK_MEDIA_DIR);
    serveDemoDownloads(standin.server(), standin->cameras(), media + "/av.flv", media + "/video.flv", media + "/av.mp4");
    const QJsonObject camera = standin->cameras().at(0).toObject();
    const int id = camera.value("CameraID").toInt();
    const QString name = camera.value("Name").toString();

    DownloadsList list;
    {
        DownloadDialog dialog(nullptr, &list);
        // Armed before execForCamera(), which does not return until the dialog closes: the timer
        // fires inside the dialog's own event loop, and reject() is what lets the run go on.
        QTimer::singleShot(200, &dialog, [&] {
            dialog.findChild<QLineEdit*>("durationEdit")->setText("15");
            dialog.grab().save(out + "/download-dialog.png");
            dialog.reject();
        });
        dialog.execForCamera(id, name, QDateTime::currentDateTime().addSecs(-3600));
    }

    {
        SelectArchiveDialog dialog;
        QTimer::singleShot(200, &dialog, [&] {
            dialog.grab().save(out + "/goto-dialog.png");
            dialog.reject();
        });
        dialog.execForCamera(id, QDateTime::currentDateTime().addSecs(-3600));
    }

    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    FlvClip clip;
    clip.load(media + "/av.flv", nullptr);
    DownloadReply stall;
    stall.body = loopedFlv(clip, 60000);
    // The reply stops a third of the way, 1 MB into a body of 3 MB for example, so this download
    // is still unfinished when the window is grabbed.
    stall.stallAfter = stall.body.size() / 3;
    serveDownload(standin.server(), "/download/running.flv", {stall});
    DownloadReply missing;
    missing.status = 404;
    missing.body = "<html>Not found</html>";
    serveDownload(standin.server(), "/download/missing.flv", {missing});
    QString finishedId;
    // The two results serve different calls: the returned file is the key for recordValue(), the
    // id written to `finishedId` the one for deleteRecord().
    const QString finished = list.addDownload(standin->selfUrl() + QStringLiteral("/download/%1.mp4?duration=1").arg(id),
                                              QDateTime::currentDateTime(), id, name, start, 1, {}, true, &finishedId);
    // The pieces start 0, 10, 20 and 30 minutes after `start`, so the rows of one camera differ in
    // time.
    list.addDownload(standin->selfUrl() + "/download/running.flv", QDateTime::currentDateTime(), id, name,
                     start.addSecs(600), 15, {}, false);
    list.addDownload(standin->selfUrl() + "/download/missing.flv", QDateTime::currentDateTime(), id, name,
                     start.addSecs(1200), 5, {}, false);
    QImage mark(48, 24, QImage::Format_ARGB32);
    mark.fill(QColor(255, 255, 255, 160));
    const QString markPath = dir.filePath("mark.png");
    mark.save(markPath);
    const QString marked = list.addDownload(standin->selfUrl() + QStringLiteral("/download/%1.flv?duration=1").arg(id),
                                            QDateTime::currentDateTime(), id, name, start.addSecs(1800), 1, markPath,
                                            false);
    // Only the two downloads that can finish are waited for; the stalled one would hold this to
    // its limit. After 120 s the run goes on with whatever state the list has.
    waitFor([&] { return list.recordValue(finished, "State") == "2" && list.recordValue(marked, "State") == "2"; },
            120000);
    waitFor([] { return false; }, 1500);

    DownloadManagerDialog window(&list);
    window.show();
    waitFor([] { return false; }, 1500);
    window.grab().save(out + "/download-manager.png");

    // The real question box, answered "Отмена" once it is grabbed.
    brenvik::platform::setMessageBoxHook(nullptr);
    // deleteRecord() blocks in the question box, so the box is grabbed and answered from this
    // timer, which runs in the box's loop. A tick that finds no message box yet leaves the work to
    // the next, 300 ms later.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped first, so that no later tick handles the same box twice.
        poll.stop();
        box->grab().save(out + "/download-delete.png");
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Отмена"))
                button->click();
        }
    });
    poll.start(300);
    window.findChild<DownloadsWidget*>()->deleteRecord(finishedId);
    std::printf("%s/download-dialog.png\n%s/download-manager.png\n%s/download-delete.png\n", qPrintable(out),
                qPrintable(out), qPrintable(out));
    list.stopAll();
    return 0;
}
