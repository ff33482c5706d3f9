#pragma once

// The bound every HTTP reader of the program puts on a reply's header lines,
// and what it reads of them in the same pass. A service's or a camera
// server's replies carry a few dozen lines.

#include <QByteArray>

class QNetworkReply;

namespace service {

constexpr int MaxReplyHeaderLines = 200;
constexpr qint64 MaxReplyHeaderBytes = 64 * 1024;

struct ReplyHeaders
{
    bool withinBounds = false;
    // "gzip", "x-gzip" or "deflate" (lower case); empty for a plain body.
    QByteArray compression;
};

// One pass over the reply's header lines, once its meta data has arrived.
ReplyHeaders readReplyHeaders(const QNetworkReply* reply);

} // namespace service
