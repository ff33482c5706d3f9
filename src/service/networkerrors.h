#pragma once

// The operator's words for a failed transfer: the one place that turns a
// network error or an HTTP status into a text. Neither Qt's nor libcurl's
// own texts are used: they are English and quote the URL.

#include "transport/transferfailure.h"

#include <QNetworkReply>
#include <QString>

namespace service {

// A Russian sentence for `code`; an HTTP error status (`httpStatus` 400 or
// more) is named by its number. Every code gets a text, none of it from
// outside.
QString networkErrorMessage(QNetworkReply::NetworkError code, int httpStatus = 0);

// The same for a failed transfer of the program's HTTP transport, or for
// an HTTP error status of a reply that came whole (Failure::None).
QString transferErrorMessage(transport::Failure failure, int httpStatus);

// A reply body that does not parse as JSON; `offset` is where it broke.
QString unreadableReplyMessage(int offset);

} // namespace service
