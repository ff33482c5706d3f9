// What the tiles' bars paint on a real X display with long Russian names, at
// 1 x 1, 2 x 2, 4 x 4 and 8 x 8 on 1920 x 1080 and at 4 x 4 and 8 x 8 on the
// demo's 1600 x 900: each name whole, or at least its first six letters and
// "…", as the screenshot shows them painted; every button whole inside the
// bar, none over another or over the name, and those left out of the bar
// offered by its more button or the tile's menu; the name as the tool tip
// of the whole tile. A screenshot of each grid is left in the build tree.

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
#include "player/titleelider.h"
#include "player/zoombutton.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QAction>

#include <algorithm>

namespace {

// The 64 tiles' threads wake seldom, leaving a starved core to the window.
constexpr int QuietWakeMs = 25;

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params, 0, QuietWakeMs);
}

// 64 cameras of the demo account's kinds, most with long names.
QJsonArray longNamedCameras()
{
    static const char* const names[] = {
        "Главный вход со стороны улицы Ленина",
        "Холл первого этажа у лифтов",
        "Шлагбаум",
        "Погрузочная площадка склада номер два",
        "Парковка северная, въезд",
        "Переговорная",
        "Периметр",
        "Щитовая подвального этажа",
    };
    const QJsonArray demo = StandinServer::demoCameras();
    QJsonArray cameras;
    for (int i = 0; i < 64; ++i) {
        QJsonObject camera = demo.at(i % demo.size()).toObject();
        camera.insert(QStringLiteral("CameraID"), 7001 + i);
        camera.insert(QStringLiteral("Name"), QStringLiteral("%1 %2").arg(QString::fromUtf8(names[i % 8])).arg(i + 1));
        cameras.append(camera);
    }
    return cameras;
}

