#include "archive/feedbackreport.h"

#include "service/version.h"
#include "service/secretmask.h"
#include "service/servicesession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

FeedbackSystemInfo FeedbackSystemInfo::current(const QDateTime& now)
{
    FeedbackSystemInfo info;
    info.windowsVersion = 0;
    info.productVersion = QSysInfo::productVersion().toLower();
    info.cpu = QSysInfo::currentCpuArchitecture();
    info.bitness = QSysInfo::WordSize == 64 ? QStringLiteral("x64") : QStringLiteral("x32");
    info.localTimeSpec = int(now.timeSpec());
    info.localTimezoneOffset = now.offsetFromUtc();
    info.localTimezoneOffset2 = now.timeZone().offsetFromUtc(now);
    info.serverTimezoneOffset = serverTimeOffset();
    info.serverAddress = baseUrl();
    info.login = currentLogin();
    return info;
}

QString buildFeedbackReport(const FeedbackSystemInfo& info, const QString& userText, const QStringList& traceLines,
                            const QStringList& secrets)
{
    QString report;
    report += QStringLiteral("[APP]\n");
    report += QStringLiteral("WinVersion=%1 (%2)\n").arg(info.windowsVersion).arg(info.productVersion);
    report += QStringLiteral("CPU=%1\n").arg(info.cpu);
    report += QStringLiteral("Version=%1\n").arg(service::VersionText);
    report += QStringLiteral("Build=%1\n").arg(service::BuildNumber);
    report += QStringLiteral("Bitness=%1\n").arg(info.bitness);
    report += QStringLiteral("LocalTimeSpec=%1\n").arg(info.localTimeSpec);
    report += QStringLiteral("LocalTimezoneOffset=%1\n").arg(info.localTimezoneOffset);
    report += QStringLiteral("LocalTimezoneOffset2=%1\n").arg(info.localTimezoneOffset2);
    report += QStringLiteral("ServerTimezoneOffset=%1\n").arg(info.serverTimezoneOffset);
    report += QStringLiteral("ServerAddress=%1\n").arg(info.serverAddress);
    report += QStringLiteral("Login=%1\n").arg(info.login);
    report += QStringLiteral("\n\n");
    report += QStringLiteral("[USERMESSAGE]\n");
    report += userText + QStringLiteral("\n");
    report += QStringLiteral("\n\n");
    report += QStringLiteral("[TRACE]\n");
    for (const QString& line : traceLines)
        report += maskOccurrences(maskSecrets(line), secrets) + QStringLiteral("\n");
    return report;
}

QStringList sessionSecrets()
{
    return {sessionId(), currentPassword()};
}

namespace {

// The forms in which a secret may have been written into a text.
QStringList encodings(const QString& secret)
{
    QStringList forms{secret};
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    forms << encoded;
    // Form bodies of other writers may carry spaces as "+".
    forms << QString::fromLatin1(QUrl::toPercentEncoding(secret, " ")).replace(QLatin1Char(' '), QLatin1Char('+'));
    // Percent-encoding of every non-ASCII character only, as QUrl shows it.
    forms << QUrl(QStringLiteral("x:") + secret).toString(QUrl::FullyEncoded).mid(2);
    const QByteArray json = QJsonDocument(QJsonArray{secret}).toJson(QJsonDocument::Compact);
    forms << QString::fromUtf8(json.mid(2, json.size() - 4));
    // Escaped non-ASCII characters, as some JSON writers put them.
    QString escaped;
    for (const QChar c : forms.last())
        escaped += c.unicode() < 0x80 ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    forms << escaped;
    forms.removeDuplicates();
    // Longer forms first, so that no shorter one cuts into them.
    std::sort(forms.begin(), forms.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return forms;
}

} // namespace

namespace {

bool isTokenCharacter(const QString& text, int at)
{
    return at >= 0 && at < text.size() && text.at(at).isLetterOrNumber();
}

// Whether the character at `at` continues the token beside it (on the side
// of `step`): a letter or digit, or a dot inside a dotted token (a version,
// an address, a time with its milliseconds).
bool continuesToken(const QString& text, int at, int step)
{
    if (isTokenCharacter(text, at))
        return true;
    return at >= 0 && at < text.size() && text.at(at) == QLatin1Char('.') && isTokenCharacter(text, at + step);
}

QString maskForm(const QString& text, const QString& form)
{
    QString out;
    int from = 0;
    for (int at = text.indexOf(form); at >= 0; at = text.indexOf(form, at + 1)) {
        if (at < from || continuesToken(text, at - 1, -1) || continuesToken(text, at + form.size(), 1))
            continue;
        out += text.midRef(from, at - from) + secretMask();
        from = at + form.size();
    }
    return from == 0 ? text : out + text.midRef(from);
}

} // namespace

QString maskOccurrences(QString text, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        if (secret.isEmpty())
            continue;
        for (const QString& form : encodings(secret))
            text = maskForm(text, form);
    }
    return text;
}
