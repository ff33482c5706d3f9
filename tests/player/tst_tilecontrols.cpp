// What the operator does with one tile: its context menu, the devices,
// rename, ticker and snapshot buttons, the mouse, drag and drop, and the
// overlays. Offscreen tiles against the in-process stand-in; the modal loops
// are answered through the tile's seams, and each may delete the tile inside.

#include "fakeplayerhost.h"
#include "standinstreams.h"
#include "support/testenvironment.h"

#include "platform/messagebox.h"
#include "player/analyticsmodulesdialog.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/playerbuttonswidget.h"
#include "player/tiledialog.h"
#include "player/tilemenu.h"
#include "service/russiandates.h"
#include "service/servicesession.h"
#include "service/webapi.h"

#include <QAction>
#include <QDialog>
#include <QDrag>
#include <QDropEvent>
#include <QEventLoop>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace platform = brenvik::platform;

namespace {

// Gives the first record whose CameraID matches, or an empty object when none does. toInt() reads
// a missing CameraID as 0, so an id of 0 would match a record without one. From an empty object
// callers read an empty name and an empty device array, not an error.
QJsonObject cameraRecord(const QJsonArray& cameras, int id)
{
    for (const QJsonValue& value : cameras) {
        if (value.toObject().value(QLatin1String("CameraID")).toInt() == id)
            return value.toObject();
    }
    return {};
}

// Entries of a menu as "text|data|checked", submenus as "[title|bold]".
QStringList entries(const QMenu* menu)
{
    // Follows the menu's own order and does not go into submenus; take one with submenu() to list
    // it. An entry without data shows 0. The checked high quality entry reads "Высокое|-1|1", and
    // a group whose title is bold (font weight 75) reads "[Б|1]".
    QStringList out;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            out << QStringLiteral("-");
        else if (action->menu())
            out << QStringLiteral("[%1|%2]").arg(action->text()).arg(action->font().weight() == 75 ? 1 : 0);
        else
            out << QStringLiteral("%1|%2|%3").arg(action->text()).arg(action->data().toInt()).arg(action->isChecked());
    }
    return out;
}

// Looks at the direct entries only and returns null when no submenu has this title. The cases hand
// the result straight to entries(), which needs a menu, so the title has to match exactly.
QMenu* submenu(const QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// Searches depth first, so a camera filed in two groups is found in the first of them. An action
// that opens a submenu is not a match itself, only its contents are. Entries without data read as
// 0, so 0 is no use as a search value; menuChoicesAct() returns null for it instead.
QAction* actionWithData(const QMenu* menu, int data)
{
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            if (QAction* inner = actionWithData(action->menu(), data))
                return inner;
        } else if (!action->isSeparator() && action->data().toInt() == data) {
            return action;
        }
    }
    return nullptr;
}

// Deletes `tile` inside a modal loop of its own, as a grid rebuild there does.
void rebuildInside(QPointer<FFmpegPlayer> tile)
{
    // The deletion is requested from inside the loop because Qt carries out a deleteLater() when
    // control returns to the loop it was called in; asked for before exec(), it would wait for an
    // outer loop. The quit is queued after it, so the tile is gone when exec() returns. The
    // pointer is a QPointer by value and turns null by itself.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        if (tile)
            tile->deleteLater();
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    });
    loop.exec();
    // A failure here marks the case as failed but returns from this helper alone; the hook that
    // called it runs on.
    QVERIFY(tile.isNull());
}

