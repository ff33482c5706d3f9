// The cuts of names shown together, over arbitrary names from the service:
// the input's lines (64 at the most) as the program shows them. Each cut
// lies within its name, never splits a letter, and names that keep ends
// read differently; fitted into rooms of a few sizes each is its name, or
// its name cut with "…", within the room; within a tool tip's length it
// stays within it.

#include "service/namecuts.h"
#include "service/outsidetext.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what, const QString& name)
{
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(name));
    std::abort();
}

// `text` is a beginning of `name`, "…" and an end of it (the name may hold
// "…" of its own).
bool isCutOf(const QString& text, const QString& name)
{
    for (int mark = text.indexOf(QChar(0x2026)); mark >= 0; mark = text.indexOf(QChar(0x2026), mark + 1)) {
        if (name.startsWith(text.left(mark)) && name.endsWith(text.mid(mark + 1)))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList lines = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)).split(QLatin1Char('\n'));
    QStringList names;
    for (const QString& line : lines.mid(0, 64))
        names << shownName(line);
    const QVector<NameCut> cuts = namecuts::cutsOf(names);
    if (cuts.size() != names.size())
        fail("a cut for each name", QString());
    QSet<QString> ends;
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names.at(i);
        const NameCut& cut = cuts.at(i);
        if (cut.leastHead < 0 || cut.leastHead > name.size() || cut.tailStart >= qMax(1, int(name.size()))
            || (cut.tailStart >= 0 && cut.leastHead > cut.tailStart))
            fail("a cut outside its name", name);
        for (int head = 0; head <= name.size() + 1; head += 1 + head / 4) {
            const QString text = namecuts::cutText(name, cut, head);
            if (!text.isValidUtf16() && name.isValidUtf16())
                fail("a letter split", name);
            if (text.size() > name.size() + 1)
                fail("a cut longer than its name", name);
        }
        // A character a unit of the room.
        const auto characters = [](const QString& text) { return int(text.size()); };
        for (int room : {0, 1, 2, 6, 10, 24, 80}) {
            const QString fitted = namecuts::fitted(name, cut, room, characters);
            if (fitted.isEmpty())
                continue;
            if (fitted.size() > room && fitted != name)
                fail("a name fitted wider than its room", name);
            if (fitted != name && !name.startsWith(QChar(0x2068)) && !isCutOf(fitted, name))
                fail("a fitted name that is not its own", name);
            if (!fitted.isValidUtf16() && name.isValidUtf16())
                fail("a letter split in a fitted name", name);
        }
        const QString tip = namecuts::within(name, cut, ShownTextChars);
        if (tip.size() > ShownTextChars || (!tip.isValidUtf16() && name.isValidUtf16()))
            fail("a tool tip past its length", name);
        if (cut.tailStart > 0 && !name.isEmpty() && names.indexOf(name) == i) {
            const QString end = namecuts::cutText(name, cut, cut.leastHead);
            if (end != name && ends.contains(end))
                fail("two names read alike", name);
            ends.insert(end);
        }
    }
    return 0;
}
