// The camera tile offscreen, with scripted stream threads in place of real
// streams: what open and the bar do, and what each new stream thread gets
// from the tile (its stream controller has tests of its own).

#include "fakeplayerhost.h"
#include "scriptedthread.h"
#include "support/testenvironment.h"

#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "platform/settingsstores.h"
#include "player/audiobutton.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/playerbuttonswidget.h"
#include "player/playerhost.h"
#include "player/playertexts.h"
#include "player/streamcontroller.h"
#include "player/stripshade.h"
#include "player/titleelider.h"
#include "service/outsidetext.h"
#include "player/ptzbutton.h"
#include "player/zoombutton.h"
#include "support/caseisolation.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

#include <malloc.h>

namespace {

// Bundles a tile with the factory that makes its scripted stream threads. Members are destroyed in
// reverse order, so the factory, declared first, outlives the player that uses it; keep that
// order. tile.open() is the short form below, while tile->open() reaches the player's own.
struct Tile
{
    explicit Tile(PlayerHost* host = nullptr)
        : player(std::make_unique<FFmpegPlayer>(host))
    {
        // Set before any open, so that the first open already gets a scripted thread. The 400x300
        // size matters too: the zoom case counts on the 398x298 output it gives.
        player->setStreamThreadFactory(factory.function());
        player->resize(400, 300);
    }
    FFmpegPlayer* operator->() const { return player.get(); }

    bool open(int cameraId, const QString& name = QStringLiteral("Камера"), const QJsonObject& analytics = {},
              bool muted = false, bool fullscreen = false, const QDateTime& start = QDateTime(),
              bool lightStream = false, double speed = 1.0)
    {
        // The device list stays empty here and the flags on both sides of it false; a case that
        // needs them calls the player's own open with the full argument list.
        return player->open(cameraId, start, name, lightStream, muted, false, QJsonArray(), false, fullscreen,
                            analytics, speed);
    }

