// The download dialog and the download manager, offscreen, against the
// in-process stand-in; message boxes, folder choosers and "show in folder"
// through their hooks.

#include "downloads/downloaddialog.h"
#include "downloads/downloadmanagerdialog.h"
#include "downloads/downloadslist.h"
#include "downloads/downloadswidget.h"
#include "downloads/downloadthread.h"
#include "platform/filemanager.h"
#include "platform/messagebox.h"
#include "platform/screens.h"
#include "platform/settingsstores.h"
#include "service/servicesession.h"
#include "standin/downloadreplies.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace brenvik;

namespace {

struct Box {
    QString title;
    QString text;
    QStringList buttons;
};

// One download in its stored form. State and Progress are numbers written as text: "2" is a
// finished download, and Progress counts bytes. The remaining values are fixed whatever the state,
// and there is no Id or Run; a case that depends on those inserts them itself.
QJsonObject record(const QString& file, const QString& state, const QString& progress = {})
{
    return QJsonObject{{"File", file}, {"State", state}, {"CameraID", 12}, {"CameraName", "Вход"},
                       {"Date", "07.03.2020"}, {"RecordDate", "07.03.2020 - 09:05"}, {"Duration", "15"},
                       {"Progress", progress}, {"Percent", "50%"}, {"Speed", "1.0 МБайт/с"}, {"ReceiveTime", "00:00:10"}};
}

// Replaces the whole stored list, which is one JSON text under one key. It has an effect only on a
// DownloadsList that calls load() afterwards.
void storeDownloads(const QJsonArray& records)
{
    platform::openMainStore()->setValue("Downloads", QString::fromUtf8(QJsonDocument(records).toJson()));
}

// Leaves a file of one byte, enough for checks of existence. The folder must be there already,
// since QFile does not create it.
void touch(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
}

} // namespace

// QtTest runs init() and cleanup() around each row of a data-driven case, while the login made in
// initTestCase() is shared by the whole run.
class TestDownloadWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void noCameraShowsTheMessage();
    void durationIsChecked_data();
    void durationIsChecked();
    void containerAndWatermarkBox();
    void startGoesAsTheServersTime();
    void disabledBoxOpensTheManagerLater_data();
    void disabledBoxOpensTheManagerLater();
    void sizeAndStateTexts();
    void tableShowsTheRecords();
    void selectionFollowsItsRecord();
    void deleteActsOnTheRowsOwnFile();
    void deleteStopsARunningDownload();
    void rowsActOnTheirOwnRecord_data();
    void rowsActOnTheirOwnRecord();
    void openShowsTheFileInItsFolder();
    void geometryIsKeptOrMaximised();
    void escClosesAndTheWindowOpensAgain();

private:
    void recordBoxes();
    // The dialog asks the service for a minute of camera_ and hands it to `list`.
    void askForAMinute(DownloadsList* list);

    // Counts from 0 in the order of the box's buttons: in the delete question 0 is "Удалить" and 1
    // is "Отмена". The -1 set before a case names neither.
    int answer_ = -1;  // the button the hook clicks
    // In the order shown. Cases clear it midway when they want to count only the boxes of their
    // next step.
    QList<Box> boxes_;
    QTemporaryDir dir_;
    test::StandinFixture standin_;
    // Set once after login. 0 means no camera to the dialog, so the cases that download need the
    // real id.
    int camera_ = 0;
};

void TestDownloadWindows::initTestCase()
{
    QVERIFY2(standin_.startAndLogin(), qPrintable(standin_.lastError()));
    camera_ = standin_->cameras().at(0).toObject().value("CameraID").toInt();
}

// Boxes are recorded, and answered with answer_.
void TestDownloadWindows::recordBoxes()
{
    platform::setMessageBoxHook([this](QWidget*, const platform::MessageBoxRequest& r) {
        boxes_.append({r.title, r.text, r.actionButtons});
        // The pointer is optional, so it is tested first. The choice among the action buttons
        // travels only through it; the returned Ok is the same for both answers.
        if (r.clickedAction)
            *r.clickedAction = answer_;
        return QMessageBox::Ok;
    });
}

void TestDownloadWindows::init()
{
    // Comes before DownloadsPath is written below, which it would otherwise wipe.
    test::clearSettings();
    boxes_.clear();
    answer_ = -1;
    // Installed anew for each case, because durationIsChecked() leaves a hook of its own behind
    // that does not fill in answer_.
    recordBoxes();
    platform::openMainStore()->setValue("DownloadsPath", dir_.path());
    standin_.beginCase();
}

