#pragma once

// Offers a newer program version: its release history and the one button
// "Обновить программу", which downloads the new executable beside the running
// one (P followed by ".download") under a progress window that can cancel
// it, checks it and closes the dialog as accepted, whatever happened. The
// download runs on a thread of its own (UpdateDownload), ends after a stall
// and never takes more than the announced size. The owner then asks
// isUpdateDownloaded() and installs downloadedFilePath().

#include "app/downloadprogressdialog.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>

class QPushButton;
class UpdateDownload;
class OutsideHtmlBrowser;

class UpdateDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UpdateDialog(QWidget* parent);
    ~UpdateDialog() override;

    void setUpdateInfo(QJsonObject info);
    bool isUpdateDownloaded() const { return downloaded_; }
    QString downloadedFilePath() const;

    QPushButton* updateButton() const { return updateButton_; }
    OutsideHtmlBrowser* historyView() const { return historyView_; }
    DownloadProgressDialog* progressDialog() { return &progress_; }
    // "FileSize" as the expected byte count: absent, not a number, negative
    // or past 32 bits counts 0.
    static qint64 expectedSize(const QJsonObject& info);
    // How long the download may receive nothing (the readers' table's);
    // tests shorten it.
    void setInactivityTimeout(int ms) { inactivityMs_ = ms; }
    static int defaultInactivityMs();
    // The bound of a download whose size was not announced.
    static qint64 maxUnannouncedBytes();

public slots:
    void onUpdateButtonClicked();
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    // Only the button ends the dialog.
    void reject() override {}

private:
    // The message of a failed download; empty when the file is in place.
    QString download(const QString& address, qint64 expected);

    OutsideHtmlBrowser* historyView_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    DownloadProgressDialog progress_;
    UpdateDownload* download_ = nullptr;   // while download() waits for it
    bool downloaded_ = false;
    QJsonObject info_;
    QString downloadedFilePath_;
    int inactivityMs_ = defaultInactivityMs();
};
