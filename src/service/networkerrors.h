#pragma once

// The operator's words for a failed transfer of Qt's network classes: the
// one place that turns a network error or an HTTP status into a text. Qt's
// own texts are not used: they are English in parts and quote the URL.

#include <QNetworkReply>
#include <QString>

namespace service {

// A Russian sentence for `code`; an HTTP error status (`httpStatus` 400 or
// more) is named by its number. Every code gets a text, none of it from
// outside.
QString networkErrorMessage(QNetworkReply::NetworkError code, int httpStatus = 0);

// A reply body longer than its bound of `maxBytes`.
QString replyTooLargeMessage(qint64 maxBytes);

// A reply body that does not parse as JSON; `offset` is where it broke.
QString unreadableReplyMessage(int offset);

} // namespace service
