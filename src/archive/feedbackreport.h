#pragma once

// The feedback report: data about the computer, the program and the
// session, the operator's description and the API trace, as plain text with
// the sections "[APP]", "[USERMESSAGE]" and "[TRACE]".

#include <QDateTime>
#include <QString>
#include <QStringList>

struct FeedbackSystemInfo
{
    // The Windows version code; 0 elsewhere.
    int windowsVersion = 0;
    QString productVersion;
    QString cpu;
    QString bitness;
    // Of the local date and time when the report is made.
    int localTimeSpec = 0;
    int localTimezoneOffset = 0;
    int localTimezoneOffset2 = 0;
    int serverTimezoneOffset = 0;
    QString serverAddress;
    QString login;

    // This machine and the session, with the offsets of `now`.
    static FeedbackSystemInfo current(const QDateTime& now = QDateTime::currentDateTime());
};

// The report as the service receives it. Each trace line is masked again
// (the values of the secret keys, user info in URLs) and every whole-token
// occurrence of a secret in it (as typed, percent-encoded or JSON-escaped)
// becomes the mask. The head and the operator's own text stay as they are:
// masking a short password wherever its letters happen to stand would
// garble them and, by where the masks fall, show the password.
QString buildFeedbackReport(const FeedbackSystemInfo& info, const QString& userText, const QStringList& traceLines,
                            const QStringList& secrets);

// The session's id and password.
QStringList sessionSecrets();

// Replaces every occurrence of the secrets in their encodings that stands as
// a token of its own (no letter, digit or dotted continuation right before
// or after it: "1" stays in "1.0.9" and "127.0.0.1"), case as it is; empty
// ones are skipped.
QString maskOccurrences(QString text, const QStringList& secrets);
