/*
 * Turns camera records into rows ready to show, ahead of need and off the GUI thread.
 * CameraEntriesBuild starts one thread that makes the chooser rows, then the find rows, and then
 * sets made_; until that is seen or wait() has returned, chooser_ and find_ belong to the thread.
 * entries() blocks for the result, while whenReady() leaves a callback for the thread's finished
 * signal. wait() also deletes the thread, and a null thread_ counts as done.
 */
#include "mainwindow/cameraentries.h"

#include "mainwindow/cameradialogs.h"
#include "mainwindow/camerarecord.h"
#include "service/namecuts.h"
#include "service/outsidetext.h"
#include "transport/threadnames.h"

#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <utility>

CameraEntries::CameraEntries(const QJsonArray& cameras, Kind kind, const std::atomic<bool>* stop)
{
    const QList<int> positions = kind == Kind::Find ? cameraDialogs::findListPositions(cameras) : QList<int>();
    const int count = kind == Kind::Find ? int(positions.size()) : int(cameras.size());
    entries_.resize(count);
    QStringList names; // as the entries show them
    names.reserve(count);
    for (int row = 0; row < count; ++row) {
        // Relaxed order is enough, since the flag guards no other data and only cuts the work
        // short. Rows made so far keep their default cuts, because cutsOf() needs the names of the
        // whole list.
        if (stop && stop->load(std::memory_order_relaxed)) {
            entries_.resize(row);
            return;
        }
        const QJsonObject record = cameras.at(kind == Kind::Find ? positions.at(row) : row).toObject();
        Entry& entry = entries_[row];
        entry.cameraId = cameraRecord::cameraId(record);
        entry.name = cameraRecord::name(record);
        const QString detail =
            kind == Kind::Find ? cameraDialogs::findDetail(record) : cameraRecord::accountObjectName(record);
        entry.hasDetail = !detail.isEmpty();
        names << shownName(entry.name);
        entry.text = entry.hasDetail ? names.back() + QLatin1Char('\n') + shownText(detail) : names.back();
    }
    // Each name's cut among the others of the list, which shows them together.
    const QVector<NameCut> cuts = namecuts::cutsOf(names);
    for (int row = 0; row < count; ++row)
        entries_[row].cut = cuts.at(row);
}

// Searches the shown text, so a detail matches as well as a name: "yard" finds the entry "Gate"
// with "North yard" beneath. Rows are visited in the order given, and the result keeps that order.
QVector<int> CameraEntries::matching(const QString& typed, const QVector<int>* rows) const
{
    QVector<int> found;
    const auto consider = [&](int row) {
        if (typed.isEmpty() || entries_.at(row).text.contains(typed, Qt::CaseInsensitive))
            found.append(row);
    };
    if (rows) {
        found.reserve(rows->size());
        for (int row : *rows)
            consider(row);
    } else {
        found.reserve(size());
        for (int row = 0; row < size(); ++row)
            consider(row);
    }
    return found;
}

CameraEntriesBuild::CameraEntriesBuild(const QJsonArray& cameras)
{
    // Without cameras there is nothing worth a thread: both kinds are made here, and whenReady()
    // then runs its callback at once.
    if (cameras.isEmpty()) {
        chooser_ = std::make_shared<CameraEntries>(cameras, CameraEntries::Kind::Chooser);
        find_ = std::make_shared<CameraEntries>(cameras, CameraEntries::Kind::Find);
        return;
    }
    // Read only until wait(): the thread has its own copy of the list.
    thread_ = QThread::create([this, cameras] {
        chooser_ = std::make_shared<CameraEntries>(cameras, CameraEntries::Kind::Chooser, &stop_);
        find_ = std::make_shared<CameraEntries>(cameras, CameraEntries::Kind::Find, &stop_);
        made_ = true;
    });
    // The thread object lives on this thread: its end is told here, queued.
    QObject::connect(thread_, &QThread::finished, thread_, [this] {
        for (std::function<void()>& then : pending_) {
            // The slot is emptied before its callback runs, so a callback runs once.
            if (then)
                std::exchange(then, nullptr)();
        }
    });
    thread_->setObjectName(QLatin1String(transport::threadname::CameraEntries));
    thread_->start(QThread::LowPriority);
}

CameraEntriesBuild::~CameraEntriesBuild()
{
    // The flag goes first, so that the wait lasts only until the thread next looks at it. The
    // thread writes to members of this object, which therefore has to outlive it.
    stop_ = true;
    wait();
}

void CameraEntriesBuild::wait()
{
    if (!thread_)
        return;
    // It ends on its own, in time proportional to the list, or at once when stopped.
    thread_->wait();
    // Deleting the thread object also discards a finished call still queued for it, whose lambda
    // would otherwise use this object after its destruction.
    delete thread_;
    thread_ = nullptr;
}

void CameraEntriesBuild::whenReady(CameraEntries::Kind kind, std::function<void()> then)
{
    // made_ can be true while the finished call is still queued; the rows are complete by then, so
    // the callback need not wait for it.
    if (!thread_ || made_) {
        then();
        return;
    }
    pending_[kind == CameraEntries::Kind::Find ? 1 : 0] = std::move(then);
}

SharedCameraEntries CameraEntriesBuild::entries(CameraEntries::Kind kind)
{
    wait();
    return kind == CameraEntries::Kind::Find ? find_ : chooser_;
}
