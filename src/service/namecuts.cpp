#include "service/namecuts.h"

#include "service/outsidetext.h"

#include <QFontMetrics>
#include <QStringView>

#include <algorithm>

namespace namecuts {

namespace {

constexpr char16_t Ellipsis = 0x2026;
// Bidi isolates around a right-to-left name: its pieces cannot be moved about.
constexpr char16_t FirstStrongIsolate = 0x2068;
constexpr char16_t PopDirectionalIsolate = 0x2069;
// Rounds of lengthening ends that read alike; what still reads alike then
// is kept whole.
constexpr int MaxRounds = 4;
// A word is kept from its start where it differs within this many letters
// of it; further in, from where it differs.
constexpr int WordLetters = 3;
// A word kept whole has this many letters at the most; of a longer one the
// end kept starts where it differs.
constexpr int WholeWordLetters = 12;
// A number is kept whole where it differs within this many digits of its
// start; further in, from where it differs, and its last NumberEndDigits
// digits at the least (a long number's end reads as a number: "…0002").
constexpr int NumberDigits = 6;
constexpr int NumberEndDigits = 4;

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

int commonPrefix(QStringView a, QStringView b)
{
    const auto n = std::min(a.size(), b.size());
    const auto differs = std::mismatch(a.begin(), a.begin() + n, b.begin());
    return int(differs.first - a.begin());
}

int commonSuffix(const QString& a, const QString& b)
{
    const int n = int(std::min(a.size(), b.size()));
    int i = 0;
    while (i < n && a.at(a.size() - 1 - i) == b.at(b.size() - 1 - i))
        ++i;
    return i;
}

// `a` before `b` in the order of their ends, read from the last unit back.
bool endsBefore(const QString& a, const QString& b)
{
    for (qsizetype i = a.size() - 1, j = b.size() - 1; i >= 0 && j >= 0; --i, --j) {
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
    }
    return a.size() < b.size();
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

// The start of the last NumberEndDigits digits of the number that holds `p`.
int numberEnd(const QString& s, int p)
{
    int end = p;
    while (end < s.size() && kindAt(s, end) == Kind::Digit)
        end += codePointAt(s, end) > 0xFFFF ? 2 : 1;
    for (int digits = 0; digits < NumberEndDigits && end > 0; ++digits)
        end = previousCharacter(s, end);
    return end;
}

// Where the end that holds unit `p` is kept from: the start of its number
// (a long number: where it differs, or its last digits), of its word when
// that starts near (or `wholeWord`, a word not too long), or `p` itself.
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
        ++back;
        if (kind == Kind::Letter && back > (wholeWord ? WholeWordLetters : WordLetters))
            return p;
        if (kind == Kind::Digit && back > NumberDigits)
            return std::min(p, numberEnd(s, p));
        start = previous;
    }
    return start;
}

// Where `s`, which differs from `other` at `p`, keeps its end from: where
// it ends a number or word that the other goes on with ("Склад 1 вход"
// beside "Склад 11 вход"), that number (or the end of that word).
int endAt(const QString& s, int p, const QString& other)
{
    p = characterStart(s, p);
    if (p > 0 && p < s.size() && p < other.size() && kindAt(s, p) == Kind::Other) {
        const int previous = previousCharacter(s, p);
        const Kind ended = kindAt(s, previous);
        if (ended != Kind::Other && kindAt(other, p) == ended)
            return tokenStart(s, previous);
    }
    return tokenStart(s, p);
}

// A word kept after a number and a blank keeps the number too: the number
// tells the camera, the word alone reads as any of them ("…1 вход").
int withNumberBefore(const QString& s, int tail)
{
    if (tail < 2 || tail >= s.size() || kindAt(s, tail) != Kind::Letter || !s.at(tail - 1).isSpace())
        return tail;
    const int last = previousCharacter(s, tail - 1);
    return kindAt(s, last) == Kind::Digit ? tokenStart(s, last) : tail;
}

int lettersIn(QStringView text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = text.at(i).unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        count += QChar::isLetterOrNumber(cp) ? 1 : 0;
    }
    return count;
}