// What a case changed is set back here, so that a failure does not reach the next.
void TestDownloadWindows::cleanup()
{
    // The result is taken first but checked last: QVERIFY2 returns on failure, and the resets in
    // between would then be skipped.
    const bool idle = standin_.endCase();
    const QString left = standin_.lastError();
    // A case that fails returns before its own reset. Its hook refers to a list on that case's
    // stack, and the fake screens are a local too, so neither may stay installed.
    platform::setShowInFolderHook({});
    platform::setScreens(nullptr);
    DownloadThread::setRetryPause(1000);
    if (standin_->timeOffsetSeconds() != 10800) {
        standin_->setTimeOffset(10800);
        getCurrentTime();
    }
    QVERIFY2(idle, qPrintable(left));
}

void TestDownloadWindows::cleanupTestCase()
{
    // The hook captures this object, so it is taken out before the object ends.
    platform::setMessageBoxHook({});
    standin_.stop();
}

// Camera 0 has to end in the error box with a result of 0 and without the dialog opening. No click
// is queued here, so a dialog that did open would wait for input.
void TestDownloadWindows::noCameraShowsTheMessage()
{
    DownloadsList list;
    DownloadDialog dialog(nullptr, &list);
    QCOMPARE(dialog.execForCamera(0, "Вход", QDateTime::currentDateTime()), 0);
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_.at(0).title, QStringLiteral("Ошибка"));
    QCOMPARE(boxes_.at(0).text, QStringLiteral("Чтобы скачать запись, выберите одну из камер"));
    QCOMPARE(boxes_.at(0).buttons, QStringList({"Закрыть"}));
    QVERIFY(dialog.isWindow() && !dialog.parent());
}

void TestDownloadWindows::durationIsChecked_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");    // the Duration the service gets; empty: no request
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("added");
    QTest::newRow("blanks around") << " 15 " << "15" << "Загрузка началась…" << 1;
    QTest::newRow("letters behind") << "15a" << "" << "Пожалуйста, укажите продолжительность" << 0;
    QTest::newRow("zero") << "0" << "" << "Пожалуйста, укажите продолжительность" << 0;
    QTest::newRow("empty") << "" << "" << "Пожалуйста, укажите продолжительность" << 0;
    // The dialog itself turns down 0 and text that is not a number, but lets -5 through. The
    // request goes out with Duration -5, the service refuses it, and the user sees a different
    // message with no record added.
    QTest::newRow("negative, refused by the service") << "-5" << "-5" << "Не удалось скачать запись" << 0;
}

void TestDownloadWindows::durationIsChecked()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QFETCH(QString, message);
    QFETCH(int, added);
    DownloadsList list;
    DownloadDialog dialog(nullptr, &list);
    // -1 tells a box that was never shown from one shown while the list was still empty.
    int recordsWhileBoxOpen = -1;
    // Takes the place of the usual hook in order to look at the list at the very moment the box
    // appears; after execForCamera() returns, that order could no longer be seen.
    platform::setMessageBoxHook([&](QWidget*, const platform::MessageBoxRequest& r) {
        boxes_.append({r.title, r.text, r.actionButtons});
        recordsWhileBoxOpen = int(list.records().size());
        return QMessageBox::Ok;
    });
    // Queued before the blocking call below and run by the dialog's own event loop. With the
    // dialog as context, the call is dropped if the dialog is gone by then.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.findChild<QLineEdit*>("durationEdit")->setText(typed);
        dialog.findChild<QPushButton*>("downloadButton")->click();
        if (dialog.isVisible())  // it stays open on a bad duration
            dialog.reject();
    });
    dialog.execForCamera(camera_, "Вход", QDateTime::currentDateTime().addSecs(-3600));
    // The hook above holds references to locals of this function, and cleanup() does not remove
    // box hooks, so it is replaced by one that needs only the test object.
    platform::setMessageBoxHook([this](QWidget*, const platform::MessageBoxRequest& r) {
        boxes_.append({r.title, r.text, r.actionButtons});
        return QMessageBox::Ok;
    });
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_.at(0).text, message);
    QCOMPARE(boxes_.at(0).buttons.last(), QStringLiteral("Закрыть"));
    const auto requests = standin_->requests("/api/getDownloadURL");
    // An empty `sent` means that the check in the dialog must stop the download before anything
    // reaches the service.
    QCOMPARE(requests.size(), sent.isEmpty() ? 0 : 1);
    if (!sent.isEmpty())
        QCOMPARE(requests.at(0).field("Duration"), sent);
    QCOMPARE(int(list.records().size()), added);
    if (added) {
        QCOMPARE(recordsWhileBoxOpen, 1);  // recorded and started before the box shows
        QCOMPARE(boxes_.at(0).title, QStringLiteral("Скачивание"));
        QCOMPARE(boxes_.at(0).buttons, QStringList({"Менеджер загрузок", "Закрыть"}));
    }
}

