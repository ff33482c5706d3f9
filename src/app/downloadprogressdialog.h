#pragma once

// The progress window of the update download: Esc, its close button and
// "Отмена" all cancel the download.

#include <QProgressDialog>

class DownloadProgressDialog : public QProgressDialog
{
    Q_OBJECT

public:
    using QProgressDialog::QProgressDialog;

public slots:
    void reject() override { emit canceled(); }

protected:
    void closeEvent(QCloseEvent* event) override;
};
