#include "service/secretmask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QString Mask = QStringLiteral("***");

bool isJsonSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

int skipSpace(const QString& s, int i)
{
    while (i < s.size() && isJsonSpace(s.at(i)))
        ++i;
    return i;
}

// Index just past the string that starts with the quote at `i` (or the end).
int stringEnd(const QString& s, int i)
{
    for (++i; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('\\'))
            ++i;
        else if (c == QLatin1Char('"'))
            return i + 1;
    }
    return s.size();
}

// Index just past the JSON value that starts at `i`; tolerant of truncation.
int valueEnd(const QString& s, int i)
{
    if (i >= s.size())
        return i;
    const QChar c = s.at(i);
    if (c == QLatin1Char('"'))
        return stringEnd(s, i);
    if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
        int depth = 0;
        while (i < s.size()) {
            const QChar d = s.at(i);
            if (d == QLatin1Char('"')) {
                i = stringEnd(s, i);
                continue;
            }
            if (d == QLatin1Char('{') || d == QLatin1Char('['))
                ++depth;
            else if (d == QLatin1Char('}') || d == QLatin1Char(']')) {
                if (--depth == 0)
                    return i + 1;
            }
            ++i;
        }
        return s.size();
    }
    while (i < s.size()) {
        const QChar d = s.at(i);
        // A bare value (number, literal or garbage) ends where JSON structure starts.
        if (d == QLatin1Char(',') || d == QLatin1Char('}') || d == QLatin1Char(']') || d == QLatin1Char('{')
            || d == QLatin1Char('[') || d == QLatin1Char('"') || d == QLatin1Char(':') || isJsonSpace(d))
            break;
        ++i;
    }
    return i;
}

QString jsonStringValue(const QString& raw)
{
    if (!raw.contains(QLatin1Char('\\'))) {
        QString inner = raw.mid(1);
        if (inner.endsWith(QLatin1Char('"')))
            inner.chop(1);
        return inner;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(raw).toUtf8());
    if (doc.isArray())
        return doc.array().at(0).toString();
    return raw.mid(1);
}

// A quoted key that can name a secret: one with an escape, or of a secret
// name's length (long replies hold many keys; most are told apart here).
bool mayBeSecretKey(const QStringRef& quoted)
{
    const int inner = quoted.size() - 2;
    return quoted.contains(QLatin1Char('\\')) || inner == 4 || inner == 8 || inner == 9;
}

// Replaces the value of every secret key of a JSON text, at any depth,
// keeping the rest of the text as it was.
QString maskJsonText(const QString& s)
{
    if (!s.contains(QLatin1Char('"')))
        return s;
    QString out;
    out.reserve(s.size());
    int i = 0;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (c != QLatin1Char('"')) {
            out.append(c);
            ++i;
            continue;
        }
        const int end = stringEnd(s, i);
        const int colon = skipSpace(s, end);
        if (colon < s.size() && s.at(colon) == QLatin1Char(':') && mayBeSecretKey(s.midRef(i, end - i))
            && isSecretName(jsonStringValue(s.mid(i, end - i)))) {
            int value = skipSpace(s, colon + 1);
            out.append(s.midRef(i, value - i));
            out.append(QLatin1Char('"') + Mask + QLatin1Char('"'));
            i = valueEnd(s, value);
            // Broken text such as "Password":"x":"y": the value was a key, so is what follows.
            for (int next = skipSpace(s, i); next < s.size() && s.at(next) == QLatin1Char(':');
                 next = skipSpace(s, i)) {
                value = skipSpace(s, next + 1);
                out.append(s.midRef(i, value - i));
                out.append(QLatin1Char('"') + Mask + QLatin1Char('"'));
                i = valueEnd(s, value);
            }
            continue;
        }
        out.append(s.midRef(i, end - i));
        i = end;
    }
    return out;
}

QString maskPairsAndUserInfo(const QString& text)
{
    // Never destroyed: threads still running at exit() may mask.
    // key=value pairs of forms and queries, also percent-encoded names.
    static const QRegularExpression& pair = *new QRegularExpression(
        QStringLiteral(R"((^|[?&;,\s"'(<])(password|sessionid|auth)=([^&;\s#"'<>]*))"),
        QRegularExpression::CaseInsensitiveOption);
    // scheme://user:password@ (also with escaped slashes in JSON).
    static const QRegularExpression& userInfo = *new QRegularExpression(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*:(?:\\?/){2})[^\s/\\@"'?#<>]+@)"));
    QString out = text;
    if (out.contains(QLatin1Char('=')))
        out.replace(pair, QStringLiteral("\\1\\2=") + Mask);
    if (out.contains(QLatin1Char('@')))
        out.replace(userInfo, QStringLiteral("\\1") + Mask + QLatin1Char('@'));
    return out;
}

QString decodeFormPart(QByteArray part)
{
    part.replace('+', ' ');
    return QUrl::fromPercentEncoding(part);
}

} // namespace

QString secretMask()
{
    return Mask;
}

bool isSecretName(const QString& name)
{
    return name.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("SessionID"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("auth"), Qt::CaseInsensitive) == 0;
}

// Every secret the masks find spells a secret name, an escape (a JSON key
// written with \u) or an '@' (user info): a text with none of them, such
// as a long camera list, stays as it is without being taken apart.
static bool mayHoldSecrets(const QString& text)
{
    return text.contains(QLatin1Char('@')) || text.contains(QLatin1String("\\u"))
        || text.contains(QLatin1String("password"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("sessionid"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("auth"), Qt::CaseInsensitive);
}

QString maskSecrets(const QString& text)
{
    if (!mayHoldSecrets(text))
        return text;
    return maskPairsAndUserInfo(maskJsonText(text));
}

QString maskFormBody(const QByteArray& body)
{
    if (body.isEmpty())
        return QString();
    QStringList parts;
    const QList<QByteArray> pairs = body.split('&');
    for (const QByteArray& pair : pairs) {
        const int eq = pair.indexOf('=');
        if (eq < 0) {
            parts.append(QString::fromUtf8(pair));
            continue;
        }
        const QByteArray rawKey = pair.left(eq);
        if (isSecretName(decodeFormPart(rawKey))) {
            parts.append(QString::fromUtf8(rawKey) + QLatin1Char('=') + Mask);
            continue;
        }
        const QString value = decodeFormPart(pair.mid(eq + 1));
        const QString masked = maskSecrets(value);
        if (masked == value)
            parts.append(QString::fromUtf8(pair));
        else
            parts.append(QString::fromUtf8(rawKey) + QLatin1Char('=')
                         + QString::fromLatin1(QUrl::toPercentEncoding(masked, "*")));
    }
    return parts.join(QLatin1Char('&'));
}

QUrlQuery maskQuery(const QUrlQuery& query)
{
    QUrlQuery result;
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto& item : items) {
        const QString value = isSecretName(item.first) ? Mask : maskSecrets(item.second);
        result.addQueryItem(QString(item.first).replace(QLatin1Char('%'), QLatin1String("%25")),
                            QString(value).replace(QLatin1Char('%'), QLatin1String("%25")));
    }
    return result;
}

QString maskUrl(const QUrl& url)
{
    if (!url.isValid())
        return maskSecrets(url.toString());
    QUrl copy = url;
    if (!copy.userInfo().isEmpty())
        copy.setUserInfo(Mask);
    if (copy.hasQuery())
        copy.setQuery(maskQuery(QUrlQuery(copy)));
    return maskSecrets(copy.toString(QUrl::FullyEncoded));
}

QString maskJson(const QJsonObject& object)
{
    return maskSecrets(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}
