#include "service/secretmask.h"

#include <algorithm>
#include <iterator>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVector>

namespace {

const QString Mask = QStringLiteral("***");

// The names whose values are secrets, in lower case; any case matches.
const char* const SecretNames[] = {"password", "sessionid", "auth"};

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

// The text with every unpaired surrogate replaced by U+FFFD. A regular
// expression matches nothing in text that is not valid UTF-16, and Qt keeps
// a lone surrogate from a JSON \u escape: one of them would turn the masks
// below off for the whole text.
QString pairedSurrogates(const QString& text)
{
    QString out;
    const QChar* d = text.constData();
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        if (!d[i].isSurrogate())
            continue;
        if (d[i].isHighSurrogate() && i + 1 < size && d[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (out.isNull())
            out = text;
        out[i] = QChar::ReplacementCharacter;
    }
    return out.isNull() ? text : out;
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
    QString out = pairedSurrogates(text);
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
    return std::any_of(std::begin(SecretNames), std::end(SecretNames), [&name](const char* secret) {
        return name.compare(QLatin1String(secret), Qt::CaseInsensitive) == 0;
    });
}

// A code unit as a case-insensitive comparison sees it.
static inline char16_t foldedUnit(char16_t c)
{
    if (c < 0x80)
        return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
    return char16_t(QChar::toCaseFolded(uint(c)));
}

// `name` (lower case ASCII) starts at `at`, in any case.
static bool spellsAt(const QChar* text, int size, int at, QLatin1String name)
{
    if (size - at < name.size())
        return false;
    for (int k = 1; k < name.size(); ++k) {
        if (foldedUnit(text[at + k].unicode()) != char16_t(name.at(k).unicode()))
            return false;
    }
    return true;
}

// Every secret the masks find spells a secret name, an escape (a JSON key
// written with \u) or an '@' (user info): a text with none of them, such
// as a long camera list, stays as it is without being taken apart. One
// pass: a camera list is megabytes.
static bool mayHoldSecrets(const QString& text)
{
    const QChar* d = text.constData();
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const char16_t c = d[i].unicode();
        if (c == u'@' || (c == u'\\' && i + 1 < size && d[i + 1] == QLatin1Char('u')))
            return true;
        const char16_t first = foldedUnit(c);
        for (const char* name : SecretNames) {
            if (char16_t(uchar(name[0])) == first && spellsAt(d, size, i, QLatin1String(name)))
                return true;
        }
    }
    return false;
}

namespace {

// What a byte starts for the scan of a reply below.
enum ByteKind : uchar { PlainByte, MarkByte, LetterByte, LeadByte, BadByte };

struct ReplyScanTables
{
    uchar kind[256];
    // The BMP characters that fold to ASCII (others fold within their plane).
    QVector<bool> foldsToAscii = QVector<bool>(0x10000, false);
    ReplyScanTables()
    {
        for (int b = 0; b < 256; ++b)
            kind[b] = b == 0 || b >= 0xF8 || (b >= 0x80 && b < 0xC2) ? BadByte : b >= 0x80 ? LeadByte : PlainByte;
        kind[uchar('@')] = kind[uchar('\\')] = MarkByte;
        for (const char* name : SecretNames)
            kind[uchar(name[0])] = kind[uchar(name[0] - ('a' - 'A'))] = LetterByte;
        for (uint c = 0x80; c < 0x10000; ++c)
            foldsToAscii[int(c)] = QChar::toCaseFolded(c) < 0x80;
    }
};

const ReplyScanTables& replyScanTables()
{
    static const ReplyScanTables tables;
    return tables;
}

uchar lowerAscii(uchar b)
{
    return b >= 'A' && b <= 'Z' ? uchar(b + ('a' - 'A')) : b;
}

bool spellsSecretNameAt(const uchar* d, int size, int i)
{
    for (const char* name : SecretNames) {
        int k = 0;
        while (name[k] && i + k < size && lowerAscii(d[i + k]) == uchar(name[k]))
            ++k;
        if (!name[k])
            return true;
    }
    return false;
}

} // namespace

// The UTF-16 length of a UTF-8 reply that holds no secret as maskSecrets
// sees it (the same test on the bytes: a character other than ASCII that
// folds to an ASCII letter counts as one) and that QString::fromUtf8
// decodes one to one; -1 for anything else (invalid sequences, a byte order
// mark, a NUL), which the caller masks as text.
static int unmaskedUtf16Length(const QByteArray& utf8)
{
    const ReplyScanTables& tables = replyScanTables();
    const uchar* d = reinterpret_cast<const uchar*>(utf8.constData());
    const int size = utf8.size();
    if (size >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF)
        return -1;
    int units = 0;
    for (int i = 0; i < size;) {
        // Runs of plain ASCII, most of a reply, in a tight loop.
        const int run = i;
        while (i < size && tables.kind[d[i]] == PlainByte)
            ++i;
        units += i - run;
        if (i == size)
            break;
        const uchar b = d[i];
        switch (tables.kind[b]) {
        case PlainByte:
            continue;
        case MarkByte:
            if (b == '@' || (i + 1 < size && d[i + 1] == 'u'))
                return -1;
            ++units;
            ++i;
            continue;
        case LetterByte:
            if (spellsSecretNameAt(d, size, i))
                return -1;
            ++units;
            ++i;
            continue;
        case BadByte:
            return -1;
        }
        const int extra = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        if (i + extra >= size)
            return -1;
        uint cp = b & (0x3Fu >> extra);
        for (int k = 1; k <= extra; ++k) {
            if ((d[i + k] & 0xC0) != 0x80)
                return -1;
            cp = (cp << 6) | (d[i + k] & 0x3Fu);
        }
        static const uint smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xFDD0 && cp <= 0xFDEF)
            || (cp & 0xFFFE) == 0xFFFE || (cp < 0x10000 && tables.foldsToAscii.at(int(cp))))
            return -1;
        units += cp >= 0x10000 ? 2 : 1;
        i += extra + 1;
    }
    return units;
}

QString maskedHead(const QByteArray& utf8, int maxChars, int* length)
{
    maxChars = std::max(0, maxChars);
    const int units = unmaskedUtf16Length(utf8);
    if (units < 0) {
        const QString masked = maskSecrets(QString::fromUtf8(utf8));
        *length = masked.size();
        return masked.left(maxChars);
    }
    *length = units;
    // Every character takes at most three bytes per UTF-16 unit.
    const int bytes = int(std::min<qint64>(utf8.size(), qint64(maxChars) * 3 + 3));
    return QString::fromUtf8(utf8.constData(), bytes).left(maxChars);
}

QString loggedHead(const QString& maskedHead, int length)
{
    if (length <= LoggedTextChars)
        return maskedHead.left(LoggedTextChars);
    return maskedHead.left(LoggedTextChars) + QStringLiteral("... [%1 characters]").arg(length);
}

QString loggedText(const QString& text)
{
    const QString masked = maskSecrets(text);
    return loggedHead(masked, masked.size());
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
