/*
 * Measures a reply's header lines and picks out its compression; too many lines end the work
 * before any is read, leaving withinBounds false.
 */
#include "service/replyheaders.h"

#include <QNetworkReply>

namespace service {

ReplyHeaders readReplyHeaders(const QNetworkReply* reply)
{
    ReplyHeaders headers;
    const auto pairs = reply->rawHeaderPairs();
    if (pairs.size() > MaxReplyHeaderLines)
        return headers;
    qint64 bytes = 0;
    for (const auto& pair : pairs) {
        // The 4 stands for ": " and the line end: "Server: nginx" counts 6 + 5 + 4 = 15.
        bytes += pair.first.size() + pair.second.size() + 4;
        if (pair.first.compare("Content-Encoding", Qt::CaseInsensitive) == 0) {
            const QByteArray encoding = pair.second.trimmed().toLower();
            if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
                headers.compression = encoding;
        }
    }
    headers.withinBounds = bytes <= MaxReplyHeaderBytes;
    return headers;
}

} // namespace service
