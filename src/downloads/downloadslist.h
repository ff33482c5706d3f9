#pragma once

// The list of archive downloads: names each new file, runs its download and
// keeps a record of every download of this and earlier runs in the main
// store's "Downloads", saved on every change (progress at most once a
// second) through an atomic rewrite off the GUI thread, so that a killed
// program leaves the list as last saved. One list is made in main; tests
// make their own.
//
// Several runs may share the store: each run holds a lock file beside it
// while it lives and marks its downloads with its name, so a record left
// running is taken as cut off only when no live run holds it; a new file's
// name is reserved on disk (its partial file, made exclusively and marked
// with the run's name) once the record naming it is saved, and only then is
// the first request made, so that two runs never share a name and a killed
// run leaves no partial file that no record names; a start removes such
// files that earlier runs left. Each new record has an identity of its own
// ("Id"; older records are known by their "File"), by which every row and
// action finds it; a name stays taken while any record names it; a save
// writes only the records this run changed, over what the store holds now.

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <memory>

class DownloadThread;
class QLockFile;

class DownloadsList : public QObject
{
    Q_OBJECT
public:
    explicit DownloadsList(QObject* parent = nullptr);
    // Running downloads stop, then the records are saved.
    ~DownloadsList() override;

    // The program's list (null until main has made it).
    static DownloadsList* instance();
    static void setInstance(DownloadsList* list);
    // True while updateRecord rewrites a record.
    static bool isUpdating();

    // The output path of the new download; `id` gets its record's identity.
    // The path may still change (another run took the name meanwhile) until
    // the download starts: the record's "File" says.
    QString addDownload(const QString& url, const QDateTime& requested, int cameraId, const QString& cameraName,
                        const QDateTime& start, int duration, const QString& watermark, bool mp4,
                        QString* id = nullptr);

    QJsonArray records() const;
    void updateRecord(const QString& file, const QString& key, const QString& value);
    QString recordValue(const QString& file, const QString& key) const;
    // The records of `file` go, and its partial file with them.
    void remove(const QString& file);
    // Stops the running download of `file` (every one when empty).
    void stopDownload(const QString& file);
    // Every running download stops, and the list is saved (at once).
    void stopAll();
    bool isRunning(const QString& file) const;

    // A record's identity: its "Id", or for records of older versions its "File".
    static QString idOf(const QJsonObject& record);
    // The same by identity: one record (two only for older records of one file).
    QString valueById(const QString& id, const QString& key) const;
    void removeById(const QString& id);
    void stopById(const QString& id);
    bool isRunningById(const QString& id) const;
    // The record's download has made its file: it is loaded and the file is there.
    bool ownsFile(const QString& id) const;

    // The folder of new downloads: "DownloadsPath", else the platform's download folder.
    static QString downloadsFolder();

    // Reads the store; what it finds cut off is saved so at once.
    void load();
    // Writes the records at once, on the calling thread; changes are saved
    // on their own, off it.
    void save();

    // How long progress waits before it is saved (1 s); tests shorten it.
    void setProgressSaveDelay(int ms) { progressSave_.setInterval(ms); }

public slots:
    void setState(const QString& fileName, int state);
    void clear();

private slots:
    void onProgress(const QString& file, qint64 progress, qint64 total, double speed);
    void onFinished(DownloadThread* thread);
    void onFailed(const QString& file, const QString& reason);

private:
    // The records a change goes to: those of a file, or the one of an identity.
    struct Which {
        QString file;
        QString id;
        bool matches(const QJsonObject& record) const;
    };
    // What a save writes: this run's changed records, as shown.
    struct Snapshot {
        QJsonArray ours;
        QSet<QString> changed;
        QSet<QString> unreserved;   // new downloads whose names are reserved once this lands
    };

    void update(const Which& which, const QString& key, const QString& value);
    QString valueOf(const Which& which, const QString& key) const;
    void setStateOf(const Which& which, int state);
    void progressOf(const Which& which, qint64 progress, qint64 total, double speed);
    void saveSoon();
    Snapshot snapshot() const;
    static QJsonArray write(const Snapshot& snapshot, const QString& lockPath);
    void adopt(const QJsonArray& stored, int generation);
    QString uniqueName(const QString& base, QString* error) const;
    bool takenHere(const QString& file, const QJsonArray& stored = {}, const QString& except = {}) const;
    // After the save that named them: the new downloads' names on disk, and their start.
    void reserveNames(const QJsonArray& stored, const QSet<QString>& ids);
    DownloadThread* threadOf(const QString& id) const;
    // The partial files of the downloads folder that no record names and no live run holds go.
    void sweepParts();
    void removePartOf(const QJsonObject& record);
    QJsonObject shown(QJsonObject record) const;
    void holdRunLock();
    QString lockPath(const QString& name) const;
    // True while the run of that name lives (its lock is held).
    bool runAlive(const QString& run) const;
    static bool runAliveIn(const QString& lockFolder, const QString& run);

    QMutex mutex_;
    QList<DownloadThread*> threads_;
    QHash<QString, QString> unreserved_;   // ids of new downloads not started yet, and their base names
    QJsonArray records_;
    QTimer progressSave_;
    QString run_;                      // this run's name in the records it starts
    QString lockFolder_;
    std::unique_ptr<QLockFile> runLock_;
    QSet<QString> changed_;            // keys of the records this run has changed
    QSet<QString> foundCutOff_;        // keys of the records load found cut off
    QElapsedTimer loadedAt_;
    QThreadPool saver_;                // one save at a time, off the GUI thread
    bool saving_ = false;
    bool saveAgain_ = false;
    int savesMade_ = 0;                // generations: a late result never undoes a later one
    int savesAdopted_ = 0;
};
