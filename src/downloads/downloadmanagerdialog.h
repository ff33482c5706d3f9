#pragma once

// The download manager window: the download records in a table refreshed
// every second. It saves its geometry and releases itself when closed.

#include <QDialog>

class DownloadsList;
class DownloadsWidget;
class QTimer;

class DownloadManagerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DownloadManagerDialog(DownloadsList* list, QWidget* parent = nullptr);
    ~DownloadManagerDialog() override;

    DownloadsWidget* downloadsWidget() const { return downloadsWidget_; }
    // The saved rectangle on the primary screen; maximised when it is as large as the screen.
    void restoreWindowGeometry();
    void saveWindowGeometry();

signals:
    void onClose();

public slots:
    // Esc closes the window as its close button does, so that it can be opened again.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onTimer();

private:
    DownloadsWidget* downloadsWidget_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
};
