#pragma once

// A list of the service's event records, kept compactly: of each record only
// the keys the program reads ("ID", "Time", "CameraID", "EventSubjectID",
// "Duration" and "Visualize" when they are numbers, "Name" and "Message2"
// when they are texts), each with its own value, so that a record read back
// reads as the service sent it. A day of a million events takes tens of
// megabytes, not the better part of a gigabyte its JSON objects would.
//
// The records lie in chunks that copies share: a copy costs a pointer, and
// records put in front or at the end cost about a chunk, not the list. A
// list is a value: once handed to another thread it is only read.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <vector>

class EventList
{
public:
    // The records of a chunk.
    static constexpr int ChunkRecords = 4096;

    struct Record
    {
        enum Number { Id, Time, CameraId, Subject, Duration, Visualize, Numbers };
        double numbers[Numbers] = {};
        QString name;
        QString message2;
        quint8 present = 0;   // bit n: numbers[n] came as a number; NameBit, Message2Bit: the texts

        static constexpr quint8 NameBit = 1 << Numbers;
        static constexpr quint8 Message2Bit = 1 << (Numbers + 1);

        bool has(Number n) const { return present & (1 << n); }
        // As QJsonValue::toInt reads the key: a whole number in int's range, else 0.
        int toInt(Number n) const;
        // "ID" as the unsigned 64-bit id; 0 when absent or not a whole number in range.
        quint64 id() const;
        // "Time" as unsigned 32-bit seconds; 0 when absent or out of range.
        qint64 timeSeconds() const;
        QJsonObject toObject() const;
        static Record of(const QJsonObject& object);
    };

    EventList() = default;
    // The records of `records`, in its order (items that are not objects
    // count as empty records).
    static EventList fromRecords(const QJsonArray& records);
    // The same, in reverse order (a page of the service, newest first, comes
    // out oldest first).
    static EventList fromRecordsReversed(const QJsonArray& records);
    // The records of `pages`, each newest first, the newest page first, all
    // oldest first.
    static EventList fromPagesReversed(const std::vector<QJsonArray>& pages);

    int size() const { return body_ ? body_->size : 0; }
    bool isEmpty() const { return size() == 0; }
    const Record& record(int i) const;
    QJsonObject at(int i) const { return record(i).toObject(); }
    QJsonObject last() const { return at(size() - 1); }
    // Records [from, from + count) (count < 0: to the end) as objects; the
    // whole of a large list costs what its objects cost.
    QJsonArray toArray(int from = 0, int count = -1) const;

    // Calls `visit(const Record&)` for records [from, to), in order.
    template <typename Visit>
    void forEach(int from, int to, Visit visit) const;

    void prepend(const EventList& older);
    void append(const EventList& newer);
    // The last record replaced by `record`; nothing on an empty list.
    void replaceLast(const QJsonObject& record);
    // Keeps the last `count` records.
    void keepLast(int count);

private:
    using Chunk = std::vector<Record>;
    struct Body
    {
        std::vector<std::shared_ptr<const Chunk>> chunks;
        std::vector<int> starts;   // the index of each chunk's first record
        int size = 0;
    };

    static EventList ofChunk(Chunk&& records);
    static std::vector<std::shared_ptr<const Chunk>> joined(const Body& first, const Body& second);
    void setChunks(std::vector<std::shared_ptr<const Chunk>>&& chunks);
    int chunkOf(int i) const;

    std::shared_ptr<const Body> body_;
};

template <typename Visit>
void EventList::forEach(int from, int to, Visit visit) const
{
    from = std::max(from, 0);
    to = std::min(to, size());
    if (from >= to)
        return;
    for (size_t c = size_t(chunkOf(from)); c < body_->chunks.size(); ++c) {
        const Chunk& chunk = *body_->chunks[c];
        const int start = body_->starts[c];
        const int first = std::max(from - start, 0);
        const int end = std::min(to - start, int(chunk.size()));
        for (int i = first; i < end; ++i)
            visit(chunk[size_t(i)]);
        if (start + int(chunk.size()) >= to)
            return;
    }
}