// Two rounds over one setting: 0 asks the service for "flv" and has no watermark image, 1 asks for
// "mp4" and has one set. Nothing writes wm.png; it is only a path in the settings.
void TestDownloadWindows::containerAndWatermarkBox()
{
    for (int mp4Only : {0, 1}) {
        platform::openMainStore()->setValue("DownloadMp4Only", mp4Only);
        platform::openMainStore()->setValue("WatermarkImage", mp4Only ? dir_.filePath("wm.png") : QString());
        // The second round expects exactly one request, so that of the first must not be counted
        // again.
        standin_->clearRequests();
        DownloadsList list;
        DownloadDialog dialog(nullptr, &list);
        // Starts as true so that the first round, which expects a hidden box, fails if the queued
        // call never ran.
        bool boxShown = true;
        QTimer::singleShot(0, &dialog, [&] {
            boxShown = dialog.findChild<QCheckBox*>("watermarkBox")->isVisible();
            dialog.findChild<QLineEdit*>("durationEdit")->setText("5");
            dialog.findChild<QPushButton*>("downloadButton")->click();
        });
        dialog.execForCamera(camera_, "Вход", QDateTime::currentDateTime().addSecs(-3600));
        const auto requests = standin_->requests("/api/getDownloadURL");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).field("Container"), mp4Only ? QStringLiteral("mp4") : QStringLiteral("flv"));
        // Only administrators are offered the watermark, and only with an image set.
        QCOMPARE(boxShown, mp4Only == 1 && isAccountUserAdmin());
        list.stopAll();
    }
}

// The start is a reading of the server's wall clock: TS is it less the server's offset.
void TestDownloadWindows::startGoesAsTheServersTime()
{
    // Differs on purpose from the usual 10800, so that a dialog using a stale offset would send a
    // TS 3600 too low.
    standin_->setTimeOffset(7200);
    getCurrentTime();  // the session takes the server's offset
    QCOMPARE(serverTimeOffset(), 7200);
    DownloadsList list;
    DownloadDialog dialog(nullptr, &list);
    QTimer::singleShot(0, &dialog, [&] {
        dialog.findChild<QLineEdit*>("durationEdit")->setText("15");
        dialog.findChild<QPushButton*>("downloadButton")->click();
    });
    dialog.execForCamera(camera_, "Вход", QDateTime(QDate(2020, 3, 7), QTime(9, 5, 3)));
    const auto requests = standin_->requests("/api/getDownloadURL");
    QCOMPARE(requests.size(), 1);
    // 1583571903 is 7 March 2020, 09:05:03 read as if it were UTC. Less the 7200 s offset it gives
    // 1583564703, which is 07:05:03 UTC, the true moment when a clock two hours ahead shows
    // 09:05:03.
    QCOMPARE(requests.at(0).field("TS"), QString::number(1583571903 - 7200));
    QCOMPARE(requests.at(0).field("TZ"), QStringLiteral("7200"));
    QCOMPARE(requests.at(0).field("CameraID"), QString::number(camera_));
    // The record keeps the server's wall-clock reading, not the shifted time, and drops the
    // seconds.
    QCOMPARE(list.recordValue(list.records().at(0).toObject().value("File").toString(), "RecordDate"),
             QStringLiteral("07.03.2020 - 09:05"));
    list.stopAll();
}

void TestDownloadWindows::disabledBoxOpensTheManagerLater_data()
{
    QTest::addColumn<bool>("releasedAtOnce");
    QTest::newRow("dialog kept") << false;
    QTest::newRow("dialog released right after") << true;
}