    ThreadFactory factory;
    std::unique_ptr<FFmpegPlayer> player;
};

QJsonObject json(const char* text)
{
    // Text that does not parse, or whose top level is not an object, gives an empty object and no
    // failure, so a typo in a row's literal would quietly turn it into a "no analytics" or "no
    // camera" row.
    return QJsonDocument::fromJson(text).object();
}

QPixmap filled(const QColor& color)
{
    QPixmap pixmap(64, 36);
    pixmap.fill(color);
    return pixmap;
}

bool hasPicture(const QLabel* label)
{
    // Taken by value, the pixmap of a label that shows text is simply a null one, so there is no
    // pointer to check first.
    return !label->pixmap(Qt::ReturnByValue).isNull();
}

// A picture whose every pixel tells where it is, so that one drawn anywhere else shows.
QPixmap gradient(const QSize& size, int shade)
{
    // Red holds the column and green the row, both modulo 256, and blue the shade: at shade 90 the
    // pixel at (300, 20) is (44, 20, 90). Pictures of different shades can therefore be told apart
    // by blue alone.
    QImage image(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor(x % 256, y % 256, shade));
    return QPixmap::fromImage(image);
}

// The largest difference of one colour channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    // The loops run over the size of the first image, so the caller must have compared the sizes
    // before. The result lies between 0 and 255: (10, 20, 30) against (12, 20, 25) gives 5. Alpha
    // is not compared.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

// What the window's backing store holds: what the screen shows.
QImage shownImage(QWidget* window)
{
    // Both grabs a case compares pass through here, so they have one pixel format and differ only
    // in what was painted.
    return QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The bounds of what the label paints unlike its own ground (its top left pixel).
QRect paintedBounds(QLabel* label)
{
    // Counts on nothing being painted at the top left pixel; if text or a frame reached it, the
    // ground itself would be counted as painted. A label of one colour gives an empty rectangle,
    // which the caller has to check for.
    const QImage image = label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb ground = image.pixel(0, 0);
    // A null rectangle united with another gives the other, so the first differing pixel starts
    // the bounds. Pixels (3, 4) and (10, 6) together give 8x3 at (3, 4).
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != ground)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

// Qt Test runs each private slot as a case; a slot whose name ends in _data fills the rows for the
// case of the same name, which then runs once a row and reads them with QFETCH. init() and
// cleanup() run around every row, so rows do not share settings.
class TestFFmpegPlayer : public QObject
{
    Q_OBJECT

private:
    // Begun in init() and ended in cleanup(), so it spans each row; what end() reports fails that
    // row.
    brenvik::test::CaseIsolation isolation_;

private slots:
    void init()
    {
        // The settings, decoderType and the thread stop wait are not part of any tile and would
        // outlast it, so each row starts by putting them back; otherwise the result of a case
        // could depend on which ran before it.
        brenvik::test::clearSettings();
        decoderType = -1;
        FFmpegPlayer::setThreadStopWait(FFmpegPlayer::DefaultThreadStopWaitMs);
        isolation_.begin();
    }
    void cleanup()
    {
        QString left;
        QVERIFY2(isolation_.end(&left), qPrintable(left));
    }

    // A new picture paints only the picture and the bar's kept look, yet the
    // window shows what a whole repaint of it shows, whatever changed on the
    // tile between two pictures; and so does what the change painted, in a
    // grid, where the label keeps its own opaque background, and on a wall,
    // where it has none.
    void picturePaintsAsAWholeRepaint_data()
    {
        // Every change is tried in both areas, two times eight, so 16 rows, named like "wall, the
        // name".
        QTest::addColumn<QString>("areaStyle");
        QTest::addColumn<QString>("change");
        // The grid's selector matches every widget under the area, the tile's label included, so
        // the label gets a background of its own. The wall's matches only the widget named "area",
        // so the label gets none.
        const QList<QPair<const char*, QString>> areas{
            {"grid", QStringLiteral("QWidget {background-color: #111926;}")},
            {"wall", QStringLiteral("QWidget#area {background-color: #000000;}")}};
        const QList<QPair<const char*, QString>> changes{
            {"nothing", QString()},
            {"a button shown", QStringLiteral("button")},
            {"the name", QStringLiteral("name")},
            {"an event overlay", QStringLiteral("event")},
            {"a pressed button", QStringLiteral("press")},
            // Its paint still waits when the next picture comes.
            {"the zoom at once", QStringLiteral("zoom")},
            {"a text instead of the picture", QStringLiteral("text")},
            {"a border of the label's own", QStringLiteral("border")}};
        for (const auto& area : areas) {
            for (const auto& change : changes)
                QTest::addRow("%s, %s", area.first, change.first) << area.second << change.second;
        }
    }
    void picturePaintsAsAWholeRepaint()
    {
        QFETCH(QString, areaStyle);
        QFETCH(QString, change);
        QWidget window;
        window.resize(520, 320);
        // As the window's player area, or a wall's.
        auto* area = new QWidget(&window);
        // The wall's sheet finds the area by this name; under another name its background would
        // not apply.
        area->setObjectName(QStringLiteral("area"));
        area->setAttribute(Qt::WA_StyledBackground);
        area->setGeometry(0, 0, 520, 320);
        area->setStyleSheet(areaStyle);
        ThreadFactory factory;
        auto* tile = new FFmpegPlayer(nullptr, area);
        tile->setStreamThreadFactory(factory.function());
        tile->setGeometry(10, 10, 480, 270);
        window.show();
        // Nothing is in the backing store to be grabbed until the window has been exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        tile->open(7, QDateTime(), QStringLiteral("Главный вход со стороны улицы Ленина"), false, true, false,
                   QJsonArray(), false, false, QJsonObject(), 1.0);
        QTRY_VERIFY(factory.last() && factory.last()->isRunning());
        // The picture is one pixel smaller than the label on each side: 478x268 for this 480x270
        // tile.
        const QSize output = tile->videoLabel()->size() - QSize(2, 2);
        StreamController* stream = tile->streamController();
        // The first picture replaces the connecting text and the second falls on a picture already
        // there. Their shades differ from each other and from the 200 used later, so an old one
        // left on the window shows.
        for (int shade : {40, 90})
            stream->onFrame(7, gradient(output, shade));
        // Lets the paints still waiting from the open finish, so that what is compared later comes
        // from the change alone.
        QCoreApplication::processEvents();
        // The reference: the whole window painted anew, what lies under the
        // label painted by Qt, not by the label.
        QWidget* label = tile->videoLabel();
        // Returns an empty string when the window matches its whole repaint, else the step's name
        // and the difference. It leaves the window freshly repainted, which mends any stale part,
        // so a caller that wants the picture as shown must grab it before the call.
        const auto sameAsWholeRepaint = [&window, label](const char* when) {
            // Has to come before repaint(), which overwrites what is being judged. The opaque
            // attribute is lifted only for that repaint and then put back, since the pictures that
            // follow must find the label as the tile set it up.
            const QImage shown = shownImage(&window);
            const bool opaque = label->testAttribute(Qt::WA_OpaquePaintEvent);
            label->setAttribute(Qt::WA_OpaquePaintEvent, false);
            window.repaint();
            label->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
            const QImage whole = shownImage(&window);
            // The same to a level of each colour (the bar's kept look is blended in a step of its own).
            const int difference = shown.size() == whole.size() ? largestDifference(shown, whole) : 256;
            return difference <= 1 ? QString() : QStringLiteral("%1: %2").arg(QLatin1String(when)).arg(difference);
        };

        // The row "nothing" has an empty change and matches no branch, so it checks plain pictures
        // alone.
        if (change == QLatin1String("button"))
            tile->ptzButton()->show();
        else if (change == QLatin1String("name"))
            tile->titleLabel()->setText(QStringLiteral("Шлагбаум"));
        else if (change == QLatin1String("event"))
            tile->showCustomEvent(QJsonObject{{"Name", "Движение"}, {"Time", 1700000000}});
        else if (change == QLatin1String("press"))
            tile->snapshotButton()->setDown(true);
        else if (change == QLatin1String("text"))
            tile->videoLabel()->setText(QStringLiteral("Нет сигнала"));
        else if (change == QLatin1String("border"))
            tile->videoLabel()->setStyleSheet(
                QStringLiteral("border-width: 3px; border-style: solid; border-color: red;"));
        // The zoom row runs no events and makes no comparison here, because the repaint inside the
        // comparison would do the very paint that has to be still waiting when the next picture
        // comes.
        if (change == QLatin1String("zoom")) {
            tile->zoomButton()->zoomChanged(2.5);
        } else {
            // What the change asked for, and what that asked for in turn (a layout, then paints).
            for (int round = 0; round < 10; ++round)
                QCoreApplication::processEvents();
            QCOMPARE(sameAsWholeRepaint("the change"), QString());
        }
        // Only the border row uses this size: 3 pixels on each side leave 474x264 inside the
        // label, so its picture is 472x262. The other rows keep the size from before the change,
        // as a text in the label may alter its contents rectangle.
        const QSize now = tile->videoLabel()->contentsRect().size() - QSize(2, 2);
        const QPixmap last = gradient(change == QLatin1String("border") ? now : output, 200);
        // No events run between these pictures and the grab after them, so the window must already
        // hold what onFrame itself had painted.
        for (int i = 0; i < 3; ++i)
            stream->onFrame(7, last);
        const QImage shown = shownImage(&window);
        QCOMPARE(sameAsWholeRepaint("the pictures"), QString());
        // The picture itself is there, above the bar.
        const QPoint at = tile->pos() + tile->videoLabel()->rect().center();
        // Blue is the shade of the last picture, so 200 here rules out both an older picture (40
        // or 90) and a window where shown and repainted agree only because neither has a picture.
        QCOMPARE(QColor(shown.pixel(at)).blue(), 200);
        tile->snapshotButton()->setDown(false);
        tile->close();
    }

    // The bar's look laid over a picture in one pass is what Qt's fill of the
    // background and blend of the pieces over a copy of the picture give, to
    // the bit, wherever the strip lies; a background that pass cannot make is
    // left to the fill.
    void stripOverPictureAsQtBlendsIt_data()
    {
        // The column "made" tells whether the single pass accepts the background. The rows accept
        // alpha 127 and 128, with black or a colour, and refuse alpha 100.
        QTest::addColumn<QColor>("background");
        QTest::addColumn<int>("device");
        QTest::addColumn<bool>("made");
        const int rgb32 = QImage::Format_RGB32, argb = QImage::Format_ARGB32_Premultiplied;
        QTest::newRow("the bar's 50% black") << QColor(0, 0, 0, 127) << rgb32 << true;
        QTest::newRow("alpha 128") << QColor(0, 0, 0, 128) << rgb32 << true;
        QTest::newRow("a colour at half") << QColor(40, 90, 200, 128) << rgb32 << true;
        QTest::newRow("onto a premultiplied device") << QColor(0, 0, 0, 127) << argb << true;
        QTest::newRow("another opacity") << QColor(0, 0, 0, 100) << rgb32 << false;
    }
    void stripOverPictureAsQtBlendsIt()
    {
        QFETCH(QColor, background);
        QFETCH(int, device);
        QFETCH(bool, made);
        // Every byte value in every channel, and pieces with partial alpha.
        QImage picture(256, 40, QImage::Format_RGB32);
        // Along a row red climbs from 0 to 255 while blue falls, and green steps by 7, which being
        // odd meets each of the 256 values once. The pixel at (10, 2) is (10, 96, 245), as 70 + 26
        // = 96.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x, (x * 7 + y * 13) % 256, 255 - x));
        // Each piece is a position inside the strip and an image, drawn in list order. The
        // rectangles of the two below overlap in columns 100 to 122, and the second ends exactly
        // at the strip's last row.
        StripPieces pieces;
        QImage text(120, 20, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is cleared before the text is drawn with
        // smooth edges; those edges and the half-clear ellipse supply the partial alpha.
        text.fill(Qt::transparent);
        {
            QPainter painter(&text);
            painter.setPen(QColor(250, 250, 250));
            painter.setRenderHint(QPainter::Antialiasing);
            painter.drawText(text.rect(), Qt::AlignCenter, QStringLiteral("Вход Ленина"));
            painter.setBrush(QColor(97, 108, 117, 180));
            painter.drawEllipse(QRect(2, 2, 14, 14));
        }
        pieces.append({QPoint(3, 4), text});
        pieces.append({QPoint(100, 10), text.copy(0, 0, 40, 20)});
        // The strip functions take the background premultiplied: (40, 90, 200) at alpha 128
        // becomes (20, 45, 100).
        const QRgb premultiplied = qPremultiply(background.rgba());
        const QSize stripSize(200, 30);
        // The corner in the picture and the corner on the device differ on purpose, so code that
        // mixed them up would fail. The strip reads columns 30 to 229 and rows 5 to 34, inside the
        // 256x40 picture, and lands inside the 260x60 device.
        const QPoint from(30, 5), at(17, 9);
        QCOMPARE(canShadeStrip(premultiplied, picture), made);

        QImage expected(260, 60, QImage::Format(device));
        expected.fill(QColor(10, 20, 30));
        // Copied while it still holds only the ground colour. As the whole images are compared at
        // the end, a pixel painted outside the strip counts as a difference too.
        QImage shaded = expected;
        {
            QPainter painter(&expected);
            painter.drawImage(at, picture, QRect(from, stripSize));
            // The fill goes back from the premultiplied value and does not use the row's colour
            // directly, so both sides start from the same rounded colour and can be compared bit
            // for bit.
            painter.fillRect(QRect(at, stripSize), QColor::fromRgba(qUnpremultiply(premultiplied)));
            for (const auto& piece : pieces)
                painter.drawImage(at + piece.first, piece.second);
        }
        // For a background the pass refuses, the answer of canShadeStrip was the whole check;
        // there is nothing to compare.
        if (!made)
            return;
        {
            QPainter painter(&shaded);
            // The painter lives in its own block so that it has finished with the image before the
            // images are compared.
            QVERIFY(paintStripOnto(painter, at, picture, from, stripSize, premultiplied, pieces));
        }
        QCOMPARE(shaded, expected);
        // The strip alone, for a device it cannot paint on.
        QImage strip;
        // This call takes no pieces, so its reference is only the picture with the fill over it,
        // in the strip's own coordinates.
        shadeStrip(picture, from, stripSize, premultiplied, &strip);
        QImage laid(stripSize, QImage::Format_RGB32);
        laid.fill(Qt::black);
        {
            QPainter painter(&laid);
            painter.drawImage(QPoint(), picture, QRect(from, stripSize));
            painter.fillRect(laid.rect(), QColor::fromRgba(qUnpremultiply(premultiplied)));
        }
        QCOMPARE(strip, laid);
    }

    // Covers a tile on which nothing was opened, then one prepared for camera 0 in full screen,
    // where the bar goes but the text stays.
    void emptyTileOffersItsAddButton()
    {
        Tile tile;
        QCOMPARE(tile->videoLabel()->text(), QStringLiteral("Нет сигнала"));
        QVERIFY(!tile->streamThread());
        QVERIFY(!tile->buttonsWidget()->isHidden());

        // The bar from left to right, and what shows before anything is opened.
        QLayout* layout = tile->buttonsWidget()->layout();
        // Items without a widget are passed over, so the stretch between the title and the buttons
        // does not appear in this list; it is checked by its own index below.
        QList<QWidget*> order;
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget* widget = layout->itemAt(i)->widget())
                order << widget;
        }
        const QList<QWidget*> expected{tile->titleLabel(),     tile->analyticsButton(),  tile->audioButton(),
                                       tile->addButton(),      tile->fullscreenButton(), tile->ptzButton(),
                                       tile->snapshotButton(), tile->zoomButton(),       tile->devicesButton(),
                                       tile->tickerButton(),   tile->renameButton()};
        QCOMPARE(order, expected);
        QVERIFY(layout->itemAt(1)->spacerItem());
        // The last three, devices, ticker and rename (indexes 8 to 10), start hidden and the
        // buttons before them do not. isHidden() reads a widget's own state, so this works
        // although the tile itself was never shown; isVisible() would be false for all.
        for (int i = 1; i < expected.size(); ++i)
            QCOMPARE(expected.at(i)->isHidden(), i >= 8);
        QCOMPARE(tile->zoomButton()->text(), QStringLiteral("x1.0"));

        // An empty cell of a full-screen wall: no bar, the placeholder stays.
        tile->prepareOpen(0, QDateTime(), QString(), false, true, false, QJsonArray(), false, true, QJsonObject(),
                          1.0);
        QCOMPARE(tile->videoLabel()->text(), QStringLiteral("Нет сигнала"));
        QVERIFY(tile->buttonsWidget()->isHidden());
    }

