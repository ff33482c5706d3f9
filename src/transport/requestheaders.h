#pragma once

// Header values the program's requests have always carried, as Qt's HTTP
// layer made them: a peer sees the same requests from the transport.

#include <QByteArray>

class QUrl;

namespace transport {

// The Host value: the URL's host (IPv6 in brackets, a name in ACE form),
// then ":" and its port when the URL names one.
QByteArray hostHeader(const QUrl& url);

// The Accept-Language value, from the system locale: "en,*" for C,
// "en-GB,*" for an English one, else "ru-RU,en,*" and the like.
QByteArray acceptLanguage();

} // namespace transport
