#pragma once

// What a failed remux or copy leaves of its output: a file it made goes; one
// that was there before it (the name the download list reserved for the
// download) stays, empty, so that no other run can take the name meanwhile.

#include <QFile>
#include <QString>

inline void discardOutput(const QString& path, bool existedBefore)
{
    if (existedBefore)
        QFile::resize(path, 0);
    else
        QFile::remove(path);
}
