#include "player/namecuts.h"

#include <QHash>

#include <algorithm>

namespace tilenames {

namespace {

constexpr char16_t Ellipsis = 0x2026;
// Bidi isolates around a right-to-left name: its pieces cannot be moved about.
constexpr char16_t FirstStrongIsolate = 0x2068;
// Rounds of lengthening ends that read alike; what still reads alike then
// is kept whole.
constexpr int MaxRounds = 4;
// A word is kept from its start where it differs within this many letters
// of it; further in, from where it differs.
constexpr int WordLetters = 3;

enum class Kind { Letter, Digit, Other };

char32_t codePointAt(const QString& s, int i)
{
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    return c.unicode();
}

Kind kindAt(const QString& s, int i)
{
    const char32_t cp = codePointAt(s, i);
    if (QChar::isDigit(cp))
        return Kind::Digit;
    if (QChar::isLetter(cp) || QChar::isMark(cp))
        return Kind::Letter;
    return Kind::Other;
}

// The start of the character (with its marks) that unit `i` belongs to.
int characterStart(const QString& s, int i)
{
    i = std::clamp(i, 0, int(s.size()));
    if (i > 0 && i < s.size() && s.at(i).isLowSurrogate() && s.at(i - 1).isHighSurrogate())
        --i;
    while (i > 0 && i < s.size() && QChar::isMark(codePointAt(s, i)))
        i = characterStart(s, i - 1);
    return i;
}

// The unit before the character that starts at `i`.
int previousCharacter(const QString& s, int i)
{
    return characterStart(s, i - 1);
}

int commonPrefix(const QString& a, const QString& b)
{
    const int n = int(std::min(a.size(), b.size()));
    int i = 0;
    while (i < n && a.at(i) == b.at(i))
        ++i;
    return i;
}

int commonSuffix(const QString& a, const QString& b)
{
    const int n = int(std::min(a.size(), b.size()));
    int i = 0;
    while (i < n && a.at(a.size() - 1 - i) == b.at(b.size() - 1 - i))
        ++i;
    return i;
}

// The units of the beginning of `s` that hold `count` letters (all of it
// where it holds fewer), its marks included.
int unitsForLetters(const QString& s, int count)
{
    int found = 0;
    for (int i = 0; i < s.size(); ++i) {
        const char32_t cp = codePointAt(s, i);
        const int units = cp > 0xFFFF ? 2 : 1;
        if (QChar::isLetterOrNumber(cp) && ++found == count) {
            int end = i + units;
            while (end < s.size() && QChar::isMark(codePointAt(s, end)))
                ++end;
            return end;
        }
        i += units - 1;
    }
    return int(s.size());
}

// Where the end that holds unit `p` is kept from: the start of its number,
// of its word when that starts near (or `wholeWord`), or `p` itself.
int tokenStart(const QString& s, int p, bool wholeWord = false)
{
    p = characterStart(s, p);
    const Kind kind = kindAt(s, p);
    if (kind == Kind::Other)
        return p;
    int start = p;
    int back = 0;
    while (start > 0) {
        const int previous = previousCharacter(s, start);
        if (kindAt(s, previous) != kind)
            break;
        if (kind == Kind::Letter && !wholeWord && ++back > WordLetters)
            return p;
        start = previous;
    }
    return start;
}

NameCut cutWithTail(const QString& s, int tail)
{
    if (tail <= 0)
        return NameCut{int(s.size()), -1};
    const int wanted = std::max(LeastHeadLetters, LeastLetters - letters(s.mid(tail)));
    return NameCut{std::min(unitsForLetters(s, wanted), tail), tail};
}

} // namespace

int letters(const QString& text)
{
    int count = 0;
    for (int i = 0; i < text.size(); ++i) {
        const char32_t cp = codePointAt(text, i);
        count += QChar::isLetterOrNumber(cp) ? 1 : 0;
        i += cp > 0xFFFF ? 1 : 0;
    }
    return count;
}

NameCut aloneCut(const QString& name)
{
    return NameCut{unitsForLetters(name, LeastLetters), -1};
}

QVector<NameCut> cutsOf(const QStringList& names)
{
    QStringList distinct;
    QHash<QString, int> indexOf;
    for (const QString& name : names) {
        if (!name.isEmpty() && !indexOf.contains(name)) {
            indexOf.insert(name, int(distinct.size()));
            distinct << name;
        }
    }
    const int n = int(distinct.size());
    // The longest beginning a name shares with another: with a neighbour in
    // their sorted order.
    QVector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return distinct.at(a) < distinct.at(b); });
    QVector<int> shared(n, 0);
    for (int k = 0; k + 1 < n; ++k) {
        const int common = commonPrefix(distinct.at(order.at(k)), distinct.at(order.at(k + 1)));
        shared[order.at(k)] = std::max(shared.at(order.at(k)), common);
        shared[order.at(k + 1)] = std::max(shared.at(order.at(k + 1)), common);
    }

    // The end each name keeps: none where its least beginning shows where it
    // differs; 0 for a name kept whole.
    QVector<int> tails(n, -1);
    for (int i = 0; i < n; ++i) {
        const QString& s = distinct.at(i);
        if (n < 2 || s.contains(QChar(FirstStrongIsolate)) || shared.at(i) < unitsForLetters(s, LeastLetters))
            continue;
        tails[i] = tokenStart(s, std::min(shared.at(i), int(s.size()) - 1));
    }
    // Names whose ends read alike keep more of their ends: past the end they share.
    for (int round = 0; round <= MaxRounds; ++round) {
        QHash<QString, QVector<int>> byEnd;
        for (int i = 0; i < n; ++i) {
            if (tails.at(i) > 0)
                byEnd[distinct.at(i).mid(tails.at(i))] << i;
        }
        bool changed = false;
        for (const QVector<int>& alike : qAsConst(byEnd)) {
            if (alike.size() < 2)
                continue;
            for (int a : alike) {
                const QString& s = distinct.at(a);
                if (round == MaxRounds) {
                    tails[a] = 0;
                    continue;
                }
                int tail = tails.at(a);
                for (int b : alike) {
                    if (b == a)
                        continue;
                    const int differs = int(s.size()) - commonSuffix(s, distinct.at(b)) - 1;
                    // Where two ends differ from their last letters on, the word reads whole.
                    tail = std::min(tail, differs <= 0 ? 0 : tokenStart(s, differs, true));
                }
                changed = changed || tail != tails.at(a);
                tails[a] = tail;
            }
        }
        if (!changed)
            break;
    }

    QVector<NameCut> cuts;
    cuts.reserve(names.size());
    for (const QString& name : names) {
        const int i = indexOf.value(name, -1);
        if (i < 0)
            cuts << NameCut{};
        else if (tails.at(i) < 0)
            cuts << aloneCut(name);
        else
            cuts << cutWithTail(name, tails.at(i));
    }
    return cuts;
}

QString cutText(const QString& name, const NameCut& cut, int head)
{
    const int end = cut.tailStart >= 0 ? cut.tailStart : int(name.size());
    if (head >= end)
        return name;
    QString text = name.left(characterStart(name, std::max(0, head)));
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    text += QChar(Ellipsis);
    if (cut.tailStart >= 0)
        text += name.midRef(cut.tailStart);
    return text;
}

} // namespace tilenames
