#include "downloads/downloadslist.h"

#include "downloads/downloadthread.h"
#include "platform/settingsstores.h"
#include "service/servicesession.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QStandardPaths>
#include <QTime>

#include <algorithm>
#include <atomic>

namespace {

const QString DownloadsKey = QStringLiteral("Downloads");
const QString DownloadsPathKey = QStringLiteral("DownloadsPath");
const QString FileKey = QStringLiteral("File");
const QString StateKey = QStringLiteral("State");
const QString ErrorKey = QStringLiteral("Error");
const QString RunKey = QStringLiteral("Run");
const QString CutOffText = QStringLiteral("Загрузка прервана: программа закрылась до её конца (обнаружено %1)");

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

} // namespace

DownloadsList::DownloadsList(QObject* parent)
    : QObject(parent),
      run_(QStringLiteral("%1-%2-%3")
               .arg(QCoreApplication::applicationPid())
               .arg(QDateTime::currentMSecsSinceEpoch())
               .arg(listsMade.fetch_add(1))),
      lockFolder_(lockFolder())
{
    loadedAt_.start();
    progressSave_.setSingleShot(true);
    progressSave_.setInterval(1000);
    connect(&progressSave_, &QTimer::timeout, this, &DownloadsList::save);
}

DownloadsList::~DownloadsList()
{
    stopAll();
    for (DownloadThread* thread : threads_) {
        thread->disconnect(this);
        delete thread;
    }
    threads_.clear();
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

bool DownloadsList::runAlive(const QString& run) const
{
    if (run.isEmpty())
        return false;
    QLockFile lock(lockPath(run));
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
    if (foundCutOff_.contains(record.value(FileKey).toString()) && stateOf(record) == DownloadThread::Error
        && record.value(ErrorKey).toString().startsWith(prefix)) {
        const QDateTime found = serverNow().addMSecs(-loadedAt_.elapsed());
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

bool DownloadsList::isRunning(const QString& file) const
{
    for (const DownloadThread* thread : threads_)
        if (thread->filePath == file && thread->state() != DownloadThread::Stopped)
            return true;
    return false;
}

// "X", then "X(1)", then "X(1)(2)": past files, partial files and the names
// of running downloads are all taken.
QString DownloadsList::uniqueName(const QString& base) const
{
    auto taken = [this](const QString& path) {
        const QString file = path + QStringLiteral(".mp4");
        if (QFile::exists(file) || QFile::exists(DownloadThread::partPath(file)))
            return true;
        for (const DownloadThread* thread : threads_)
            if (thread->filePath == file)
                return true;
        return false;
    };
    QString path = base;
    for (int n = 1; taken(path); ++n)
        path += QStringLiteral("(%1)").arg(n);
    return path + QStringLiteral(".mp4");
}

QString DownloadsList::addDownload(const QString& url, const QDateTime& requested, int cameraId,
                                   const QString& cameraName, const QDateTime& start, int duration,
                                   const QString& watermark, bool mp4)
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
    const QString path = uniqueName(folder + QLatin1Char('/') + name);
    qDebug() << "download file:" << path;

    auto* thread = new DownloadThread;
    thread->url = url;
    thread->filePath = path;
    thread->mp4 = mp4;
    thread->watermark = watermark;
    thread->durationMs = qint64(std::max(duration, 0)) * 60000;

    QJsonObject record;
    record.insert(QStringLiteral("Date"), requested.toString(QStringLiteral("dd.MM.yyyy")));
    record.insert(QStringLiteral("CameraID"), cameraId);
    record.insert(QStringLiteral("CameraName"), cameraName);
    record.insert(QStringLiteral("RecordDate"), start.toString(QStringLiteral("dd.MM.yyyy - hh:mm")));
    record.insert(QStringLiteral("Duration"), QString::number(duration));
    record.insert(FileKey, path);
    record.insert(StateKey, QStringLiteral("3"));
    for (const char* key : {"Progress", "Percent", "ReceiveTime", "Speed"})
        record.insert(QLatin1String(key), QString());
    changed_.insert(path);
    if (!folderError.isEmpty()) {
        qDebug() << "download failed:" << path << folderError;
        record.insert(StateKey, QStringLiteral("0"));
        record.insert(ErrorKey, folderError);
        records_.append(record);
        delete thread;
        save();
        return path;
    }
    holdRunLock();
    record.insert(RunKey, run_);
    records_.append(record);
    threads_.append(thread);
    save();

    connect(thread, &DownloadThread::finished, this, &DownloadsList::onFinished);
    connect(thread, &DownloadThread::progress, this, &DownloadsList::onProgress);
    connect(thread, &DownloadThread::stateChanged, this, &DownloadsList::setState);
    connect(thread, &DownloadThread::failed, this, &DownloadsList::onFailed);
    thread->start();
    return path;
}

void DownloadsList::updateRecord(const QString& file, const QString& key, const QString& value)
{
    QMutexLocker lock(&mutex_);
    recordsUpdating.store(true);
    changed_.insert(file);
    for (int i = 0; i < records_.size(); ++i) {
        QJsonObject record = records_.at(i).toObject();
        if (record.value(FileKey).toString() != file)
            continue;
        record.insert(key, value);
        records_.replace(i, record);
    }
    recordsUpdating.store(false);
}

QString DownloadsList::recordValue(const QString& file, const QString& key) const
{
    for (const QJsonValue& value : records_) {
        const QJsonObject record = value.toObject();
        if (record.value(FileKey).toString() == file)
            return (key == ErrorKey ? shown(record) : record).value(key).toVariant().toString();
    }
    return {};
}

void DownloadsList::setState(const QString& fileName, int state)
{
    const QString text = QString::number(state);
    if (recordValue(fileName, StateKey) == text)
        return;
    updateRecord(fileName, StateKey, text);
    // A failed download has nothing loaded, however far its transfer came.
    if (state == DownloadThread::Error) {
        for (const char* key : {"Percent", "Speed", "ReceiveTime"})
            updateRecord(fileName, QLatin1String(key), QString());
    }
    save();
}

void DownloadsList::onFailed(const QString& file, const QString& reason)
{
    qDebug() << "download failed:" << file << reason;
    updateRecord(file, ErrorKey, reason);
}

void DownloadsList::onProgress(const QString& file, qint64 progress, qint64 total, double speed)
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
    const int state = recordValue(file, StateKey).toInt();
    if (records_.isEmpty() || state == DownloadThread::Preparing || state == DownloadThread::Error)
        return;
    updateRecord(file, QStringLiteral("Percent"), percent != 0 ? QString::number(percent) + QLatin1Char('%')
                                                               : QStringLiteral("0%"));
    updateRecord(file, QStringLiteral("Progress"), QString::number(progress));
    updateRecord(file, QStringLiteral("Speed"),
                 divided != 0 ? QStringLiteral("%1\u00a0%2").arg(divided, 3, 'f', 1).arg(unit) : QString());
    const bool inDay = leftKnown && leftMs >= 0 && leftMs < 24 * 3600 * 1000;
    updateRecord(file, QStringLiteral("ReceiveTime"),
                 inDay ? QTime(0, 0).addMSecs(int(leftMs)).toString(QStringLiteral("HH:mm:ss")) : QString());
    if (!progressSave_.isActive())
        progressSave_.start();
}

void DownloadsList::onFinished(DownloadThread* thread)
{
    threads_.removeAll(thread);
    thread->disconnect(this);
    thread->deleteLater();
    save();
}

void DownloadsList::clear()
{
    for (int i = 0; i < records_.size();) {
        const int state = stateOf(records_.at(i).toObject());
        qDebug() << "clear: state" << state;
        if (state == DownloadThread::Error || state == DownloadThread::Loaded) {
            removePartOf(records_.at(i).toObject());
            changed_.insert(records_.at(i).toObject().value(FileKey).toString());
            records_.removeAt(i);
        } else
            ++i;
    }
    save();
}

void DownloadsList::remove(const QString& file)
{
    for (int i = 0; i < records_.size();) {
        if (records_.at(i).toObject().value(FileKey).toString() == file) {
            removePartOf(records_.at(i).toObject());
            changed_.insert(file);
            records_.removeAt(i);
        } else
            ++i;
    }
    save();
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
    loadedAt_.start();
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
            foundCutOff_.insert(file);
            QFile::remove(DownloadThread::partPath(file));
        }
        if (record != original)
            changed_.insert(file);
        loaded.append(record);
    }
    records_ = loaded;
}