// With the box switched off, the dialog asks for the manager through its signal instead. The
// signal has to arrive exactly once, also when the owner deletes the dialog as soon as
// execForCamera() returns.
void TestDownloadWindows::disabledBoxOpensTheManagerLater()
{
    QFETCH(bool, releasedAtOnce);
    platform::openMainStore()->setValue("DisableDownloadDialog", 1);
    DownloadsList list;
    // On the heap, so that a row can delete it while the signal may still be pending.
    auto* dialog = new DownloadDialog(nullptr, &list);
    int opened = 0;
    connect(dialog, &DownloadDialog::openDownloadManager, this, [&opened] { ++opened; });
    QTimer::singleShot(0, dialog, [dialog] {
        dialog->findChild<QLineEdit*>("durationEdit")->setText("5");
        dialog->findChild<QPushButton*>("downloadButton")->click();
    });
    dialog->execForCamera(camera_, "Вход", QDateTime::currentDateTime().addSecs(-3600));
    QVERIFY(boxes_.isEmpty());
    QCOMPARE(list.records().size(), 1);
    if (releasedAtOnce)
        delete dialog;
    QTRY_COMPARE(opened, 1);
    // Gives a second, unwanted signal time to arrive; QTRY_COMPARE above stops waiting at the
    // first one. The last check, after the delete, makes sure that destruction sends none either.
    QTest::qWait(20);
    QCOMPARE(opened, 1);
    if (!releasedAtOnce)
        delete dialog;
    QCOMPARE(opened, 1);
    list.stopAll();
}

void TestDownloadWindows::sizeAndStateTexts()
{
    // The part after the comma is whole KB left over from the MB, not a decimal fraction: 5 MB and
    // 37 KB give "5,37", and one byte less than 1 MB gives 0 MB and 1023 KB, so "0,1023".
    QCOMPARE(DownloadsWidget::sizeText(5 * 1048576 + 37 * 1024), QStringLiteral("5,37\u00a0Мбайт"));
    QCOMPARE(DownloadsWidget::sizeText(0), QStringLiteral("0,0\u00a0Мбайт"));
    QCOMPARE(DownloadsWidget::sizeText(1048575), QStringLiteral("0,1023\u00a0Мбайт"));
    // The index is the state number, from 0 for an error to 3 for preparing. 4 and 5 lie outside
    // the known states and must still give a text.
    const QStringList texts = {"Ошибка", "Идет загрузка", "Загружено", "Подготовка", "Неизвестно", "Неизвестно"};
    for (int state = 0; state < 6; ++state)
        QCOMPARE(DownloadsWidget::stateText(state), texts.at(state));
}

void TestDownloadWindows::tableShowsTheRecords()
{
    QJsonObject failed = record("/x/b.mp4", "0");
    // The error holds markup on purpose: the tooltip must show the tags as characters, not render
    // them.
    failed.insert("Error", "<b>No space left on device</b>");
    storeDownloads({record("/x/a.mp4", "2", QString::number(5 * 1048576 + 37 * 1024)), failed, record("/x/c.mp4", "x")});
    // The setting is written before the widget is built. Cell texts are checked in both rounds, so
    // column 4 has to be filled even while it is hidden.
    for (int mp4Only : {0, 1}) {
        platform::openMainStore()->setValue("DownloadMp4Only", mp4Only);
        DownloadsList list;
        list.load();
        DownloadsWidget widget(&list);
        QTableWidget* table = widget.table();
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("15\u00a0мин."));
        QCOMPARE(table->item(0, 4)->text(), QStringLiteral("5,37\u00a0Мбайт"));
        QCOMPARE(table->item(0, 5)->text(), QStringLiteral("Загружено"));
        QCOMPARE(table->item(1, 5)->text(), QStringLiteral("Ошибка"));
        QCOMPARE(table->item(2, 5)->text(), QStringLiteral("Ошибка"));  // no number: read as 0 at load
        QVERIFY(table->item(1, 5)->toolTip().contains("&lt;b&gt;No space left on device"));
        QCOMPARE(table->horizontalHeaderItem(4)->text(), QStringLiteral(" Размер"));
        for (int column : {4, 6, 7, 8})
            QCOMPARE(table->isColumnHidden(column), mp4Only == 0);
        QVERIFY(!table->isColumnHidden(5));
    }
    // The same columns before the first record.
    for (int mp4Only : {0, 1}) {
        platform::openMainStore()->setValue("DownloadMp4Only", mp4Only);
        DownloadsList none;
        DownloadsWidget empty(&none);
        QCOMPARE(empty.table()->rowCount(), 0);
        for (int column : {4, 6, 7, 8})
            QCOMPARE(empty.table()->isColumnHidden(column), mp4Only == 0);
    }
}

