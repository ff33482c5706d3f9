#pragma once

// The entries of the camera chooser and of the find dialog over one camera
// list, made once for that list and shared by every opening: each entry's
// camera, its name as the record holds it and the text it shows (the name,
// and the detail on a line of its own when there is one), each as outside
// text. Read-only once made.

#include "service/namecuts.h"

#include <QJsonArray>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class CameraEntries
{
public:
    enum class Kind {
        // In the list's order, the site beneath each name.
        Chooser,
        // By ascending name (case-sensitive), one a name (the list's last of
        // it), the site and the address beneath.
        Find,
    };

    // Stops early, with the entries made so far, once `stop` is set.
    CameraEntries(const QJsonArray& cameras, Kind kind, const std::atomic<bool>* stop = nullptr);

    int size() const { return int(entries_.size()); }
    int cameraId(int row) const { return entries_.at(row).cameraId; }
    QString name(int row) const { return entries_.at(row).name; }
    QString text(int row) const { return entries_.at(row).text; }
    bool hasDetail(int row) const { return entries_.at(row).hasDetail; }
    // How the name (the text's first line) is cut among the list's names.
    NameCut nameCut(int row) const { return entries_.at(row).cut; }

    // The rows among `rows` (all rows when null) whose text holds `typed` in
    // any case, as plain text; every one of them for an empty text.
    QVector<int> matching(const QString& typed, const QVector<int>* rows = nullptr) const;

private:
    struct Entry
    {
        int cameraId = 0;
        bool hasDetail = false;
        QString name;
        QString text;
        NameCut cut;
    };
    QVector<Entry> entries_;
};

using SharedCameraEntries = std::shared_ptr<const CameraEntries>;

class QThread;

// Both kinds of entries of one list, made on a thread of their own as soon
// as the list is there, so that a dialog opens on entries made already; an
// ask before they are made waits for them, and so does the destructor.
class CameraEntriesBuild
{
public:
    explicit CameraEntriesBuild(const QJsonArray& cameras);
    ~CameraEntriesBuild();
    CameraEntriesBuild(const CameraEntriesBuild&) = delete;
    CameraEntriesBuild& operator=(const CameraEntriesBuild&) = delete;

    SharedCameraEntries entries(CameraEntries::Kind kind);

    // Runs `then` at once when the entries are made, else on the calling
    // (GUI) thread's loop once they are, without waiting; a later ask of the
    // same kind replaces one still pending. Nothing runs once this is gone.
    void whenReady(CameraEntries::Kind kind, std::function<void()> then);

private:
    void wait();

    QThread* thread_ = nullptr;
    // Set by the destructor: a list replaced meanwhile needs none of it.
    std::atomic<bool> stop_{false};
    // Set by the thread once both kinds are made, before it finishes.
    std::atomic<bool> made_{false};
    std::function<void()> pending_[2];
    SharedCameraEntries chooser_;
    SharedCameraEntries find_;
};