// Plays a whole drag onto the middle of the tile: enter, then drop. sendEvent() delivers at once,
// so the red background can be checked between the two. The events only point at the data, which
// stays the caller's. Nothing may touch the target after the drop, since a host may delete the
// tile while handling it, as the last block of gridRebuildInsideEachModalLoop() does.
void sendDrop(FFmpegPlayer* target, QMimeData* data)
{
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QCOMPARE(target->styleSheet(), QStringLiteral("background-color: rgba(255, 0, 0, 1.0);"));
    QDropEvent drop(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace

class TestTileControls : public QObject
{
    Q_OBJECT

private:
    StandinStreams standin_;
    // Read once from the service in initTestCase() and not refreshed, so a case that changes a
    // camera has to call getCameras() again to see the change.
    QJsonArray cameras_;
    // Tiles get the address of this member. init() assigns a new value in place, so the address
    // stays the same while the recorded calls and the onCall hook of the previous case are
    // dropped.
    FakeHost host_;

    // A closed tile showing the camera's parameters, as the grid prepares it.
    std::unique_ptr<FFmpegPlayer> makeTile(int cameraId, bool fullscreen = false, bool muted = false,
                                           bool lightStream = false)
    {
        // An id that is not in the list gives a tile with an empty name and no devices. Mind the
        // order of the flags: prepareOpen() takes lightStream before muted and fullscreen near the
        // end, unlike this helper.
        const QJsonObject r = cameraRecord(cameras_, cameraId);
        auto tile = std::make_unique<FFmpegPlayer>(&host_);
        tile->resize(400, 300);
        tile->prepareOpen(cameraId, QDateTime(), r.value(QLatin1String("Name")).toString(), lightStream, muted,
                          false, r.value(QLatin1String("Devices")).toArray(), false, fullscreen, QJsonObject(), 1.0);
        return tile;
    }

    // The menu the tile builds, with the entry chosen by `choose` (null: none).
    QStringList runMenu(FFmpegPlayer* tile, std::function<QAction*(QMenu*)> choose = {})
    {
        // The entries are copied before `choose` runs, so the returned list shows the menu as it
        // opened, not what the choice changed. A null from `choose` stands for closing the menu
        // without a choice. The hook captures locals by reference and is removed before returning.
        // If the tile opens no menu, the list comes back empty.
        QStringList top;
        FFmpegPlayer::setMenuExec([&](QMenu* menu, const QPoint&) {
            top = entries(menu);
            return choose ? choose(menu) : nullptr;
        });
        tile->showContextMenu(QPoint(10, 10));
        FFmpegPlayer::setMenuExec({});
        return top;
    }

private slots:
    void initTestCase()
    {
        const QString error = standin_.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        cameras_ = getCameras();
        QVERIFY(!cameras_.isEmpty());
    }
    void cleanupTestCase() { standin_.stop(); }
    void init()
    {
        host_ = FakeHost();
        host_.cameras = cameras_;
        standin_.beginCase();
    }
    void cleanup()
    {
        // The cameras and their feed are set back too.
        const bool idle = standin_.endCase();
        FFmpegPlayer::setMenuExec({});
        FFmpegPlayer::setDialogExec({});
        FFmpegPlayer::setDragExec({});
        platform::setFileDialogHook({});
        standin_->clearOverrides();
        standin_->setCameras(StandinServer::demoCameras());
        QVERIFY2(idle, qPrintable(standin_.lastError()));
    }

    // Of the four combinations of the two flags, only full screen with sound offers the entry.
    void demoEntryOnlyFullScreenAndUnmuted_data()
    {
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("present");
        QTest::newRow("grid cell") << false << false << false;
        QTest::newRow("full screen, muted") << true << true << false;
        QTest::newRow("grid, muted") << false << true << false;
        QTest::newRow("full screen") << true << false << true;
    }
    void demoEntryOnlyFullScreenAndUnmuted()
    {
        QFETCH(bool, fullscreen);
        QFETCH(bool, muted);
        QFETCH(bool, present);
        auto tile = makeTile(1001, fullscreen, muted);
        const QStringList top = runMenu(tile.get());
        QCOMPARE(top.contains(QStringLiteral("Демо-режим|-3|0")), present);
        // The fisheye entry is there in all four rows. Without this check, a menu that was not
        // built at all would pass the three rows that expect no demo entry.
        QVERIFY(top.contains(QStringLiteral("Рыбий глаз|-4|0")));
    }

    void lowQualityOnlyWithLightStream_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<bool>("onLight");
        QTest::addColumn<QStringList>("quality");
        // Each list is the whole quality submenu, so an extra entry fails too. The last row is the
        // special one: the camera offers no low quality, but the tile already runs on it, so the
        // entry must be there to show the checked state.
        QTest::newRow("offered") << 1001 << false << QStringList{"Высокое|-1|1", "Низкое|-2|0"};
        QTest::newRow("not offered") << 2003 << false << QStringList{"Высокое|-1|1"};
        QTest::newRow("not offered, running") << 2003 << true << QStringList{"Высокое|-1|0", "Низкое|-2|1"};
    }
    void lowQualityOnlyWithLightStream()
    {
        QFETCH(int, camera);
        QFETCH(bool, onLight);
        QFETCH(QStringList, quality);
        auto tile = makeTile(camera, false, false, onLight);
        QStringList got;
        // runMenu() returns the top level only, so the submenu is read inside the callback, while
        // the menu is sure to exist. Returning null leaves the tile as it was.
        runMenu(tile.get(), [&](QMenu* menu) {
            got = entries(submenu(menu, QStringLiteral("Качество")));
            return nullptr;
        });
        QCOMPARE(got, quality);
    }

    void camerasByCategory()
    {
        // The stand-in's list: 3003 filed in two groups, the tile's group bold.
        auto tile = makeTile(3003);
        QStringList yard;
        QStringList store;
        QStringList top = runMenu(tile.get(), [&](QMenu* menu) {
            yard = entries(submenu(menu, QStringLiteral("Двор и парковка")));
            store = entries(submenu(menu, QStringLiteral("Склад Южный")));
            return nullptr;
        });
        // Everything up to the first separator belongs to the tile's own entries, and the cameras
        // follow. Without a separator indexOf() gives -1, mid(0) keeps the whole list and the
        // comparison fails.
        QCOMPARE(top.mid(top.indexOf(QStringLiteral("-")) + 1),
                 (QStringList{"[Двор и парковка|1]", "[Офис на Тверской|0]", "[Склад Южный|1]"}));
        QCOMPARE(yard.last(), QStringLiteral("Шлагбаум|3003|1"));
        QCOMPARE(store.last(), QStringLiteral("Шлагбаум|3003|1"));
        QCOMPARE(store.size(), 5);

        // Equal names in list order, sorted by name; cameras without a category last.
        auto record = [](int id, const QString& name, const QString& group) {
            // An empty group leaves the AccountGroups key out altogether, which is how a camera
            // without a category looks to the menu.
            QJsonObject r{{"CameraID", id}, {"Name", name}};
            if (!group.isEmpty())
                r.insert("AccountGroups", QJsonArray{QJsonObject{{"Name", group}}});
            return r;
        };
        // The ids run against the expected order on purpose. Both "Вход" in group "Б" must stay 7
        // before 5 as listed, so a sort by id would show. "Яма" is listed before "Дверь" but must
        // come after it, so a missing sort would show too.
        const QJsonArray list{record(7, "Вход", "Б"), record(5, "Вход", "Б"), record(6, "Арка", "Б"),
                              record(9, "Яма", ""), record(8, "Дверь", ""), record(4, "Вход", "А")};
        QMenu menu;
        tilemenu::TileState state;
        state.cameraId = 5;
        // Builds the menu without a tile or the service, so the list can be any. mid(3) below
        // skips the entries ahead of the cameras. Group "Б" is bold because it holds camera 5, the
        // one in the state; "А" does not hold it.
        tilemenu::build(&menu, state, list);
        QCOMPARE(entries(&menu).mid(3), (QStringList{"[А|0]", "[Б|1]", "Дверь|8|0", "Яма|9|0"}));
        QCOMPARE(entries(submenu(&menu, "Б")), (QStringList{"Арка|6|0", "Вход|7|0", "Вход|5|1"}));
    }

    void menuChoicesAct_data()
    {
        QTest::addColumn<int>("data");
        QTest::addColumn<QString>("expected");
        // The expected text is what menuChoicesAct() gathers from the host. For -2 the host gets
        // the pair (1001, true), written "light 1001 1", and then the tile is replaced by its own
        // camera so that the stream opens again in the other quality.
        QTest::newRow("other camera") << 2002 << "replace 2002 Зона погрузки";
        QTest::newRow("own camera") << 1001 << "replace 1001 Вход";
        QTest::newRow("high") << -1 << "light 1001 0; replace 1001 Вход";
        QTest::newRow("low") << -2 << "light 1001 1; replace 1001 Вход";
        QTest::newRow("demo") << -3 << "demo";
        QTest::newRow("nothing") << 0 << "";
    }
    void menuChoicesAct()
    {
        QFETCH(int, data);
        QFETCH(QString, expected);
        // Full screen and with sound, since the demo entry is missing otherwise and
        // actionWithData() would return null for -3.
        auto tile = makeTile(1001, true);
        runMenu(tile.get(), [&](QMenu* menu) { return data ? actionWithData(menu, data) : nullptr; });
        // Quality changes are gathered first, replacements second and the demo state last. The
        // text therefore fixes what was called and with which values, not the order between the
        // kinds of calls.
        QStringList did;
        for (const auto& l : host_.lightStreams)
            did << QStringLiteral("light %1 %2").arg(l.first).arg(int(l.second));
        for (const auto& r : host_.replaced) {
            QCOMPARE(r.tile, tile.get());
            did << QStringLiteral("replace %1 %2").arg(r.cameraId).arg(r.name);
        }
        if (tile->isDemoMode())
            did << QStringLiteral("demo");
        QCOMPARE(did.join(QStringLiteral("; ")), expected);
        // The list is taken before the choice acts, so the entry still reads checked ("|1") while
        // the tile has left the demo mode by the time runMenu() returns.
        if (data == -3) {
            // Chosen again, it ends the demo mode.
            const QStringList top = runMenu(tile.get(), [&](QMenu* menu) { return actionWithData(menu, -3); });
            QVERIFY(top.contains(QStringLiteral("Демо-режим|-3|1")));
            QVERIFY(!tile->isDemoMode());
        }
    }

    void fisheyeEntryShowsTheSliders()
    {
        FFmpegPlayer tile(&host_);
        tile.resize(400, 300);
        // The tile is shown because isVisible() on the slider frame is false as long as the tile
        // itself is hidden. It is opened because the fisheye state is read from the stream thread,
        // which a closed tile from makeTile() does not have.
        tile.show();
        tile.open(1003, QDateTime(), QStringLiteral("Холл (панорама)"), false, true, false, {}, false, false, {}, 1.0);
        QVERIFY(tile.streamThread());
        runMenu(&tile, [](QMenu* menu) { return actionWithData(menu, -4); });
        QVERIFY(tile.streamThread()->isFisheyeEnabled());
        QVERIFY(tile.fisheyeFrame()->isVisible());
        const QStringList top = runMenu(&tile, [](QMenu* menu) { return actionWithData(menu, -4); });
        QVERIFY(top.contains(QStringLiteral("Рыбий глаз|-4|1")));
        QVERIFY(!tile.streamThread()->isFisheyeEnabled());
        QVERIFY(!tile.fisheyeFrame()->isVisible());
    }

    void devicesCalledOnTheService()
    {
        // The intercom's one device: no menu.
        auto tile = makeTile(1005);
        // The tile is not shown here, so isVisible() would be false for any button; isHidden()
        // tells whether the button itself was hidden.
        QVERIFY(!tile->devicesButton()->isHidden());
        int menus = 0;
        FFmpegPlayer::setMenuExec([&](QMenu*, const QPoint&) {
            ++menus;
            return nullptr;
        });
        tile->devicesButton()->click();
        QCOMPARE(menus, 0);
        auto calls = standin_->requests(QStringLiteral("/api/callControlledDevice"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.last().field(QStringLiteral("ControlledDeviceID")), QStringLiteral("501"));
        QCOMPARE(calls.last().field(QStringLiteral("CameraID")), QStringLiteral("1005"));

        // More: a menu in array order; a device without a numeric id is called as 0.
        const QJsonArray devices{QJsonObject{{"ID", 501}, {"Name", "Замок"}},
                                 QJsonObject{{"ID", "x"}, {"Name", "Ворота"}}};
        // The second device's ID is the text "x", which toInt() reads as 0. The menu entry then
        // carries 0 and the service is called with "0".
        tile->prepareOpen(1005, QDateTime(), QStringLiteral("Домофон"), false, false, false, devices, false, false,
                          {}, 1.0);
        // The second entry is picked first, so the order of the requests shows that the choice
        // decides and not the position. After the earlier click with 501, the calls read 501, 0,
        // 501.
        for (int pick : {1, 0}) {
            QStringList shown;
            // Starts as the tile, not null, so the null check below also proves that the hook ran.
            // The menu must have no parent: a child of the tile would be destroyed with it when
            // the grid is rebuilt while the menu is open.
            QObject* parent = tile.get();
            FFmpegPlayer::setMenuExec([&](QMenu* menu, const QPoint&) {
                ++menus;
                shown = entries(menu);
                parent = menu->parent();
                return menu->actions().at(pick);
            });
            tile->devicesButtonClicked();
            QCOMPARE(shown, (QStringList{"Замок|501|0", "Ворота|0|0"}));
            QCOMPARE(parent, nullptr);
        }
        QCOMPARE(menus, 2);
        calls = standin_->requests(QStringLiteral("/api/callControlledDevice"));
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls.at(1).field(QStringLiteral("ControlledDeviceID")), QStringLiteral("0"));
        QCOMPARE(calls.at(2).field(QStringLiteral("ControlledDeviceID")), QStringLiteral("501"));
    }

    void renameOnTheService()
    {
        const auto answer = [](const QString& name) {
            // The name is captured by value because the hook outlives the call that installs it. A
            // dialog without the expected field, with a parent or of another size is rejected, so
            // it shows up below as a rename that did not happen.
            FFmpegPlayer::setDialogExec([name](QDialog* dialog) {
                QLineEdit* edit = dialog->findChild<QLineEdit*>(QStringLiteral("cameraName-lineEdit"));
                if (!edit || dialog->parent() || dialog->size() != QSize(400, 100))
                    return int(QDialog::Rejected);
                edit->setText(name);
                return int(QDialog::Accepted);
            });
        };
        auto tile = makeTile(1001);
        tile->open(1001, QDateTime(), QStringLiteral("Вход"), false, false, false, {}, false, false, {}, 1.0);
        answer(QStringLiteral("Главный вход"));
        tile->editNameButtonClicked();
        QCOMPARE(tile->cameraName(), QStringLiteral("Главный вход"));
        QCOMPARE(tile->titleLabel()->text(), QStringLiteral("Главный вход"));
        // A rename that the service accepts calls the host once. The refused rename further down
        // must leave this count at 1.
        QCOMPARE(host_.restores, 1);
        // Asks the service again, since cameras_ still holds the old name.
        QCOMPARE(cameraRecord(getCameras(), 1001).value("Name").toString(), QStringLiteral("Главный вход"));
        QVERIFY(!tile->renameDialog());

        // Not editable: the service refuses, nothing changes.
        auto other = makeTile(2004);
        other->open(2004, QDateTime(), QStringLiteral("Стеллажи Б"), false, false, false, {}, false, false, {}, 1.0);
        answer(QStringLiteral("Другое"));
        other->editNameButtonClicked();
        QCOMPARE(other->cameraName(), QStringLiteral("Стеллажи Б"));
        QCOMPARE(other->titleLabel()->text(), QStringLiteral("Стеллажи Б"));
        QCOMPARE(host_.restores, 1);
        QVERIFY(!other->renameDialog());

        // Cancelled: the dialog stays until the next click, which replaces it.
        FFmpegPlayer::setDialogExec([](QDialog*) { return int(QDialog::Rejected); });
        // A cancelled dialog is kept by the tile, unlike the accepted one above. The second click
        // must make a new one. The old one is deleted later, through the event loop, so its end is
        // waited for.
        other->editNameButtonClicked();
        QPointer<QDialog> first = other->renameDialog();
        QVERIFY(first);
        other->editNameButtonClicked();
        QVERIFY(other->renameDialog() && other->renameDialog() != first);
        QTRY_VERIFY(first.isNull());
    }

    void tickerOnTheService()
    {
        auto tile = makeTile(1005);
        QString preset;
        // The field must already hold the text from the service when the dialog opens. Clearing it
        // and accepting switches the ticker off: the request carries Enabled "0" with an empty
        // Text, and the service then returns an empty text.
        FFmpegPlayer::setDialogExec([&](QDialog* dialog) {
            QLineEdit* edit = dialog->findChild<QLineEdit*>(QStringLiteral("ticker-lineEdit"));
            preset = edit->text();
            edit->clear();
            return int(QDialog::Accepted);
        });
        tile->tickerButton()->click();
        QCOMPARE(preset, QStringLiteral("Добро пожаловать!"));
        const auto sent = standin_->requests(QStringLiteral("/api/SetIntercomTickerText"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.last().field(QStringLiteral("Enabled")), QStringLiteral("0"));
        QCOMPARE(sent.last().field(QStringLiteral("Text")), QString());
        QVERIFY(!tile->tickerDialog());
        QCOMPARE(getIntercomTickerText(1005), QString());
    }

    void snapshotOfTheStream()
    {
        // The host's list gives this camera another name than open() below does. The file name
        // must come from the list, with the slash and the backslash taken out: "Вход/двор\1"
        // becomes "Входдвор1".
        host_.cameras = QJsonArray{QJsonObject{{"CameraID", 1001}, {"Name", "Вход/двор\\1"}}};
        FFmpegPlayer tile(&host_);
        tile.resize(320, 240);
        tile.show();
        tile.open(1001, QDateTime(), QStringLiteral("Вход"), false, true, false, {}, false, false, {}, 1.0);
        // The snapshot copies the label's picture, so a first frame has to arrive. Closing the
        // tile afterwards keeps that picture from changing between the save and the comparison.
        QTRY_VERIFY_WITH_TIMEOUT(!tile.videoLabel()->pixmap(Qt::ReturnByValue).isNull(), 15000);
        // Stopped, the tile keeps showing the stream's last picture.
        tile.close();

        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("shot.png"));
        platform::FileDialogRequest asked;
        platform::setFileDialogHook([&](QWidget*, const platform::FileDialogRequest& r) {
            asked = r;
            return path;
        });
        tile.snapshotButtonClicked();
        QVERIFY(asked.kind == platform::FileDialogKind::SaveFile);
        QCOMPARE(asked.caption, QStringLiteral("Сохранить..."));
        QCOMPARE(asked.filter, QStringLiteral("PNG"));
        QVERIFY2(asked.directory.startsWith(QStringLiteral("Входдвор1 ")), qPrintable(asked.directory));
        QVERIFY(asked.directory.endsWith(QStringLiteral(".png")));
        // The service's date and time, the month in Russian: "16 декабря 2026 21.05.03".
        const QString stamp = asked.directory.mid(10).chopped(4);
        // The prefix "Входдвор1 " is ten characters and ".png" is four, so what remains is the
        // stamp alone. "16 декабря 2026 21.05.03" splits into day, month, year and time.
        const QStringList parts = stamp.split(QLatin1Char(' '));
        QCOMPARE(parts.size(), 4);
        const QDateTime named = QDateTime::fromString(parts.at(2) + QLatin1Char(' ') + parts.at(3),
                                                      QStringLiteral("yyyy HH.mm.ss"));
        QVERIFY2(named.isValid(), qPrintable(asked.directory));
        const QDateTime now = serverNow();
        // The parsed value has no day or month, since only "2026 21.05.03" was read. Its time is
        // put on the service's present date for the comparison; day and month are checked as text
        // on the next line. Five seconds allow for the chooser and the save.
        QVERIFY2(qAbs(QDateTime(now.date(), named.time()).secsTo(now)) <= 5, qPrintable(asked.directory));
        QCOMPARE(parts.at(0) + QLatin1Char(' ') + parts.at(1), formatRussianDate(now.date()));
        QVERIFY2(!stamp.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(stamp));
        const QImage saved(path);
        QVERIFY(!saved.isNull());
        // QImage compares the format as well as the pixels, and a loaded PNG may have another
        // format than the label's picture, so both are converted first.
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32),
                 tile.videoLabel()->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32));

        // A name only of separators, a folder that cannot hold the file: nothing written.
        host_.cameras = QJsonArray{QJsonObject{{"CameraID", 1001}, {"Name", "/\\/"}}};
        // shot.png is a file by now, so it cannot be a folder and the save has to fail. The camera
        // name of three separators leaves nothing, so the proposed name starts with the space
        // before the date.
        path = dir.filePath(QStringLiteral("shot.png/inside.png"));
        tile.snapshotButtonClicked();
        QVERIFY2(asked.directory.startsWith(QLatin1Char(' ')), qPrintable(asked.directory));
        QVERIFY(!QFile::exists(path));
    }

    void snapshotEqualsThePicture()
    {
        // A still picture in the label: the file holds exactly it.
        auto tile = makeTile(1001);
        // Each pixel depends on its position, so a shifted or scaled copy would not be equal. At x
        // = 159, y = 89 the blue part is 14151 & 255 = 71.
        QImage picture(160, 90, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x, y, (x * y) & 0xff));
        tile->videoLabel()->setPixmap(QPixmap::fromImage(picture));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("still.png"));
        platform::setFileDialogHook([&](QWidget*, const platform::FileDialogRequest&) { return path; });
        tile->snapshotButtonClicked();
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), picture);

        // Only a text: nothing to copy, no chooser.
        bool asked = false;
        platform::setFileDialogHook([&](QWidget*, const platform::FileDialogRequest&) {
            asked = true;
            return path;
        });
        // Setting a text on a QLabel drops its picture, so the snapshot finds nothing to save and
        // must return before it opens the chooser.
        tile->videoLabel()->setText(QStringLiteral("Нет сигнала"));
        tile->snapshotButtonClicked();
        QVERIFY(!asked);
    }

    void dragOnlyFromTheBottomStrip_data()
    {
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<bool>("bottom");
        QTest::addColumn<bool>("drags");
        // A tile in full screen does not drag even from the strip, so the third row uses the same
        // point as the first.
        QTest::newRow("bottom strip") << false << true << true;
        QTest::newRow("picture") << false << false << false;
        QTest::newRow("full screen") << true << true << false;
    }
    void dragOnlyFromTheBottomStrip()
    {
        QFETCH(bool, fullscreen);
        QFETCH(bool, bottom);
        QFETCH(bool, drags);
        auto tile = makeTile(1001, fullscreen);
        tile->titleLabel()->setText(QStringLiteral("Вход"));
        tile->titleLabel()->adjustSize();
        tile->show();
        QVERIFY(tile->titleLabel()->width() < tile->width() / 2);
        QByteArray dragged;
        QString text;
        // A real drag would run its own loop and wait for the mouse. The hook only copies the data
        // out, so an empty `dragged` means that no drag began.
        FFmpegPlayer::setDragExec([&](QDrag* drag) {
            dragged = drag->mimeData()->data(QStringLiteral("cameraID"));
            text = drag->mimeData()->text();
            return Qt::IgnoreAction;
        });
        // The tile is 300 high: y is 295 for the strip and 150 for the picture.
        const QPoint at(10, bottom ? tile->height() - 5 : tile->height() / 2);
        QTest::mousePress(tile.get(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(tile.get(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(!dragged.isEmpty(), drags);
        if (drags) {
            QCOMPARE(dragged, QByteArray("1001"));
            QCOMPARE(text, QStringLiteral("Вход"));
        }
        // The right button never drags.
        dragged.clear();
        // Pressed at the same point as before, so in the first row the button is the only
        // difference from the press that did start a drag.
        QTest::mousePress(tile.get(), Qt::RightButton, Qt::NoModifier, at);
        QVERIFY(dragged.isEmpty());
    }

    void drops_data()
    {
        QTest::addColumn<QByteArray>("cameraId");
        QTest::addColumn<bool>("withId");
        QTest::addColumn<int>("replaced");
        // 0 in the last column means the host must not be called. "+7" and "-5" are numbers to
        // toInt() but not plain digits, and 99999999999 does not fit a 32-bit int.
        QTest::newRow("other camera") << QByteArray("2002") << true << 2002;
        QTest::newRow("same camera") << QByteArray("1001") << true << 0;
        QTest::newRow("letters") << QByteArray("abc") << true << 0;
        QTest::newRow("negative") << QByteArray("-5") << true << 0;
        QTest::newRow("too large") << QByteArray("99999999999") << true << 0;
        QTest::newRow("signed") << QByteArray("+7") << true << 0;
        QTest::newRow("zero") << QByteArray("0") << true << 0;
        QTest::newRow("no id") << QByteArray() << false << 0;
    }
    void drops()
    {
        QFETCH(QByteArray, cameraId);
        QFETCH(bool, withId);
        QFETCH(int, replaced);
        auto target = makeTile(1001);
        target->show();
        QMimeData data;
        data.setText(QStringLiteral("Зона погрузки"));
        if (withId)
            data.setData(QStringLiteral("cameraID"), cameraId);
        sendDrop(target.get(), &data);
        // The red must go after every drop, also after one that is refused.
        QCOMPARE(target->styleSheet(), QStringLiteral("background-color: transparent;"));
        QCOMPARE(host_.replaced.size(), replaced ? 1 : 0);
        if (replaced) {
            QCOMPARE(host_.replaced.first().tile, target.get());
            QCOMPARE(host_.replaced.first().cameraId, replaced);
            QCOMPARE(host_.replaced.first().name, QStringLiteral("Зона погрузки"));
        }
    }

    void dropOfAnotherTile()
    {
        auto source = makeTile(2002);
        auto target = makeTile(1001);
        target->show();
        // createDragData() hands the data to the caller. No QDrag takes it over here, so the
        // unique_ptr frees it.
        std::unique_ptr<QMimeData> data(source->createDragData());
        sendDrop(target.get(), data.get());
        QCOMPARE(host_.replaced.size(), 1);
        // The id and the name both come from the source tile through the data, the same way as in
        // a real drag.
        QCOMPARE(host_.replaced.first().cameraId, 2002);
        QCOMPARE(host_.replaced.first().name, QStringLiteral("Зона погрузки"));

        // Leaving takes the red away again.
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // The drop above has already made the background transparent, so a new enter is needed to
        // turn it red before the leave is tested.
        QApplication::sendEvent(target.get(), &enter);
        QDragLeaveEvent leave;
        QApplication::sendEvent(target.get(), &leave);
        QCOMPARE(target->styleSheet(), QStringLiteral("background-color: transparent;"));
    }

    void wheelNeverReachesTheParents()
    {
        // A tile in a scrolled area: what the wheel over it reaches beyond the tile.
        QScrollArea area;
        auto* content = new QWidget;
        // Much taller than the 400 high area, so there is something to scroll. The area takes over
        // the content and deletes the tile and the label with it, which is why none of them is
        // deleted here.
        content->setFixedSize(400, 3000);
        auto* tile = new FFmpegPlayer(&host_);
        tile->setParent(content);
        tile->setGeometry(0, 0, 400, 300);
        auto* plain = new QLabel(QStringLiteral("ниже"), content);
        plain->setGeometry(0, 400, 400, 50);
        area.setWidget(content);
        area.resize(420, 400);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // Qt passes a wheel on to the parents only while each widget ignores it.
        auto spin = [](QWidget* at) {
            QWheelEvent wheel(QPointF(20, 20), at->mapToGlobal(QPoint(20, 20)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            // An event starts out accepted, so it is ignored first; a true result then means that
            // the widget accepted it. The plain label is the counter-check: the same event stays
            // ignored there.
            wheel.ignore();
            QApplication::sendEvent(at, &wheel);
            return wheel.isAccepted();
        };
        QVERIFY(spin(tile));
        QVERIFY(!spin(plain));
        QCOMPARE(area.verticalScrollBar()->value(), 0);
    }

    void mouseOnTheTile()
    {
        auto tile = makeTile(1001);
        tile->titleLabel()->setText(QStringLiteral("Вход"));
        tile->titleLabel()->adjustSize();
        tile->show();
        // Keeps a press on the tile from starting a real drag, which would block the case.
        FFmpegPlayer::setDragExec([](QDrag*) { return Qt::IgnoreAction; });

        // A double click of the left button only.
        QSignalSpy doubleClicks(tile.get(), &FFmpegPlayer::mouseDoubleClickEvent);
        QTest::mouseDClick(tile.get(), Qt::RightButton, Qt::NoModifier, QPoint(200, 100));
        QCOMPARE(doubleClicks.count(), 0);
        QTest::mouseDClick(tile.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
        QCOMPARE(doubleClicks.count(), 1);

        // Moves over the title show the move cursor; every filtered event is passed on.
        QSignalSpy filtered(tile.get(), &FFmpegPlayer::eventFilterSignal);
        // The events go straight to the labels, as Qt would deliver them, and reach the tile
        // through its event filter. Other events may be filtered as well, so the count below is a
        // minimum.
        QMouseEvent overTitle(QEvent::MouseMove, QPointF(3, 3), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tile->titleLabel(), &overTitle);
        QCOMPARE(tile->cursor().shape(), Qt::SizeAllCursor);
        QMouseEvent overPicture(QEvent::MouseMove, QPointF(200, 100), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tile->videoLabel(), &overPicture);
        QCOMPARE(tile->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(filtered.count() >= 2);

        // An account event: red text top right, a red border until the next press.
        // Its time on the service's wall clock, as the lists show it.
        const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
        // The tile adds the service's offset to Time, so the offset is taken off here. With an
        // offset of 10800 s, Time would be 02:06:07 UTC and the label would show 05:06:07. Using
        // UTC keeps the time zone of the test machine out of it.
        tile->showCustomEvent(
            QJsonObject{{"Name", "Тревога"}, {"Time", when.toSecsSinceEpoch() - serverTimeOffset()}});
        QLabel* label = tile->eventLabel();
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Тревога 05:06:07 04.03.2026"));
        QCOMPARE(label->x() + label->width(), tile->videoLabel()->width());
        QCOMPARE(label->y(), 0);
        QCOMPARE(tile->videoLabel()->styleSheet(),
                 QStringLiteral("border-width: 3px; border-style: solid; border-color: red;"));
        // The right button is enough to end the alarm, and it starts no drag. The label's normal
        // style must come back along with it.
        QTest::mousePress(tile.get(), Qt::RightButton, Qt::NoModifier, QPoint(200, 100));
        QVERIFY(!label->isVisible());
        QCOMPARE(tile->videoLabel()->styleSheet(), QStringLiteral("QLabel {color: #cccccc; font-size: 16pt;}"));
        // An event without a name must still show its label; the text then begins with the space
        // that separates name and time.
        tile->showCustomEvent(QJsonObject());
        QVERIFY(label->text().startsWith(QLatin1Char(' ')));
    }

    void textOverlays()
    {
        auto tile = makeTile(1001);
        tile->show();
        // The label is made by the first text, not with the tile.
        QVERIFY(!tile->debugTextLabel());
        tile->appendDebugText(QStringLiteral("one"));
        tile->appendDebugText(QStringLiteral("<b>two</b>"));
        QLabel* debug = tile->debugTextLabel();
        // Each text is added behind a line break, so two texts give three lines, the first one
        // empty. The tags stay visible because the label is plain text.
        QCOMPARE(debug->text(), QStringLiteral("\none\n<b>two</b>"));
        QCOMPARE(debug->text().split(QLatin1Char('\n')).size(), 3);
        QCOMPARE(debug->textFormat(), Qt::PlainText);
        QCOMPARE(debug->x() + debug->width(), tile->videoLabel()->width());
        QCOMPARE(debug->y() + debug->height(), tile->videoLabel()->height() - tile->buttonsWidget()->height());

        tile->showTourEvent(QJsonObject{{"EventSubjectName", "Вход"}});
        // The text is the date, a space and the subject. A missing date leaves the space in front,
        // a missing subject leaves it at the end, as the next event shows.
        QCOMPARE(tile->eventLabel()->text(), QStringLiteral(" Вход"));
        QVERIFY(tile->eventLabel()->wordWrap());
        QVERIFY(tile->eventLabel()->styleSheet().contains(QStringLiteral("color: #ffffff")));
        tile->showTourEvent(QJsonObject{{"CreationDate", "2026-03-04 05:06:07"}});
        QCOMPARE(tile->eventLabel()->text(), QStringLiteral("2026-03-04 05:06:07 "));

        tile->showEventMessage(QJsonObject{{"Message2", "<i>Дверь открыта</i>"}});
        // Held through a QPointer because the next message makes a new label. The old one is
        // deleted through the event loop, so its end is waited for below.
        QPointer<QLabel> first = tile->eventMessageLabel();
        QCOMPARE(first->text(), QStringLiteral("<i>Дверь открыта</i>"));
        QCOMPARE(first->textFormat(), Qt::PlainText);
        // Along the top, beside the tour's text shown before it rather than over it.
        QCOMPARE(first->y(), 0);
        QVERIFY(!first->geometry().intersects(tile->eventLabel()->geometry()));
        QVERIFY(first->isVisible());
        tile->showEventMessage(QJsonObject());
        QCOMPARE(tile->eventMessageLabel()->text(), QString());
        QTRY_VERIFY(first.isNull());
    }

    // Each modal loop of the tile with the tile deleted inside it: the tile
    // touches nothing of itself afterwards (the sanitizer build sees it).
    void gridRebuildInsideEachModalLoop()
    {
        QTemporaryDir dir;
        {
            // The tile is released from its unique_ptr because it is deleted inside the hook; a
            // remaining owner would delete it a second time. The same goes for each block below.
            QPointer<FFmpegPlayer> tile = makeTile(1001).release();
            FFmpegPlayer::setMenuExec([&](QMenu* menu, const QPoint&) {
                // The choice is found before the rebuild and returned after it, so the tile code
                // gets a valid entry although the tile is gone. It must drop the choice: the host
                // sees no replacement.
                QAction* own = actionWithData(menu, 2002);
                rebuildInside(tile);
                return own;
            });
            tile->showContextMenu(QPoint(1, 1));
            QVERIFY(host_.replaced.isEmpty());
        }
        {
            QPointer<FFmpegPlayer> tile = makeTile(1005).release();
            // Two devices are needed, because with a single one the tile calls the device at once
            // and opens no menu.
            tile->prepareOpen(1005, QDateTime(), QStringLiteral("Домофон"), false, false, false,
                              QJsonArray{QJsonObject{{"ID", 501}}, QJsonObject{{"ID", 502}}}, false, false, {}, 1.0);
            const int before = standin_->requests(QStringLiteral("/api/callControlledDevice")).size();
            FFmpegPlayer::setMenuExec([&](QMenu* menu, const QPoint&) {
                QAction* first = menu->actions().first();
                rebuildInside(tile);
                return first;
            });
            tile->devicesButtonClicked();
            QCOMPARE(standin_->requests(QStringLiteral("/api/callControlledDevice")).size(), before);
        }
        for (bool rename : {true, false}) {
            QPointer<FFmpegPlayer> tile = makeTile(1005).release();
            QPointer<QDialog> shown;
            FFmpegPlayer::setDialogExec([&](QDialog* dialog) {
                shown = dialog;
                rebuildInside(tile);
                return int(QDialog::Accepted);
            });
            // Counts the requests to all paths. The ticker asks for its present text before its
            // dialog opens, which makes one more; the rename dialog opens without a request. An
            // accepted dialog must send nothing once the tile is gone.
            const int before = standin_->requests().size();
            if (rename)
                tile->editNameButtonClicked();
            else
                tile->tickerButtonClicked();
            QTRY_VERIFY(shown.isNull());
            // Only the ticker's preset was asked for; nothing was saved.
            QCOMPARE(standin_->requests().size(), before + (rename ? 0 : 1));
        }
        {
            QPointer<FFmpegPlayer> tile = makeTile(1001).release();
            // Any picture will do. It is needed because without one the chooser does not open.
            tile->videoLabel()->setPixmap(QPixmap(16, 16));
            const QString path = dir.filePath(QStringLiteral("late.png"));
            platform::setFileDialogHook([&](QWidget* parent, const platform::FileDialogRequest&) {
                // A chooser with a parent is answered with an empty path and no rebuild, so the
                // tile survives and the isNull() check below fails.
                if (parent)
                    return QString();
                rebuildInside(tile);
                return path;
            });
            tile->snapshotButtonClicked();
            QVERIFY(tile.isNull());
            QVERIFY(!QFile::exists(path));
        }
        {
            QPointer<FFmpegPlayer> tile = makeTile(1001).release();
            tile->titleLabel()->setText(QStringLiteral("Вход"));
            tile->titleLabel()->adjustSize();
            tile->show();
            QPointer<QDrag> running;
            FFmpegPlayer::setDragExec([&](QDrag* drag) {
                running = drag;
                rebuildInside(tile);
                return Qt::MoveAction;
            });
            // y is 295 of 300, inside the strip that starts a drag. No release follows, because
            // the tile no longer exists when the press returns.
            QTest::mousePress(tile.data(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 295));
            QVERIFY(tile.isNull());
            QTRY_VERIFY(running.isNull());
        }
        {
            // A drop whose replacement rebuilds the grid at once.
            QPointer<FFmpegPlayer> tile = makeTile(1001).release();
            tile->show();
            // Deletes at once and not through deleteLater(), so the tile is already gone when the
            // host's call returns into its drop handler. The hook refers to a local of this block;
            // init() drops it with the old host.
            host_.onCall = [&] { delete tile.data(); };
            QMimeData data;
            data.setData(QStringLiteral("cameraID"), "2002");
            sendDrop(tile.data(), &data);
            QVERIFY(tile.isNull());
        }
    }

    // The tile's own web API calls wait in a nested loop: a grid rebuild
    // there deletes the tile, and nothing of it is touched afterwards (the
    // sanitizer build sees it).
    void tileDeletedInsideItsOwnApiCall_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("analytics modules") << QStringLiteral("/api/GetAnalyticsModules");
        QTest::newRow("analytics save") << QStringLiteral("/api/setCameraAnalyticsModules");
        QTest::newRow("rename") << QStringLiteral("/api/EditCamera");
        QTest::newRow("ticker text") << QStringLiteral("/api/GetIntercomTickerText");
    }
    void tileDeletedInsideItsOwnApiCall()
    {
        QFETCH(QString, path);
        QPointer<FFmpegPlayer> tile = makeTile(1005).release();
        QPointer<QDialog> modules;
        // Saving needs an open modules dialog, so one is opened first. This happens before the
        // counters below start, so neither its dialog nor its requests are counted.
        if (path == QLatin1String("/api/setCameraAnalyticsModules")) {
            FFmpegPlayer::setDialogExec([](QDialog*) { return int(QDialog::Rejected); });
            tile->analyticsButtonClicked();
            modules = tile->modulesDialog();
            QVERIFY(modules);
        }
        int dialogs = 0;
        FFmpegPlayer::setDialogExec([&](QDialog* dialog) {
            ++dialogs;
            // A changed name makes the rename reach the service; the other rows are not expected
            // to show a dialog here at all.
            if (auto* edit = dialog->findChild<QLineEdit*>())
                edit->setText(QStringLiteral("Новое имя"));
            return int(QDialog::Accepted);
        });

        // The call is under way when the grid is rebuilt: its answer waits until the tile is gone.
        const int before = standin_->requests(path).size();
        // Has to be in place before the click, because the click does not return until the call
        // has ended.
        brenvik::test::actOnArrival(standin_.server(), path, tile, [&] { tile->deleteLater(); }, tile);

        if (path == QLatin1String("/api/GetAnalyticsModules"))
            tile->analyticsButtonClicked();
        else if (path == QLatin1String("/api/setCameraAnalyticsModules"))
            tile->vaDialogSaveButtonClicked();
        else if (path == QLatin1String("/api/EditCamera"))
            tile->editNameButtonClicked();
        else
            tile->tickerButtonClicked();

        QVERIFY(tile.isNull());
        // Exactly one request: the call was really made, and it was not repeated after the tile
        // had gone.
        QCOMPARE(standin_->requests(path).size(), before + 1);
        // Nothing went on after the call: no dialog after the wait, no rebuild, no update.
        QCOMPARE(dialogs, path == QLatin1String("/api/EditCamera") ? 1 : 0);
        QCOMPARE(host_.restores, 0);
        QCOMPARE(host_.analyticsUpdates, 0);
        // The modules dialog must go together with its tile. In the other rows the pointer was
        // null from the start and this passes at once.
        QTRY_VERIFY(modules.isNull());
    }
};

BRENVIK_TEST_MAIN(TestTileControls)
#include "tst_tilecontrols.moc"
