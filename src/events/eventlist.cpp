/*
 * Turns JSON event records into compact ones and keeps them in order, in chunks that are constant
 * once built and held by shared pointers. Joining, trimming or replacing builds a new body that
 * reuses the untouched chunks, so whoever holds the old body sees no change. setChunks() computes
 * the start index of each chunk, by which chunkOf() and record() find a record. The builders
 * collect records up to ChunkRecords and hand each full chunk to append().
 */
#include "events/eventlist.h"

#include <QHash>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

const QLatin1String NumberKeys[EventList::Record::Numbers] = {
    QLatin1String("ID"),       QLatin1String("Time"),     QLatin1String("CameraID"),
    QLatin1String("EventSubjectID"), QLatin1String("Duration"), QLatin1String("Visualize"),
};
const QLatin1String NameKey("Name");
const QLatin1String Message2Key("Message2");

// The same text of many records shares one copy (kinds, messages): per
// thread that builds lists, a bounded table that starts afresh when full.
QString shared(const QString& text)
{
    // Clearing the table doesn't harm texts already handed out: QString counts its references, so
    // records keep their data, and only later equal texts get a new copy. Being per thread, the
    // table needs no lock.
    constexpr int MaxTexts = 4096;
    thread_local QHash<QString, QString> texts;
    const auto found = texts.constFind(text);
    if (found != texts.constEnd())
        return found.value();
    if (texts.size() >= MaxTexts)
        texts.clear();
    texts.insert(text, text);
    return text;
}

} // namespace

int EventList::Record::toInt(Number n) const
{
    if (!has(n))
        return 0;
    const double d = numbers[n];
    // Written as a negated range test so that NaN, which fails every comparison, is turned away
    // too. The range must be checked before the cast, because converting a double that doesn't fit
    // an int is undefined.
    if (!(d >= double(std::numeric_limits<int>::min()) && d <= double(std::numeric_limits<int>::max())))
        return 0;
    const int i = int(d);
    // Only whole numbers pass: 7.0 gives 7, while 7.5 becomes 7 in the cast, no longer equals the
    // original and gives 0.
    return double(i) == d ? i : 0;
}

quint64 EventList::Record::id() const
{
    if (!has(Id))
        return 0;
    const double d = numbers[Id];
    // The upper bound is 2^64, the first double past the quint64 range, so the cast below is
    // always defined. Zero, negative and fractional values give 0, the same answer as a missing
    // ID.
    if (!std::isfinite(d) || d < 1 || d >= 18446744073709551616.0 || std::floor(d) != d)
        return 0;
    return quint64(d);
}

qint64 EventList::Record::timeSeconds() const
{
    const double d = has(Time) ? numbers[Time] : 0;
    // Accepts 0 up to, but not including, 2^32; NaN fails the test as well. Unlike id(), a
    // fraction is cut off rather than refused: 12.9 gives 12.
    if (!(d >= 0 && d < 4294967296.0))
        return 0;
    return qint64(d);
}

// Fields that weren't present are left out, not written as 0 or empty text. Keys that of() doesn't
// read are lost on the way from JSON and back.
QJsonObject EventList::Record::toObject() const
{
    QJsonObject object;
    for (int n = 0; n < Numbers; ++n) {
        if (has(Number(n)))
            object.insert(NumberKeys[n], numbers[n]);
    }
    if (present & NameBit)
        object.insert(NameKey, name);
    if (present & Message2Bit)
        object.insert(Message2Key, message2);
    return object;
}

EventList::Record EventList::Record::of(const QJsonObject& object)
{
    Record r;
    for (int n = 0; n < Numbers; ++n) {
        const QJsonValue v = object.value(NumberKeys[n]);
        // A value of another type, such as a number sent as a string, counts as missing. The bit
        // in `present` tells a real 0 from no value.
        if (v.isDouble()) {
            r.numbers[n] = v.toDouble();
            r.present |= quint8(1 << n);
        }
    }
    const QJsonValue name = object.value(NameKey);
    if (name.isString()) {
        r.name = shared(name.toString());
        r.present |= NameBit;
    }
    const QJsonValue message2 = object.value(Message2Key);
    if (message2.isString()) {
        r.message2 = shared(message2.toString());
        r.present |= Message2Bit;
    }
    return r;
}

EventList EventList::ofChunk(Chunk&& records)
{
    EventList list;
    if (records.empty())
        return list;
    std::vector<std::shared_ptr<const Chunk>> chunks;
    chunks.push_back(std::make_shared<const Chunk>(std::move(records)));
    list.setChunks(std::move(chunks));
    return list;
}

EventList EventList::fromRecords(const QJsonArray& records)
{
    EventList list;
    Chunk chunk;
    chunk.reserve(size_t(std::min<qsizetype>(records.size(), ChunkRecords)));
    for (const QJsonValue& v : records) {
        chunk.push_back(Record::of(v.toObject()));
        if (int(chunk.size()) == ChunkRecords) {
            list.append(ofChunk(std::move(chunk)));
            // A moved-from vector has no promised content, so the next chunk starts from a fresh
            // one.
            chunk = Chunk();
        }
    }
    // The rest may be empty, when the count is a multiple of ChunkRecords or there were no
    // records; ofChunk() then gives an empty list and append() does nothing.
    list.append(ofChunk(std::move(chunk)));
    return list;
}

