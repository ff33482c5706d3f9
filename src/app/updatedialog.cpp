#include "app/updatedialog.h"

#include "app/updateinstaller.h"
#include "platform/messagebox.h"
#include "platform/restart.h"
#include "service/networkerrors.h"
#include "service/replyheaders.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

namespace {

constexpr Qt::WindowFlags DialogFlags =
    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;

// The address without its query, and the failure in the operator's words.
QString downloadFailed(const QString& address, QNetworkReply::NetworkError code, int httpStatus = 0)
{
    const QString shown = QUrl(address, QUrl::TolerantMode)
                              .adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                              .toString();
    return QObject::tr("Не удалось загрузить обновление %1: %2")
        .arg(shown, service::networkErrorMessage(code, httpStatus));
}

} // namespace

UpdateDialog::UpdateDialog(QWidget* parent) : QDialog(parent, DialogFlags)
{
    progress_.hide();
    progress_.setParent(this);
    progress_.setCancelButtonText(tr("Отмена"));
    progress_.setRange(0, 100);
    progress_.setLabelText(tr("Загрузка обновления..."));
    // No showing by itself after its minimum duration: the download shows it.
    progress_.reset();
    progress_.hide();

    historyView_ = new QTextBrowser(this);
    updateButton_ = new QPushButton(tr("Обновить программу"), this);
    connect(updateButton_, &QPushButton::clicked, this, &UpdateDialog::onUpdateButtonClicked);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(historyView_);
    layout->addWidget(updateButton_);
}

UpdateDialog::~UpdateDialog()
{
    // A download still running ends as a failure: its nested loop sees the
    // abort and returns into nothing of this dialog.
    if (reply_) {
        QNetworkReply* reply = reply_.data();
        reply_ = nullptr;
        reply->abort();
        delete reply;
    }
}

void UpdateDialog::setUpdateInfo(QJsonObject info)
{
    downloaded_ = false;
    info_ = info;
    historyView_->setHtml(info.value(QStringLiteral("History")).toString());
    const QRect area = parentWidget() ? parentWidget()->geometry()
                                      : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                                          : QRect(0, 0, 300, 200));
    const int left = parentWidget() ? area.left() : 0;
    const int top = parentWidget() ? area.top() : 0;
    setGeometry(left + (area.width() - 300) / 2, top + (area.height() - 200) / 2, 300, 200);
    show();
    raise();
    activateWindow();
}

QString UpdateDialog::downloadedFilePath() const
{
    qDebug().noquote() << "downloadedFilePath" << downloadedFilePath_;
    return downloadedFilePath_;
}

qint64 UpdateDialog::expectedSize(const QJsonObject& info)
{
    const QJsonValue value = info.value(QStringLiteral("FileSize"));
    if (!value.isDouble())
        return 0;
    const double size = value.toDouble();
    if (!(size >= 0) || size > double(std::numeric_limits<quint32>::max()))
        return 0;
    return qint64(size);
}

void UpdateDialog::onUpdateButtonClicked()
{
    if (reply_)
        return;
    const QString address = info_.value(QStringLiteral("DownloadUrl")).toString();
    const QPointer<UpdateDialog> self(this);
    updateButton_->setEnabled(false);
    const QString message = download(address, expectedSize(info_));
    if (!self)
        return;
    updateButton_->setEnabled(true);
    if (!message.isEmpty()) {
        brenvik::platform::MessageBoxRequest box;
        box.icon = QMessageBox::Critical;
        box.title = windowTitle();
        box.text = message;
        brenvik::platform::showMessageBox(this, box);
        if (!self)
            return;
    }
    accept();
}

QString UpdateDialog::download(const QString& address, qint64 expected)
{
    downloadedFilePath_ = brenvik::platform::programPath() + QStringLiteral(".download");
    if (!UpdateInstaller::isSecureUrl(address)) {
        qDebug() << "update refused: not an https address";
        return downloadFailed(address, QNetworkReply::ProtocolUnknownError);
    }
    QFile file(downloadedFilePath_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return tr("Не удалось сохранить файл обновления \"%1\"").arg(downloadedFilePath_);

    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    // A redirect is answered as a failure, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_.get(request);
    reply_ = reply;
    // A server faster than the file waits in TCP.
    reply->setReadBufferSize(ReadBufferBytes);
    // The body goes to the file as it comes, never past the announced size
    // (or a bound when none is announced); a stall or the operator ends it.
    const qint64 cap = expected > 0 ? expected : MaxUnannouncedBytes;
    QString ended;
    bool cancelled = false;
    bool unwritten = false;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(inactivityMs_);
    QEventLoop loop;
    auto stopWith = [&](const QString& reason) {
        if (ended.isEmpty() && !cancelled)
            ended = reason;
        reply->abort();
    };
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (!service::readReplyHeaders(reply).withinBounds)
            stopWith(tr("Заголовки ответа сервера слишком велики"));
    });
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdateDialog::onDownloadProgress);
    connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        idle.start();
        const QByteArray chunk = reply->readAll();
        if (file.size() + chunk.size() > cap) {
            stopWith(tr("Загруженный файл обновления длиннее объявленного размера %1\u00a0байт").arg(expected));
            return;
        }
        if (file.write(chunk) != chunk.size()) {
            unwritten = true;
            stopWith(tr("Не удалось сохранить файл обновления \"%1\"").arg(downloadedFilePath_));
        }
    });
    connect(&idle, &QTimer::timeout, &loop, [&] {
        stopWith(tr("Загрузка обновления прервана: сервер не отвечает %1\u00a0с").arg(inactivityMs_ / 1000.0));
    });
    connect(&progress_, &QProgressDialog::canceled, &loop, [&] {
        if (ended.isEmpty())
            cancelled = true;
        reply->abort();
    });
    const QPointer<UpdateDialog> self(this);
    progress_.setValue(0);
    progress_.setWindowFlags(DialogFlags);
    progress_.show();
    idle.start();
    const QString path = downloadedFilePath_;
    if (!reply->isFinished())
        loop.exec();
    if (!self) {  // the dialog went during the wait: so does the partial file
        file.close();
        QFile::remove(path);
        return QString();
    }
    disconnect(&progress_, &QProgressDialog::canceled, &loop, nullptr);
    progress_.reset();
    progress_.hide();

    QString message;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool written = !unwritten && file.flush();
    file.close();
    const qint64 size = file.size();
    if (cancelled) {
        qDebug() << "update download cancelled";
    } else if (!ended.isEmpty()) {
        message = ended;
    } else if (reply->error() != QNetworkReply::NoError) {
        message = downloadFailed(address, reply->error(), status);
    } else if (status >= 300 && status < 400) {
        message = downloadFailed(address, QNetworkReply::TooManyRedirectsError);
    } else if (!written) {
        message = tr("Не удалось сохранить файл обновления \"%1\"").arg(downloadedFilePath_);
    } else if (size == 0 || size != expected) {
        message = tr("Загруженный файл обновления имеет ошибочный размер %1\u00a0байт").arg(size);
    } else if (!UpdateInstaller::isExecutableForThisMachine(downloadedFilePath_)) {
        message = tr("Загруженный файл обновления не подходит для этого компьютера");
    } else {
        downloaded_ = true;
    }
    if (!downloaded_)
        QFile::remove(downloadedFilePath_);
    reply_ = nullptr;
    reply->deleteLater();
    return message;
}

void UpdateDialog::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal > 0)
        progress_.setValue(int(double(bytesReceived) / double(bytesTotal) * 100.0));
}
