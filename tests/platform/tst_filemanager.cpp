// "Show in folder" on a private D-Bus session bus: a fake FileManager1
// service (on a connection and a thread of its own) records ShowItems; with
// no service on the bus the folder reaches the "file" URL handler.

#include "platform/filemanager.h"
#include "support/testenvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>


// Plays a file manager on the session bus and checks what showInFolder does with a live service,
// with none, and with a file that is gone. initTestCase puts the fake on a named connection and
// creates the file; the tests then compare the calls it recorded and the URLs the catcher
// received. Test slots run in the order of declaration and share the service. The recorded calls
// are not cleared, so the first test expects exactly one and the later ones compare the count
// before and after.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList calls() const
    {
        // The copy is made under the lock, since the service's thread may append while the test's
        // thread reads.
        QMutexLocker lock(&mutex_);
        return calls_;
    }
public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        QMutexLocker lock(&mutex_);
        calls_ << uris.join('|') + " / " + startupId;
    }
private:
    // Mutable so that the const reader can lock it.
    mutable QMutex mutex_;
    QStringList calls_;
};

// QDesktopServices calls its handler by slot name, so openUrl has to stay an invokable slot taking
// one QUrl.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl& url) { urls << url; }
};

class TestFileManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void serviceGetsTheFileUri();
    void withoutServiceTheFolderOpens();
    void missingFileShowsNothing();

private:
    QTemporaryDir dir_;
    QString address_;
    QThread serviceThread_;
    // Stays null when initTestCase skips early; deleting it is then harmless.
    FakeFileManager* service_ = nullptr;
    QString file_;
};

void TestFileManager::initTestCase()
{
    // ctest runs this under dbus-run-session with tests/support/private-bus.conf.
    address_ = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    // Without the private bus the tests are skipped, unless the environment demands the servers;
    // then the same condition is a failure.
    if (!qEnvironmentVariableIsSet("BRENVIK_PRIVATE_BUS") || !QDBusConnection::sessionBus().isConnected()) {
        if (brenvik::test::serversRequired())
            QFAIL("no private session bus (run under dbus-run-session)");
        QSKIP("no private session bus (run under dbus-run-session)");
    }

    // Created without a parent, because moveToThread refuses objects that have one.
    // cleanupTestCase therefore deletes it.
    service_ = new FakeFileManager;
    // Slots run in the thread their object lives in, so the fake can answer even while the main
    // thread waits for the reply.
    service_->moveToThread(&serviceThread_);
    serviceThread_.start();
    QDBusConnection fake = QDBusConnection::connectToBus(address_, "fake-file-manager");
    QVERIFY(fake.isConnected());
    // The object is exported before the name is claimed, so a caller that sees the name also finds
    // the object.
    QVERIFY(fake.registerObject("/org/freedesktop/FileManager1", service_, QDBusConnection::ExportAllSlots));
    QVERIFY(fake.registerService("org.freedesktop.FileManager1"));

    // Blanks, "#" and Cyrillic need escaping in a URI; a bare "#" would start a fragment and cut
    // the path short.
    const QString folder = dir_.filePath("Загрузки #2 и пробел");
    QVERIFY(QDir().mkpath(folder));
    file_ = folder + "/video-12 #1 запись.mp4";
    QFile f(file_);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

void TestFileManager::cleanupTestCase()
{
    // The order matters: leave the bus so that no new calls come in, end the thread's event loop
    // and wait for it, and only then delete the object whose slots ran there.
    QDBusConnection::disconnectFromBus("fake-file-manager");
    serviceThread_.quit();
    serviceThread_.wait();
    delete service_;
}

void TestFileManager::serviceGetsTheFileUri()
{
    QVERIFY(brenvik::platform::showInFolder(file_));
    const QString uri = QUrl::fromLocalFile(file_).toString(QUrl::FullyEncoded);
    QCOMPARE(service_->calls(), QStringList({uri + " / "}));
    QCOMPARE(QUrl(uri).toLocalFile(), file_);  // blanks, "#" and Cyrillic intact
}

void TestFileManager::withoutServiceTheFolderOpens()
{
    // This constructor looks up the connection opened in initTestCase by its name; it does not
    // open a new one.
    QDBusConnection fake("fake-file-manager");
    QVERIFY(fake.unregisterService("org.freedesktop.FileManager1"));
    // Waits until the bus itself reports the name as gone, so that showInFolder does not still
    // find the service.
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.FileManager1"));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "openUrl");
    brenvik::platform::setFileManagerTimeout(2000);
    const int before = int(service_->calls().size());
    QVERIFY(brenvik::platform::showInFolder(file_));
    QDesktopServices::unsetUrlHandler("file");
    // The handler gets the folder that holds the file, not the file.
    QCOMPARE(catcher.urls, QList<QUrl>({QUrl::fromLocalFile(QFileInfo(file_).absolutePath())}));
    QCOMPARE(int(service_->calls().size()), before);
    // Gives the service back to the tests that follow.
    QVERIFY(fake.registerService("org.freedesktop.FileManager1"));
}

void TestFileManager::missingFileShowsNothing()
{
    // Catches a folder that would be opened by mistake, so that the test can see it.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "openUrl");
    const int before = int(service_->calls().size());
    QVERIFY(!brenvik::platform::showInFolder(dir_.filePath("gone.mp4")));
    QDesktopServices::unsetUrlHandler("file");
    QVERIFY(catcher.urls.isEmpty());
    QCOMPARE(int(service_->calls().size()), before);
}

int main(int argc, char** argv)
{
    brenvik::test::prepareEnvironment();
    QApplication app(argc, argv);
    TestFileManager tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_filemanager.moc"
