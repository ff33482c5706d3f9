#pragma once

// The grid state of one screen (monitor): the grid layout applied there, the
// camera in its first cell and its full-screen camera wall; and the
// process-wide map of every screen's state. GUI thread only.

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class CameraList;

class CameraScreen : public QObject
{
    Q_OBJECT

public:
    // Grids larger than this on a side are cut down to it (damaged settings).
    static constexpr int MaxGridSide = 8;

    CameraScreen();
    // Destroys the screen's wall.
    ~CameraScreen() override;

    // The current screen's state; created with the initial values when the
    // map has no entry for the current index.
    static CameraScreen* current();
    static int currentIndex();
    static void setCurrent(int screenIndex);
    // The state of that screen, created with the initial values when there
    // is none; the current index stays.
    static CameraScreen* of(int screenIndex);
    // A copy of the map: screen index to its state.
    static QMap<int, CameraScreen*> screens();
    // Writes every screen's entry to "CameraScreens" and, while a profile is
    // current, into that profile with the profile camera order. Nothing is
    // written while a SaveHold lives.
    Q_INVOKABLE static void save();

    // Holds every save() back while it lives: the screens pass through
    // states that are not the operator's (a restore half done, walls
    // closing as the window goes).
    class SaveHold
    {
    public:
        SaveHold();
        ~SaveHold();
        SaveHold(const SaveHold&) = delete;
        SaveHold& operator=(const SaveHold&) = delete;
    };
    static bool savesHeld();

    // Deletes every screen's state, its wall with it; the current index stays.
    static void clear();

    int gridIndex() const { return gridIndex_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int firstColSpan() const { return firstColSpan_; }
    int firstRowSpan() const { return firstRowSpan_; }
    int firstCameraIndex() const { return firstCameraIndex_; }
    // Cameras one page of the grid shows: every cell, the first cell's span once.
    int camerasPerPage() const;
    QWidget* fullscreenWidget() const { return fullscreenWidget_; }
    // A wall the screen is to have but has not open: one restored, opened
    // once the event loop runs, or one of a monitor that is not there, kept
    // and opened again when the monitor comes back. Saved as a wall.
    bool keptFullscreen() const { return keptFullscreen_; }
    void setKeptFullscreen(bool on) { keptFullscreen_ = on; }

    void setFirstCameraIndex(int index) { firstCameraIndex_ = index; }
    // Not deleted here: the caller closes the previous wall first.
    void setFullscreenWidget(QWidget* widget) { fullscreenWidget_ = widget; }
    // `descriptor` is the grid descriptor "[cols, rows, spanCols, spanRows]".
    void setGrid(int gridIndex, const QString& descriptor);
    // First camera index := position of the first record with that
    // "CameraID"; unchanged when there is none.
    void setFirstCameraIndexById(int cameraId, const QJsonArray& cameras);
    void setFirstCameraIndexById(int cameraId, const CameraList& cameras);

    // The entry this screen was restored from, as stored: until the screen
    // changes from what the restore made of it (a first camera past a
    // smaller list's end starts at its first), the current profile keeps
    // that entry, so that a profile is written only by the operator's changes.
    void restoredFrom(const QJsonObject& stored, int screenIndex);

    // Empties the map and makes the current index -1 again (tests).
    static void resetForTesting();

private:
    // The entry save() writes for this screen at `screenIndex`.
    QJsonObject savedEntry(int screenIndex) const;

    int gridIndex_ = -1;
    int columns_ = 0;
    int rows_ = 0;
    int firstColSpan_ = 1;
    int firstRowSpan_ = 1;
    int firstCameraIndex_ = -1;
    bool keptFullscreen_ = false;
    QJsonObject stored_;   // the entry restored from
    QJsonObject restored_; // what the restore made of it
    QPointer<QWidget> fullscreenWidget_;   // cleared when the wall is deleted elsewhere
};