NameCut cutWithTail(const QString& s, int tail)
{
    if (tail <= 0)
        return NameCut{int(s.size()), -1};
    const int wanted = std::max(LeastHeadLetters, LeastLetters - lettersIn(QStringView(s).mid(tail)));
    return NameCut{std::min(unitsForLetters(s, wanted), tail), tail};
}

bool isolated(const QString& s)
{
    return s.size() >= 2 && s.front() == QChar(FirstStrongIsolate) && s.back() == QChar(PopDirectionalIsolate);
}

// The most of `name`'s beginning, from `low` units on, that fits `room`
// with the cut's end (or "…" alone); 0 where none does.
int fittingHead(const QString& name, const NameCut& cut, int room, const Measure& measure)
{
    const int end = cut.tailStart >= 0 ? cut.tailStart : int(name.size());
    int fits = 0;
    for (int low = 1, high = end - 1; low <= high;) {
        const int middle = low + (high - low) / 2;
        if (measure(cutText(name, cut, middle)) <= room) {
            fits = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return fits;
}

Measure pixelsOf(const QFontMetrics& metrics)
{
    return [&metrics](const QString& text) { return metrics.horizontalAdvance(text); };
}

int lineWidth(const QFontMetrics& metrics, int maxWidth)
{
    return maxWidth >= 0 ? maxWidth : ShownLineLetters * metrics.averageCharWidth();
}

QStringList shownNames(const QStringList& names)
{
    QStringList shown;
    shown.reserve(names.size());
    for (const QString& name : names)
        shown << shownName(name);
    return shown;
}

// A shown name as a line of `room`: no room for a letter leaves the mark
// that something is there.
QString lineOf(const QString& shown, const NameCut& cut, int room, const Measure& measure)
{
    const QString line = fitted(shown, cut, room, measure);
    return line.isEmpty() && !shown.isEmpty() ? QString(QChar(Ellipsis)) : line;
}

} // namespace

int letters(const QString& text)
{
    return lettersIn(text);
}

NameCut aloneCut(const QString& name)
{
    return NameCut{unitsForLetters(name, LeastLetters), -1};
}

QVector<NameCut> cutsOf(const QStringList& names)
{
    // The names in their sorted order: equal ones side by side, each told
    // from the others by its neighbours. Views: one indirection less to sort.
    QVector<QStringView> views;
    views.reserve(names.size());
    for (const QString& name : names)
        views << QStringView(name);
    QVector<int> sorted;
    sorted.reserve(names.size());
    for (int i = 0; i < names.size(); ++i) {
        if (!views.at(i).isEmpty())
            sorted << i;
    }
    std::sort(sorted.begin(), sorted.end(), [&views](int a, int b) {
        const int order = views.at(a).compare(views.at(b));
        return order < 0 || (order == 0 && a < b);
    });
    // Each name's distinct name (-1: empty), the distinct ones in sorted order.
    QVector<int> distinctOf(names.size(), -1);
    QVector<int> firstOf; // the first of each distinct name among `names`
    firstOf.reserve(sorted.size());
    for (int k = 0; k < sorted.size(); ++k) {
        if (k == 0 || views.at(sorted.at(k)) != views.at(sorted.at(k - 1)))
            firstOf << sorted.at(k);
        distinctOf[sorted.at(k)] = int(firstOf.size()) - 1;
    }
    const auto distinctAt = [&names, &firstOf](int i) -> const QString& { return names.at(firstOf.at(i)); };
    const int n = int(firstOf.size());
    // The longest beginning a name shares with another: with a neighbour.
    QVector<int> shared(n, 0);
    QVector<int> sharedWith(n, -1);
    for (int a = 0; a + 1 < n; ++a) {
        const int b = a + 1;
        const int common = commonPrefix(distinctAt(a), distinctAt(b));
        if (common >= shared.at(a)) {
            shared[a] = common;
            sharedWith[a] = b;
        }
        if (common > shared.at(b)) {
            shared[b] = common;
            sharedWith[b] = a;
        }
    }

    // The end each name keeps: none where its least beginning shows where it
    // differs; 0 for a name kept whole.
    QVector<int> tails(n, -1);
    for (int i = 0; i < n; ++i) {
        const QString& s = distinctAt(i);
        if (n < 2 || s.contains(QChar(FirstStrongIsolate)) || shared.at(i) < unitsForLetters(s, LeastLetters))
            continue;
        tails[i] = withNumberBefore(s, endAt(s, std::min(shared.at(i), int(s.size()) - 1), distinctAt(sharedWith.at(i))));
    }
    // Names whose ends read alike keep more of their ends: past the end they
    // share. Alike ends lie side by side in the order of the ends.
    QVector<int> tailed;
    QVector<QStringView> ends(n);
    QVector<int> alike;
    for (int round = 0; round <= MaxRounds; ++round) {
        tailed.clear();
        for (int i = 0; i < n; ++i) {
            if (tails.at(i) > 0) {
                ends[i] = QStringView(distinctAt(i)).mid(tails.at(i));
                tailed << i;
            }
        }
        std::sort(tailed.begin(), tailed.end(), [&ends](int a, int b) { return ends.at(a) < ends.at(b); });
        bool changed = false;
        for (int first = 0; first < tailed.size();) {
            int last = first + 1;
            while (last < tailed.size() && ends.at(tailed.at(last)) == ends.at(tailed.at(first)))
                ++last;
            if (last - first > 1) {
                alike.resize(last - first);
                std::copy(tailed.cbegin() + first, tailed.cbegin() + last, alike.begin());
                // The longest end each shares with another of them: with a
                // neighbour in the order of their ends read backwards.
                std::sort(alike.begin(), alike.end(),
                          [&](int a, int b) { return endsBefore(distinctAt(a), distinctAt(b)); });
                for (int k = 0; k < alike.size(); ++k) {
                    const int a = alike.at(k);
                    const QString& s = distinctAt(a);
                    int shared = 0;
                    if (k > 0)
                        shared = commonSuffix(s, distinctAt(alike.at(k - 1)));
                    if (k + 1 < alike.size())
                        shared = std::max(shared, commonSuffix(s, distinctAt(alike.at(k + 1))));
                    int tail = round == MaxRounds ? 0 : tails.at(a);
                    const int differs = int(s.size()) - shared - 1;
                    if (tail > 0) {
                        // Where two ends differ from their last letters on, the word reads whole
                        // (the first word: from where it differs); where one differs by a blank,
                        // the word or number after it does.
                        int from = 0;
                        if (differs > 0 && kindAt(s, differs) == Kind::Other && differs + 1 < s.size())
                            from = differs + 1;
                        else if (differs > 0)
                            from = tokenStart(s, differs, true);
                        if (from == 0 && differs > 0)
                            from = tokenStart(s, differs);
                        // An end that already starts there takes in where they differ.
                        if (from >= tail)
                            from = differs > 0 ? tokenStart(s, differs) : 0;
                        tail = std::min(tail, from);
                    }
                    changed = changed || tail != tails.at(a);
                    tails[a] = tail;
                }
            }
            first = last;
        }
        if (!changed)
            break;
    }

    QVector<NameCut> cuts;
    cuts.reserve(names.size());
    for (int k = 0; k < names.size(); ++k) {
        const int i = distinctOf.at(k);
        if (i < 0)
            cuts << NameCut{};
        else if (tails.at(i) < 0)
            cuts << aloneCut(names.at(k));
        else
            cuts << cutWithTail(names.at(k), tails.at(i));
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

QString fitted(const QString& name, const NameCut& cut, int room, const Measure& measure)
{
    if (measure(name) <= room)
        return name;
    if (isolated(name)) {
        // The isolate stays whole around what is kept of the name inside it.
        const QString inner = name.mid(1, name.size() - 2);
        const QString kept = fitted(inner, NameCut{}, room, [&measure](const QString& text) {
            return measure(QChar(FirstStrongIsolate) + text + QChar(PopDirectionalIsolate));
        });
        return kept.isEmpty() ? kept : QChar(FirstStrongIsolate) + kept + QChar(PopDirectionalIsolate);
    }
    QString text;
    if (cut.tailStart > 0 && cut.tailStart < name.size()) {
        if (const int head = fittingHead(name, cut, room, measure))
            text = cutText(name, cut, head);
    }
    if (text.isEmpty()) {
        const NameCut atEnd{0, -1};
        if (const int head = fittingHead(name, atEnd, room, measure))
            text = cutText(name, atEnd, head);
    }
    // A letter and "…" at the least; less than that would read as another name.
    if (text.size() < 2 || measure(text) > room)
        return QString();
    return text;
}

QString fitted(const QString& name, const NameCut& cut, int room, const QFontMetrics& metrics)
{
    return fitted(name, cut, room, pixelsOf(metrics));
}

QString within(const QString& name, const NameCut& cut, int maxChars)
{
    maxChars = std::max(2, maxChars);
    if (name.size() <= maxChars)
        return name;
    const bool rightToLeft = isolated(name);
    const int inner = maxChars - (rightToLeft ? 2 : 0);
    const int tail = cut.tailStart > 0 && cut.tailStart < name.size() ? int(name.size()) - cut.tailStart : -1;
    QString text;
    if (!rightToLeft && tail >= 0 && tail <= maxChars / 2) {
        text = cutText(name, cut, maxChars - 1 - tail);
    } else {
        const QString body = rightToLeft ? name.mid(1, name.size() - 2) : name;
        text = cutText(body, NameCut{0, -1}, inner - 1);
        if (rightToLeft)
            text = QChar(FirstStrongIsolate) + text + QChar(PopDirectionalIsolate);
    }
    return text;
}

QStringList shownLines(const QStringList& names, const QFontMetrics& metrics, int maxWidth)
{
    const QStringList shown = shownNames(names);
    const QVector<NameCut> cuts = cutsOf(shown);
    const int room = lineWidth(metrics, maxWidth);
    const Measure measure = pixelsOf(metrics);
    QStringList lines;
    lines.reserve(shown.size());
    for (int i = 0; i < shown.size(); ++i)
        lines << lineOf(shown.at(i), cuts.at(i), room, measure);
    return lines;
}

QStringList shownButtonLines(const QStringList& names, const QFontMetrics& metrics, int maxWidth)
{
    QStringList lines = shownLines(names, metrics, maxWidth);
    for (QString& line : lines)
        line = escapeMnemonic(line);
    return lines;
}

ShownNames::ShownNames(const QStringList& names)
{
    const QStringList shown = shownNames(names);
    const QVector<NameCut> cuts = cutsOf(shown);
    cuts_.reserve(int(shown.size()));
    for (int i = 0; i < shown.size(); ++i)
        cuts_.insert(shown.at(i), cuts.at(i));
}

NameCut ShownNames::cutOf(const QString& shown) const
{
    const auto known = cuts_.constFind(shown);
    return known == cuts_.constEnd() ? aloneCut(shown) : known.value();
}

QString ShownNames::line(const QString& name, const QFontMetrics& metrics, int maxWidth) const
{
    const QString shown = shownName(name);
    return lineOf(shown, cutOf(shown), lineWidth(metrics, maxWidth), pixelsOf(metrics));
}

QString ShownNames::buttonLine(const QString& name, const QFontMetrics& metrics, int maxWidth) const
{
    return escapeMnemonic(line(name, metrics, maxWidth));
}

} // namespace namecuts
