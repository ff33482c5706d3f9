#include "downloads/downloadslist.h"

#include "downloads/downloadreasons.h"
#include "downloads/downloadthread.h"
#include "platform/settingsstores.h"
#include "service/servicesession.h"
#include "transport/threadnames.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QStandardPaths>
#include <QTime>
#include <QUuid>

#include <algorithm>
#include <atomic>

namespace {

const QString DownloadsKey = QStringLiteral("Downloads");
const QString DownloadsPathKey = QStringLiteral("DownloadsPath");
const QString FileKey = QStringLiteral("File");
const QString IdKey = QStringLiteral("Id");
const QString StateKey = QStringLiteral("State");
const QString ErrorKey = QStringLiteral("Error");
const QString RunKey = QStringLiteral("Run");
const QString CutOffText = QStringLiteral("Загрузка прервана: программа закрылась до её конца (обнаружено %1)");
// Names tried for one download before the folder is taken as unwritable.
constexpr int MaxNames = 1000;
// What a reserved name's partial file holds until its download writes it.
const QByteArray PartMarker = "brenvik-download ";
// The partial files of this program's downloads.
const QString PartPattern = QStringLiteral("video-*.mp4.part");

DownloadsList* theList = nullptr;
std::atomic<bool> recordsUpdating{false};
std::atomic<int> listsMade{0};

// The lock files of the runs lie beside the main store.
QString lockFolder()
{
    const QString folder = QFileInfo(brenvik::platform::openMainStore()->fileName()).absolutePath();
    QDir().mkpath(folder);
    return folder;
}

QJsonArray storedRecords()
{
    const QString text = brenvik::platform::openMainStore()->value(DownloadsKey).toString();
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

int stateOf(const QJsonObject& record)
{
    bool ok = false;
    const int state = record.value(StateKey).toString().toInt(&ok);
    return ok ? state : DownloadThread::Error;
}

// A record's identity: its "Id", or for records of older versions its "File".
QString keyOf(const QJsonObject& record)
{
    const QString id = record.value(IdKey).toString();
    return id.isEmpty() ? QStringLiteral("File:") + record.value(FileKey).toString() : id;
}

// `base` with the records of `ours` whose keys are in `changed` in place of
// theirs (at their place; new ones at the end); every other record as it is.
QJsonArray merged(const QJsonArray& base, const QJsonArray& ours, const QSet<QString>& changed)
{
    QJsonArray out;
    QSet<QString> written;
    auto writeOurs = [&](const QString& key) {
        if (written.contains(key))
            return;
        written.insert(key);
        for (const QJsonValue& value : ours)
            if (keyOf(value.toObject()) == key)
                out.append(value);
    };
    for (const QJsonValue& value : base) {
        if (!value.isObject())
            continue;
        const QString key = keyOf(value.toObject());
        if (changed.contains(key))
            writeOurs(key);
        else
            out.append(value);
    }
    for (const QJsonValue& value : ours) {
        const QString key = keyOf(value.toObject());
        if (changed.contains(key))
            writeOurs(key);
    }
    return out;
}

} // namespace

QString DownloadsList::idOf(const QJsonObject& record) { return keyOf(record); }

bool DownloadsList::Which::matches(const QJsonObject& record) const
{
    return id.isEmpty() ? record.value(FileKey).toString() == file : keyOf(record) == id;
}

DownloadsList::DownloadsList(QObject* parent)
    : QObject(parent),
      run_(QStringLiteral("%1-%2-%3")
               .arg(QCoreApplication::applicationPid())
               .arg(QDateTime::currentMSecsSinceEpoch())
               .arg(listsMade.fetch_add(1))),
      lockFolder_(lockFolder())
{
    loadedAt_ = clockMoment();
    progressSave_.setSingleShot(true);
    progressSave_.setInterval(1000);
    connect(&progressSave_, &QTimer::timeout, this, &DownloadsList::saveSoon);
    saver_.setMaxThreadCount(1);
    transport::listPool(QLatin1String(transport::threadname::DownloadsSaverPool), &saver_);
}

DownloadsList::~DownloadsList()
{
    stopAll();
    for (DownloadThread* thread : threads_) {
        thread->disconnect(this);
        delete thread;
    }
    threads_.clear();
    saver_.waitForDone();
    transport::unlistPool(&saver_);
    if (theList == this)
        theList = nullptr;
}

void DownloadsList::holdRunLock()
{
    if (runLock_)
        return;
    runLock_ = std::make_unique<QLockFile>(lockPath(run_));
    runLock_->setStaleLockTime(0);
    if (!runLock_->tryLock(0))
        qDebug() << "Downloads: the lock of this run cannot be taken:" << runLock_->error();
}

QString DownloadsList::lockPath(const QString& name) const
{
    return lockFolder_ + QStringLiteral("/downloads-%1.lock").arg(name);
}

DownloadThread* DownloadsList::threadOf(const QString& id) const
{
    for (DownloadThread* thread : threads_)
        if (thread->recordId == id)
            return thread;
    return nullptr;
}

bool DownloadsList::runAlive(const QString& run) const
{
    return runAliveIn(lockFolder_, run);
}

bool DownloadsList::runAliveIn(const QString& folder, const QString& run)
{
    if (run.isEmpty())
        return false;
    QLockFile lock(folder + QStringLiteral("/downloads-%1.lock").arg(run));
    lock.setStaleLockTime(0);  // only a dead holder makes it stale
    if (lock.tryLock(0)) {
        lock.unlock();  // the lock of a killed run: taken over and gone
        return false;
    }
    return lock.error() == QLockFile::LockFailedError;
}

QJsonArray DownloadsList::records() const
{
    if (foundCutOff_.isEmpty())
        return records_;
    QJsonArray out;
    for (const QJsonValue& value : records_)
        out.append(shown(value.toObject()));
    return out;
}

// A record found cut off says when: the service's time of the load, read
// when it is shown, so that a clock learnt after the load still counts.
QJsonObject DownloadsList::shown(QJsonObject record) const
{
    static const QString prefix = CutOffText.section(QLatin1Char('('), 0, 0);
    if (foundCutOff_.contains(keyOf(record)) && stateOf(record) == DownloadThread::Error
        && record.value(ErrorKey).toString().startsWith(prefix)) {
        const QDateTime found = serverTimeAt(loadedAt_);
        record.insert(ErrorKey, CutOffText.arg(found.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
    }
    return record;
}

DownloadsList* DownloadsList::instance() { return theList; }
void DownloadsList::setInstance(DownloadsList* list) { theList = list; }
bool DownloadsList::isUpdating() { return recordsUpdating.load(); }

QString DownloadsList::downloadsFolder()
{
    const QString folder = brenvik::platform::openMainStore()->value(DownloadsPathKey).toString();
    if (!folder.isEmpty())
        return folder;
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

namespace {
bool running(const DownloadThread* thread)
{
    return thread && (thread->state() == DownloadThread::Preparing || thread->state() == DownloadThread::Loading);
}
} // namespace

bool DownloadsList::isRunning(const QString& file) const
{
    for (const DownloadThread* thread : threads_)
        if (thread->filePath == file && running(thread))
            return true;
    return false;
}

bool DownloadsList::isRunningById(const QString& id) const
{
    return running(threadOf(id));
}

QString DownloadsList::valueById(const QString& id, const QString& key) const
{
    return id.isEmpty() ? QString() : valueOf(Which{{}, id}, key);
}

bool DownloadsList::ownsFile(const QString& id) const
{
    if (id.isEmpty() || valueById(id, StateKey) != QLatin1String("2"))
        return false;
    const QString file = valueById(id, FileKey);
    return !file.isEmpty() && QFile::exists(file);
}

void DownloadsList::stopById(const QString& id)
{
    DownloadThread* thread = threadOf(id);
    if (running(thread))
        thread->stop();
}

void DownloadsList::removeById(const QString& id)
{
    if (id.isEmpty())
        return;
    for (int i = 0; i < records_.size();) {
        const QJsonObject record = records_.at(i).toObject();
        if (keyOf(record) == id) {
            removePartOf(record);
            changed_.insert(id);
            records_.removeAt(i);
        } else
            ++i;
    }
    saveSoon();
}

// Past files, partial files (of this run or another), the names of this
// run's downloads and every name a record holds (`stored`: as the store
// had them at the last save; `except`: the record asking) are taken.
bool DownloadsList::takenHere(const QString& file, const QJsonArray& stored, const QString& except) const
{
    if (QFile::exists(file) || QFile::exists(DownloadThread::partPath(file)))
        return true;
    for (const DownloadThread* thread : threads_)
        if (thread->filePath == file && thread->recordId != except)
            return true;
    for (const QJsonArray* list : {&records_, &stored})
        for (const QJsonValue& value : *list)
            if (value.toObject().value(FileKey).toString() == file && keyOf(value.toObject()) != except)
                return true;
    return false;
}

// "X", then "X(1)", "X(2)" and so on; `error` when no name is free.
QString DownloadsList::uniqueName(const QString& base, QString* error) const
{
    for (int n = 0;; ++n) {
        const QString file = (n == 0 ? base : base + QStringLiteral("(%1)").arg(n)) + QStringLiteral(".mp4");
        if (!takenHere(file))
            return file;
        if (n + 1 >= MaxNames) {
            *error = downloadreason::writeFailed(file, false);
            return file;
        }
    }
}

// The name becomes the download's on disk once the record naming it is in
// the store: its partial file, made exclusively, holds the run's name until
// the download writes it, so that no other run takes the name and a run
// killed before its save leaves nothing behind. A name another run took
// meanwhile gives way to the next one, saved before it is reserved in turn.
void DownloadsList::reserveNames(const QJsonArray& stored, const QSet<QString>& ids)
{
    for (const QString& id : ids) {
        DownloadThread* thread = threadOf(id);
        if (!unreserved_.contains(id) || !thread || thread->state() == DownloadThread::Stopped)
            continue;
        const QString file = thread->filePath;
        QString error;
        bool taken = takenHere(file, stored, id);
        if (!taken) {
            QFile part(DownloadThread::partPath(file));
            if (part.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                part.write(PartMarker + run_.toUtf8() + '\n');
                part.close();
                // Another run's download may have taken its final name meanwhile.
                taken = QFile::exists(file);
                if (taken)
                    part.remove();
            } else if (part.exists()) {
                taken = true;
            } else {
                qDebug() << "Downloads: the name cannot be reserved:" << part.fileName() << part.errorString();
                error = downloadreason::writeFailed(file, downloadreason::diskFull(part));
            }
        }
        if (taken) {
            const QString next = uniqueName(unreserved_.value(id), &error);
            if (error.isEmpty()) {
                qDebug() << "Downloads: the name" << file << "is taken; the download takes" << next;
                thread->filePath = next;
                update(Which{{}, id}, FileKey, next);
                saveSoon();
                continue;
            }
        }
        unreserved_.remove(id);
        if (!error.isEmpty()) {
            qDebug() << "download failed:" << file << error;
            threads_.removeAll(thread);
            thread->disconnect(this);
            thread->deleteLater();
            update(Which{{}, id}, ErrorKey, error);
            setStateOf(Which{{}, id}, DownloadThread::Error);
            continue;
        }
        thread->start();
    }
}

QString DownloadsList::addDownload(const QString& url, const QDateTime& requested, int cameraId,
                                   const QString& cameraName, const QDateTime& start, int duration,
                                   const QString& watermark, bool mp4, QString* recordId)
{
    const QString name = QStringLiteral("video-%1-%2-%3-%4")
                             .arg(cameraId)
                             .arg(start.toString(QStringLiteral("ddMM")), start.toString(QStringLiteral("hhmmss")))
                             .arg(duration);
    // The folder is made when missing; one that cannot be made or written fails here, before any request.
    const QString folder = QDir::cleanPath(downloadsFolder());
    QString folderError;
    if (!QDir().mkpath(folder))
        folderError = QStringLiteral("Папку для загрузок %1 не удалось создать").arg(QDir::toNativeSeparators(folder));
    else if (!QFileInfo(folder).isWritable())
        folderError = QStringLiteral("В папку для загрузок %1 нельзя записать").arg(QDir::toNativeSeparators(folder));
    const QString base = folder + QLatin1Char('/') + name;
    const QString path = uniqueName(base, &folderError);
    qDebug() << "download file:" << path;

    auto* thread = new DownloadThread;
    thread->url = url;
    thread->filePath = path;
    thread->mp4 = mp4;
    thread->watermark = watermark;
    thread->durationMs = qint64(std::max(duration, 0)) * 60000;

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (recordId)
        *recordId = id;
    thread->recordId = id;
    QJsonObject record;
    record.insert(IdKey, id);
    record.insert(QStringLiteral("Date"), requested.toString(QStringLiteral("dd.MM.yyyy")));
    record.insert(QStringLiteral("CameraID"), cameraId);
    record.insert(QStringLiteral("CameraName"), cameraName);
    record.insert(QStringLiteral("RecordDate"), start.toString(QStringLiteral("dd.MM.yyyy - hh:mm")));
    record.insert(QStringLiteral("Duration"), QString::number(duration));
    record.insert(FileKey, path);
    record.insert(StateKey, QStringLiteral("3"));
    for (const char* key : {"Progress", "Percent", "ReceiveTime", "Speed"})
        record.insert(QLatin1String(key), QString());
    changed_.insert(id);
    if (!folderError.isEmpty()) {
        qDebug() << "download failed:" << path << folderError;
        record.insert(StateKey, QStringLiteral("0"));
        record.insert(ErrorKey, folderError);
        records_.append(record);
        delete thread;
        saveSoon();
        return path;
    }
    holdRunLock();
    record.insert(RunKey, run_);
    records_.append(record);
    threads_.append(thread);
    // Saved first; the name is reserved and the download starts once the save has landed.
    unreserved_.insert(id, base);
    saveSoon();

    // The download's reports go to its own record, whatever other records share its file.
    const Which which{{}, id};
    connect(thread, &DownloadThread::finished, this, &DownloadsList::onFinished);
    connect(thread, &DownloadThread::progress, this,
            [this, which](const QString&, qint64 progress, qint64 total, double speed) {
                progressOf(which, progress, total, speed);
            });
    connect(thread, &DownloadThread::stateChanged, this,
            [this, which](const QString&, int state) { setStateOf(which, state); });
    connect(thread, &DownloadThread::failed, this, [this, which, path](const QString&, const QString& reason) {
        qDebug() << "download failed:" << path << reason;
        update(which, ErrorKey, reason);
    });
    return path;
}

void DownloadsList::updateRecord(const QString& file, const QString& key, const QString& value)
{
    update(Which{file, {}}, key, value);
}

void DownloadsList::update(const Which& which, const QString& key, const QString& value)
{
    QMutexLocker lock(&mutex_);
    recordsUpdating.store(true);
    for (int i = 0; i < records_.size(); ++i) {
        QJsonObject record = records_.at(i).toObject();
        if (!which.matches(record))
            continue;
        changed_.insert(keyOf(record));
        record.insert(key, value);
        records_.replace(i, record);
    }
    recordsUpdating.store(false);
}

QString DownloadsList::recordValue(const QString& file, const QString& key) const
{
    return valueOf(Which{file, {}}, key);
}

QString DownloadsList::valueOf(const Which& which, const QString& key) const
{
    for (const QJsonValue& value : records_) {
        const QJsonObject record = value.toObject();
        if (which.matches(record))
            return (key == ErrorKey ? shown(record) : record).value(key).toVariant().toString();
    }
    return {};
}

void DownloadsList::setState(const QString& fileName, int state)
{
    setStateOf(Which{fileName, {}}, state);
}

void DownloadsList::setStateOf(const Which& which, int state)
{
    const QString text = QString::number(state);
    if (valueOf(which, StateKey) == text)
        return;
    update(which, StateKey, text);
    // A failed download has nothing loaded, however far its transfer came;
    // a loaded one has all of it.
    if (state == DownloadThread::Error) {
        for (const char* key : {"Percent", "Speed", "ReceiveTime"})
            update(which, QLatin1String(key), QString());
    } else if (state == DownloadThread::Loaded) {
        // The file as it lies on disk, not the last report on the way (the
        // bytes received, which the remux or the copy made into another size).
        update(which, QStringLiteral("Percent"), QStringLiteral("100%"));
        update(which, QStringLiteral("Progress"), QString::number(QFileInfo(valueOf(which, FileKey)).size()));
        update(which, QStringLiteral("ReceiveTime"), QString());
    }
    saveSoon();
}

void DownloadsList::onFailed(const QString& file, const QString& reason)
{
    qDebug() << "download failed:" << file << reason;
    updateRecord(file, ErrorKey, reason);
}

void DownloadsList::onProgress(const QString& file, qint64 progress, qint64 total, double speed)
{
    progressOf(Which{file, {}}, progress, total, speed);
}

void DownloadsList::progressOf(const Which& which, qint64 progress, qint64 total, double speed)
{
    QString unit = QStringLiteral("Байт/с");
    double divisor = 0.001;
    double divided = speed;
    if (speed >= 1048576) {
        divided = speed / 1048576;
        unit = QStringLiteral("МБайт/с");
        divisor = 1000;
    } else if (speed >= 1024) {
        divided = speed / 1024;
        unit = QStringLiteral("КБайт/с");
        divisor = 1;
    }
    qint64 percent = 0;
    qint64 leftMs = 0;
    bool leftKnown = true;
    if (total >= 1) {
        percent = progress * 100 / total;
        if (divided > 0)
            leftMs = qint64(double(total - progress) / divided / divisor);
        else
            leftKnown = false;
    }
    const int state = valueOf(which, StateKey).toInt();
    if (records_.isEmpty() || state == DownloadThread::Preparing || state == DownloadThread::Error
        || state == DownloadThread::Loaded)
        return;
    update(which, QStringLiteral("Percent"), percent != 0 ? QString::number(percent) + QLatin1Char('%')
                                                          : QStringLiteral("0%"));
    update(which, QStringLiteral("Progress"), QString::number(progress));
    update(which, QStringLiteral("Speed"),
           divided != 0 ? QStringLiteral("%1\u00a0%2").arg(divided, 3, 'f', 1).arg(unit) : QString());
    const bool inDay = leftKnown && leftMs >= 0 && leftMs < 24 * 3600 * 1000;
    update(which, QStringLiteral("ReceiveTime"),
           inDay ? QTime(0, 0).addMSecs(int(leftMs)).toString(QStringLiteral("HH:mm:ss")) : QString());
    if (!progressSave_.isActive())
        progressSave_.start();
}

void DownloadsList::onFinished(DownloadThread* thread)
{
    threads_.removeAll(thread);
    thread->disconnect(this);
    thread->deleteLater();
    saveSoon();
}

void DownloadsList::clear()
{
    for (int i = 0; i < records_.size();) {
        const QJsonObject record = records_.at(i).toObject();
        const int state = stateOf(record);
        qDebug() << "clear: state" << state;
        if (state == DownloadThread::Error || state == DownloadThread::Loaded) {
            removePartOf(record);
            changed_.insert(keyOf(record));
            records_.removeAt(i);
        } else
            ++i;
    }
    saveSoon();
}

void DownloadsList::remove(const QString& file)
{
    for (int i = 0; i < records_.size();) {
        const QJsonObject record = records_.at(i).toObject();
        if (record.value(FileKey).toString() == file) {
            removePartOf(record);
            changed_.insert(keyOf(record));
            records_.removeAt(i);
        } else
            ++i;
    }
    saveSoon();
}

// The partial file of a record that goes (a killed run's, or a failed one's;
// not one that a download of this or another live run writes).
void DownloadsList::removePartOf(const QJsonObject& record)
{
    const QString file = record.value(FileKey).toString();
    if (file.isEmpty() || isRunning(file))
        return;
    const QString run = record.value(RunKey).toString();
    if (run != run_ && runAlive(run))
        return;
    QFile::remove(DownloadThread::partPath(file));
}

void DownloadsList::stopDownload(const QString& file)
{
    for (DownloadThread* thread : threads_) {
        if (!file.isEmpty() && thread->filePath != file)
            continue;
        if (thread->state() == DownloadThread::Preparing || thread->state() == DownloadThread::Loading)
            thread->stop();
    }
}

void DownloadsList::stopAll()
{
    stopDownload(QString());
    save();
    // Nothing of this run runs now: a run started meanwhile (a restart) takes
    // its records as cut off.
    runLock_.reset();
}

void DownloadsList::load()
{
    const QString text = brenvik::platform::openMainStore()->value(DownloadsKey).toString();
    qDebug() << "Downloads:" << text.left(4096);
    QJsonArray loaded;
    const QJsonArray stored = QJsonDocument::fromJson(text.toUtf8()).array();
    changed_.clear();
    foundCutOff_.clear();
    loadedAt_ = clockMoment();
    for (const QJsonValue& value : stored) {
        if (!value.isObject())
            continue;
        const QJsonObject original = value.toObject();
        QJsonObject record = original;
        const int state = stateOf(record);
        const QString file = record.value(FileKey).toString();
        const bool running = state == DownloadThread::Loading || state == DownloadThread::Preparing;
        // A download that another run still runs is that run's; one that no
        // live run holds has been cut off, says so, and its partial file goes.
        if (running && !file.isEmpty() && runAlive(record.value(RunKey).toString())) {
            loaded.append(record);
            continue;
        }
        if (file.isEmpty() || running || state == DownloadThread::Stopped || state < 0 || state > 4)
            record.insert(StateKey, QStringLiteral("0"));
        else
            record.insert(StateKey, QString::number(state));
        if (running && !file.isEmpty()) {
            record.insert(ErrorKey, CutOffText.arg(QString()));
            for (const char* key : {"Percent", "Speed", "ReceiveTime"})
                record.insert(QLatin1String(key), QString());
            foundCutOff_.insert(keyOf(record));
            QFile::remove(DownloadThread::partPath(file));
        }
        if (record != original)
            changed_.insert(keyOf(record));
        loaded.append(record);
    }
    records_ = loaded;
    // What was found is kept, whatever ends this run.
    if (!changed_.isEmpty())
        saveSoon();
    sweepParts();
}

// Off the GUI thread, under the save lock: a run names its partial file in
// the store before it makes it, so a partial file that the store does not
// name is a killed run's, unless its mark names a run that still lives.
void DownloadsList::sweepParts()
{
    const QString folder = QDir::cleanPath(downloadsFolder());
    const QString lock = lockPath(QStringLiteral("save"));
    const QString locks = lockFolder_;
    saver_.start([folder, lock, locks] {
        QLockFile saving(lock);
        saving.setStaleLockTime(10000);
        if (!saving.tryLock(2000))
            qDebug() << "Downloads: partial files looked at without the save lock";
        QSet<QString> named;
        for (const QJsonValue& value : storedRecords())
            named.insert(QDir::cleanPath(value.toObject().value(FileKey).toString()));
        const QFileInfoList parts = QDir(folder).entryInfoList({PartPattern}, QDir::Files | QDir::Hidden);
        for (const QFileInfo& info : parts) {
            const QString path = info.absoluteFilePath();
            if (named.contains(QDir::cleanPath(path.chopped(5))))
                continue;
            QFile part(path);
            if (part.open(QIODevice::ReadOnly)) {
                const QByteArray head = part.read(256);
                part.close();
                if (head.startsWith(PartMarker)
                    && runAliveIn(locks, QString::fromUtf8(head.mid(PartMarker.size()).trimmed())))
                    continue;
            }
            qDebug() << "Downloads: a partial file that no record names goes:" << path;
            QFile::remove(path);
        }
    });
}

DownloadsList::Snapshot DownloadsList::snapshot() const
{
    Snapshot out;
    out.changed = changed_;
    for (auto it = unreserved_.cbegin(); it != unreserved_.cend(); ++it)
        out.unreserved.insert(it.key());
    for (const QJsonValue& value : records_)
        if (changed_.contains(keyOf(value.toObject())))
            out.ours.append(shown(value.toObject()));
    return out;
}

// The store's list as it is now, with the snapshot's records in place of
// theirs; every other record as another run may have left it. Returns what
// was written.
QJsonArray DownloadsList::write(const Snapshot& snapshot, const QString& lockPath)
{
    QLockFile saving(lockPath);
    saving.setStaleLockTime(10000);
    if (!saving.tryLock(2000))
        qDebug() << "Downloads: saved without the save lock";
    const QJsonArray out = merged(storedRecords(), snapshot.ours, snapshot.changed);
    auto store = brenvik::platform::openMainStore();
    store->setAtomicSyncRequired(true);  // a temporary file renamed over the old one
    store->setValue(DownloadsKey, QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Indented)));
    store->sync();
    if (store->status() != QSettings::NoError)
        qDebug() << "Downloads: the list could not be saved";
    return out;
}

// What the store held after a save: other runs' records from there, this
// run's as they are here now.
void DownloadsList::adopt(const QJsonArray& stored, int generation)
{
    if (generation < savesAdopted_)
        return;
    savesAdopted_ = generation;
    const QJsonArray now = merged(stored, records_, changed_);
    QMutexLocker lock(&mutex_);
    records_ = now;
}

void DownloadsList::save()
{
    progressSave_.stop();
    saveAgain_ = false;
    saver_.waitForDone();  // a save on its way lands first
    saving_ = false;
    const int generation = ++savesMade_;
    adopt(write(snapshot(), lockPath(QStringLiteral("save"))), generation);
}

// A save on the saver's thread: the file writes and the wait for another
// run's save lock stay off the GUI thread. Saves made meanwhile go as one.
void DownloadsList::saveSoon()
{
    progressSave_.stop();
    if (saving_) {
        saveAgain_ = true;
        return;
    }
    saving_ = true;
    const int generation = ++savesMade_;
    const Snapshot data = snapshot();
    const QString lock = lockPath(QStringLiteral("save"));
    saver_.start([this, data, lock, generation] {
        const QJsonArray stored = write(data, lock);
        QMetaObject::invokeMethod(this, [this, stored, generation, ids = data.unreserved] {
            saving_ = false;
            adopt(stored, generation);
            reserveNames(stored, ids);
            if (saveAgain_) {
                saveAgain_ = false;
                saveSoon();
            }
        }, Qt::QueuedConnection);
    });
}
