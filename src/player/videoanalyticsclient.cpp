/*
 * Runs the analytics feed through a connection on another thread and emits its results as signals.
 * A start or stop bumps the generation, then resets the shared state and interrupts running work
 * under the shared mutex; a start also posts an open carrying the new number. Texts return through
 * the shared list and takeTexts, events through the reader and takeEvents.
 */
#include "player/videoanalyticsclient.h"

#include "service/apitrace.h"
#include "service/secretmask.h"
#include "transport/readers.h"

#include <QDebug>
#include <QMetaMethod>
#include <QMutex>
#include <QPointer>

namespace {

QMutex intervalsMutex;
VideoAnalyticsClient::Intervals currentIntervals;

VideoAnalyticsClient::Intervals currentIntervalsNow()
{
    QMutexLocker lock(&intervalsMutex);
    return currentIntervals;
}

} // namespace

// A client copies the intervals once, in its constructor, so a change here reaches just the
// clients made afterwards.
void VideoAnalyticsClient::setIntervals(Intervals intervals)
{
    QMutexLocker lock(&intervalsMutex);
    currentIntervals = intervals;
}

// Members are built in declaration order, so the shared state and the reader exist when the
// connection receives them, and the connection is destroyed before either.
VideoAnalyticsClient::VideoAnalyticsClient()
    : shared_(std::make_shared<FeedShared>()), intervals_(currentIntervalsNow()), reader_(this, [this] { takeEvents(); }),
      connection_(QString::fromLatin1(transport::bounds(transport::Reader::AnalyticsFeed).thread),
                  new FeedConnection(shared_, &reader_, [self = QPointer<VideoAnalyticsClient>(this)] {
                      QMetaObject::invokeMethod(self, [self] {
                          if (self)
                              self->takeTexts();
                      }, Qt::QueuedConnection);
                  }))
{
}

VideoAnalyticsClient::~VideoAnalyticsClient()
{
    stop();
}

QString VideoAnalyticsClient::feedPath(const QUrl& streamUrl)
{
    QString path = streamUrl.path(QUrl::FullyDecoded);
    // The match is case-sensitive and also hits inside longer words: "/live/rtsp2" gives
    // "/live/va2", while "/RTSP/2" stays as it is.
    path.replace(QStringLiteral("rtsp"), QStringLiteral("va"));
    return path;
}

quint16 VideoAnalyticsClient::feedPort(const QUrl& streamUrl)
{
    const QString scheme = streamUrl.scheme().toLower();
    int fallback = 80;
    if (scheme == QLatin1String("https"))
        fallback = 443;
    else if (scheme == QLatin1String("rtsp"))
        fallback = 554;
    else if (scheme == QLatin1String("rtmp"))
        fallback = 1935;
    // An explicit port wins: rtsp with port 8554 gives 8554, rtsp without one 554, and a scheme
    // not listed above 80.
    return quint16(streamUrl.port(fallback));
}

void VideoAnalyticsClient::start(const QString& streamUrl)
{
    const QString masked = maskSecrets(streamUrl);
    apiLog(QStringLiteral("VideoAnalyticsClient::start: translationURL=%1").arg(masked));
    qDebug().noquote() << "VideoAnalyticsClient::start: translationURL=" << loggedText(masked);
    const QUrl url(streamUrl, QUrl::TolerantMode);
    // Asked once per start: a slot connected later does not change what this open is told.
    const bool textsWanted = isSignalConnected(QMetaMethod::fromSignal(&VideoAnalyticsClient::dataReceived));
    const bool eventsWanted = isSignalConnected(QMetaMethod::fromSignal(&VideoAnalyticsClient::eventsReceived));
    const quint64 generation = ++generation_;
    {
        QMutexLocker lock(&shared_->mutex);
        shared_->wanted = generation;
        shared_->texts.clear();
        shared_->textBytes = 0;
        shared_->connectionErrors.store(0);
        // What a former start still does ends at once.
        shared_->interrupt();
    }
    reader_.clear();
    // A local copy lets the lambda carry the values instead of reading the client's member from
    // the connection's thread.
    const Intervals intervals = intervals_;
    connection_.post([=](FeedConnection* connection) {
        connection->open(url, intervals.noResponseMs, intervals.retryStepMs, textsWanted, eventsWanted, generation);
    });
}

void VideoAnalyticsClient::stop()
{
    apiLog(QStringLiteral("VideoAnalyticsClient::stop"));
    ++generation_;
    {
        QMutexLocker lock(&shared_->mutex);
        // Generations count up from 1, so 0 matches no start.
        shared_->wanted = 0;
        shared_->texts.clear();
        shared_->textBytes = 0;
        // The running request and a pause end at once: nothing more is sent.
        shared_->interrupt();
    }
    reader_.clear();
}

void VideoAnalyticsClient::takeTexts()
{
    QStringList texts;
    {
        QMutexLocker lock(&shared_->mutex);
        shared_->posted = false;
        texts = std::exchange(shared_->texts, QStringList());
        shared_->textBytes = 0;
    }
    const quint64 generation = generation_;
    // A slot may delete the client, or start or stop it. The pointer is tested first because
    // generation_ cannot be read once the client is gone. If three texts were taken at generation
    // 4 and the first slot calls stop, the number becomes 5 and the other two are dropped.
    QPointer<VideoAnalyticsClient> alive(this);
    for (const QString& text : qAsConst(texts)) {
        emit dataReceived(text);
        if (!alive || generation != generation_)
            return;
    }
}

void VideoAnalyticsClient::takeEvents()
{
    int refused = 0;
    QString why;
    const QList<QJsonObject> events = reader_.take(&refused, &why);
    if (refused > 0)
        qDebug().noquote() << QStringLiteral("VideoAnalyticsClient: %1 replies refused: %2").arg(refused).arg(why);
    if (!events.isEmpty())
        emit eventsReceived(events);
}