    // A tile made and opened while it is hidden, as a grid makes its tiles,
    // is polished when it is shown and not before (a button the open shows
    // after the tile hid it is polished then, alone); then its name fits the bar.
    void hiddenTileIsPolishedWhenShown()
    {
        QWidget area;
        area.setStyleSheet(QStringLiteral("QWidget {background-color: #111926;}"));
        area.resize(520, 320);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        ThreadFactory factory;
        // A child added to a parent that is already visible stays hidden until its own show(),
        // which gives the state a grid leaves its tiles in.
        auto* tile = new FFmpegPlayer(nullptr, &area);
        tile->setStreamThreadFactory(factory.function());
        TitleElider::install(tile->titleLabel());
        tile->setGeometry(0, 0, 480, 270);
        const QString name = QStringLiteral("Главный вход со стороны улицы Ленина, ворота номер два");
        tile->open(7, QDateTime(), name, false, true, false, QJsonArray(), false, false, QJsonObject(), 1.0);
        // Collected before the show and including the tile itself, so the counts before and after
        // it speak of the same widgets.
        QWidgetList widgets = tile->findChildren<QWidget*>();
        widgets << tile;
        const auto polished = [&widgets] {
            return std::count_if(widgets.cbegin(), widgets.cend(),
                                 [](const QWidget* w) { return w->testAttribute(Qt::WA_WState_Polished); });
        };
        QCOMPARE(polished(), 0);

        tile->show();
        // Each of them has to be polished, also those that stay hidden, such as the devices
        // button.
        QCOMPARE(polished(), widgets.size());
        QVERIFY(tile->buttonsWidget()->isVisible());
        QVERIFY(tile->snapshotButton()->isVisible());
        QVERIFY(tile->devicesButton()->isHidden());
        // The name is shortened only after the bar has been laid out, hence the wait for the "…"
        // (0x2026). The full name must still be had from the tooltip and from the elider.
        QTRY_VERIFY(tile->titleLabel()->text().endsWith(QChar(0x2026)));
        // Over the picture and the bar alike.
        QVERIFY(tile->toolTip().contains(name));
        QCOMPARE(TitleElider::fullText(tile->titleLabel()), name);
    }

