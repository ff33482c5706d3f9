#pragma once

// The small dialogs that lead the operator to a camera: the camera chooser of
// an empty tile, the find dialog (Ctrl+F) and the object filter of sensor
// mode. Each list is a snapshot of the list it was opened for.
// GUI thread only.

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include "mainwindow/cameraentries.h"

class CameraEntriesView;
class FFmpegPlayer;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace cameraDialogs {

// The find list's line under a name: "object, address", or whichever is set.
QString findDetail(const QJsonObject& record);
// Positions in `cameras` of the records the find list shows, by ascending
// name (case-sensitive); of several records with one name, the last.
QList<int> findListPositions(const QJsonArray& cameras);
// The parent groups named by the records: id -> name, never id 0; a later
// record's name replaces an earlier one of the same id.
QMap<int, QString> parentGroups(const QJsonArray& cameras);

} // namespace cameraDialogs

// Lists the cameras in their order; a choice is for the tile it was opened
// for, which a grid rebuild may delete while the dialog is open.
class CameraChooserDialog : public QDialog
{
    Q_OBJECT

public:
    CameraChooserDialog(FFmpegPlayer* tile, SharedCameraEntries entries);
    // Entries made here, for a list of a few cameras.
    CameraChooserDialog(FFmpegPlayer* tile, const QJsonArray& cameras);
    // Null once the tile is gone.
    FFmpegPlayer* tile() const;
    CameraEntriesView* list() const { return list_; }

signals:
    void cameraChosen(int cameraId, const QString& name);

private:
    QPointer<FFmpegPlayer> tile_;
    CameraEntriesView* list_ = nullptr;
};

// Lists the cameras by name with site and address; what is typed, and
// "Найти", narrow the list to the entries that hold the text.
class FindCameraDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FindCameraDialog(SharedCameraEntries entries);
    // Entries made here, for a list of a few cameras.
    explicit FindCameraDialog(const QJsonArray& cameras);
    QLineEdit* findTextEdit() const { return findTextEdit_; }
    QPushButton* findButton() const { return findButton_; }
    CameraEntriesView* list() const { return list_; }
    // Entries shown now.
    int shownCount() const;

public slots:
    void findButtonClicked();

signals:
    void cameraChosen(int cameraId);

private:
    QLineEdit* findTextEdit_ = nullptr;
    QPushButton* findButton_ = nullptr;
    CameraEntriesView* list_ = nullptr;
};

// "Все камеры" and the parent groups of its first opening; the window keeps
// it and shows it again with the last choice.
class ObjectFilterDialog : public QDialog
{
    Q_OBJECT

public:
    ObjectFilterDialog(const QMap<int, QString>& groups, QWidget* parent);
    // The chosen group's id, 0 for all cameras.
    int chosenGroupId() const;
    QComboBox* camerasFilter() const { return camerasFilter_; }
    QPushButton* applyButton() const { return applyButton_; }

signals:
    void applyClicked();

private:
    QComboBox* camerasFilter_ = nullptr;
    QPushButton* applyButton_ = nullptr;
};
