#pragma once

// Masking of secrets before text reaches the debug output, the API trace or
// a report: the values of "Password" and "SessionID" (any case) at any depth
// of a form or a JSON text, the "auth" query item and the user info of URLs.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

// The text that replaces a secret value.
QString secretMask();

// True for the names whose values are secret: Password, SessionID, auth.
bool isSecretName(const QString& name);

// Any text: JSON (also truncated or invalid), key=value pairs of forms and
// queries, URLs with user info (network error texts quote URLs).
QString maskSecrets(const QString& text);

// The first `maxChars` characters of maskSecrets(QString::fromUtf8(utf8)),
// with the length of the whole masked text in `*length`. A long reply that
// holds no secret is neither converted nor copied whole.
QString maskedHead(const QByteArray& utf8, int maxChars, int* length);

// How much of an outside text (a URL, a reply, an event) a log line quotes.
constexpr int LoggedTextChars = 300;

// An outside text as a log line quotes it: its secrets masked and, past
// LoggedTextChars, its head followed by its whole length.
QString loggedText(const QString& text);

// The same from a head already masked (maskedHead) of a text `length` long.
QString loggedHead(const QString& maskedHead, int length);

// An encoded form body as sent; values holding JSON or URLs are masked inside.
QString maskFormBody(const QByteArray& body);

// The same for a URL and a query; the result is for display only.
QString maskUrl(const QUrl& url);
QUrlQuery maskQuery(const QUrlQuery& query);

// Compact JSON text of the object with its secrets masked.
QString maskJson(const QJsonObject& object);