// The selection must go with the file, not the index. Once a.mp4 is removed, b.mp4 moves from row
// 1 to row 0; a selection kept by number would land on c.mp4.
void TestDownloadWindows::selectionFollowsItsRecord()
{
    storeDownloads({record("/x/a.mp4", "2"), record("/x/b.mp4", "2"), record("/x/c.mp4", "2")});
    DownloadsList list;
    list.load();
    DownloadsWidget widget(&list);
    widget.table()->selectRow(1);
    widget.displayArchive();
    QCOMPARE(widget.fileAt(widget.table()->currentRow()), QStringLiteral("/x/b.mp4"));
    list.remove("/x/a.mp4");
    widget.displayArchive();
    QCOMPARE(widget.table()->rowCount(), 2);
    QCOMPARE(widget.fileAt(widget.table()->currentRow()), QStringLiteral("/x/b.mp4"));
}

// "Удалить" right after "Удалить из списка", before the table caught up:
// the selected row's own file goes, not the one now at its index.
void TestDownloadWindows::deleteActsOnTheRowsOwnFile()
{
    const QString a = dir_.filePath("a.mp4"), b = dir_.filePath("b.mp4"), c = dir_.filePath("c.mp4");
    for (const QString& f : {a, b, c})
        touch(f);
    storeDownloads({record(a, "2"), record(b, "2"), record(c, "2")});
    DownloadsList list;
    list.load();
    DownloadsWidget widget(&list);
    // The table still has the rows a, b, c while the list holds b, c. Row 1 shows b, but the
    // record at index 1 is c, so a delete by index would hit the wrong file.
    list.remove(a);  // as another window's "Удалить из списка" would; rows and records differ now
    QCOMPARE(widget.table()->rowCount(), 3);
    widget.table()->selectRow(1);
    // Asked first, naming the file; "Отмена" keeps it.
    answer_ = 1;
    // The argument chooses between the two menu actions: true deletes the file along with the
    // record, false takes only the record off the list.
    widget.onPopUpDelete(true);
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_.at(0).text, QStringLiteral("Удалить файл %1?").arg(b));
    QCOMPARE(boxes_.at(0).buttons, QStringList({"Удалить", "Отмена"}));
    QVERIFY(QFile::exists(b));
    QCOMPARE(list.records().size(), 2);
    boxes_.clear();
    answer_ = 0;
    widget.onPopUpDelete(true);
    QVERIFY(!QFile::exists(b));
    // The file of a is still there although its record went: removing a record from the list
    // leaves the file alone.
    QVERIFY(QFile::exists(a) && QFile::exists(c));
    // The question and then the result, where the cancelled attempt above gave the question only.
    QCOMPARE(boxes_.size(), 2);
    QCOMPARE(boxes_.at(1).title, QStringLiteral("Удаление"));
    QCOMPARE(boxes_.at(1).text, QStringLiteral("Файл: %1\nудален.").arg(b));
    QCOMPARE(boxes_.at(1).buttons, QStringList({"OK"}));
    QCOMPARE(widget.table()->rowCount(), 1);
    QCOMPARE(widget.fileAt(0), c);

    // A file that is gone already: the error, and the record goes all the same.
    QFile::remove(c);
    // answer_ is still 0, so the question is confirmed and the attempt to delete the missing file
    // really happens.
    widget.table()->selectRow(0);
    widget.onPopUpDelete(true);
    QCOMPARE(boxes_.last().title, QStringLiteral("Ошибка"));
    QCOMPARE(boxes_.last().text, QStringLiteral("Ошибка удаления файла: %1\n.").arg(c));
    QCOMPARE(list.records().size(), 0);
}

void TestDownloadWindows::deleteStopsARunningDownload()
{
    DownloadReply stall;
    FlvClip clip;
    QVERIFY(clip.load(QStringLiteral(BRENVIK_MEDIA_DIR "/av.flv"), nullptr));
    stall.body = loopedFlv(clip, 8000);
    // The reply stops halfway, which holds the download in its running state for as long as the
    // case needs it.
    stall.stallAfter = stall.body.size() / 2;
    serveDownload(standin_.server(), "/download/running.flv", {stall});
    DownloadsList list;
    const QDateTime start(QDate(2020, 3, 7), QTime(9, 5, 3));
    const QString file = list.addDownload(standin_->selfUrl() + "/download/running.flv", start, 12, "Вход", start, 15,
                                          {}, false);
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("1"), 20000);
    // State "1" alone does not prove that the partial file exists yet, and the check after the
    // delete would mean nothing if it had never been there.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(DownloadThread::partPath(file)), 20000);
    DownloadsWidget widget(&list);
    widget.table()->selectRow(0);
    answer_ = 0;
    widget.onPopUpDelete(true);
    QCOMPARE(boxes_.size(), 2);
    QCOMPARE(boxes_.at(1).text, QStringLiteral("Файл: %1\nудален.").arg(file));
    // Checked without waiting: by the time onPopUpDelete() returns, the download must have stopped
    // and its partial file be gone.
    QVERIFY(!QFile::exists(DownloadThread::partPath(file)));
    QVERIFY(!list.isRunning(file));
    QCOMPARE(list.records().size(), 0);
    QCOMPARE(widget.table()->rowCount(), 0);
}

