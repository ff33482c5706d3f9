#pragma once

// The list of camera entries of the chooser and the find dialog: a view over
// entries made once for the list (CameraEntries), however long the list is,
// that draws each entry as the entry button of these dialogs and tells which
// camera was clicked. Only the entries on screen cost anything to show.

#include "mainwindow/cameraentries.h"

#include <QAbstractListModel>
#include <QListView>
#include <QString>
#include <QVector>

class QPushButton;

// The entries, narrowed to those that hold a typed text.
class CameraEntriesModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        CameraIdRole = Qt::UserRole + 1,   // int
        NameRole,                           // QString: the record's own name
        HasDetailRole,                      // bool: a line beneath the name
    };

    explicit CameraEntriesModel(SharedCameraEntries entries, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Qt::DisplayRole: what the entry shows (the name, the detail beneath).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Shows only the entries whose text holds `typed` in any case; all of
    // them for an empty text. A text that holds the one before is looked for
    // among what that one found.
    void filter(const QString& typed);
    QString filterText() const { return typed_; }
    int entryCount() const;
    // How the name of the shown row is cut among the list's names.
    NameCut nameCut(int row) const;

private:
    SharedCameraEntries entries_;
    QVector<int> shown_;
    bool all_ = true;
    QString typed_;
};

// A list of entries that look and click like the dialogs' entry buttons.
class CameraEntriesView : public QListView
{
    Q_OBJECT

public:
    explicit CameraEntriesView(QWidget* parent = nullptr);

    CameraEntriesModel* entries() const;
    void setEntries(CameraEntriesModel* model);
    // The row's rectangle in the viewport, as wide as the list; scrolls it
    // into sight first. Empty while it is not in sight: a long list is laid
    // out a batch at a time, and a row not laid out yet cannot be scrolled to.
    QRect entryRect(int row);
    // The entries' buttons are as wide as the list.
    int entriesWidth() const;
    // What the row's entry shows: each line of its text whole, or cut with
    // "…" within the entry's room for text; "&" is no shortcut.
    QString shownEntryText(int row) const;
    int entryTextRoom() const;
    // An entry's button is clicked anywhere across the list's width; the
    // space between two entries is no entry's.
    QModelIndex indexAt(const QPoint& point) const override;

signals:
    void entryClicked(int cameraId, const QString& name);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(const QModelIndex& index);

    QPushButton* stamp_ = nullptr;
};
