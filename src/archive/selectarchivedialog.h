#pragma once

// The small frameless dialog in which the operator types the date and time
// to jump to in one camera's archive.

#include <QDateTime>
#include <QDialog>

class QDateTimeEdit;

class SelectArchiveDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SelectArchiveDialog(QWidget* parent = nullptr);

    // Camera 0: the error box instead of the dialog, and 0.
    int execForCamera(int cameraId, const QDateTime& dateTime);
    QDateTimeEdit* dateTimeEdit() const { return dateTimeEdit_; }

signals:
    void dateTimeSelected(QDateTime dateTime);

public slots:
    void onSelectButtonClicked();
    void onCloseButtonClicked();

private:
    QDateTimeEdit* dateTimeEdit_ = nullptr;
};
