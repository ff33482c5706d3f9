// The camera map and the site schema in Qt WebEngine against the stand-in's
// site: the form login as the site receives it, marker clicks reported from
// the page, and the schema's close link.

#include "mainwindow/camerasmap.h"
#include "mainwindow/schemawidget.h"
#include "mainwindow/webbrowser.h"
#include "platform/screens.h"
#include "player/ffmpegplayer.h"
#include "standin/sitepages.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "idlestreamthread.h"
#include "../player/fakeplayerhost.h"

#include <QDir>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

using brenvik::platform::FakeScreens;

namespace {

// Page loads and script round trips on a busy machine.
constexpr int WaitMs = 60000;

// Every special character here would change the meaning of a form if sent plain: & splits fields,
// = ends a name, + reads as a space and % starts an escape. The site gets the same text back only
// if all are encoded.
const QString Login = QStringLiteral("оп&=+% 1");
const QString Password = QStringLiteral("p&=+%ж 2");

} // namespace

class TestBrowserPagesWeb : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    std::unique_ptr<FakeScreens> fakeScreens;
    FakeHost host;
    QWidget window;

    // Searches by type below the page widget and gives null if there is no view.
    static QWebEngineView* viewOf(QWidget* page) { return page->findChild<QWebEngineView*>(); }

    // Runs a script in the page and waits for its result (invalid on a time-out).
    static QVariant run(QWebEngineView* view, const QString& script)
    {
        // Shared with the callback, because a late answer may arrive after the wait has given up
        // and this function has returned. A plain local would then be written after its end.
        auto result = std::make_shared<std::optional<QVariant>>();
        view->page()->runJavaScript(script, [result](const QVariant& v) { *result = v; });
        if (!QTest::qWaitFor([&] { return result->has_value(); }, WaitMs))
            return QVariant();
        return result->value_or(QVariant());
    }

    // Collects the URLs the browser reports before navigating.
    static void record(WebBrowser* browser, QStringList* urls)
    {
        // Connected directly, so an address is noted before the navigation goes on. The cancel
        // reference is left alone, so recording does not change what the browser does.
        QObject::connect(browser, &WebBrowser::BeforeNavigate, browser,
                         [urls](QString url, int, QString, QVariant&, QString, bool&) { urls->append(url); },
                         Qt::DirectConnection);
    }

    static int count(const QStringList& urls, const QString& end)
    {
        return int(std::count_if(urls.begin(), urls.end(), [&](const QString& u) { return u.endsWith(end); }));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.start(), qPrintable(standin.lastError()));
        standin->addAccount(Login, Password);
        QVERIFY2(standin.login(Login, Password), qPrintable(standin.lastError()));
        fakeScreens = std::make_unique<FakeScreens>(QList<QRect>{QRect(0, 0, 1280, 800)});
        // Installed as a plain pointer; the object must live until cleanupTestCase sets the
        // screens back to null.
        brenvik::platform::setScreens(fakeScreens.get());
        CamerasMap::setStreamThreadFactory([](StreamThreadKind, const StreamThreadParams& p) -> FFmpegThread* {
            return new IdleStreamThread(p);
        });
        host.cameras = StandinServer::demoCameras();
        // Never shown: it only gives the map a window to measure.
        window.resize(1000, 700);
    }

    void init() { standin.beginCase(); }

    void cleanup()
    {
        // The result and its text are kept first, then the account is repaired, and only then is
        // the result checked. QVERIFY2 leaves the method on failure, which would pass a changed
        // password on to the next case.
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->addAccount(Login, Password);
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        CamerasMap::setStreamThreadFactory({});
        brenvik::platform::setScreens(nullptr);
    }

    void mapLogsInAndOpensTheClickedCameras()
    {
        std::unique_ptr<CamerasMap> map(new CamerasMap);
        QStringList urls;
        // Connected before open(), so the login navigation is recorded too.
        record(map->browser(), &urls);
        QStringList completed;
        connect(map->browser(), &WebBrowser::NavigateComplete, this, [&](QString url) { completed << url; });
        map->open(&host, &window);

        // The login is answered with a redirect, so the map's own address marks the end of the
        // whole exchange.
        QTRY_VERIFY_WITH_TIMEOUT(count(completed, "/account/map/embed") == 1, WaitMs);
        const QList<StandinServer::Request> posts = standin->requests(QStringLiteral("/login"));
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].method, QByteArray("POST"));
        QVERIFY(posts[0].header("Content-Type").startsWith("application/x-www-form-urlencoded"));
        // The bytes as they travelled, with + sent as %2B and the space as %20. The two checks
        // after this confirm that the site decodes them to the original text.
        QCOMPARE(posts[0].body, QByteArray("User[Login]=%D0%BE%D0%BF%26%3D%2B%25%201&User[Password]="
                                           "p%26%3D%2B%25%D0%B6%202&returnUrl=/account/map/embed"));
        QCOMPARE(posts[0].field("User[Login]"), Login);
        QCOMPARE(posts[0].field("User[Password]"), Password);
        QVERIFY(posts[0].query.startsWith("t="));

        QWebEngineView* view = viewOf(map.get());
        QVERIFY(view);
        // A script that times out gives an invalid value, which reads as false and fails here.
        QCOMPARE(run(view, "document.getElementById('map') !== null").toBool(), true);
        // The map's frame loads with its fragment: sub-frames are not the page talking.
        QTRY_COMPARE_WITH_TIMEOUT(standin->requestCount(QStringLiteral("/account/map/legend")), 1, WaitMs);
        QVERIFY(map->tiles().isEmpty());

        // A marker naming two cameras: reported once, cancelled, the page stays.
        run(view, "document.getElementById('m2001').click(); true");
        QTRY_COMPARE_WITH_TIMEOUT(map->tiles().size(), 2, WaitMs);
        QCOMPARE(map->tiles()[0]->cameraId(), 2001);
        QCOMPARE(map->tiles()[1]->cameraId(), 3001);
        QCOMPARE(map->tiles()[1]->cameraName(), QStringLiteral("Парковка север"));
        // The marker's fragment may leave the view's address a little later than the tiles appear.
        // It has to be gone before the same marker is clicked again.
        QTRY_VERIFY_WITH_TIMEOUT(!view->url().hasFragment(), WaitMs);
        QCOMPARE(count(urls, "#2001#3001"), 1);
        QCOMPARE(run(view, "document.getElementById('map') !== null").toBool(), true);

        // The same marker again is a new click; another replaces its tiles.
        run(view, "document.getElementById('m2001').click(); true");
        // Waits for the second report, because the number of tiles is two before and after this
        // click and would show nothing.
        QTRY_COMPARE_WITH_TIMEOUT(count(urls, "#2001#3001"), 2, WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!view->url().hasFragment(), WaitMs);
        run(view, "document.getElementById('m1001').click(); true");
        QTRY_COMPARE_WITH_TIMEOUT(map->tiles().size(), 1, WaitMs);
        QCOMPARE(map->tiles()[0]->cameraId(), 1001);
        QCOMPARE(count(urls, "#1001"), 1);

        // Still a single request after three marker clicks, so none of them reloaded the page.
        QCOMPARE(standin->requestCount(QStringLiteral("/account/map/embed")), 1);
        QCOMPARE(count(completed, "/account/map/embed"), 1);
        QCOMPARE(count(urls, "#999"), 0);
    }

    void schemaClosesOnItsCloseLink()
    {
        QPointer<SchemaWidget> schema(new SchemaWidget(31));
        QStringList completed;
        connect(schema->browser(), &WebBrowser::NavigateComplete, this, [&](QString url) { completed << url; });
        schema->open(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(count(completed, "/account/schema/?AccountGroupID=31&app=win") == 1, WaitMs);
        const QList<StandinServer::Request> posts = standin->requests(QStringLiteral("/login"));
        QCOMPARE(posts.size(), 1);
        // field() gives the decoded value: the inner & belongs to the schema's address and did not
        // split the form.
        QCOMPARE(posts[0].field("returnUrl"), QStringLiteral("/account/schema/?AccountGroupID=31&app=win"));

        QWebEngineView* view = viewOf(schema);
        run(view, "document.getElementById('close').click(); true");
        QTRY_VERIFY_WITH_TIMEOUT(!schema, WaitMs);
    }

    // A schema page the site fails (HTTP 500) offers no close link: Escape,
    // pressed in the page itself, is the way out.
    void failedSchemaLeavesOnEscape()
    {
        standin->setHandler(QStringLiteral("/account/schema/"), [](const StandinServer::Request&) {
            return StandinServer::Reply::html(500, "<html><body><h1 id=\"failed\">500</h1></body></html>");
        });
        QPointer<SchemaWidget> schema(new SchemaWidget(31));
        QStringList completed;
        connect(schema->browser(), &WebBrowser::NavigateComplete, this, [&](QString url) { completed << url; });
        schema->open(nullptr);
        // NavigateComplete also comes for a page answered with status 500, so the wait ends on the
        // error page.
        QTRY_VERIFY_WITH_TIMEOUT(count(completed, "/account/schema/?AccountGroupID=31&app=win") == 1, WaitMs);
        QWebEngineView* view = viewOf(schema);
        QCOMPARE(run(view, "document.getElementById('failed') !== null").toBool(), true);
        QVERIFY(schema->isVisible());

        // Qt WebEngine takes keyboard input in a widget that the view names as its focus proxy.
        // The key has to go there to travel the way a real key press does.
        QWidget* page = view->focusProxy() ? view->focusProxy() : view;
        page->setFocus();
        QTest::keyClick(page, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!schema, WaitMs);
        // Installs the site's usual pages again after the handler set above, which sits on the
        // server all cases share.
        sitepages_standin::install(*standin.server());
    }

    void refusedLoginShowsTheSitesPage()
    {
        // The session logged in with the old password and the page still posts that one, so the
        // site refuses it.
        standin->addAccount(Login, QStringLiteral("changed"));
        std::unique_ptr<CamerasMap> map(new CamerasMap);
        QStringList completed;
        connect(map->browser(), &WebBrowser::NavigateComplete, this, [&](QString url) { completed << url; });
        map->open(&host, &window);
        // Any finished load will do, since a refused login never reaches the map's address.
        QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty(), WaitMs);
        QVERIFY2(completed.first().contains("/login?t="), qPrintable(completed.first()));
        QWebEngineView* view = viewOf(map.get());
        QCOMPARE(run(view, "document.getElementById('error') !== null").toBool(), true);
        // The refusal ended at the login page: the map was not requested, yet the window stays
        // open to show the site's message.
        QCOMPARE(standin->requestCount(QStringLiteral("/account/map/embed")), 0);
        QVERIFY(map->tiles().isEmpty());
        QVERIFY(map->isVisible());
    }
};

int main(int argc, char** argv)
{
    // Prepares the environment before the application object exists, since Qt reads much of it
    // while starting.
    brenvik::test::prepareEnvironment();
    const QString runtime = brenvik::test::scratchDir() + QStringLiteral("/xdg-runtime");
    QDir().mkpath(runtime);
    // The XDG base directory rules ask for a runtime directory that only its owner can use, which
    // is mode 0700.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    // Qt WebEngine needs shared OpenGL contexts, and the attribute works only if set before the
    // application is constructed.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestBrowserPagesWeb tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_browserpages_web.moc"
