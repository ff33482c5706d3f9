#pragma once

// Asks for the start and the length of a piece of one camera's archive,
// asks the service for its download URL and hands the download to the
// download list. Always a top-level, frameless window.

#include <QDateTime>
#include <QDialog>
#include <QString>

class DownloadsList;
class QCheckBox;
class QDateTimeEdit;
class QLineEdit;

class DownloadDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DownloadDialog(QWidget* parent = nullptr, DownloadsList* list = nullptr);
    ~DownloadDialog() override;

    int execForCamera(int cameraId, const QString& cameraName, const QDateTime& start);
    QString downloadUrl() const { return downloadUrl_; }

signals:
    void openDownloadManager();

private slots:
    void onDownloadButtonClicked();
    void onCloseButtonClicked();
    void onDownloadThoughtBrowser();

private:
    void emitOpenDownloadManager();

    int cameraId_ = 0;
    QString cameraName_;
    QDateTimeEdit* startEdit_ = nullptr;
    QLineEdit* durationEdit_ = nullptr;
    QString downloadUrl_;
    QCheckBox* watermarkBox_ = nullptr;
    DownloadsList* list_ = nullptr;
    bool managerPending_ = false;
};
