// The camera map, the site schema and their browser widget on the fake
// engine: what they post, how they read the pages' navigations, and when
// they go away.

#include "archive/archivepanel.h"
#include "mainwindow/camerasmap.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/schemawidget.h"
#include "mainwindow/webbrowser.h"
#include "platform/browserengine.h"
#include "platform/screens.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "service/servicesession.h"
#include "support/messagecapture.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "idlestreamthread.h"
#include "../player/fakeplayerhost.h"

#include "windowcase.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

using brenvik::platform::FakeBrowserEngine;
using brenvik::platform::FakeScreens;

// Drives CamerasMap, SchemaWidget and WebBrowser without a real web engine. initTestCase installs
// an engine factory, two stream thread factories and two fake screens, so what the pages create is
// recorded in the engines and threads lists. A case opens a page, takes its engine with
// lastEngine(), plays the page's own navigation through navigateFromPage() and checks the tiles,
// the address or the page's lifetime. The lists grow from case to case and hold guarded pointers,
// as their objects may be deleted in the meantime. The factories and screens are process-wide, so
// cleanupTestCase has to take them out again.
class TestBrowserPages : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;
    QList<QPointer<FakeBrowserEngine>> engines;
    QList<QPointer<FFmpegThread>> threads;
    FakeHost host;
    QWidget mainWindowStandIn;

    // Belongs to the page opened last, so a case with several pages must call this right after
    // opening the one it means. Null when no engine was made or the last one is already deleted.
    FakeBrowserEngine* lastEngine() const { return engines.isEmpty() ? nullptr : engines.last().data(); }

    // The returned factory writes through the captured pointer, so the list must live as long as
    // the factory is installed.
    static StreamThreadFactory idleThreads(QList<QPointer<FFmpegThread>>* made)
    {
        return [made](StreamThreadKind, const StreamThreadParams& params) -> FFmpegThread* {
            auto* thread = new IdleStreamThread(params);
            made->append(thread);
            return thread;
        };
    }

    // Keeps the order of the tiles, so comparing the result also checks the order in which the
    // cameras were opened.
    static QList<int> idsOf(const QList<FFmpegPlayer*>& tiles)
    {
        QList<int> ids;
        for (FFmpegPlayer* t : tiles)
            ids << t->cameraId();
        return ids;
    }

    // A map opened on a window 1000 px wide (a 300 px column).
    CamerasMap* openMap(int windowWidth = 1000)
    {
        // Sized before open(), because the map takes its column width from this window.
        mainWindowStandIn.resize(windowWidth, 700);
        // Has no parent, so the caller owns it. Cases that delete the map themselves hold it in a
        // unique_ptr; those that expect it to delete itself use a QPointer.
        auto* map = new CamerasMap;
        map->open(&host, &mainWindowStandIn);
        return map;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.start(), qPrintable(standin.lastError()));
        // The ampersand, equals sign, space and Cyrillic letter all need encoding in a form, so a
        // missing step shows up in the posted body.
        standin->addAccount(QStringLiteral("u&1"), QStringLiteral("p=2 ж"));
        QVERIFY2(standin.login(QStringLiteral("u&1"), QStringLiteral("p=2 ж")), qPrintable(standin.lastError()));
        // Captures this, which is why the factory is reset before the test object goes.
        brenvik::platform::setBrowserEngineFactory([this](QWidget* parent) {
            auto* engine = new FakeBrowserEngine(parent);
            engines.append(engine);
            return engine;
        });
        // Map and main window share one list, so a stream is recorded there whichever of them
        // asked for it.
        CamerasMap::setStreamThreadFactory(idleThreads(&threads));
        MainWindow::setStreamThreadFactory(idleThreads(&threads));
        fakeScreens.install(2);
        // The tiles get their camera names from this list; an id that is not in it gives a tile
        // with an empty name.
        host.cameras = StandinServer::demoCameras();
    }

    void init() { standin.beginCase(); }

    void cleanup() { QVERIFY2(standin.endCase(), qPrintable(standin.lastError())); }

    void cleanupTestCase()
    {
        // The engine factory holds this and the thread factories hold a pointer to a member, so
        // none may stay installed after the last case.
        brenvik::platform::setBrowserEngineFactory({});
        CamerasMap::setStreamThreadFactory({});
        MainWindow::setStreamThreadFactory({});
        brenvik::platform::setScreens(nullptr);
    }

    // An empty second argument loads with GET and no body; a text there loads with POST and
    // becomes the form body.
    void browserGetsPostsAndFillsItself()
    {
        WebBrowser browser;
        FakeBrowserEngine* engine = lastEngine();
        QVERIFY(engine);
        browser.navigate(QStringLiteral("http://127.0.0.1:1/a"), QString());
        browser.navigate(QStringLiteral("http://127.0.0.1:1/b"), QStringLiteral("a=1"));
        const QList<FakeBrowserEngine::Load> loads = engine->loads();
        QCOMPARE(loads.size(), 2);
        QCOMPARE(loads[0].method, QStringLiteral("GET"));
        QVERIFY(loads[0].body.isEmpty());
        QCOMPARE(loads[1].method, QStringLiteral("POST"));
        QCOMPARE(loads[1].body, QByteArray("a=1"));
        QCOMPARE(loads[1].contentType, QByteArray("application/x-www-form-urlencoded"));

        // A receiver that cancels keeps the current page.
        connect(&browser, &WebBrowser::BeforeNavigate, this,
                [](QString url, int, QString, QVariant&, QString, bool& cancel) { cancel = url.endsWith("/stop"); },
                Qt::DirectConnection);
        // False means the navigation was cancelled, so the address is still /b. The receiver
        // answers through the cancel reference, which only a direct connection can set before the
        // signal returns.
        QVERIFY(!engine->navigateFromPage(QStringLiteral("http://127.0.0.1:1/stop")));
        QCOMPARE(engine->currentUrl(), QStringLiteral("http://127.0.0.1:1/b"));
        QVERIFY(engine->navigateFromPage(QStringLiteral("http://127.0.0.1:1/go")));
        QCOMPARE(engine->currentUrl(), QStringLiteral("http://127.0.0.1:1/go"));

        browser.resize(640, 360);
        browser.show();
        // Polled, because the view may follow the browser's size only when the event loop delivers
        // the events.
        QTRY_COMPARE(engine->view()->geometry(), QRect(0, 0, 640, 360));
        browser.resize(300, 200);
        QTRY_COMPARE(engine->view()->geometry(), QRect(0, 0, 300, 200));
    }

    void pagesPostTheLoginAndNeverLogThePassword()
    {
        // Installed before either page opens, so the search at the end covers the messages of
        // both.
        brenvik::test::MessageCapture capture;
        const QRegularExpression loginUrl(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/login\\?t=\\d+$"));
        // In whole seconds, as t is: the stamp in the login address must lie between this moment
        // and the check below. A value in milliseconds would fall outside.
        const qint64 before = QDateTime::currentSecsSinceEpoch();

        std::unique_ptr<CamerasMap> map(openMap());
        QCOMPARE(lastEngine()->loads().size(), 1);
        const FakeBrowserEngine::Load mapLoad = lastEngine()->loads().first();
        QCOMPARE(mapLoad.method, QStringLiteral("POST"));
        QVERIFY2(loginUrl.match(mapLoad.url).hasMatch(), qPrintable(mapLoad.url));
        // Takes what follows the last equals sign, so /login?t=1700000000 gives 1700000000.
        const qint64 t = mapLoad.url.section(QLatin1Char('='), -1).toLongLong();
        QVERIFY(t >= before && t <= QDateTime::currentSecsSinceEpoch());
        // Only the login and password values are encoded: & becomes %26, = becomes %3D, the space
        // %20 and ж its UTF-8 bytes D0 B6. The field names and the map's returnUrl go out as
        // written.
        QCOMPARE(mapLoad.body,
                 QByteArray("User[Login]=u%261&User[Password]=p%3D2%20%D0%B6&returnUrl=/account/map/embed"));
        QCOMPARE(mapLoad.contentType, QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(fakeScreens->screenOf(map.get()), 0);

        std::unique_ptr<SchemaWidget> schema(new SchemaWidget(7));
        schema->open(nullptr);
        const FakeBrowserEngine::Load schemaLoad = lastEngine()->loads().first();
        QVERIFY2(loginUrl.match(schemaLoad.url).hasMatch(), qPrintable(schemaLoad.url));
        // This returnUrl has a query of its own and is encoded whole. A plain & before app=win
        // would end the field and cut the address short.
        QCOMPARE(schemaLoad.body, QByteArray("User[Login]=u%261&User[Password]=p%3D2%20%D0%B6&returnUrl="
                                             "%2Faccount%2Fschema%2F%3FAccountGroupID%3D7%26app%3Dwin"));
        QCOMPARE(fakeScreens->screenOf(schema.get()), 0);

        const QString log = brenvik::test::MessageCapture::text();
        // Proves that the load was logged at all; on an empty log the search below would pass
        // without testing anything.
        QVERIFY(log.contains(mapLoad.url));
        // The plain password, its encoded form and the field name are looked for separately, so
        // neither the value nor the posted body can appear unnoticed.
        for (const char* secret : {"p=2", "p%3D2", "User[Password]"})
            QVERIFY2(!log.contains(QLatin1String(secret)), secret);
    }

    // An address with a fragment is read as camera ids, one for each part after a #, and is
    // cancelled. An address without one is an ordinary navigation and goes through.
    void mapOpensTheCamerasOfANavigation_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QStringList>("names");
        const QString page = QStringLiteral("http://127.0.0.1:1/account/map/embed");
        QTest::newRow("two cameras") << page + "#1001#2001" << true << QList<int>{1001, 2001}
                                     << QStringList{"Вход", "Ворота склада"};
        // The empty part between the two # signs reads as id 0 and still gets a tile. None of the
        // three ids is a demo camera, so the names are empty.
        QTest::newRow("empty part") << page + "#12##15" << true << QList<int>{12, 0, 15}
                                    << QStringList{"", "", ""};
        // A part must be a number as a whole: 1001x gives 0, not 1001.
        QTest::newRow("not a number") << page + "#abc#1001x" << true << QList<int>{0, 0} << QStringList{"", ""};
        // The %23 in the query is an encoded # and does not start the marker.
        QTest::newRow("query before") << page + "?q=%23x#1001" << true << QList<int>{1001} << QStringList{"Вход"};
        // Nothing after the # still counts as one empty part, hence one tile with id 0.
        QTest::newRow("bare marker") << page + "#" << true << QList<int>{0} << QStringList{""};
        QTest::newRow("no fragment") << page + "?x=1" << false << QList<int>{} << QStringList{};
    }

    void mapOpensTheCamerasOfANavigation()
    {
        QFETCH(QString, url);
        QFETCH(bool, cancelled);
        QFETCH(QList<int>, ids);
        QFETCH(QStringList, names);
        std::unique_ptr<CamerasMap> map(openMap());
        FakeBrowserEngine* engine = lastEngine();
        // The address left by the login load, where a cancelled navigation has to leave the
        // engine.
        const QString loaded = engine->currentUrl();
        QCOMPARE(!engine->navigateFromPage(url), cancelled);
        QCOMPARE(engine->currentUrl(), cancelled ? loaded : url);
        const QList<FFmpegPlayer*> tiles = map->tiles();
        // Also settles the number of tiles, so names[i] in the loop stays in range.
        QCOMPARE(idsOf(tiles), ids);
        for (int i = 0; i < tiles.size(); ++i) {
            QCOMPARE(tiles[i]->cameraName(), names[i]);
            QCOMPARE(tiles[i]->minimumWidth(), 250);
            QCOMPARE(tiles[i]->minimumHeight(), 147);
        }
    }

    void secondClickReplacesTheTilesAndScrollsUp()
    {
        std::unique_ptr<CamerasMap> map(openMap());
        FakeBrowserEngine* engine = lastEngine();
        // The column is 300 px wide and a tile at least 250, so tiles stand one to a row. Ten of
        // them need at least 1470 px, more than this height, and the column must scroll.
        map->resize(1920, 1080);
        QVERIFY(!engine->navigateFromPage(QStringLiteral("http://h/m#1#2#3#4#5#6#7#8#9#10")));
        QList<QPointer<FFmpegPlayer>> old;
        for (FFmpegPlayer* t : map->tiles())
            old << t;
        QCOMPARE(old.size(), 10);
        QScrollBar* bar = map->scrollArea()->verticalScrollBar();
        // The scroll range appears only after the layout has run, and setting the value before
        // that would have no effect.
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        // Copied before the second click, which adds the streams of the new tiles to threads;
        // those are meant to keep running.
        const QList<QPointer<FFmpegThread>> oldThreads = threads;

        QVERIFY(!engine->navigateFromPage(QStringLiteral("http://h/m#12#15")));
        QCOMPARE(idsOf(map->tiles()), (QList<int>{12, 15}));
        // Checked without waiting: the scroll position is reset within the navigation itself.
        QCOMPARE(bar->value(), 0);
        // The old tiles stopped their streams (a stream slower than the
        // shared stop wait ends on its own) and go once the event loop runs.
        for (const QPointer<FFmpegThread>& t : oldThreads)
            QTRY_VERIFY(!t || !t->isRunning());
        QTRY_VERIFY(std::all_of(old.begin(), old.end(), [](const QPointer<FFmpegPlayer>& p) { return p.isNull(); }));
    }

    void tooManyCamerasAreCut()
    {
        std::unique_ptr<CamerasMap> map(openMap());
        QString url = QStringLiteral("http://h/m");
        // Five ids above the limit. The click is still taken as a marker, and only the surplus is
        // dropped.
        for (int i = 0; i < CamerasMap::MaxTiles + 5; ++i)
            url += QStringLiteral("#%1").arg(i + 1);
        QVERIFY(!lastEngine()->navigateFromPage(url));
        QCOMPARE(map->tiles().size(), CamerasMap::MaxTiles);
    }

    void columnIsThirtyPercentOfTheWindow_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("column");
        QTest::newRow("1000") << 1000 << 300;
        // 30% of 1333 is 399.9, so the fraction is cut, not rounded.
        QTest::newRow("1333") << 1333 << 399;
        QTest::newRow("1920") << 1920 << 576;
    }

    void columnIsThirtyPercentOfTheWindow()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, column);
        std::unique_ptr<CamerasMap> map(openMap(windowWidth));
        QCOMPARE(map->scrollArea()->width(), column);
        // Minimum and maximum both equal the width, so no layout can stretch or squeeze the
        // column.
        QCOMPARE(map->scrollArea()->minimumWidth(), column);
        QCOMPARE(map->scrollArea()->maximumWidth(), column);
    }

    void mapClosesLaterAndStopsItsTiles()
    {
        QPointer<CamerasMap> map(openMap());
        QVERIFY(!lastEngine()->navigateFromPage(QStringLiteral("http://h/m#1001#2001")));
        // Collected while the tiles exist, because they go together with the map.
        QList<QPointer<FFmpegThread>> streams;
        for (FFmpegPlayer* t : map->tiles())
            streams << t->streamThread();
        QCOMPARE(streams.size(), 2);
        QTest::mouseClick(map->closeButton(), Qt::LeftButton);
        QVERIFY(map);          // not inside its own button's handler
        // Hiding happens at once and deletion waits for the event loop, so the button outlives the
        // handling of its own click.
        QVERIFY(!map->isVisible());
        QTRY_VERIFY(!map);
        for (const QPointer<FFmpegThread>& t : streams)
            QTRY_VERIFY(!t || !t->isRunning());
    }

    void schemaClosesOnCloseMarkerOnly_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("closes");
        QTest::newRow("end") << "http://h/account/schema/?AccountGroupID=7&app=win#close" << true;
        // The marker counts in any part of the fragment, not only as the last one.
        QTest::newRow("middle") << "http://h/s#a#close#b" << true;
        // An encoded # inside the query is no fragment, so the page navigates as usual.
        QTest::newRow("query") << "http://h/s?next=%23close" << false;
        QTest::newRow("other fragment") << "http://h/s#clos" << false;
        QTest::newRow("plain") << "http://h/other" << false;
    }

    void schemaClosesOnCloseMarkerOnly()
    {
        QFETCH(QString, url);
        QFETCH(bool, closes);
        QPointer<SchemaWidget> schema(new SchemaWidget(7));
        schema->open(nullptr);
        FakeBrowserEngine* engine = lastEngine();
        // A closing address is cancelled as well, so the browser never loads it.
        QCOMPARE(engine->navigateFromPage(url), !closes);
        QVERIFY(schema);   // never inside the browser's own navigation
        if (closes) {
            QVERIFY(!schema->isVisible());
            QTRY_VERIFY(!schema);
        } else {
            QVERIFY(schema->isVisible());
            QCoreApplication::processEvents();
            QVERIFY(schema);
            // A schema that stays open does not delete itself, so the case has to.
            delete schema.data();
        }
    }

    // Escape in a page's view leaves the full-screen page, whatever it shows.
    void escapeLeavesEveryPage_data()
    {
        QTest::addColumn<bool>("schema");
        QTest::newRow("site schema") << true;
        QTest::newRow("camera map") << false;
    }

    void escapeLeavesEveryPage()
    {
        QFETCH(bool, schema);
        QPointer<QWidget> page;
        if (schema) {
            auto* widget = new SchemaWidget(7);
            widget->open(nullptr);
            page = widget;
        } else {
            page = openMap();
        }
        QVERIFY(page->isVisible());
        QWidget* view = lastEngine()->view();
        view->setFocusPolicy(Qt::StrongFocus);
        // setFocus() gives the view the focus at once only in an active window.
        QApplication::setActiveWindow(page);
        view->setFocus();
        // Sent to the view, not to the page, since the view holds the focus while somebody uses
        // the page.
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(!page->isVisible());
        QTRY_VERIFY(!page);
    }

    void mainWindowOpensThePages()
    {
        MainWindow window;
        window.resize(1500, 900);
        // Earlier cases leave their entries in the list, so only the growth counts: two maps and a
        // schema make three.
        const int before = engines.size();

        QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
        QList<CamerasMap*> maps = window.findChildren<CamerasMap*>();
        QCOMPARE(maps.size(), 1);
        QCOMPARE(maps[0]->scrollArea()->width(), 450);
        // The map is a child of the main window, which is how findChildren finds it, and still a
        // top-level window of its own.
        QVERIFY(maps[0]->isWindow());
        QCOMPARE(fakeScreens->screenOf(maps[0]), 0);

        QPushButton* mapButton = nullptr;
        for (QPushButton* b : window.archivePanel()->findChildren<QPushButton*>())
            if (b->toolTip() == QStringLiteral("Карта"))
                mapButton = b;
        QVERIFY(mapButton);
        // The button opens another map beside the first instead of reusing it.
        mapButton->click();
        QCOMPARE(window.findChildren<CamerasMap*>().size(), 2);

        window.planLabelClicked(31);
        QList<SchemaWidget*> schemas = window.findChildren<SchemaWidget*>();
        QCOMPARE(schemas.size(), 1);
        QCOMPARE(fakeScreens->screenOf(schemas[0]), 0);
        QCOMPARE(engines.size(), before + 3);
        // The clicked label's id ends up as the group id in the encoded returnUrl.
        QVERIFY(lastEngine()->loads().first().body.endsWith("AccountGroupID%3D31%26app%3Dwin"));
    }
};

BRENVIK_TEST_MAIN(TestBrowserPages)
#include "tst_browserpages.moc"
