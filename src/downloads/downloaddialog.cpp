/*
 * Collects a start time and a length in minutes for one camera, obtains a download URL for that
 * piece and enters it in the downloads list. Execution begins in execForCamera(), which stores the
 * camera that the click handler later reads, so the dialog has to be run through it. The click
 * handler checks the length, closes the dialog and only then asks for the URL and adds the
 * download. The request to show the download manager leaves as a signal, either directly after a
 * message box or deferred by a zero timer, with the destructor as a fallback.
 */
#include "downloads/downloaddialog.h"

#include "downloads/downloadmessage.h"
#include "downloads/downloadslist.h"
#include "platform/settingsstores.h"
#include "service/secretmask.h"
#include "service/servicesession.h"
#include "service/settingskeys.h"
#include "service/webapi.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDebug>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A missing key and a value that is not a number both read as 0, so callers treat 0 as "not set".
int storeInt(const QString& key)
{
    bool ok = false;
    const int value = brenvik::platform::openMainStore()->value(key, 0).toInt(&ok);
    return ok ? value : 0;
}

QString watermarkImage()
{
    return brenvik::platform::openMainStore()->value(keys::WatermarkImage, QString()).toString();
}

const QString ErrorTitle = QStringLiteral("Ошибка");

} // namespace

// The parent argument is not passed on, so no parent deletes this dialog: its creator has to.
// Without a list the shared instance is used.
DownloadDialog::DownloadDialog(QWidget*, DownloadsList* list)
    : QDialog(nullptr), list_(list ? list : DownloadsList::instance())
{
    QVBoxLayout* layout = setUpDefaultDialog(this, QStringLiteral("Скачать запись, начиная с"),
                                             QStringLiteral("startEdit"), &startEdit_);
    layout->addWidget(new QLabel(QStringLiteral("Продолжительность в минутах"), this));
    durationEdit_ = new QLineEdit(this);
    durationEdit_->setObjectName(QStringLiteral("durationEdit"));
    layout->addWidget(durationEdit_);
    watermarkBox_ = new QCheckBox(QStringLiteral("Watermark"), this);
    watermarkBox_->setObjectName(QStringLiteral("watermarkBox"));
    watermarkBox_->setVisible(false);
    // Decided once, at construction, and kept as a property because the click handler needs the
    // same answer. The image itself is read again at the click.
    watermarkBox_->setProperty("offered", isAccountUserAdmin() && !watermarkImage().isEmpty());
    layout->addWidget(watermarkBox_);
    layout->addSpacing(10);
    const auto [download, close] =
        addDefaultDialogButtons(this, layout, QStringLiteral("Скачать"), QStringLiteral("downloadButton"));
    connect(download, &QPushButton::clicked, this, &DownloadDialog::onDownloadButtonClicked);
    connect(close, &QPushButton::clicked, this, &DownloadDialog::onCloseButtonClicked);
    // Shown with the dialog; hidden widgets of a hidden window do not show on their own.
    watermarkBox_->setVisible(watermarkBox_->property("offered").toBool());
}

DownloadDialog::~DownloadDialog()
{
    // The owner may release the dialog before the event loop turns: the request still arrives.
    if (managerPending_) {
        // The signal still reaches its receivers here: QObject drops connections in its own
        // destructor, which runs after this body.
        managerPending_ = false;
        emit openDownloadManager();
    }
}

// Returns 0 without running the dialog when no camera is chosen, the same value as a rejected
// dialog. An accepted result does not prove that a download started, since accept() comes before
// the URL is requested.
int DownloadDialog::execForCamera(int cameraId, const QString& cameraName, const QDateTime& start)
{
    startEdit_->setDateTime(start);
    if (cameraId == 0) {
        showDownloadMessage(this, ErrorTitle, QStringLiteral("Чтобы скачать запись, выберите одну из камер"),
                            {QStringLiteral("Закрыть")});
        return 0;
    }
    cameraId_ = cameraId;
    cameraName_ = cameraName;
    return exec();
}

void DownloadDialog::onDownloadButtonClicked()
{
    const QString container = storeInt(QStringLiteral("DownloadMp4Only")) != 0 ? QStringLiteral("mp4")
                                                                               : QStringLiteral("flv");
    bool ok = false;
    // Empty text, "1.5" or a number too large for int all end as 0, which is refused below while
    // the dialog stays open for a correction.
    int duration = durationEdit_->text().trimmed().toInt(&ok, 10);
    if (!ok)
        duration = 0;
    QString watermark = watermarkImage();
    // Only an offered box that is left unticked removes the watermark. Where the box was not
    // offered, a configured image goes to the list regardless.
    if (watermarkBox_->property("offered").toBool() && !watermarkBox_->isChecked())
        watermark.clear();
    if (duration == 0) {
        showDownloadMessage(this, ErrorTitle, QStringLiteral("Пожалуйста, укажите продолжительность"),
                            {QStringLiteral("Закрыть")});
        return;
    }
    accept();
    const QDateTime start = startEdit_->dateTime();
    downloadUrl_ = getDownloadURL(cameraId_, start, duration, container);
    qDebug().noquote() << "downloadURL=" << loggedText(downloadUrl_);
    if (downloadUrl_.isEmpty()) {
        showDownloadMessage(this, ErrorTitle, QStringLiteral("Не удалось скачать запись"), {QStringLiteral("Закрыть")});
        return;
    }
    // Recorded and started before any box: a program ended with the box open keeps the download.
    QPointer<DownloadDialog> self(this);
    if (list_) {
        QString id;
        list_->addDownload(downloadUrl_, serverNow(), cameraId_, cameraName_, start, duration, watermark,
                           container == QLatin1String("mp4"), &id);
        // A folder that cannot take the file has failed it already.
        if (list_->valueById(id, QStringLiteral("State")) == QLatin1String("0")) {
            showDownloadMessage(this, ErrorTitle, list_->valueById(id, QStringLiteral("Error")),
                                {QStringLiteral("Закрыть")});
            return;
        }
    }
    // Exactly 1 skips the box; a 2 would still show it, unlike the container setting above, where
    // anything but 0 counts.
    if (storeInt(QStringLiteral("DisableDownloadDialog")) == 1) {
        emitOpenDownloadManager();
    } else {
        const int clicked = showDownloadMessage(this, QStringLiteral("Скачивание"), QStringLiteral("Загрузка началась…"),
                                                {QStringLiteral("Менеджер загрузок"), QStringLiteral("Закрыть")});
        // The box runs an event loop in which the owner may delete this dialog, so the guarded
        // pointer is checked before the signal is emitted.
        if (clicked == 0 && self)
            emit openDownloadManager();
    }
}

// The zero timer lets the click handler return before receivers run. The flag makes the timer and
// the destructor share one emission.
void DownloadDialog::emitOpenDownloadManager()
{
    managerPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (!managerPending_)
            return;
        // Cleared before the signal: a receiver that deletes the dialog would otherwise make the
        // destructor emit it a second time.
        managerPending_ = false;
        emit openDownloadManager();
    });
}

void DownloadDialog::onCloseButtonClicked() { reject(); }

// An empty URL has no scheme and opens nothing. Other schemes, such as file, are not handed to the
// desktop either.
void DownloadDialog::onDownloadThoughtBrowser()
{
    const QUrl url(downloadUrl_);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(url);
}
