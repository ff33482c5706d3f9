#pragma once

// The progress window of the update download: it can be neither closed nor
// cancelled by the operator.

#include <QProgressDialog>

class DownloadProgressDialog : public QProgressDialog
{
    Q_OBJECT

public:
    using QProgressDialog::QProgressDialog;

public slots:
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;
};