// Returns once the dialog has closed, with the new record in `list`. The start is fixed, so
// repeated calls ask for the same piece, which is what makes two records of one piece possible.
void TestDownloadWindows::askForAMinute(DownloadsList* list)
{
    DownloadDialog dialog(nullptr, list);
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.findChild<QLineEdit*>("durationEdit")->setText("1");
        dialog.findChild<QPushButton*>("downloadButton")->click();
    });
    dialog.execForCamera(camera_, "Вход", QDateTime(QDate(2020, 3, 7), QTime(9, 5, 3)));
}

// The same piece asked again after its download failed, after a run was
// killed during it ("прервана"), and by another run: each manager action
// on one row acts on that row's own record and its own file, whatever the
// other record of the piece is or does. Real downloads over HTTP into real
// files; the dialog's own look-up of what it added tells the start.
void TestDownloadWindows::rowsActOnTheirOwnRecord_data()
{
    QTest::addColumn<QString>("before");  // how the first download of the piece ended
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("on");      // the row: "earlier" or "again"
    QTest::addColumn<bool>("running");    // the piece asked again is still downloading
    // Six pairs of action and row, run after each of three beginnings, so 18 rows. The "Открыть"
    // pairs are not running, because the row asked again needs its finished file to show.
    const struct {
        const char* action;
        const char* on;
        bool running;
    } actions[] = {
        {"Удалить", "earlier", false},           {"Удалить", "again", true},
        {"Удалить из списка", "earlier", true},  {"Удалить из списка", "again", true},
        {"Открыть", "earlier", false},           {"Открыть", "again", false},
    };
    for (const char* before : {"failed", "cut off", "another run"})
        for (const auto& a : actions)
            QTest::addRow("%s, %s on the %s row%s", before, a.action, a.on, a.running ? ", running" : "")
                << before << a.action << a.on << a.running;
}

