// What the tiles' bars paint on a real X display, with the window as the
// program starts it on that screen (run once on 1920 x 1080 and once on
// 1600 x 900), at every square grid from 1 x 1 to 8 x 8, for sets of names
// that share their beginnings ("Шлагбаум N", "Камера N", a 20-letter
// beginning, long numbers, "Склад N вход"), a lone long name among short
// ones, and intercoms with sound: each pair of tiles reads differently as
// the screenshot shows them painted; each name whole, or its beginning, "…"
// and the end that tells it from the others (wherever that fits), six
// letters at the least; a lone name from its start; every button whole
// inside the bar, none over another or over the name, and those left out
// offered by the more button, or the name's "…" where the more button
// itself has no room, and by the tile's menu; the name as the tool tip of
// the whole tile. A screenshot of each grid is left in the build tree.

#include "idlestreamthread.h"
#include "windowprobes.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "player/ffmpegplayer.h"
#include "player/audiobutton.h"
#include "player/playerbuttonswidget.h"
#include "player/ptzbutton.h"
#include "player/ffmpegthread.h"
#include "player/streamcontroller.h"
#include "player/streamthreadfactory.h"
#include "player/tilemenu.h"
#include "service/namecuts.h"
#include "player/tilenames.h"
#include "player/titleelider.h"
#include "player/zoombutton.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTextDocumentFragment>

#include <algorithm>

namespace {

// The 64 tiles' threads wake seldom, leaving a starved core to the window.
constexpr int QuietWakeMs = 25;
constexpr QChar Ellipsis(0x2026);

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params, 0, QuietWakeMs);
}

QJsonObject demoCamera(int cameraId)
{
    for (const QJsonValue& value : StandinServer::demoCameras()) {
        if (value.toObject().value(QLatin1String("CameraID")).toInt() == cameraId)
            return value.toObject();
    }
    return {};
}

// 64 cameras of the demo account's kinds (intercoms with sound: all of them
// the demo's intercom), named by `nameOf`.
QJsonArray cameraSet(const std::function<QString(int)>& nameOf, bool intercoms)
{
    const QJsonArray demo = StandinServer::demoCameras();
    QJsonArray cameras;
    for (int i = 0; i < 64; ++i) {
        QJsonObject camera = intercoms ? demoCamera(1005) : demo.at(i % demo.size()).toObject();
        camera.insert(QStringLiteral("CameraID"), 7001 + i);
        camera.insert(QStringLiteral("Name"), nameOf(i));
        if (intercoms) {
            camera.insert(QStringLiteral("Sound"), 1);
            camera.insert(QStringLiteral("IsEditable"), 1);
            camera.insert(QStringLiteral("Devices"),
                          QJsonArray{QJsonObject{{"ID", 1}, {"Name", "Замок"}}, QJsonObject{{"ID", 2}, {"Name", "Ворота"}}});
        }
        cameras.append(camera);
    }
    return cameras;
}

QString numbered(const char* name, int i)
{
    return QStringLiteral("%1 %2").arg(QString::fromUtf8(name)).arg(i + 1);
}

// The lone name of its set, among names that share no beginning with it.
const char* const LoneName = "Погрузочная площадка склада номер восемь";

QJsonArray camerasNamed(const QString& set)
{
    if (set == QStringLiteral("Шлагбаум N"))
        return cameraSet([](int i) { return numbered("Шлагбаум", i); }, false);
    if (set == QStringLiteral("Камера N"))
        return cameraSet([](int i) { return numbered("Камера", i); }, false);
    if (set == QStringLiteral("20-letter beginning")) {
        // The same 20 letters, then ends that differ in a word and a number:
        // the number alone reads alike on four cameras.
        static const char* const places[] = {"въезд", "выезд", "рампа", "склад"};
        return cameraSet(
            [](int i) {
                return QStringLiteral("Складской комплекс, %1 %2").arg(QString::fromUtf8(places[i % 4])).arg(i / 4 + 1);
            },
            false);
    }
    // One long number each, differing in its last digits.
    if (set == QStringLiteral("digits only"))
        return cameraSet([](int i) { return QStringLiteral("0001234567890%1").arg(i + 1, 3, 10, QLatin1Char('0')); },
                         false);
    // "Склад 1 вход" beside "Склад 1 выход", "Склад 11 вход" and "Склад 2 вход".
    if (set == QStringLiteral("Склад N вход"))
        return cameraSet(
            [](int i) { return QStringLiteral("Склад %1 %2").arg(i / 2 + 1).arg(i % 2 ? "выход" : "вход"); }, false);
    if (set == QStringLiteral("lone long name"))
        return cameraSet([](int i) { return i == 0 ? QString::fromUtf8(LoneName) : numbered("Камера", i); }, false);
    if (set != QStringLiteral("intercoms with sound"))
        return {};
    static const char* const intercomNames[] = {
        "Домофон подъезда",
        "Главный вход со стороны улицы Ленина",
        "Домофон служебного входа",
        "Калитка у шлагбаума",
    };
    return cameraSet([](int i) { return numbered(intercomNames[i % 4], i); }, true);
}

