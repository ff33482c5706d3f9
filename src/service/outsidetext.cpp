#include "service/outsidetext.h"

#include <QByteArray>
#include <QChar>

#include <algorithm>

namespace {

constexpr char16_t FirstStrongIsolate = 0x2068;
constexpr char16_t PopDirectionalIsolate = 0x2069;
constexpr char16_t Ellipsis = 0x2026;

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\t' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028
           || c == 0x2029;
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Embeddings, overrides and their pop (LRE, RLE, PDF, LRO, RLO); isolates (LRI, RLI, FSI, PDI).
bool isBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// LRM, RLM, ALM: they steer only what lies beside them.
bool isBidiMark(char16_t c)
{
    return c == 0x200E || c == 0x200F || c == 0x061C;
}

bool isNonCharacter(char32_t cp)
{
    return (cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF);
}

bool isRightToLeft(char32_t cp)
{
    const QChar::Direction d = QChar::direction(cp);
    return d == QChar::DirR || d == QChar::DirAL || d == QChar::DirAN;
}

const QString BlankText = QStringLiteral(" ");

struct Cleaned
{
    QString text;
    bool cut = false;
    bool rightToLeft = false;
};

// The characters of `text` that are shown; past `maxChars` of them, the
// first maxChars - 1 and a cut mark, so that a text cleaned again stays as it
// is. A run of line breaks is one blank between the characters around it.
// For a file name (!keepMarks) path separators go too, and leading dots and
// blanks, before they count against `maxChars`.
Cleaned clean(const QString& text, int maxChars, bool keepMarks)
{
    Cleaned out;
    out.text.reserve(std::min(text.size(), maxChars + 2));
    int kept = 0;
    int cutAt = 0; // the text's size at maxChars - 1 characters
    bool blank = false;
    const auto keep = [&](QStringRef chars) {
        if (kept == maxChars - 1)
            cutAt = out.text.size();
        if (kept == maxChars) {
            out.cut = true;
            out.text.truncate(cutAt);
            return false;
        }
        out.text.append(chars);
        ++kept;
        return true;
    };
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        char32_t cp = c;
        int units = 1;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                continue;
            cp = QChar::surrogateToUcs4(c, text.at(i + 1).unicode());
            units = 2;
        } else if (QChar::isLowSurrogate(c)) {
            continue;
        }
        if (isLineBreak(c)) {
            blank = true;
            continue;
        }
        const bool notInFileName = !keepMarks
                                   && (isBidiMark(c) || c == u'/' || c == u'\\'
                                       || (kept == 0 && (c == u'.' || QChar::isSpace(cp))));
        if (isControl(c) || isBidiControl(c) || isNonCharacter(cp) || notInFileName) {
            i += units - 1;
            continue;
        }
        if (blank && kept > 0 && c != u' ' && !out.text.endsWith(QLatin1Char(' '))
            && !keep(QStringRef(&BlankText)))
            break;
        blank = false;
        if (!keep(text.midRef(i, units)))
            break;
        i += units - 1;
    }
    for (int i = 0; i < out.text.size() && !out.rightToLeft; ++i) {
        const QChar c = out.text.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < out.text.size();
        out.rightToLeft = isRightToLeft(pair ? QChar::surrogateToUcs4(c, out.text.at(i + 1)) : c.unicode());
        i += int(pair);
    }
    return out;
}

// Nothing of `text` is dropped, changed or cut, and it holds no
// right-to-left letter: printable characters below the Hebrew block, which
// hold no line break, bidi control or right-to-left letter.
bool shownAsItIs(const QString& text, int maxChars)
{
    if (text.size() > maxChars)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar ch) {
        const char16_t c = ch.unicode();
        return c < 0x0590 && !isControl(c);
    });
}

} // namespace

QString shownText(const QString& text, int maxChars)
{
    if (shownAsItIs(text, std::max(1, maxChars)))
        return text;
    Cleaned cleaned = clean(text, std::max(1, maxChars), true);
    // A text cut holds maxChars - 1 characters of its own and "…".
    if (cleaned.cut)
        cleaned.text.append(QChar(Ellipsis));
    if (!cleaned.rightToLeft)
        return cleaned.text;
    return QChar(FirstStrongIsolate) + cleaned.text + QChar(PopDirectionalIsolate);
}

QString escapeMnemonic(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString shownToolTip(const QString& text)
{
    const QString shown = shownText(text);
    if (shown.isEmpty())
        return {};
    return QStringLiteral("<p>") + shown.toHtmlEscaped() + QStringLiteral("</p>");
}

QString fileNamePart(const QString& text, int maxUtf8Bytes)
{
    QString name = clean(text, std::max(0, maxUtf8Bytes), false).text;
    // Whole characters only, within the byte bound.
    int bytes = 0;
    int end = 0;
    while (end < name.size()) {
        const int units = name.at(end).isHighSurrogate() ? 2 : 1;
        const int size = QStringRef(&name, end, units).toUtf8().size();
        if (bytes + size > maxUtf8Bytes)
            break;
        bytes += size;
        end += units;
    }
    name.truncate(end);
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    return name;
}