    // A grid may drop tiles it made before they were ever shown; the style
    // sheet parsed for each one's bar goes with it (Qt keeps it otherwise,
    // some 13 KB a tile, for the rest of the run).
    void unshownTilesLeaveNoStyleBehind()
    {
        QWidget area;
        area.setStyleSheet(QStringLiteral("QWidget {background-color: #111926;}"));
        area.resize(520, 320);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // Each tile is deleted before the next is made: sending the deferred delete by hand does
        // what a return to the event loop would, which does not happen inside this loop.
        const auto makeAndDrop = [&area](int count) {
            for (int i = 0; i < count; ++i) {
                auto* tile = new FFmpegPlayer(nullptr, &area);
                tile->setGeometry(0, 0, 480, 270);
                tile->deleteLater();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        };
        // Qt's first sheets and caches are made here, not counted.
        makeAndDrop(20);
        // Bytes in allocated blocks, as glibc counts them. Keeping 13 KB for each of 300 tiles
        // would add about 3.9 MB, while the limit of 1,000,000 leaves some 3,300 bytes a tile for
        // noise. The difference is taken signed, so a heap that shrank gives a negative number and
        // not a huge one.
        const size_t before = mallinfo2().uordblks;
        makeAndDrop(300);
        const qint64 grown = qint64(mallinfo2().uordblks) - qint64(before);
        QVERIFY2(grown < 1000000, qPrintable(QStringLiteral("%1 bytes more after 300 tiles").arg(grown)));
    }

    // Opening makes the stream thread at once, but a tile not yet on screen holds back its start
    // until the first show. The case follows that wait, then an open on a visible tile, then a
    // close during the wait.
    void hiddenTileStartsOnFirstShow()
    {
        Tile tile;
        tile.open(7);
        ScriptedThread* thread = tile.factory.last();
        QVERIFY(thread);
        QVERIFY(tile->isStartDeferred());
        // Gives a start that should not happen the time to happen. Both states are checked, since
        // a short script could already have run to its end.
        QTest::qWait(30);
        QVERIFY(!thread->isRunning() && !thread->isFinished());

        tile->show();
        QVERIFY(QTest::qWaitForWindowExposed(tile.player.get()));
        QTRY_VERIFY(thread->scriptDone.load());
        // The held-back start leaves the default priority of QThread::start(), unlike the open on
        // a visible tile below.
        QCOMPARE(thread->priority(), QThread::InheritPriority);
        QVERIFY(!tile->isStartDeferred());

        // Shown already: started at once, time-critical.
        tile.open(8);
        // Each open makes a thread of its own; the earlier one is not started again.
        QCOMPARE(tile.factory.made.size(), 2);
        ScriptedThread* second = tile.factory.last();
        QVERIFY(!tile->isStartDeferred());
        QTRY_VERIFY(second->scriptDone.load());
        QCOMPARE(second->priority(), QThread::TimeCriticalPriority);

        // Closed before it was ever shown: the next show starts nothing.
        tile->hide();
        // Hiding the tile first makes this open wait again, although the tile has been on screen
        // before. The thread is made, as the count of three below shows, but close() must drop
        // both it and the pending start.
        tile.open(9);
        tile->close();
        QVERIFY(!tile->isStartDeferred());
        tile->show();
        QTest::qWait(30);
        QVERIFY(!tile->streamThread());
        QCOMPARE(tile.factory.made.size(), 3);
        QVERIFY(!tile.factory.made.constLast().thread); // deleted by close
    }

    // Each row asks for the light stream; "light" tells whether it is granted. Only a Modules
    // array with something in it takes it away: an empty array, or an object in its place, does
    // not.
    void modulesForceTheFullStream_data()
    {
        QTest::addColumn<QJsonObject>("analytics");
        QTest::addColumn<bool>("light");
        QTest::newRow("no analytics") << QJsonObject() << true;
        QTest::newRow("empty modules") << json(R"({"Modules": []})") << true;
        QTest::newRow("modules not a list") << json(R"({"Modules": {"algorithm": "x"}})") << true;
        QTest::newRow("one module") << json(R"({"Modules": [{"algorithm": "faces", "Settings": {}}]})") << false;
    }
    void modulesForceTheFullStream()
    {
        QFETCH(QJsonObject, analytics);
        QFETCH(bool, light);
        Tile tile;
        // The last argument is the wish for the light stream. The analytics must reach the thread
        // unchanged whichever stream is chosen.
        tile.open(3, QStringLiteral("Вход"), analytics, false, false, QDateTime(), true);
        QCOMPARE(tile.factory.made.constLast().params.lightStream, light);
        QCOMPARE(tile->isLightStream(), light);
        QCOMPARE(tile.factory.made.constLast().params.analytics, analytics);
    }

    // Sound is on in just one of the four combinations: the cell not muted and the setting on.
    void soundFollowsMutedAndTheSetting_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("audioSetting");
        QTest::addColumn<bool>("soundOn");
        QTest::newRow("single cell, sound wanted") << false << true << true;
        QTest::newRow("single cell, sound off") << false << false << false;
        QTest::newRow("muted, sound wanted") << true << true << false;
        QTest::newRow("muted, sound off") << true << false << false;
    }
    void soundFollowsMutedAndTheSetting()
    {
        QFETCH(bool, muted);
        QFETCH(bool, audioSetting);
        QFETCH(bool, soundOn);
        // Written before the open, which reads it to decide the new thread's sound.
        setSettingBool(keys::Audio, audioSetting);
        Tile tile;
        tile.open(4, QStringLiteral("Переговорная"), {}, muted);
        QCOMPARE(tile->streamThread()->isAudioEnabled(), soundOn);
        // The button is checked when the sound is off, so its state is the opposite of the
        // thread's.
        QCOMPARE(tile->audioButton()->isChecked(), !soundOn);
        // The audio button waits for a stream with sound.
        QVERIFY(tile->audioButton()->isHidden());
    }