QString plain(const QString& richText)
{
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
}

// `shown` is `name` cut: its beginning, "…" and an end of it, or the
// beginning and "…" (the "…" alone may stand for the more button).
bool isCutOf(const QString& shown, const QString& name)
{
    const int mark = shown.indexOf(Ellipsis);
    if (mark < 1)
        return false;
    const QString head = shown.left(mark);
    const QString tail = shown.mid(mark + 1);
    return name.startsWith(head) && name.endsWith(tail) && head.size() + tail.size() <= name.size();
}

// The text's white pixels, as the screen shows them in `rect`.
QByteArray paintedText(const QImage& screen, const QRect& rect)
{
    QByteArray bits;
    bits.reserve(rect.width() * rect.height());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor pixel = screen.pixelColor(x, y);
            bits.append(std::min({pixel.red(), pixel.green(), pixel.blue()}) > 200 ? '1' : '0');
        }
    }
    return bits;
}

} // namespace

class TestTileNames : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QVERIFY2(screen == QSize(1920, 1080) || screen == QSize(1600, 900), "a screen of 1920 x 1080 or 1600 x 900");
        QCOMPARE(QGuiApplication::screens().size(), 1);
        // The figures of each grid, not the tiles' debug lines.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
    }

    void init()
    {
        brenvik::test::clearSettings();
        CameraScreen::resetForTesting();
        setProfileCameras(QJsonArray());
        standin.beginCase();
    }

    void cleanup()
    {
        FFmpegPlayer::setMenuExec(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(standin.endCase(), qPrintable(standin.lastError()));
    }

    void cleanupTestCase()
    {
        QLoggingCategory::setFilterRules(QString());
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
    }

    void namesAsPainted_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<int>("side"); // the grid: side x side
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        for (const char* set : {"Шлагбаум N", "Камера N", "20-letter beginning", "digits only", "Склад N вход",
                                "lone long name", "intercoms with sound"}) {
            for (int side = 1; side <= 8; ++side) {
                const QByteArray row = QStringLiteral("%1, %2 x %2 on %3 x %4")
                                           .arg(QString::fromUtf8(set))
                                           .arg(side)
                                           .arg(screen.width())
                                           .arg(screen.height())
                                           .toUtf8();
                QTest::newRow(row.constData()) << QString::fromUtf8(set) << side;
            }
        }
    }
    void namesAsPainted()
    {
        QFETCH(QString, set);
        QFETCH(int, side);
        const QJsonArray cameras = camerasNamed(set);
        QCOMPARE(cameras.size(), 64);
        standin->setCameras(cameras);
        const bool intercoms = set == QStringLiteral("intercoms with sound");

        // As the program starts it.
        MainWindow main;
        main.loadWindowGeometry();
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QCOMPARE(main.geometry().size(), QGuiApplication::primaryScreen()->availableGeometry().size());
        if (side <= 4) {
            main.gridButtons().at(side - 1)->click();
        } else {
            const QString entry = QStringLiteral("Сетка: %1 x %1 камер").arg(side);
            main.setMenuExec([entry](QMenu* menu, const QPoint&) -> QAction* {
                for (QAction* action : menu->actions()) {
                    if (action->text() == entry)
                        return action;
                }
                return nullptr;
            });
            emit main.gridButtons().last()->customContextMenuRequested(QPoint(5, 5));
            main.setMenuExec(nullptr);
        }
        const int computedBefore = TileNames::computations();

        QList<FFmpegPlayer*> named;
        for (FFmpegPlayer* tile : tilesOf(main)) {
            if (tile->cameraId() > 0)
                named << tile;
        }
        QCOMPARE(named.size(), side * side);
        for (FFmpegPlayer* tile : qAsConst(named))
            QTRY_VERIFY(tile->isVisible() && tile->buttonsWidget()->width() > 0 && !tile->toolTip().isEmpty());
        // Painted as the operator sees it.
        for (FFmpegPlayer* tile : qAsConst(named))
            QVERIFY(QTest::qWaitForWindowExposed(tile->window()));
        // A picture on every tile, as its stream hands it over, under the bar;
        // an intercom's stream brings its sound.
        for (FFmpegPlayer* tile : qAsConst(named)) {
            const QSize output = tile->videoLabel()->size() - QSize(2, 2);
            QImage picture(output, QImage::Format_RGB888);
            for (int y = 0; y < output.height(); ++y)
                for (int x = 0; x < output.width(); ++x)
                    picture.setPixelColor(x, y, QColor((x * 255) / output.width(), (y * 255) / output.height(), 160));
            QTRY_VERIFY(tile->streamThread() && tile->streamThread()->isRunning());
            if (intercoms)
                tile->streamController()->onStarted(tile->cameraId(), output.width(), output.height(), 8000, 1);
            for (int i = 0; i < 2; ++i)
                tile->streamController()->onFrame(tile->cameraId(), QPixmap::fromImage(picture));
        }
        QCoreApplication::processEvents();
        if (intercoms) {
            for (FFmpegPlayer* tile : qAsConst(named))
                QVERIFY(!tile->audioButton()->isHidden() && !tile->devicesButton()->isHidden());
        }
        // The names' view was made for the grid, not for each tile's lay-out or paint.
        const int computed = TileNames::computations() - computedBefore;
        QVERIFY2(computed >= 1 && computed <= 2, qPrintable(QString::number(computed)));
        for (FFmpegPlayer* tile : qAsConst(named)) {
            tile->buttonsWidget()->layout()->invalidate();
            tile->buttonsWidget()->repaint();
        }
        QCoreApplication::processEvents();
        QCOMPARE(TileNames::computations() - computedBefore, computed);

        const QString dir = QStringLiteral(TILE_NAMES_DIR);
        QDir().mkpath(dir);
        const QSize screenSize = QGuiApplication::primaryScreen()->geometry().size();
        const QString shot = dir + QStringLiteral("/%1-%2x%2-%3x%4.png")
                                       .arg(QString(set).replace(QLatin1Char(' '), QLatin1Char('-')))
                                       .arg(side)
                                       .arg(screenSize.width())
                                       .arg(screenSize.height());
        QFile::remove(shot);
        QCOMPARE(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}),
                 0);
        const QImage screen(shot);
        QVERIFY(!screen.isNull());

        int cut = 0;
        int leftOut = 0;
        int offeredByMore = 0;
        int offeredByName = 0;
        QHash<QString, QString> nameOfShown;
        QHash<QByteArray, QString> nameOfPainted;
        for (FFmpegPlayer* tile : qAsConst(named)) {
            QLabel* title = tile->titleLabel();
            PlayerButtonsWidget* bar = tile->buttonsWidget();
            BarLayout* row = bar->barLayout();
            const QString name = tile->cameraName();
            const QString shown = title->text();
            const QByteArray what = (name + QStringLiteral(" -> ") + shown).toUtf8();
            QCOMPARE(plain(tile->toolTip()), name);
            QCOMPARE(TitleElider::fullText(title), name);

            // Whole, or cut with "…": six letters at the least.
            const bool whole = shown == name;
            if (!whole) {
                ++cut;
                QVERIFY2(isCutOf(shown, name), what);
                QVERIFY2(namecuts::letters(shown) >= TitleElider::LeastLetters, what);
            }
            // A name whose cut keeps an end shows it wherever its least with it fits.
            const NameCut nameCut = TileNames::of(tile)->cutOf(tile, name);
            const int markRoom = !row->leftOut().isEmpty() && !row->moreShown()
                                     ? QFontMetrics(title->font()).horizontalAdvance(Ellipsis)
                                     : 0;
            const QString end = name.mid(nameCut.tailStart);
            if (!whole && nameCut.tailStart > 0 && TitleElider::leastWidth(title) + markRoom <= title->width())
                QVERIFY2(shown.endsWith(end) || shown.endsWith(end + Ellipsis), what);
            // The lone name reads from its start.
            if (name == QString::fromUtf8(LoneName))
                QVERIFY2(shown.startsWith(name.left(TitleElider::LeastLetters)), what);

            // Painted so: the span of the name's white pixels on the screen holds
            // the whole text (a last "…" is dots too faint to count).
            const QFontMetrics metrics(title->font());
            const QRect at(title->mapToGlobal(QPoint(0, 0)), title->size());
            int first = -1;
            int last = -1;
            for (int x = at.left(); x <= at.right(); ++x) {
                for (int y = at.top(); y <= at.bottom(); ++y) {
                    const QColor pixel = screen.pixelColor(x, y);
                    if (std::min({pixel.red(), pixel.green(), pixel.blue()}) > 200) {
                        first = first < 0 ? x : first;
                        last = x;
                        break;
                    }
                }
            }
            const QString letters = shown.endsWith(Ellipsis) ? shown.chopped(1) : shown;
            QVERIFY2(first >= 0 && last - first + 1 >= metrics.horizontalAdvance(letters) - 4, what);
            QVERIFY2(metrics.horizontalAdvance(shown) <= title->contentsRect().width(), what);

            // Told apart from every other tile, by its text and by its pixels.
            QVERIFY2(!nameOfShown.contains(shown), (what + " as " + nameOfShown.value(shown).toUtf8()));
            nameOfShown.insert(shown, name);
            const QByteArray painted = paintedText(screen, at);
            QVERIFY2(!nameOfPainted.contains(painted), (what + " painted as " + nameOfPainted.value(painted).toUtf8()));
            nameOfPainted.insert(painted, name);

            // Every button in the bar whole, none over another or over the name;
            // those left out wholly outside.
            QList<QWidget*> buttons;
            for (QPushButton* b : bar->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (b->isVisible() && bar->rect().intersects(b->geometry()))
                    buttons << b;
            }
            std::sort(buttons.begin(), buttons.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
            for (int i = 0; i < buttons.size(); ++i) {
                const QRect r = buttons.at(i)->geometry();
                QVERIFY2(r.width() == FFmpegPlayer::BarHeight && bar->rect().contains(r), what);
                if (i > 0)
                    QVERIFY2(buttons.at(i - 1)->geometry().right() < r.left(), what);
            }
            QVERIFY2(buttons.isEmpty() || title->geometry().right() < buttons.first()->x(), what);
            const QList<QWidget*> out = row->leftOut();
            for (QWidget* button : out)
                QVERIFY2(!bar->rect().intersects(button->geometry()), what);
            leftOut += out.size();
            QCOMPARE(row->moreShown(), buttons.contains(row->moreButton()));
            // "…" leaves last: without it no button stays in the bar.
            if (!out.isEmpty() && !row->moreShown())
                QVERIFY2(buttons.isEmpty(), what);
            // A camera's sound, PTZ and devices leave only after the others.
            const QList<QWidget*> own{tile->audioButton(), tile->ptzButton(), tile->devicesButton()};
            const bool ownOut = std::any_of(own.cbegin(), own.cend(), [&](QWidget* b) { return out.contains(b); });
            const bool othersIn = std::any_of(buttons.cbegin(), buttons.cend(), [&](QWidget* b) {
                return b != row->moreButton() && !own.contains(b);
            });
            QVERIFY2(!ownOut || !othersIn, what);

            // Offered: by the more button, or by the name's "…" that stands for it, and by the tile's menu.
            QStringList offered;
            main.setMenuExec(nullptr);
            FFmpegPlayer::setMenuExec([&offered](QMenu* menu, const QPoint&) -> QAction* {
                for (QAction* action : menu->actions()) {
                    if (action->data().toInt() <= tilemenu::LeftOutButton)
                        offered << action->text();
                }
                return nullptr;
            });
            tile->showContextMenu(QPoint(5, 5));
            QCOMPARE(offered.size(), out.size());
            if (!out.isEmpty()) {
                offered.clear();
                if (row->moreShown()) {
                    ++offeredByMore;
                    static_cast<QPushButton*>(row->moreButton())->click();
                } else {
                    ++offeredByName;
                    // The span of the label that opens the menu: about the "…" and no wider.
                    int from = -1;
                    int to = -1;
                    for (int x = 0; x < title->width(); ++x) {
                        if (TitleElider::isOnMoreMark(title, QPoint(x, title->height() / 2))) {
                            from = from < 0 ? x : from;
                            to = x;
                        }
                    }
                    QVERIFY2(shown.contains(Ellipsis) && from >= 0, what);
                    QVERIFY2(to - from < metrics.horizontalAdvance(Ellipsis) + 16, what);
                    const QPoint onMark((from + to) / 2, title->height() / 2);
                    QTest::mouseClick(title, Qt::LeftButton, Qt::NoModifier, onMark);
                }
                QCOMPARE(offered.size(), out.size());
            }
            FFmpegPlayer::setMenuExec(nullptr);
        }
        qInfo("%d of %d names cut, %d buttons left out of the bars, offered by a more button on %d tiles and by "
              "the name's \"…\" on %d",
              cut, int(named.size()), leftOut, offeredByMore, offeredByName);

        main.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

BRENVIK_TEST_MAIN(TestTileNames)
#include "tst_tilenames_x11.moc"
