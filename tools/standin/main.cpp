// brenvik-standin: the local stand-in of the service, for demos and manual tests.

#include "demooperations.h"
#include "downloadreplies.h"
#include "onlineeventfeed.h"
#include "standinserver.h"
#include "streamserver.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

// As the service, which cuts an archive piece before it sends it: the
// download stays "Подготовка" for a moment.
constexpr int DownloadPrepareMs = 2500;

// The online event server: a motion on one demo camera after another, a
// keep-alive now and then, and a long poll that ends after a minute.
constexpr int OnlineEventMs = 20000;
constexpr int OnlineKeepAliveMs = 15000;
constexpr int OnlinePollMs = 60000;

} // namespace

// Checks the options and sets up the server before it listens, then adds the demo operations, the
// optional streams and the two timers, and finally runs the event loop. A bad option value or a
// failed start ends the program with 1 and a line on stderr. The timer callbacks hold references
// to locals of this function, which live until exec() has returned.
int main(int argc, char** argv)
{
    // Has to exist before the parser reads the arguments and before timers and sockets are used.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brenvik-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: a free one)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption certOption(QStringLiteral("cert"), QStringLiteral("PEM certificate: serve over TLS."),
                                        QStringLiteral("path"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("PEM private key of the certificate."),
                                       QStringLiteral("path"));
    const QCommandLineOption apiHostOption(QStringLiteral("api-host"),
                                           QStringLiteral("APIHost answered by /api/settings (default: itself)."),
                                           QStringLiteral("url"));
    const QCommandLineOption mediaOption(QStringLiteral("media"),
                                         QStringLiteral("Folder with av.flv, video.flv and optionally fisheye.flv: serve camera streams."),
                                         QStringLiteral("dir"));
    const QCommandLineOption sensorOption(QStringLiteral("sensor-mode"),
                                          QStringLiteral("The demo account works in sensor mode."));
    const QCommandLineOption updateOption(QStringLiteral("update-file"),
                                          QStringLiteral("Offer this file as a newer program version (default: no offer)."),
                                          QStringLiteral("path"));
    const QCommandLineOption offsetOption(QStringLiteral("time-offset"),
                                          QStringLiteral("The service's offset from UTC in seconds (default 10800)."),
                                          QStringLiteral("seconds"));
    const QCommandLineOption logOption(QStringLiteral("log-requests"),
                                       QStringLiteral("Print each web API request as it arrives (events with their dates)."));
    const QCommandLineOption camerasOption(QStringLiteral("cameras"),
                                           QStringLiteral("The demo account holds N cameras of the demo's kinds, 25 a group."),
                                           QStringLiteral("N"));
    parser.addOptions({portOption, certOption, keyOption, apiHostOption, mediaOption, sensorOption, updateOption,
                       offsetOption, logOption, camerasOption});
    // Ends the program by itself on --help or an unknown option, so the code below sees only known
    // options.
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // Checked while still a uint, because the cast to quint16 below would quietly turn 65537 into
    // 1. Text that is not a number, or a negative one, already clears ok.
    if (!ok || port > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", qPrintable(parser.value(portOption)));
        return 1;
    }
    StandinServer::Options options;
    options.port = quint16(port);
    options.certificatePath = parser.value(certOption);
    options.privateKeyPath = parser.value(keyOption);

    StandinServer server;
    // Without the option the server keeps its own offset. The limits are 14 hours either way,
    // 50400 seconds.
    if (parser.isSet(offsetOption)) {
        const int offset = parser.value(offsetOption).toInt(&ok);
        if (!ok || offset < -14 * 3600 || offset > 14 * 3600) {
            std::fprintf(stderr, "invalid time offset: %s\n", qPrintable(parser.value(offsetOption)));
            return 1;
        }
        server.setTimeOffset(offset);
    }
    if (parser.isSet(apiHostOption))
        server.setApiHost(parser.value(apiHostOption));
    if (parser.isSet(camerasOption)) {
        const int count = parser.value(camerasOption).toInt(&ok);
        if (!ok || count < 1 || count > 10 * 1000 * 1000) {
            std::fprintf(stderr, "invalid camera count: %s\n", qPrintable(parser.value(camerasOption)));
            return 1;
        }
        // Has to come before the media block, which walks server.cameras() to set up streams and
        // downloads for each of them.
        server.setCameras(StandinServer::manyCameras(count));
    }
    if (parser.isSet(sensorOption)) {
        // Reads the current settings, changes one key and writes them back, so the other settings
        // stay as they were.
        QJsonObject settings = server.userSettings();
        settings.insert(QStringLiteral("IsSensorMode"), 1);
        server.setUserSettings(settings);
    }
    // Comes after the settings above, so the first client already meets the chosen offset, cameras
    // and mode.
    if (!server.listen(options)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const std::shared_ptr<DemoOperations> operations = DemoOperations::install(server);
    if (parser.isSet(updateOption))
        operations->setUpdateFile(parser.value(updateOption));
    else
        operations->setLatestVersion(QString());
    // Declared outside the block below, although only that block starts it: inside, it would be
    // destroyed at the closing brace while the modules listener still points to its server.
    StreamServerThread streams;
    if (parser.isSet(mediaOption)) {
        const QDir media(parser.value(mediaOption));
        // These two clips are required once --media is given, and failing to load them ends the
        // program. Trouble with the fisheye clip or the downloads further down only prints a line
        // and goes on.
        if (!streams.start(media.filePath(QStringLiteral("av.flv")), media.filePath(QStringLiteral("video.flv")))) {
            std::fprintf(stderr, "cannot serve streams: %s\n", qPrintable(streams.errorString()));
            return 1;
        }
        const QString fisheyePath = media.filePath(QStringLiteral("fisheye.flv"));
        QString fisheyeError;
        // A missing file stops at the first test and leaves fisheyeError empty, so nothing is
        // printed for it; the message below is for a file that exists but was not accepted.
        const bool fisheye = QFileInfo::exists(fisheyePath) && streams.server()->setFisheyeClip(fisheyePath, &fisheyeError);
        if (!fisheyeError.isEmpty())
            std::fprintf(stderr, "no fisheye clip: %s\n", qPrintable(fisheyeError));
        // Carries each camera's record over to the stream server, which is told about sound,
        // modules and fisheye separately. A key missing from the record counts as 0 or as an empty
        // list, so such a camera is set up without sound and without modules.
        for (const QJsonValue& v : server.cameras()) {
            const QJsonObject c = v.toObject();
            const int id = c.value(QStringLiteral("CameraID")).toInt();
            streams.server()->setCameraSound(id, c.value(QStringLiteral("Sound")).toInt() != 0);
            streams.server()->setCameraModules(
                id, c.value(QStringLiteral("Analytics")).toObject().value(QStringLiteral("Modules")).toArray());
            if (fisheye)
                streams.server()->setCameraFisheye(id, c.value(QStringLiteral("Fisheye")).toInt() != 0);
        }
        QString downloadsError;
        if (!serveDemoDownloads(&server, server.cameras(), media.filePath(QStringLiteral("av.flv")),
                                media.filePath(QStringLiteral("video.flv")), media.filePath(QStringLiteral("av.mp4")),
                                &downloadsError, DownloadPrepareMs))
            std::fprintf(stderr, "no archive downloads: %s\n", qPrintable(downloadsError));
        // The address comes from the stream server, so this has to wait until start has succeeded.
        operations->setStreamBaseUrl(streams.server()->baseUrl());
        StreamServer* streamServer = streams.server();
        // The loop above passed on only the modules the cameras begin with; this listener forwards
        // later changes, so that the stream server does not stay with the old list.
        operations->setModulesListener([streamServer](int cameraId, const QJsonArray& modules) {
            streamServer->setCameraModules(cameraId, modules);
            std::printf("analytics modules of camera %d: %s\n", cameraId,
                        QJsonDocument(modules).toJson(QJsonDocument::Compact).constData());
            // Output to a pipe or a file is buffered in blocks, so without the flush the line
            // could show up much later.
            std::fflush(stdout);
        });
        operations->setPtzActionLog([](int cameraId, const QString& action) {
            std::printf("PTZ camera %d: %s\n", cameraId, qPrintable(action));
            std::fflush(stdout);
        });
        std::printf("streams on %s\n", qPrintable(streams.server()->baseUrl()));
    }
    const std::shared_ptr<OnlineEventFeed> onlineEvents = OnlineEventFeed::install(server);
    onlineEvents->setKeepAliveMs(OnlineKeepAliveMs);
    onlineEvents->setStreamMs(OnlinePollMs);
    QTimer onlineTimer;
    int nextCamera = 0;
    QObject::connect(&onlineTimer, &QTimer::timeout, [&server, &onlineEvents, &nextCamera] {
        // Events happen for the clients listening now.
        const QJsonArray cameras = server.cameras();
        // Returns before nextCamera moves on, so no camera's turn is lost while nobody is
        // listening.
        if (cameras.isEmpty() || onlineEvents->openStreams() == 0)
            return;
        // The remainder uses the present number of cameras: three of them are taken as 0, 1, 2, 0,
        // and the index stays in range if the list changes between two ticks.
        const QJsonObject camera = cameras.at(nextCamera++ % cameras.size()).toObject();
        // The date is sent as the service's local time without a zone: with an offset of 10800,
        // 12:00:00 UTC is written as 15:00:00.
        const QString wall = server.nowUtc()
                                 .addSecs(server.timeOffsetSeconds())
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The camera record holds its number as a JSON number, while the event carries it as a
        // string.
        onlineEvents->push(QJsonObject{
            {QStringLiteral("CameraID"), QString::number(camera.value(QStringLiteral("CameraID")).toInt())},
            {QStringLiteral("EventSubjectName"), QStringLiteral("Движение")},
            {QStringLiteral("CreationDate"), wall}});
    });
    // The first event comes one full interval after the start, not at once.
    onlineTimer.start(OnlineEventMs);
    // The record of requests, printed as it grows.
    QTimer requestLog;
    // Index of the next request to print. It is kept between ticks, so each entry is printed once;
    // this counts on the server's list only growing at its end.
    int logged = 0;
    // Subtracted from arrivalMs below, so both must be read from the same clock.
    const qint64 startedMs = StandinServer::monotonicMs();
    QObject::connect(&requestLog, &QTimer::timeout, [&server, &logged, startedMs] {
        const QList<StandinServer::Request> requests = server.requests();
        for (; logged < requests.size(); ++logged) {
            const StandinServer::Request& r = requests.at(logged);
            // A request that arrived 1500 ms after the start is printed as "1.50 s" and its path.
            QString line = QStringLiteral("%1 s %2").arg((r.arrivalMs - startedMs) / 1000.0, 0, 'f', 2).arg(r.path);
            // Only these fields are printed, and only when the request has them, so other
            // parameters stay out of the log.
            for (const char* key : {"CameraIDList", "LowerDate", "UpperDate", "LowerID"}) {
                if (r.hasField(QLatin1String(key)))
                    line += QStringLiteral(" %1=%2").arg(QLatin1String(key), r.field(QLatin1String(key)));
            }
            std::printf("request: %s\n", qPrintable(line));
        }
        // One flush for the whole batch instead of one per line.
        std::fflush(stdout);
    });
    // Without the option the timer is connected but not started, and nothing is printed.
    if (parser.isSet(logOption))
        requestLog.start(200);
    // Printed once everything is installed, and flushed, so a script reading the pipe can take
    // this line as the sign to begin.
    std::printf("listening on %s\n", qPrintable(server.hostPort()));
    std::fflush(stdout);
    return app.exec();
}
