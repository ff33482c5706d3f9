#pragma once

// The analytics feed's replies: HTTP/1.1 200 heads framed by
// "Content-Length", cut one by one off the front of what has arrived.

#include <QByteArray>
#include <QString>

// A head longer than this, or a body announced above MaxFeedBodyBytes, is an
// error: nothing the peer announces is allocated.
constexpr int MaxHeadBytes = 8 * 1024;
constexpr qint64 MaxFeedBodyBytes = 4 * 1024 * 1024;

enum class FeedCut {
    Incomplete, // wait for more; the buffer is left as it is
    Reply,      // one reply cut off the front; its body is the text
    Error,      // not "HTTP/1.1 200", or past the bounds
};

// Cuts the first complete reply off `buffer`; `text` gets its body decoded
// as UTF-8 up to the first NUL. A head without "Content-Length" never completes.
FeedCut cutFeedReply(QByteArray& buffer, QString* text);
// The same, the body as it came.
FeedCut cutFeedReply(QByteArray& buffer, QByteArray* body);

// UTF-8 text of `bytes` up to their first NUL.
QString textBeforeNul(const QByteArray& bytes);
