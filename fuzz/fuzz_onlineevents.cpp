// The online event stream cutter over arbitrary bytes, fed the way the client
// reads its reply, and the bounded event list it fills. The first byte picks
// the piece size, so that objects and terminators split anywhere are
// exercised as well.

#include "events/onlineeventstream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    OnlineEventStream stream;
    OnlineEventList list;
    for (size_t pos = 1; pos < size; pos += piece) {
        const int length = int(size - pos < piece ? size - pos : piece);
        bool overflow = false;
        const QList<QJsonObject> objects = stream.append(QByteArray::fromRawData(reinterpret_cast<const char*>(data + pos), length), &overflow);
        const int added = list.append(objects);
        if (stream.pendingBytes() > OnlineEventStream::MaxPendingBytes || (overflow && stream.pendingBytes() != 0))
            std::abort();
        const QJsonArray& events = list.events();
        if (events.size() > OnlineEventList::MaxEvents || added > objects.size())
            std::abort();
        // What this piece added (the list before it was checked already).
        for (int i = std::max(0, int(events.size()) - added); i < events.size(); ++i) {
            if (!OnlineEventStream::isEvent(events.at(i).toObject()))
                std::abort();
        }
    }
    // Taking a camera's events leaves none of it.
    if (!list.events().isEmpty()) {
        const int camera = OnlineEventList::cameraIdOf(list.events().first().toObject());
        list.take(camera);
        for (const QJsonValue& v : list.events()) {
            if (OnlineEventList::cameraIdOf(v.toObject()) == camera)
                std::abort();
        }
    }
    return 0;
}
