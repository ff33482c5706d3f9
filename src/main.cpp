#include "app/logindialog.h"
#include "service/serverclock.h"
#include "service/servicesession.h"
#include "app/startup.h"
#include "downloads/downloadslist.h"
#include "mainwindow/loadingwindow.h"
#include "mainwindow/mainwindow.h"
#include "platform/audiosink.h"
#include "platform/crashhook.h"
#include "platform/exitguard.h"
#include "platform/memoryarenas.h"
#include "platform/openfiles.h"
#include "platform/restart.h"
#include "platform/terminationsignals.h"
#include "player/ffmpeglog.h"
#include "transport/httptransfer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QUrl>

#include <memory>

namespace {

// BRENVIK_LOCAL_SITE_URL: a local stand-in of the service's own site
// (version history, feedback) for demos. Only a loopback address without a
// path is taken.
void useLocalSite()
{
    const QString text = qEnvironmentVariable("BRENVIK_LOCAL_SITE_URL");
    if (text.isEmpty())
        return;
    const QUrl url(text, QUrl::StrictMode);
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (!url.isValid() || !web || !QHostAddress(url.host()).isLoopback() || !url.userInfo().isEmpty()
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
        qWarning() << "BRENVIK_LOCAL_SITE_URL ignored: not a loopback address";
        return;
    }
    setDefaultServiceUrlForTesting(url.adjusted(QUrl::StripTrailingSlash).toString());
}

} // namespace

int main(int argc, char** argv)
{
    // The stream threads' memory stays bounded: before any thread exists.
    brenvik::platform::boundMemoryArenas();
    // 1. Crash hook, before anything else can fail.
    brenvik::platform::installCrashHook(QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath());
    // Streams, threads and their sockets: the soft limit of open files up to the hard one.
    brenvik::platform::raiseOpenFilesLimit();
    // The HTTP transport's library, before any thread.
    transport::initialize();

    // 2-3. Raw positional arguments.
    QStringList rawArgs;
    for (int i = 0; i < argc; ++i)
        rawArgs << QString::fromLocal8Bit(argv[i]);
    const PositionalArgs positional = readPositionalArgs(rawArgs);
    prebufferFrames = positional.prebufferFrames;
    const QString loginString = positional.loginString;

    // 9. Locale, first: the application object reads the system's as it is made.
    setRussianLocale();

    // 4. The application object.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // FFmpeg's own lines go through the program's output, masked and rate-limited.
    ffmpeglog::install();
    // Qt's sound-server connection belongs to the GUI thread.
    brenvik::platform::prepareAudioOutput();
    brenvik::platform::captureProgramPath();
    brenvik::platform::installCrashHook(QCoreApplication::applicationFilePath());
    // 5. Proxy.
    applyProxySetting();

    // 6. Application name.
    QCoreApplication::setApplicationName(applicationNameFromInstaller());

    useLocalSite();

    // 7. Decoder option; an unknown option ends the program with 1.
    QCommandLineParser parser;
    parser.addOption(decoderOption());
    parser.process(app);
    const QString decoder = parser.value(QStringLiteral("d"));
    qDebug() << "decoder option:" << decoder;
    decoderType = decoderTypeFromValue(decoder);

    // 8. Window icon.
    QApplication::setWindowIcon(applicationIcon(QCoreApplication::applicationDirPath()));

    // 10. Codec.
    setUtf8Codec();
    loadQtTranslations();

    // 11. The login dialog; anything but a login ends the program with 0.
    int exitCode = 0;
    LoginDialog loginDialog;
    // Until the event loop has ended, a lost display ends the program at once.
    auto lostDisplay = std::make_unique<brenvik::platform::ExitGuard>();
    if (loginDialog.runLogin(loginString) != 1)
        return 0;

    // Until the window is on the screen, the operator sees that the camera
    // list loads.
    auto loading = std::make_unique<LoadingWindow>();
    // The server's clock before anything that shows or asks by its time.
    ServerClock::readFirst();

    // The archive downloads; running ones stop, and the list is saved, at exit and before a restart.
    DownloadsList downloads;
    downloads.load();
    DownloadsList::setInstance(&downloads);
    brenvik::platform::setBeforeRestart([&downloads] { downloads.stopAll(); });

    {
        // 12. The main window and the event loop.
        auto window = std::make_unique<MainWindow>();
        window->loadWindowGeometry();
        window->show();
        loading.reset();
        // SIGTERM and SIGINT end the program as a close of the window does,
        // what it shows saved first, whatever else stays open.
        brenvik::platform::TerminationSignals termination;
        QObject::connect(&termination, &brenvik::platform::TerminationSignals::terminationRequested,
                         window.get(), [&window] {
                             window->close();
                             QCoreApplication::quit();
                         });
        window->checkUpdate();
        exitCode = app.exec();
        lostDisplay.reset();

        // 13. An installed update starts the program again, before this
        // instance's window is torn down.
        if (window->isRestartRequired())
            brenvik::platform::restartProgram();

        // 14. Teardown: the window, then the dialog, then the application object.
    }
    return exitCode;
}
