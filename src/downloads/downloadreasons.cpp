/*
 * Builds the Russian sentences that tell the operator why a download failed. The functions keep no
 * state and only format their arguments; tries() wraps a reason that another of them has already
 * made.
 */
#include "downloads/downloadreasons.h"

#include <QDir>

namespace downloadreason {

namespace {
// One decimal and a dot whatever the locale: 1540 ms gives "1.5", 120000 ms gives "120.0".
QString seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 1); }
} // namespace

QString noContent() { return QStringLiteral("Сервис не прислал содержимого (HTTP 204)"); }

QString redirected(int status)
{
    return QStringLiteral("Сервис перенаправил загрузку на другой адрес (HTTP %1)").arg(status);
}

QString httpError(int status)
{
    // A status of 0 or less means that there is no HTTP code to show, so the text leaves it out.
    return status > 0 ? QStringLiteral("Сервис ответил ошибкой (HTTP %1)").arg(status)
                      : QStringLiteral("Сервис ответил ошибкой");
}

QString nothingCame(int ms) { return QStringLiteral("За %1 с не пришло ничего").arg(seconds(ms)); }

QString closedAfter(qint64 received, qint64 announced)
{
    // Chained arg() calls fill the lowest marker first, so the order has to stay received, then
    // announced.
    return QStringLiteral("Соединение закрылось после %1 из %2 байт").arg(received).arg(announced);
}

QString noVideo() { return QStringLiteral("Сервис прислал не видео"); }

QString refused(const QString& serviceText)
{
    return QStringLiteral("Сервис отказал в загрузке: %1").arg(serviceText);
}

QString tooShort(qint64 receivedMs, qint64 askedMs)
{
    return QStringLiteral("В записи %1 с из %2 с запрошенных").arg(seconds(receivedMs), seconds(askedMs));
}

QString tries(const QString& reason, int count)
{
    return QStringLiteral("%1 (попыток: %2)").arg(reason).arg(count);
}

QString writeFailed(const QString& path, bool diskFull)
{
    QString file = path;
    // The operator knows the final name, not the partial one: "a.mp4.part" is shown as "a.mp4".
    // The 5 is the length of ".part"; a path without that ending stays whole.
    if (file.endsWith(QLatin1String(".part")))
        file.chop(5);
    return diskFull ? QStringLiteral("На диске не хватает места для %1").arg(QDir::toNativeSeparators(file))
                    : QStringLiteral("Не удалось записать %1").arg(QDir::toNativeSeparators(file));
}

} // namespace downloadreason