void TestDownloadWindows::rowsActOnTheirOwnRecord()
{
    QFETCH(QString, before);
    QFETCH(QString, action);
    QFETCH(QString, on);
    QFETCH(bool, running);
    // A failing download uses up its tries before it gives in, so the pause between them is cut
    // short; cleanup() sets it back.
    DownloadThread::setRetryPause(20);
    const QString piece = QStringLiteral("/download/%1.flv").arg(camera_);
    // Day and month, time, then minutes: 7 March, 09:05:03 and one minute give "0703-090503-1".
    // The cut-off record takes this name so that it stands in the way of the new download.
    const QString name = dir_.filePath(QStringLiteral("video-%1-0703-090503-1").arg(camera_));
    FlvClip clip;
    QVERIFY(clip.load(QStringLiteral(BRENVIK_MEDIA_DIR "/av.flv"), nullptr));
    DownloadReply failing;
    failing.status = 500;
    failing.contentType = "text/html";
    failing.body = "<html>Internal error</html>";
    DownloadReply good;
    good.body = loopedFlv(clip, 60000);
    if (running)
        good.stallAfter = good.body.size() / 2;
    QList<DownloadReply> replies;
    // Exactly as many failures as one download has tries, so the first download uses them up and
    // the next request gets the good reply. The cut-off case makes no first download and needs
    // none.
    if (before != "cut off")
        for (int i = 0; i < DownloadThread::MaxTries; ++i)
            replies << failing;
    serveDownload(standin_.server(), piece, replies << good);

    // The run whose download failed (none: cut off), and the run that asks again.
    std::unique_ptr<DownloadsList> first, second;
    if (before == "cut off") {
        // Stored as still running, but under a Run that no list here has. load() must turn it into
        // a failed record, which the check of State "0" below confirms.
        QJsonObject cut = record(name + ".mp4", "1");
        cut.insert("Id", "cut-off");
        cut.insert("Run", "a run long gone");
        storeDownloads({cut});
    } else {
        first = std::make_unique<DownloadsList>();
        askForAMinute(first.get());
        QTRY_COMPARE_WITH_TIMEOUT(first->records().at(0).toObject().value("State").toString(), QStringLiteral("0"),
                                  30000);
        // The second list can learn of the failed record only through the store.
        first->save();
    }
    if (before != "failed") {
        second = std::make_unique<DownloadsList>();
        second->load();
    }
    // "failed" goes on in the list that saw the failure. The other two beginnings use a freshly
    // loaded one, and in "another run" the first list stays alive beside it.
    DownloadsList* list = before == "failed" ? first.get() : second.get();
    QCOMPARE(list->records().size(), 1);
    // From here on the records are told apart by id, because both belong to the same camera and
    // start.
    const QString earlier = DownloadsList::idOf(list->records().at(0).toObject());
    QCOMPARE(list->valueById(earlier, "State"), QStringLiteral("0"));
    boxes_.clear();
    askForAMinute(list);
    // The dialog found its own record, not the failed one of the same piece.
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_.at(0).text, QStringLiteral("Загрузка началась…"));
    QCOMPARE(list->records().size(), 2);
    const QString again = DownloadsList::idOf(list->records().at(1).toObject());
    const QString goodFile = list->valueById(again, "File");
    // The new download must get a file name of its own; with a shared one, deleting the earlier
    // row would take the new file too.
    QVERIFY2(goodFile != list->valueById(earlier, "File"), qPrintable(goodFile));
    QTRY_COMPARE_WITH_TIMEOUT(list->valueById(again, "State"), running ? QStringLiteral("1") : QStringLiteral("2"),
                              60000);
    if (running)
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(DownloadThread::partPath(goodFile)), 20000);
    else
        QVERIFY(QFile::exists(goodFile));

    DownloadManagerDialog window(list);
    window.show();
    DownloadsWidget* widget = window.downloadsWidget();
    widget->displayArchive();
    const QString target = on == "earlier" ? earlier : again;
    int row = -1;
    // Searches by id instead of assuming that the table keeps the order of the records.
    for (int r = 0; r < widget->table()->rowCount(); ++r)
        if (widget->idAt(r) == target)
            row = r;
    QVERIFY(row >= 0);
    widget->table()->selectRow(row);
    const bool onAgain = on == "again";
    const QString targetFile = list->valueById(target, "File");
    QStringList shown;
    platform::setShowInFolderHook([&shown](const QString& path) {
        shown << path;
        return true;
    });
    boxes_.clear();
    answer_ = 0;
    if (action == "Открыть")
        emit widget->table()->itemDoubleClicked(widget->table()->item(row, DownloadsWidget::CameraColumn));
    else
        widget->onPopUpDelete(action == "Удалить");
    platform::setShowInFolderHook({});

    // value(0) gives an empty Box if none was shown, so the comparison fails cleanly where at(0)
    // would assert.
    if (action == "Удалить")
        QCOMPARE(boxes_.value(0).text, QStringLiteral("Удалить файл %1?").arg(targetFile));
    if (action == "Открыть") {
        // Only the file its own download made is shown; the earlier row has none.
        QCOMPARE(shown, onAgain ? QStringList({goodFile}) : QStringList());
        QCOMPARE(list->records().size(), 2);
    } else {
        QCOMPARE(list->records().size(), 1);
        // An id that is no longer in the list gives an empty value.
        QCOMPARE(list->valueById(target, "File"), QString());
    }
    // The other row, its download and its file are as they were.
    const QString kept = onAgain ? earlier : again;
    if (action != "Открыть")
        QCOMPARE(DownloadsList::idOf(list->records().at(0).toObject()), kept);
    if (!onAgain) {
        QCOMPARE(list->isRunningById(again), running);
        QVERIFY(QFile::exists(running ? DownloadThread::partPath(goodFile) : goodFile));
        QCOMPARE(list->valueById(again, "State"), running ? QStringLiteral("1") : QStringLiteral("2"));
    } else if (action != "Открыть") {
        // Its own download stopped, its partial file gone.
        QVERIFY(!list->isRunningById(again));
        // Waits, unlike the check that the download has stopped, so the partial file may disappear
        // a moment later. The finished file must not exist either, since the reply never got past
        // its half.
        QTRY_VERIFY(!QFile::exists(DownloadThread::partPath(goodFile)));
        QVERIFY(!QFile::exists(goodFile));
        QCOMPARE(list->valueById(earlier, "State"), QStringLiteral("0"));
    }
    widget->displayArchive();
    QCOMPARE(widget->table()->rowCount(), int(list->records().size()));
    // One of the two may be null: "failed" makes no second list and "cut off" no first.
    for (DownloadsList* run : {first.get(), second.get()})
        if (run)
            run->stopAll();
}

