#pragma once

// The operator's words for a failed transfer of Qt's network classes.

#include <QNetworkReply>
#include <QString>

namespace service {

// A Russian sentence for `code`, followed by Qt's own text of the failure in
// brackets (with its URL already masked); Qt's text alone for a code it does
// not name.
QString networkErrorMessage(QNetworkReply::NetworkError code, const QString& qtText);

} // namespace service
