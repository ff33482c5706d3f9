#pragma once

// The small dialogs that lead the operator to a camera: the camera chooser of
// an empty tile, the find dialog (Ctrl+F) and the object filter of sensor
// mode. Each list is a snapshot of the records handed in at construction.
// GUI thread only.

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

class FFmpegPlayer;
class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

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
    CameraChooserDialog(FFmpegPlayer* tile, const QJsonArray& cameras);
    // Null once the tile is gone.
    FFmpegPlayer* tile() const;
    QList<QPushButton*> entries() const;

signals:
    void cameraChosen(int cameraId, const QString& name);

private slots:
    void chooseCameraButtonClicked();

private:
    QPointer<FFmpegPlayer> tile_;
    QVBoxLayout* list_ = nullptr;
};

// Lists the cameras by name with site and address; "Найти" hides the
// entries that do not hold the typed text.
class FindCameraDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FindCameraDialog(const QJsonArray& cameras);
    QLineEdit* findTextEdit() const { return findTextEdit_; }
    QPushButton* findButton() const { return findButton_; }
    QList<QPushButton*> entries() const;

public slots:
    void findButtonClicked();

signals:
    void cameraChosen(int cameraId);

private slots:
    void chooseFoundCameraButtonClicked();

private:
    QLineEdit* findTextEdit_ = nullptr;
    QPushButton* findButton_ = nullptr;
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
