#pragma once

// What one archive download is asked to do, shared by the download as the
// list sees it and its transfer: the URL, the file, the way, the length; and
// the states both report.

#include <QString>

struct DownloadOrder
{
    enum State { Error = 0, Loading = 1, Loaded = 2, Preparing = 3, Stopped = 4 };
    // Requests of one download, the first one included.
    static constexpr int MaxTries = 4;

    QString url;
    QString filePath;   // the final name; the key of the download record
    QString watermark;  // the plain image path; empty: no watermark
    bool mp4 = false;
    qint64 durationMs = 0; // the length asked for; 0: not checked

    static QString partPath(const QString& filePath) { return filePath + QStringLiteral(".part"); }
};