    // One click has three effects, each checked: the button changes, the setting is stored, and
    // the running thread gets its sound.
    void audioButtonSwitchesTheSoundForLaterOpens()
    {
        setSettingBool(keys::Audio, false);
        Tile tile;
        tile->show();
        tile.open(4);
        QVERIFY(tile->audioButton()->isChecked());
        // The button is hidden until a stream brings sound, which no script does here, so it is
        // shown by hand to be clicked.
        tile->audioButton()->setVisible(true);
        QTest::mouseClick(tile->audioButton(), Qt::LeftButton);
        QVERIFY(!tile->audioButton()->isChecked());
        // The fallback passed is false, so a true answer can only come from the stored value.
        QVERIFY(getSettingBool(keys::Audio, false));
        QVERIFY(tile->streamThread()->isAudioEnabled());

        // A second tile was not clicked, so its sound can only come from the stored setting.
        Tile other;
        other.open(5);
        QVERIFY(other->streamThread()->isAudioEnabled());
    }

    // The camera is looked up by its ID: camera 6, put ahead of it or alone in the list, is
    // editable but must not decide for camera 5. Numbers given as text count as numbers, and of
    // two records for one camera the first wins.
    void renameButtonFollowsIsEditable_data()
    {
        QTest::addColumn<QJsonArray>("cameras");
        QTest::addColumn<bool>("withHost");
        QTest::addColumn<bool>("shown");
        const QJsonObject other = json(R"({"CameraID": 6, "IsEditable": 1})");
        QTest::newRow("editable") << QJsonArray{other, json(R"({"CameraID": 5, "IsEditable": 1})")} << true << true;
        QTest::newRow("not editable") << QJsonArray{other, json(R"({"CameraID": 5, "IsEditable": 0})")} << true
                                      << false;
        QTest::newRow("editable as text") << QJsonArray{json(R"({"CameraID": "5", "IsEditable": "1"})")} << true
                                          << true;
        QTest::newRow("no IsEditable") << QJsonArray{json(R"({"CameraID": 5})")} << true << false;
        QTest::newRow("first record decides")
            << QJsonArray{json(R"({"CameraID": 5, "IsEditable": 0})"), json(R"({"CameraID": 5, "IsEditable": 1})")}
            << true << false;
        QTest::newRow("camera not in the list") << QJsonArray{other} << true << false;
        QTest::newRow("no main window") << QJsonArray() << false << false;
    }
    void renameButtonFollowsIsEditable()
    {
        QFETCH(QJsonArray, cameras);
        QFETCH(bool, withHost);
        QFETCH(bool, shown);
        FakeHost host;
        host.cameras = cameras;
        // The host is declared before the tile, so it is destroyed after it and the tile's pointer
        // stays valid.
        Tile tile(withHost ? &host : nullptr);
        // Shown by hand first, so that a hidden button afterwards is the work of the open and not
        // just how the tile starts.
        tile->renameButton()->show();
        tile.open(5);
        QCOMPARE(!tile->renameButton()->isHidden(), shown);
    }