void TestDownloadWindows::openShowsTheFileInItsFolder()
{
    // The blank, the Cyrillic letters and above all the "#", which starts a fragment in a URL,
    // would show if the path were changed on its way to the file manager.
    const QString folder = dir_.filePath("папка #1 с пробелом");
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/video-12 #1.mp4";
    touch(file);
    storeDownloads({record(file, "2"), record(dir_.filePath("gone.mp4"), "2")});
    QStringList shown;
    platform::setShowInFolderHook([&shown](const QString& path) {
        shown << path;
        return true;
    });
    DownloadsList list;
    list.load();
    DownloadsWidget widget(&list);
    emit widget.table()->itemDoubleClicked(widget.table()->item(0, 2));
    QCOMPARE(shown, QStringList({file}));
    // This file was never made, so the error box must come up and the hook must not be called a
    // second time.
    emit widget.table()->itemDoubleClicked(widget.table()->item(1, 0));
    platform::setShowInFolderHook({});
    QCOMPARE(shown.size(), 1);
    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_.at(0).title, QStringLiteral("Ошибка."));
    QCOMPARE(boxes_.at(0).text, QStringLiteral("Не удалось открыть: %1. \nВозможно файл удален.").arg(dir_.filePath("gone.mp4")));
}

void TestDownloadWindows::geometryIsKeptOrMaximised()
{
    platform::FakeScreens screens(platform::FakeScreens::sideBySide(2));
    platform::setScreens(&screens);
    DownloadsList list;
    {
        platform::openMainStore()->setValue("DownloadManagerGeometry", QRect(100, 120, 900, 400));
        // The window deletes itself after closing, and the QPointer then turns null, which the
        // wait below relies on.
        QPointer<DownloadManagerDialog> window = new DownloadManagerDialog(&list);
        QSignalSpy closed(window.data(), &DownloadManagerDialog::onClose);
        window->restoreWindowGeometry();
        window->show();
        QCOMPARE(window->geometry(), QRect(100, 120, 900, 400));
        QVERIFY(!window->isMaximized());
        // Moved after restoring, so that the value read back at the end can only have been written
        // by the close.
        window->setGeometry(QRect(50, 60, 850, 350));
        window->close();
        QCOMPARE(closed.count(), 1);
        QTRY_VERIFY(window.isNull());  // released after its close
        QCOMPARE(platform::openMainStore()->value("DownloadManagerGeometry").toRect(), QRect(50, 60, 850, 350));
    }
    {
        // This stored rectangle must come back maximised, although it is only 300 high; the 900 by
        // 400 one above must not.
        platform::openMainStore()->setValue("DownloadManagerGeometry", QRect(0, 0, 1920, 300));
        DownloadManagerDialog window(&list);
        window.restoreWindowGeometry();
        window.show();
        QVERIFY(window.isMaximized());
    }
    platform::setScreens(nullptr);
}

// Esc ends the window as its close button does: its owner hears of it and
// opens a new one next time; a running record shows its share.
void TestDownloadWindows::escClosesAndTheWindowOpensAgain()
{
    storeDownloads({record("/x/a.mp4", "2")});
    DownloadsList list;
    list.load();
    // Set after load(), because a stored "1" left by a run that is gone is loaded as a failure.
    list.updateRecord("/x/a.mp4", "State", "1");
    list.updateRecord("/x/a.mp4", "Percent", "42%");
    // Both rounds share one list, so closing the first window must leave the list and its record
    // fit for the next.
    for (int round = 0; round < 2; ++round) {
        QPointer<DownloadManagerDialog> window = new DownloadManagerDialog(&list);
        QSignalSpy closed(window.data(), &DownloadManagerDialog::onClose);
        window->show();
        // The key press is sent only once the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        QCOMPARE(window->downloadsWidget()->table()->item(0, DownloadsWidget::StateColumn)->text(),
                 QStringLiteral("Идет загрузка, 42%"));
        QTest::keyClick(window.data(), Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
        QTRY_VERIFY(window.isNull());
    }
}

BRENVIK_TEST_MAIN(TestDownloadWindows)
#include "tst_downloadwindows.moc"
