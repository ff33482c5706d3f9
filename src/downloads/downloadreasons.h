#pragma once

// The reasons of a failed download as the operator reads them (the state
// cell's tool tip, the download dialog's message), shared by the ways that
// can meet them. Technical details go to the debug output, not here.

#include <QDir>
#include <QFileDevice>
#include <QString>

#include <cerrno>
#include <cstring>

namespace downloadreason {

inline QString seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 1); }

inline QString noContent() { return QStringLiteral("Сервис не прислал содержимого (HTTP 204)"); }

inline QString redirected(int status)
{
    return QStringLiteral("Сервис перенаправил загрузку на другой адрес (HTTP %1)").arg(status);
}

inline QString httpError(int status)
{
    return status > 0 ? QStringLiteral("Сервис ответил ошибкой (HTTP %1)").arg(status)
                      : QStringLiteral("Сервис ответил ошибкой");
}

inline QString headersTooLarge() { return QStringLiteral("Заголовки ответа сервера слишком велики"); }

inline QString nothingCame(int ms) { return QStringLiteral("За %1\u00a0с не пришло ничего").arg(seconds(ms)); }

inline QString closedAfter(qint64 received, qint64 announced)
{
    return QStringLiteral("Соединение закрылось после %1 из %2 байт").arg(received).arg(announced);
}

inline QString noVideo() { return QStringLiteral("Сервис прислал не видео"); }

inline QString refused(const QString& serviceText)
{
    return QStringLiteral("Сервис отказал в загрузке: %1").arg(serviceText);
}

inline QString tooShort(qint64 receivedMs, qint64 askedMs)
{
    return QStringLiteral("В записи %1\u00a0с из %2\u00a0с запрошенных").arg(seconds(receivedMs), seconds(askedMs));
}

inline QString tooLarge(qint64 boundBytes, qint64 askedMs)
{
    return QStringLiteral("Сервис прислал больше %1\u00a0МБ: в %2\u00a0с записи столько не бывает")
        .arg(boundBytes / 1000000)
        .arg(seconds(askedMs));
}

inline QString tries(const QString& reason, int count)
{
    return QStringLiteral("%1 (попыток: %2)").arg(reason).arg(count);
}

// A file write or make failed for want of room (or of the user's quota):
// Qt tells a failed write so, and a failed open only in the system's text.
inline bool diskFull(const QFileDevice& file)
{
    const QString text = file.errorString();
    return file.error() == QFileDevice::ResourceError || text == QString::fromLocal8Bit(std::strerror(ENOSPC))
           || text == QString::fromLocal8Bit(std::strerror(EDQUOT));
}

inline QString writeFailed(const QString& path, bool diskFull)
{
    QString file = path;
    if (file.endsWith(QLatin1String(".part")))
        file.chop(5);
    return diskFull ? QStringLiteral("На диске не хватает места для %1").arg(QDir::toNativeSeparators(file))
                    : QStringLiteral("Не удалось записать %1").arg(QDir::toNativeSeparators(file));
}

} // namespace downloadreason