EventList EventList::fromRecordsReversed(const QJsonArray& records)
{
    return fromPagesReversed({records});
}

EventList EventList::fromPagesReversed(const std::vector<QJsonArray>& pages)
{
    EventList list;
    Chunk chunk;
    // Both the pages and the records in them are walked backwards: pages [1, 2] and [3, 4] give 4,
    // 3, 2, 1.
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
        for (int i = int(page->size()) - 1; i >= 0; --i) {
            chunk.push_back(Record::of(page->at(i).toObject()));
            if (int(chunk.size()) == ChunkRecords) {
                list.append(ofChunk(std::move(chunk)));
                chunk = Chunk();
            }
        }
    }
    list.append(ofChunk(std::move(chunk)));
    return list;
}

void EventList::setChunks(std::vector<std::shared_ptr<const Chunk>>&& chunks)
{
    auto body = std::make_shared<Body>();
    body->chunks = std::move(chunks);
    body->starts.reserve(body->chunks.size());
    for (const auto& chunk : body->chunks) {
        // Each start is the number of records before the chunk: chunks of 100, 150 and 30 records
        // get starts 0, 100 and 250, and a size of 280.
        body->starts.push_back(body->size);
        body->size += int(chunk->size());
    }
    // A list without records has no body at all. The methods that use body_ directly rely on this,
    // checking for emptiness first.
    body_ = body->size > 0 ? std::move(body) : nullptr;
}

int EventList::chunkOf(int i) const
{
    // Finds the first chunk that starts after i and steps back one. With starts 0, 100 and 250,
    // index 100 finds 250 at position 2 and so gives chunk 1. An index equal to the size gives the
    // last chunk, which keepLast() relies on.
    const auto after = std::upper_bound(body_->starts.begin(), body_->starts.end(), i);
    return int(after - body_->starts.begin()) - 1;
}

const EventList::Record& EventList::record(int i) const
{
    Q_ASSERT(i >= 0 && i < size());
    const int c = chunkOf(i);
    return (*body_->chunks[size_t(c)])[size_t(i - body_->starts[size_t(c)])];
}

QJsonArray EventList::toArray(int from, int count) const
{
    // A negative count means up to the end; a larger one than remains is cut to the size.
    const int to = count < 0 ? size() : std::min(size(), from + count);
    QJsonArray array;
    forEach(from, to, [&array](const Record& r) { array.append(r.toObject()); });
    return array;
}

// Both bodies must have at least one chunk, as prepend() and append() make sure. Only pointers are
// copied, except where the two meet.
std::vector<std::shared_ptr<const EventList::Chunk>> EventList::joined(const Body& first, const Body& second)
{
    std::vector<std::shared_ptr<const Chunk>> chunks = first.chunks;
    const Chunk& end = *chunks.back();
    const Chunk& start = *second.chunks.front();
    size_t from = 0;
    // Two small chunks where they meet make one: the list stays a few chunks.
    if (end.size() + start.size() <= size_t(ChunkRecords)) {
        Chunk merged;
        merged.reserve(end.size() + start.size());
        merged.insert(merged.end(), end.begin(), end.end());
        merged.insert(merged.end(), start.begin(), start.end());
        chunks.back() = std::make_shared<const Chunk>(std::move(merged));
        // The second body's first chunk is now part of the merged one, so the insertion below
        // skips it.
        from = 1;
    }
    chunks.insert(chunks.end(), second.chunks.begin() + qsizetype(from), second.chunks.end());
    return chunks;
}

void EventList::prepend(const EventList& older)
{
    if (older.isEmpty())
        return;
    if (isEmpty())
        body_ = older.body_;
    else
        setChunks(joined(*older.body_, *body_));
}

void EventList::append(const EventList& newer)
{
    if (newer.isEmpty())
        return;
    if (isEmpty())
        body_ = newer.body_;
    else
        setChunks(joined(*body_, *newer.body_));
}

void EventList::replaceLast(const QJsonObject& record)
{
    if (isEmpty())
        return;
    std::vector<std::shared_ptr<const Chunk>> chunks = body_->chunks;
    // The last chunk is copied before the change, since other lists may share it; the others are
    // reused as they are.
    Chunk last = *chunks.back();
    last.back() = Record::of(record);
    chunks.back() = std::make_shared<const Chunk>(std::move(last));
    setChunks(std::move(chunks));
}

void EventList::keepLast(int count)
{
    // The number of oldest records to drop; a negative count is taken as 0 and empties the list.
    const int drop = size() - std::max(count, 0);
    if (drop <= 0)
        return;
    std::vector<std::shared_ptr<const Chunk>> chunks;
    const int c = chunkOf(drop);
    // With starts 0, 100 and 250, dropping 120 leaves out chunk 0 and the first 20 records of
    // chunk 1. Only the remainder of that chunk is copied. When everything is dropped, the
    // remainder is an empty chunk, and setChunks() turns that into no body.
    const int skip = drop - body_->starts[size_t(c)];
    const Chunk& first = *body_->chunks[size_t(c)];
    chunks.push_back(std::make_shared<const Chunk>(first.begin() + skip, first.end()));
    chunks.insert(chunks.end(), body_->chunks.begin() + c + 1, body_->chunks.end());
    setChunks(std::move(chunks));
}
