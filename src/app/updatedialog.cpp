/*
 * Shows the history text of an offered version and, on a button press, downloads and checks its
 * file while the window stays responsive. setUpdateInfo() comes first, because the click takes its
 * address and size from the stored JSON. The click runs download(), which starts a local
 * UpdateDownload and waits in a nested event loop; download_ points at that object during the
 * wait. The dialog can be destroyed in that loop, so the code after it checks a QPointer before
 * touching members.
 */
#include "app/updatedialog.h"

#include "app/updatedownload.h"
#include "app/updateinstaller.h"
#include "platform/messagebox.h"
#include "platform/restart.h"
#include "service/outsidehtmlbrowser.h"
#include "transport/readers.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

namespace {

// Shared by this dialog and its progress window. The close button hint is left out, in line with
// reject() doing nothing.
constexpr Qt::WindowFlags DialogFlags =
    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;

} // namespace

UpdateDialog::UpdateDialog(QWidget* parent) : QDialog(parent, DialogFlags)
{
    progress_.hide();
    // A member with a parent is destroyed before the QDialog base deletes its children, and leaves
    // the child list then, so it isn't deleted twice. Setting the parent also clears the window
    // flags; download() sets them again.
    progress_.setParent(this);
    progress_.setCancelButtonText(tr("Отмена"));
    progress_.setRange(0, 100);
    progress_.setLabelText(tr("Загрузка обновления..."));
    // No showing by itself after its minimum duration: the download shows it.
    progress_.reset();
    progress_.hide();

    historyView_ = new OutsideHtmlBrowser(this);
    updateButton_ = new QPushButton(tr("Обновить программу"), this);
    connect(updateButton_, &QPushButton::clicked, this, &UpdateDialog::onUpdateButtonClicked);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(historyView_);
    layout->addWidget(updateButton_);
}

UpdateDialog::~UpdateDialog()
{
    // A download still running ends as a failure: its nested loop sees the
    // end and returns into nothing of this dialog.
    if (download_)
        download_->cancel();
}

void UpdateDialog::setUpdateInfo(QJsonObject info)
{
    // A dialog used again for another version must not report the file of the one before.
    downloaded_ = false;
    info_ = info;
    historyView_->setOutsideHtml(info.value(QStringLiteral("History")).toString());
    const QRect area = parentWidget() ? parentWidget()->geometry()
                                      : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                                          : QRect(0, 0, 300, 200));
    // Centres a 300 by 200 window: a parent at (100, 50) sized 1000 by 700 gives 100 + 350 = 450
    // and 50 + 250 = 300.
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

qint64 UpdateDialog::maxUnannouncedBytes()
{
    return transport::bounds(transport::Reader::Update).bodyBytes;
}

int UpdateDialog::defaultInactivityMs()
{
    return transport::bounds(transport::Reader::Update).idleMs;
}

qint64 UpdateDialog::expectedSize(const QJsonObject& info)
{
    const QJsonValue value = info.value(QStringLiteral("FileSize"));
    if (!value.isDouble())
        return 0;
    const double size = value.toDouble();
    // Written as a negated comparison so that NaN is refused too. 4294967295 still passes,
    // 4294967296 gives 0, and a fraction is cut off.
    if (!(size >= 0) || size > double(std::numeric_limits<quint32>::max()))
        return 0;
    return qint64(size);
}

void UpdateDialog::onUpdateButtonClicked()
{
    // The nested loop in download() keeps handling events, so this public slot can be entered
    // again during a transfer.
    if (download_)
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
        return UpdateDownload::failedText(address, transport::Failure::BadUrl);
    }
    // The body goes to the file as it comes, never past the announced size
    // (or a bound when none is announced); a stall or the operator ends it.
    const qint64 cap = expected > 0 ? expected : maxUnannouncedBytes();
    UpdateDownload transfer;
    download_ = &transfer;
    QEventLoop loop;
    connect(&transfer, &UpdateDownload::finished, &loop, &QEventLoop::quit);
    connect(&transfer, &UpdateDownload::progress, this, &UpdateDialog::onDownloadProgress);
    // The lambda refers to the local transfer. With loop as context the connection ends with loop,
    // which is declared later and so destroyed before transfer.
    connect(&progress_, &QProgressDialog::canceled, &loop, [&transfer] { transfer.cancel(); });
    const QPointer<UpdateDialog> self(this);
    progress_.setValue(0);
    // Turns the child widget back into a window. Changing the flags hides it, so show() has to
    // follow.
    progress_.setWindowFlags(DialogFlags);
    progress_.show();
    // A local copy, since the member is gone if the dialog is destroyed during the wait.
    const QString path = downloadedFilePath_;
    transfer.start(QUrl(address, QUrl::TolerantMode), path, cap, expected, inactivityMs_);
    loop.exec();
    const UpdateDownload::Result& result = transfer.result();
    if (!self) {  // the dialog went during the wait: so does the partial file
        QFile::remove(path);
        return QString();
    }
    download_ = nullptr;
    disconnect(&progress_, &QProgressDialog::canceled, &loop, nullptr);
    progress_.reset();
    progress_.hide();
    if (result.openFailed)
        return tr("Не удалось сохранить файл обновления \"%1\"").arg(downloadedFilePath_);

    // The order matters: a cancelled transfer leaves the message empty, so no box appears, and a
    // transfer error wins over the size mismatch it would cause. The executable check runs last,
    // on a file of the right length: 900 bytes where 1000 were announced stops before it.
    QString message = UpdateDownload::problem(address, result);
    if (result.cancelled) {
        qDebug() << "update download cancelled";
    } else if (!message.isEmpty()) {
        // The transfer's own failure.
    } else if (result.unwritten) {
        message = tr("Не удалось сохранить файл обновления \"%1\"").arg(downloadedFilePath_);
    } else if (result.size == 0 || result.size != expected) {
        message = tr("Загруженный файл обновления имеет ошибочный размер %1\u00a0байт").arg(result.size);
    } else if (!UpdateInstaller::isExecutableForThisMachine(downloadedFilePath_)) {
        message = tr("Загруженный файл обновления не подходит для этого компьютера");
    } else {
        downloaded_ = true;
    }
    if (!downloaded_)
        QFile::remove(downloadedFilePath_);
    return message;
}

void UpdateDialog::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // An unknown total leaves the bar where it is. The percentage is cut, not rounded: 999 of 1000
    // bytes shows 99.
    if (bytesTotal > 0)
        progress_.setValue(int(double(bytesReceived) / double(bytesTotal) * 100.0));
}