// The store's list as it is now, with this run's changed records in place of
// theirs (at their place; new ones at the end); every other record as
// another run may have left it. The list here becomes that.
void DownloadsList::save()
{
    progressSave_.stop();
    QLockFile saving(lockPath(QStringLiteral("save")));
    saving.setStaleLockTime(10000);
    if (!saving.tryLock(2000))
        qDebug() << "Downloads: saved without the save lock";
    QJsonArray merged;
    QSet<QString> written;
    auto writeOurs = [this, &merged, &written](const QString& file) {
        if (written.contains(file))
            return;
        written.insert(file);
        for (const QJsonValue& value : records_)
            if (value.toObject().value(FileKey).toString() == file)
                merged.append(shown(value.toObject()));
    };
    for (const QJsonValue& value : storedRecords()) {
        if (!value.isObject())
            continue;
        const QString file = value.toObject().value(FileKey).toString();
        if (changed_.contains(file))
            writeOurs(file);
        else
            merged.append(value);
    }
    for (const QJsonValue& value : QJsonArray(records_)) {
        const QString file = value.toObject().value(FileKey).toString();
        if (changed_.contains(file))
            writeOurs(file);
    }
    {
        QMutexLocker lock(&mutex_);
        records_ = merged;
    }
    auto store = brenvik::platform::openMainStore();
    store->setAtomicSyncRequired(true);  // a temporary file renamed over the old one
    store->setValue(DownloadsKey, QString::fromUtf8(QJsonDocument(merged).toJson(QJsonDocument::Indented)));
    store->sync();
    if (store->status() != QSettings::NoError)
        qDebug() << "Downloads: the list could not be saved";
}
