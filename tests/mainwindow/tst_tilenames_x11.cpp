// What the tiles' bars paint on a real X display of 1920 x 1080 at 4 x 4 and
// 8 x 8 with long Russian names: each name whole, or cut at its end with "…",
// or (where the bar has no room for a letter and "…") none, the whole name in
// the tool tip; the name's text fits its label, the label ends before the
// first button, and every button lies whole inside the bar. A screenshot of
// each grid is left in the build tree.

#include "idlestreamthread.h"
#include "windowprobes.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "player/ffmpegplayer.h"
#include "player/playerbuttonswidget.h"
#include "player/ffmpegthread.h"
#include "player/streamcontroller.h"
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

#include <algorithm>

namespace {

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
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
        QTest::addColumn<QString>("grid");
        QTest::addColumn<int>("tiles");
        QTest::addColumn<bool>("namesShown"); // the bars leave the names room
        QTest::newRow("4 x 4") << QString() << 16 << true;
        // Six buttons fill a bar of 180 px: every name is in its tool tip alone.
        QTest::newRow("8 x 8") << QStringLiteral("Сетка: 8 x 8 камер") << 64 << false;
    }
    void namesAsPainted()
    {
        QFETCH(QString, grid);
        QFETCH(int, tiles);
        QFETCH(bool, namesShown);
        MainWindow window;
        window.setGeometry(QGuiApplication::primaryScreen()->geometry());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (grid.isEmpty()) {
            window.gridButtons().at(3)->click();
        } else {
            window.setMenuExec([grid](QMenu* menu, const QPoint&) -> QAction* {
                for (QAction* action : menu->actions()) {
                    if (action->text() == grid)
                        return action;
                }
                return nullptr;
            });
            emit window.gridButtons().last()->customContextMenuRequested(QPoint(5, 5));
            window.setMenuExec(nullptr);
        }

        QList<FFmpegPlayer*> named;
        for (FFmpegPlayer* tile : tilesOf(window)) {
            if (tile->cameraId() > 0)
                named << tile;
        }
        QCOMPARE(named.size(), tiles);
        for (FFmpegPlayer* tile : qAsConst(named))
            QTRY_VERIFY(tile->isVisible() && tile->buttonsWidget()->width() > 0);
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
        const QString shot = dir + QStringLiteral("/grid-%1.png").arg(tiles);
        QFile::remove(shot);
        QCOMPARE(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}),
                 0);
        QVERIFY(QFile::exists(shot));
        int cut = 0;
        int blank = 0;
        int leftOut = 0;
        for (FFmpegPlayer* tile : qAsConst(named)) {
            QLabel* title = tile->titleLabel();
            QWidget* bar = tile->buttonsWidget();
            const QString name = tile->cameraName();
            const QString shown = title->text();
            const QByteArray what = (name + QStringLiteral(" -> ") + shown).toUtf8();
            QCOMPARE(plain(title->toolTip()), name);
            QCOMPARE(TitleElider::fullText(title), name);

            // Every visible button whole inside the bar, none over another; where
            // the bar is too narrow for them all, those nearest the name are left
            // out of it, wholly.
            QList<QPushButton*> buttons;
            for (QPushButton* button : bar->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (button->isVisible() && button->geometry().right() >= 0)
                    buttons << button;
                else if (button->isVisible())
                    ++leftOut;
            }
            std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
            QVERIFY(!buttons.isEmpty());
            for (int i = 0; i < buttons.size(); ++i) {
                const QRect r = buttons.at(i)->geometry();
                QVERIFY2(r.width() == FFmpegPlayer::BarHeight && bar->rect().contains(r), what);
                if (i > 0)
                    QVERIFY2(buttons.at(i - 1)->geometry().right() < r.left(), what);
            }
            // "x1.0" within its button.
            ZoomButton* zoom = tile->zoomButton();
            QVERIFY2(zoom->isVisible(), what);
            QVERIFY2(QFontMetrics(zoom->font()).horizontalAdvance(zoom->text()) <= zoom->width(), what);

            // The text the label draws fits it, and the label ends before the buttons.
            if (shown.isEmpty()) {
                ++blank;
                const int room = buttons.first()->x() - title->x();
                const QString least = name.left(1) + QChar(0x2026);
                QVERIFY2(QFontMetrics(title->font()).horizontalAdvance(least) > room - 10, what);
                continue;
            }
            if (shown != name) {
                ++cut;
                QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() >= 2, what);
                QVERIFY2(name.startsWith(shown.chopped(1)), what);
            }
            QVERIFY2(title->isVisible(), what);
            QVERIFY2(title->sizeHint().width() <= title->width(), what);
            QVERIFY2(title->geometry().right() < buttons.first()->x(), what);
            QVERIFY2(QFontMetrics(title->font()).horizontalAdvance(shown) <= title->contentsRect().width(), what);
        }
        QCOMPARE(cut > 0, namesShown);
        QCOMPARE(blank == tiles, !namesShown);
        qInfo("%d of %d names cut, %d shown in the tool tip alone, %d buttons left out", cut, tiles, blank, leftOut);

        window.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

BRENVIK_TEST_MAIN(TestTileNames)
#include "tst_tilenames_x11.moc"