QString plain(const QString& richText)
{
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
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
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1920, 1080));
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        standin->setCameras(longNamedCameras());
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
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
    }

    void namesAsPainted_data()
    {
        QTest::addColumn<QString>("grid"); // a grid button's menu entry, or empty for `button`
        QTest::addColumn<int>("button");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("tiles");
        const QSize full(1920, 1080);
        const QSize demo(1600, 900);
        const QString eight = QStringLiteral("Сетка: 8 x 8 камер");
        QTest::newRow("1 x 1") << QString() << 0 << full << 1;
        QTest::newRow("2 x 2") << QString() << 1 << full << 4;
        QTest::newRow("4 x 4") << QString() << 3 << full << 16;
        QTest::newRow("8 x 8") << eight << 0 << full << 64;
        QTest::newRow("4 x 4 at 1600 x 900") << QString() << 3 << demo << 16;
        QTest::newRow("8 x 8 at 1600 x 900") << eight << 0 << demo << 64;
    }
    void namesAsPainted()
    {
        QFETCH(QString, grid);
        QFETCH(int, button);
        QFETCH(QSize, window);
        QFETCH(int, tiles);
        MainWindow main;
        main.setGeometry(QRect(QPoint(0, 0), window));
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        if (grid.isEmpty()) {
            main.gridButtons().at(button)->click();
        } else {
            main.setMenuExec([grid](QMenu* menu, const QPoint&) -> QAction* {
                for (QAction* action : menu->actions()) {
                    if (action->text() == grid)
                        return action;
                }
                return nullptr;
            });
            emit main.gridButtons().last()->customContextMenuRequested(QPoint(5, 5));
            main.setMenuExec(nullptr);
        }

        QList<FFmpegPlayer*> named;
        for (FFmpegPlayer* tile : tilesOf(main)) {
            if (tile->cameraId() > 0)
                named << tile;
        }
        QCOMPARE(named.size(), tiles);
        for (FFmpegPlayer* tile : qAsConst(named))
            QTRY_VERIFY(tile->isVisible() && tile->buttonsWidget()->width() > 0 && !tile->toolTip().isEmpty());
        // Painted as the operator sees it.
        for (FFmpegPlayer* tile : qAsConst(named))
            QVERIFY(QTest::qWaitForWindowExposed(tile->window()));
        // A picture on every tile, as its stream hands it over, under the bar.
        for (FFmpegPlayer* tile : qAsConst(named)) {
            const QSize output = tile->videoLabel()->size() - QSize(2, 2);
            QImage picture(output, QImage::Format_RGB888);
            for (int y = 0; y < output.height(); ++y)
                for (int x = 0; x < output.width(); ++x)
                    picture.setPixelColor(x, y, QColor((x * 255) / output.width(), (y * 255) / output.height(), 160));
            QTRY_VERIFY(tile->streamThread() && tile->streamThread()->isRunning());
            for (int i = 0; i < 2; ++i)
                tile->streamController()->onFrame(tile->cameraId(), QPixmap::fromImage(picture));
        }
        QCoreApplication::processEvents();

        const QString dir = QStringLiteral(TILE_NAMES_DIR);
        QDir().mkpath(dir);
        const QString shot = dir + QStringLiteral("/grid-%1-%2x%3.png").arg(tiles).arg(window.width()).arg(window.height());
        QFile::remove(shot);
        QCOMPARE(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}),
                 0);
        const QImage screen(shot);
        QVERIFY(!screen.isNull());

        int cut = 0;
        int leftOut = 0;
        int offeredByMore = 0;
        for (FFmpegPlayer* tile : qAsConst(named)) {
            QLabel* title = tile->titleLabel();
            PlayerButtonsWidget* bar = tile->buttonsWidget();
            const QString name = tile->cameraName();
            const QString shown = title->text();
            const QByteArray what = (name + QStringLiteral(" -> ") + shown).toUtf8();
            QCOMPARE(plain(tile->toolTip()), name);
            QCOMPARE(TitleElider::fullText(title), name);

            // At least the first six letters and "…", or the whole name.
            const bool whole = shown == name;
            if (!whole) {
                ++cut;
                QVERIFY2(shown.endsWith(QChar(0x2026)) && name.startsWith(shown.chopped(1)), what);
                QVERIFY2(shown.size() > TitleElider::LeastLetters, what);
            }
            // Painted so: the span of the name's white pixels on the screen.
            const QFontMetrics metrics(title->font());
            const QString least = whole ? name : name.left(TitleElider::LeastLetters) + QChar(0x2026);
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
            QVERIFY2(first >= 0 && last - first + 1 >= metrics.horizontalAdvance(least) - 4, what);

            // Every button in the bar whole, none over another or over the name;
            // those left out wholly outside, offered by the more button or the menu.
            BarLayout* row = bar->barLayout();
            QList<QWidget*> buttons;
            for (QPushButton* b : bar->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (b->isVisible() && bar->rect().intersects(b->geometry()))
                    buttons << b;
            }
            std::sort(buttons.begin(), buttons.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
            QVERIFY2(!buttons.isEmpty(), what);
            for (int i = 0; i < buttons.size(); ++i) {
                const QRect r = buttons.at(i)->geometry();
                QVERIFY2(r.width() == FFmpegPlayer::BarHeight && bar->rect().contains(r), what);
                if (i > 0)
                    QVERIFY2(buttons.at(i - 1)->geometry().right() < r.left(), what);
            }
            QVERIFY2(title->geometry().right() < buttons.first()->x(), what);
            QVERIFY2(metrics.horizontalAdvance(shown) <= title->contentsRect().width(), what);
            for (QWidget* out : row->leftOut())
                QVERIFY2(!bar->rect().intersects(out->geometry()), what);
            leftOut += row->leftOut().size();
            offeredByMore += row->moreShown() ? row->leftOut().size() : 0;
            QCOMPARE(row->moreShown(), buttons.contains(row->moreButton()));
            // The sound, PTZ and devices buttons a camera has stay in the bar.
            for (QWidget* kept : {static_cast<QWidget*>(tile->audioButton()), static_cast<QWidget*>(tile->ptzButton()),
                                  static_cast<QWidget*>(tile->devicesButton())})
                QVERIFY2(kept->isHidden() || buttons.contains(kept), what);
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
            FFmpegPlayer::setMenuExec(nullptr);
            QCOMPARE(offered.size(), row->leftOut().size());
        }
        qInfo("%d of %d names cut, %d buttons left out of the bars, %d of them offered by a more button", cut, tiles,
              leftOut, offeredByMore);

        main.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

BRENVIK_TEST_MAIN(TestTileNames)
#include "tst_tilenames_x11.moc"
