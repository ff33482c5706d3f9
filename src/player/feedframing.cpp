#include "player/feedframing.h"

#include <QStringList>

namespace {

const QByteArray ReplyOk("HTTP/1.1 200");
const QByteArray HeadEnd("\r\n\r\n");

// The body length the head announces: the first "Content-Length" line of
// exactly one colon decides; -1 without one, 0 for a value that is no number.
// `valid` is false for a negative or oversized length.
qint64 contentLength(const QByteArray& head, bool* valid)
{
    *valid = true;
    const QStringList lines = textBeforeNul(head).split(QStringLiteral("\r\n"));
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(':'));
        if (parts.size() != 2 || parts.at(0).trimmed().toLower() != QLatin1String("content-length"))
            continue;
        bool ok = false;
        const qint64 length = parts.at(1).trimmed().toLongLong(&ok, 10);
        if (!ok)
            return 0;
        *valid = length >= 0 && length <= MaxFeedBodyBytes;
        return length;
    }
    return -1;
}

} // namespace

QString textBeforeNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

FeedCut cutFeedReply(QByteArray& buffer, QString* text)
{
    QByteArray body;
    const FeedCut cut = cutFeedReply(buffer, &body);
    if (cut == FeedCut::Reply)
        *text = textBeforeNul(body);
    return cut;
}

FeedCut cutFeedReply(QByteArray& buffer, QByteArray* body)
{
    // A status line still arriving is waited for.
    if (buffer.size() < ReplyOk.size() && ReplyOk.startsWith(buffer))
        return FeedCut::Incomplete;
    if (!buffer.startsWith(ReplyOk))
        return FeedCut::Error;
    const int headEnd = buffer.indexOf(HeadEnd);
    if (headEnd < 0)
        return buffer.size() > MaxHeadBytes ? FeedCut::Error : FeedCut::Incomplete;
    if (headEnd > MaxHeadBytes)
        return FeedCut::Error;
    bool valid = true;
    const qint64 length = contentLength(buffer.left(headEnd), &valid);
    if (!valid)
        return FeedCut::Error;
    // Without a length the reply never completes (the no-response timer ends
    // it), and what follows the head is bounded like a body.
    if (length < 0)
        return buffer.size() - headEnd - HeadEnd.size() > MaxFeedBodyBytes ? FeedCut::Error : FeedCut::Incomplete;
    const qint64 total = qint64(headEnd) + HeadEnd.size() + length;
    if (buffer.size() < total)
        return FeedCut::Incomplete;
    *body = buffer.mid(headEnd + HeadEnd.size(), int(length));
    buffer.remove(0, int(total));
    return FeedCut::Reply;
}