    // The bar needs a name, and in full screen also the setting turned on. When it shows in full
    // screen it carries the name alone, without the buttons.
    void barFollowsNameAndFullscreen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<QVariant>("showNames"); // "ShowCameraNamesInFullscreen", invalid: absent
        QTest::addColumn<bool>("barShown");
        QTest::addColumn<bool>("buttonsShown");
        // Where the bar is hidden the last column is not looked at, because the case returns
        // before the buttons are checked.
        QTest::newRow("grid tile") << "Вход" << false << QVariant() << true << true;
        QTest::newRow("no name") << "" << false << QVariant() << false << true;
        QTest::newRow("full screen, setting absent") << "Вход" << true << QVariant() << false << true;
        QTest::newRow("full screen, names off") << "Вход" << true << QVariant(0) << false << true;
        QTest::newRow("full screen, names on") << "Вход" << true << QVariant(1) << true << false;
        QTest::newRow("full screen, names on, no name") << "" << true << QVariant(2) << false << true;
    }
    void barFollowsNameAndFullscreen()
    {
        QFETCH(QString, name);
        QFETCH(bool, fullscreen);
        QFETCH(QVariant, showNames);
        QFETCH(bool, barShown);
        QFETCH(bool, buttonsShown);
        if (showNames.isValid()) {
            // Written and synced before the tile is opened, as the open decides what the bar
            // shows. An invalid value is not written at all, which is how the "absent" row differs
            // from an explicit 0.
            auto store = brenvik::platform::openMainStore();
            store->setValue(keys::ShowCameraNamesInFullscreen, showNames);
            store->sync();
        }
        Tile tile;
        tile.open(5, name, {}, true, fullscreen);
        QCOMPARE(!tile->buttonsWidget()->isHidden(), barShown);
        if (barShown)
            QCOMPARE(tile->titleLabel()->text(), name);
        // Even when no name shows, it is the bar that is hidden and not the title in it.
        QVERIFY(!tile->titleLabel()->isHidden());
        if (!barShown)
            return;
        for (QPushButton* button : {tile->addButton(), tile->fullscreenButton(), tile->snapshotButton(),
                                    static_cast<QPushButton*>(tile->zoomButton())})
            QCOMPARE(!button->isHidden(), buttonsShown);
    }

    // The service's name is text, never markup, and a huge one is shown cut:
    // the bar is painted again with every frame.
    void titleIsPlainAndBounded()
    {
        Tile markup;
        markup.open(5, QStringLiteral("<img src=\"/dev/zero\">"), {}, true, false);
        QCOMPARE(markup->titleLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(markup->titleLabel()->text(), QStringLiteral("<img src=\"/dev/zero\">"));
        Tile huge;
        // 1,048,576 characters, far more than a bar can show.
        const QString name(1 << 20, QLatin1Char('x'));
        huge.open(6, name, {}, true, false);
        QVERIFY(huge->titleLabel()->text().size() <= ShownNameChars);
        // The last character is left out, as it may be the mark of the cut; everything before it
        // must be the beginning of the name.
        QVERIFY(name.startsWith(huge->titleLabel()->text().chopped(1)));
    }

    // The messages in place of a picture, on a tile of an 8x8 grid as well as
    // a large one: painted whole above the bar, none of it cut at the tile's
    // edges; the retry link whole, the status wrapping or ending in "…".
    void messagesFitTheTile_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("error"); // "archive": the archive is not found
        QTest::addColumn<QString>("link");
        const QString retry = QStringLiteral("Нажмите, чтобы повторить попытку");
        const QString archive = QStringLiteral("Нажмите, чтобы открыть ближайший архив");
        const QString service = QStringLiteral("Сервер не смог открыть поток камеры: превышено время ожидания ответа");
        // Three sizes with five messages each make 15 rows, and the size is in the row's name. An
        // empty error stands for a camera that does not respond.
        for (const QSize& size : {QSize(140, 105), QSize(240, 135), QSize(480, 270)}) {
            const QByteArray at = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
            QTest::addRow("lost connection, %s", at.constData()) << size << QStringLiteral("lost_connection") << retry;
            QTest::addRow("not responding, %s", at.constData()) << size << QString() << retry;
            QTest::addRow("service text, %s", at.constData()) << size << service << retry;
            QTest::addRow("codec this player does not play, %s", at.constData())
                << size << player::unplayableVideo(10) << retry;
            QTest::addRow("archive not found, %s", at.constData()) << size << QStringLiteral("archive") << archive;
        }
    }
    void messagesFitTheTile()
    {
        QFETCH(QSize, size);
        QFETCH(QString, error);
        QFETCH(QString, link);
        Tile tile;
        tile->resize(size);
        tile.open(5, QStringLiteral("Склад"));
        tile->show();
        QVERIFY(QTest::qWaitForWindowExposed(tile.player.get()));
        // The controller's signals are emitted by hand, so the tile shows each message without a
        // stream having to fail first.
        auto* stream = tile->findChild<StreamController*>();
        QVERIFY(stream);
        // "archive" is only a marker in the rows; it selects another signal and is never passed on
        // as an error.
        if (error == QLatin1String("archive"))
            emit stream->archiveNotFound(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
        else
            emit stream->retryOffered(error);
        QLabel* label = tile->videoLabel();
        QVERIFY2(label->text().contains(link), qPrintable(label->text()));
        // One pixel is kept free on the left, the right and the top, and the area ends just above
        // the bar. With the bar at row 74 of a tile 140 wide, it covers columns 1 to 138 and rows
        // 1 to 73.
        const QRect room(1, 1, size.width() - 2, tile->buttonsWidget()->y() - 1);
        const QRect painted = paintedBounds(label);
        // A label that painted nothing would lie within any area, so emptiness is ruled out first.
        QVERIFY(!painted.isEmpty());
        QVERIFY2(room.contains(painted), qPrintable(QStringLiteral("%1,%2 %3x%4 (%5)")
                                                         .arg(painted.x())
                                                         .arg(painted.y())
                                                         .arg(painted.width())
                                                         .arg(painted.height())
                                                         .arg(label->text())));
        // A larger tile shows the whole status again; a picture takes the whole label back.
        tile->resize(1600, 900);
        // Holds only if the tile keeps the full status and cuts it anew for each size; text once
        // shortened could not grow back.
        QVERIFY(!label->text().contains(QChar(0x2026)));
        tile->videoLabel()->setPixmap(filled(Qt::green));
        QTRY_COMPARE(label->contentsRect(), label->rect());
    }

    // Event texts over the picture stay on the tile above its bar: they wrap,
    // and what still does not fit ends in "…".
    void eventTextsFitTheTile_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("kind"); // 0 an account event, 1 a message, 2 a tour
        QTest::addColumn<QString>("text");
        const QString shortText = QStringLiteral("Дверь открыта");
        // Long enough that a 140x105 tile cannot hold it even when wrapped, so there the cut must
        // happen.
        const QString longText = QStringLiteral("Дверь склада открыта дольше пяти минут без подтверждения охраны ").repeated(8);
        for (const QSize& size : {QSize(140, 105), QSize(480, 270)}) {
            const QByteArray at = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
            for (int kind = 0; kind < 3; ++kind) {
                QTest::addRow("kind %d, short, %s", kind, at.constData()) << size << kind << shortText;
                QTest::addRow("kind %d, long, %s", kind, at.constData()) << size << kind << longText;
            }
        }
    }
    void eventTextsFitTheTile()
    {
        QFETCH(QSize, size);
        QFETCH(int, kind);
        QFETCH(QString, text);
        Tile tile;
        tile->resize(size);
        tile.open(5, QStringLiteral("Склад"));
        tile->show();
        QVERIFY(QTest::qWaitForWindowExposed(tile.player.get()));
        QLabel* label = nullptr;
        // Each kind reads its text from a different key, and the account event and the tour share
        // one label while the message has its own.
        if (kind == 0) {
            tile->showCustomEvent(QJsonObject{{"Name", text}, {"Time", 1700000000}});
            label = tile->eventLabel();
        } else if (kind == 1) {
            tile->showEventMessage(QJsonObject{{"Message2", text}});
            label = tile->eventMessageLabel();
        } else {
            tile->showTourEvent(QJsonObject{{"EventSubjectName", text}});
            label = tile->eventLabel();
        }
        QVERIFY(label && label->isVisible());
        // Unlike the messages in place of a picture, an event's label may touch the tile's edges;
        // it only has to end above the bar.
        const QRect room(0, 0, size.width(), tile->buttonsWidget()->y());
        QVERIFY2(room.contains(label->geometry()), qPrintable(label->text()));
        // The label's place on the tile says nothing of the text inside it. These two lines check
        // that: the wrapped text is no taller than the label, and its widest unbreakable part no
        // wider.
        QVERIFY(label->heightForWidth(label->width()) <= label->height());
        QVERIFY(label->minimumSizeHint().width() <= label->width());
        const bool cut = label->text().contains(QChar(0x2026));
        QVERIFY2(cut || label->text().contains(text), qPrintable(label->text()));
        // Only the clear cases are pinned down: a long text on the small tile must be cut, with
        // more left than the "…", and a short one on the large tile must not. A short text on the
        // small tile or a long one on the large may go either way.
        if (text.size() > 100 && size.width() < 200)
            QVERIFY(cut && label->text().size() > 1);
        else if (text.size() < 100 && size.width() > 200)
            QVERIFY(!cut);
    }

    void devicesShowTheirButtons()
    {
        Tile tile;
        const QJsonArray devices{json(R"({"ID": 501, "Name": "Замок калитки"})")};
        // Uses the player's own open, since the short form cannot pass devices or the flag after
        // them.
        tile->open(5, QDateTime(), QStringLiteral("Домофон"), false, false, false, devices, true, false, {}, 1.0);
        QVERIFY(!tile->devicesButton()->isHidden());
        QVERIFY(!tile->tickerButton()->isHidden());
        QCOMPARE(tile->devices(), devices);
        // The same tile opened without devices must hide both buttons again; they follow each open
        // and do not stay from the last.
        tile.open(6);
        QVERIFY(tile->devicesButton()->isHidden());
        QVERIFY(tile->tickerButton()->isHidden());
    }

    // The button needs both keys, AllowedModules and RO, and RO must not be the boolean true. Only
    // a real boolean locks it: "true" as text or the number 1 still leaves the button shown.
    void analyticsButtonRule_data()
    {
        QTest::addColumn<QJsonObject>("analytics");
        QTest::addColumn<bool>("shown");
        QTest::newRow("none") << QJsonObject() << false;
        QTest::newRow("editable") << json(R"({"RO": false, "AllowedModules": []})") << true;
        QTest::newRow("read only") << json(R"({"RO": true, "AllowedModules": []})") << false;
        QTest::newRow("RO as text") << json(R"({"RO": "true", "AllowedModules": []})") << true;
        QTest::newRow("RO as number") << json(R"({"RO": 1, "AllowedModules": []})") << true;
        QTest::newRow("no RO") << json(R"({"AllowedModules": [], "Modules": []})") << false;
        QTest::newRow("no AllowedModules") << json(R"({"RO": false, "Modules": []})") << false;
    }
    void analyticsButtonRule()
    {
        QFETCH(QJsonObject, analytics);
        QFETCH(bool, shown);
        Tile tile;
        tile.open(5, QStringLiteral("Вход"), analytics);
        QCOMPARE(!tile->analyticsButton()->isHidden(), shown);
    }

    void barStaysOnTheBottomEdge_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("ratio");
        QTest::newRow("grid cell") << QSize(400, 300) << false;
        QTest::newRow("odd size, keep ratio") << QSize(641, 361) << true;
        QTest::newRow("small") << QSize(120, 80) << false;
    }
    void barStaysOnTheBottomEdge()
    {
        QFETCH(QSize, size);
        QFETCH(bool, ratio);
        setSettingBool(keys::Ratio, ratio);
        Tile tile;
        tile->show();
        tile.open(5);
        tile->resize(size);
        // The window system may apply a new size to a shown window later, so the case waits before
        // it measures.
        QTRY_COMPARE(tile->size(), size);
        const int w = size.width();
        const int h = size.height();
        // The bar keeps one pixel from the left, right and bottom edges. In a 400x300 tile it is
        // 398 wide and starts at row 299 - BarHeight.
        QCOMPARE(tile->buttonsWidget()->geometry(), QRect(1, h - FFmpegPlayer::BarHeight - 1, w - 2, 30));
        QCOMPARE(tile->videoLabel()->size(), size);
        // No stream size known yet, so the keep-ratio fit leaves the asked size.
        FFmpegThread* thread = tile->streamThread();
        // Two pixels less each way, with no rounding to even numbers: 641x361 gives 639x359.
        QCOMPARE(QSize(thread->outputWidth(), thread->outputHeight()), QSize(w - 2, h - 2));
    }

    // Taking the two pixels of border from a 1x1 label would give -1; the thread must be told 0
    // and not a negative size.
    void labelUnderTwoPixelsGivesNoPicture()
    {
        Tile tile;
        tile->show();
        tile.open(5);
        tile->resize(1, 1);
        QTRY_COMPARE(tile->size(), QSize(1, 1));
        FFmpegThread* thread = tile->streamThread();
        QCOMPARE(thread->outputWidth(), 0);
        QCOMPARE(thread->outputHeight(), 0);
    }

    void placeholderWhileConnecting()
    {
        Tile tile;
        tile.open(5);
        QCOMPARE(tile->videoLabel()->text(), QStringLiteral("Подключение..."));
        // Stands in for a received picture, so that the opens below have something to keep or to
        // replace.
        tile->videoLabel()->setPixmap(filled(Qt::green));

        // The same camera keeps its picture.
        tile.open(5);
        QVERIFY(hasPicture(tile->videoLabel()));
        // Another camera while reconnecting keeps it as well.
        tile->videoLabel()->setProperty(player::ReconnectProperty, true);
        tile.open(6);
        QVERIFY(hasPicture(tile->videoLabel()));
        tile->videoLabel()->setProperty(player::ReconnectProperty, false);
        // Another camera: the placeholder replaces the picture.
        tile.open(7);
        QVERIFY(!hasPicture(tile->videoLabel()));
        QCOMPARE(tile->videoLabel()->text(), QStringLiteral("Подключение..."));
    }
    // Angles reach a thread in two ways, when the tile opens it and when a slider moves while it
    // runs, and both are checked on two threads in turn.
    void everyNewThreadGetsTheFisheyeAngles()
    {
        Tile tile;
        tile.open(5);
        FFmpegThread* first = tile->streamThread();
        QCOMPARE(first->fishEyeAngle(), 45);
        QCOMPARE(first->fishEyeViewAngle(), 140);
        QCOMPARE(first->fishEyeTiltAngle(), 35);
        // Moves the view slider off its 140, so that the next open has to bring that one back
        // while the other two already stand right.
        tile->fisheyeViewSlider()->setValue(90);
        QCOMPARE(first->fishEyeViewAngle(), 90);

        // The sliders already hold 45 and 35: no valueChanged, yet the new thread has them.
        tile.open(5);
        // Asked for anew, because an open replaces the thread; the pointer to the first is not
        // used after it.
        FFmpegThread* second = tile->streamThread();
        QCOMPARE(second->fishEyeAngle(), 45);
        QCOMPARE(second->fishEyeViewAngle(), 140);
        QCOMPARE(second->fishEyeTiltAngle(), 35);
        tile->fisheyeTiltSlider()->setValue(10);
        QCOMPARE(second->fishEyeTiltAngle(), 10);
    }

    void zoomStepsBetweenOneAndFive()
    {
        Tile tile;
        tile->zoomButtonClicked(true); // no stream: nothing to zoom
        QTest::qWait(10);
        QCOMPARE(tile->zoomButton()->text(), QStringLiteral("x1.0"));

        tile->show();
        tile.open(5);
        FFmpegThread* thread = tile->streamThread();
        QCOMPARE(thread->outputWidth(), 398);
        // Ten steps of 0.5 from 1.0 would reach 6.0, but the eighth already gives 5.0 and the last
        // two must change nothing. Steps of one half are exact in a double, so the factors are
        // compared without a tolerance.
        for (int i = 0; i < 10; ++i)
            emit tile->zoomButton()->zoomed(true);
        QCOMPARE(thread->zoomFactor(), 5.0);
        QTRY_COMPARE(tile->zoomButton()->text(), QStringLiteral("x5.0"));
        // About the centre of the output.
        const QPoint centred((398 * 5 - 398) / 2, (298 * 5 - 298) / 2);
        // Each step truncates the pan, so it may lag the exact centre by a pixel per step.
        const QPoint off = thread->panOffset() - centred;
        // At 5.0 the exact centre is (796, 596), half of 1990 - 398 and of 1490 - 298. Eight steps
        // lead there and each may lose a pixel, hence the limit of 8.
        QVERIFY2(qAbs(off.x()) <= 8 && qAbs(off.y()) <= 8,
                 qPrintable(QStringLiteral("%1,%2").arg(thread->panOffset().x()).arg(thread->panOffset().y())));
        emit tile->zoomButton()->zoomed(false);
        QCOMPARE(thread->zoomFactor(), 4.5);
        // From 4.5 seven steps reach 1.0; the other three must leave it there.
        for (int i = 0; i < 10; ++i)
            emit tile->zoomButton()->zoomed(false);
        QCOMPARE(thread->zoomFactor(), 1.0);
        QTRY_COMPARE(tile->zoomButton()->text(), QStringLiteral("x1.0"));
    }
};

// Makes this file a program that runs the class. As the Q_OBJECT class is declared in a .cpp file,
// its generated meta code is included right after; without that line the program would not link.
BRENVIK_TEST_MAIN(TestFFmpegPlayer)
#include "tst_ffmpegplayer.moc"
