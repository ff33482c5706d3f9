#include "app/updatedownload.h"

#include "service/replyheaders.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

// The download itself, on the download's thread.
class UpdateTransfer : public QObject
{
    Q_OBJECT

public:
    explicit UpdateTransfer(std::function<void(UpdateDownload::Result)> done) : done_(std::move(done)), idle_(this)
    {
        idle_.setSingleShot(true);
        connect(&idle_, &QTimer::timeout, this, [this] {
            stopWith(tr("Загрузка обновления прервана: сервер не отвечает %1\u00a0с").arg(inactivityMs_ / 1000.0));
        });
    }
    ~UpdateTransfer() override
    {
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
            delete reply_.data();
        }
    }

    void run(const QUrl& url, const QString& path, qint64 cap, qint64 expected, int inactivityMs)
    {
        cap_ = cap;
        expected_ = expected;
        inactivityMs_ = inactivityMs;
        file_.setFileName(path);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            result_.openFailed = true;
            done_(result_);
            return;
        }
        network_ = new QNetworkAccessManager(this);
        QNetworkRequest request(url);
        // A redirect is answered as a failure, never followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        reply_ = network_->get(request);
        reply_->setReadBufferSize(UpdateDownload::ReadBufferBytes);
        connect(reply_.data(), &QNetworkReply::finished, this, &UpdateTransfer::onFinished);
        connect(reply_.data(), &QNetworkReply::metaDataChanged, this, [this] {
            if (reply_ && !service::readReplyHeaders(reply_).withinBounds)
                stopWith(tr("Заголовки ответа сервера слишком велики"));
        });
        connect(reply_.data(), &QNetworkReply::downloadProgress, this, &UpdateTransfer::progress);
        connect(reply_.data(), &QNetworkReply::readyRead, this, &UpdateTransfer::onReadyRead);
        idle_.start(inactivityMs_);
    }

    void cancel()
    {
        if (result_.ended.isEmpty())
            result_.cancelled = true;
        if (reply_)
            reply_->abort();
    }

signals:
    void progress(qint64 bytesReceived, qint64 bytesTotal);

private:
    void stopWith(const QString& reason)
    {
        if (result_.ended.isEmpty() && !result_.cancelled)
            result_.ended = reason;
        if (reply_)
            reply_->abort();
    }

    void onReadyRead()
    {
        if (!reply_)
            return;
        idle_.start(inactivityMs_);
        // At most the read buffer's worth: the rest waits in TCP.
        const QByteArray chunk = reply_->readAll();
        if (file_.size() + chunk.size() > cap_) {
            stopWith(tr("Загруженный файл обновления длиннее объявленного размера %1\u00a0байт").arg(expected_));
            return;
        }
        if (file_.write(chunk) != chunk.size()) {
            result_.unwritten = true;
            stopWith(tr("Не удалось сохранить файл обновления \"%1\"").arg(file_.fileName()));
        }
    }

    void onFinished()
    {
        idle_.stop();
        QNetworkReply* reply = reply_.data();
        reply_ = nullptr;
        result_.error = reply->error();
        result_.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        if (!file_.flush())
            result_.unwritten = true;
        file_.close();
        result_.size = file_.size();
        done_(result_);
    }

    std::function<void(UpdateDownload::Result)> done_;
    QTimer idle_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QFile file_;
    qint64 cap_ = 0;
    qint64 expected_ = 0;
    int inactivityMs_ = 60000;
    UpdateDownload::Result result_;
};

UpdateDownload::UpdateDownload()
    : transfer_(QLatin1String(transport::threadname::Update), new UpdateTransfer([this](Result result) {
                    // The owner waits for the thread's end before it goes: it is alive for this call.
                    QMetaObject::invokeMethod(this, [this, result] {
                        result_ = result;
                        emit finished();
                    }, Qt::QueuedConnection);
                }))
{
    connect(transfer_.get(), &UpdateTransfer::progress, this, &UpdateDownload::progress, Qt::QueuedConnection);
}

UpdateDownload::~UpdateDownload() = default;

void UpdateDownload::start(const QUrl& url, const QString& path, qint64 cap, qint64 expected, int inactivityMs)
{
    transfer_.post([=](UpdateTransfer* transfer) { transfer->run(url, path, cap, expected, inactivityMs); });
}

void UpdateDownload::cancel()
{
    transfer_.postIfRunning([](UpdateTransfer* transfer) { transfer->cancel(); });
}

#include "updatedownload.moc"
