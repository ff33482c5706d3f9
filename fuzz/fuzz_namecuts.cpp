// The cuts of names shown together, over arbitrary names from the service:
// the input's lines (64 at the most) as the program shows them. Each cut
// lies within its name, never splits a letter, and names that keep ends
// read differently.

#include "player/namecuts.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList lines = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)).split(QLatin1Char('\n'));
    QStringList names;
    for (const QString& line : lines.mid(0, 64))
        names << shownText(line);
    const QVector<NameCut> cuts = tilenames::cutsOf(names);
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
            const QString text = tilenames::cutText(name, cut, head);
            if (!text.isValidUtf16() && name.isValidUtf16())
                fail("a letter split", name);
            if (text.size() > name.size() + 1)
                fail("a cut longer than its name", name);
        }
        if (cut.tailStart > 0 && !name.isEmpty() && names.indexOf(name) == i) {
            const QString end = tilenames::cutText(name, cut, cut.leastHead);
            if (end != name && ends.contains(end))
                fail("two names read alike", name);
            ends.insert(end);
        }
    }
    return 0;
}
