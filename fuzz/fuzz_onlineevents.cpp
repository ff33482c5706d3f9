// The online event stream cutter over arbitrary bytes, fed the way the client
// reads its reply. The first byte picks the piece size, so that objects and
// terminators split anywhere are exercised as well.

#include "events/onlineeventstream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] == 0 ? size : data[0];
    OnlineEventStream stream;
    for (size_t pos = 1; pos < size; pos += piece) {
        const int length = int(size - pos < piece ? size - pos : piece);
        bool overflow = false;
        const QList<QJsonObject> objects = stream.append(QByteArray(reinterpret_cast<const char*>(data + pos), length), &overflow);
        for (const QJsonObject& object : objects)
            OnlineEventStream::isEvent(object);
        if (stream.pendingBytes() > OnlineEventStream::MaxPendingBytes || (overflow && stream.pendingBytes() != 0))
            std::abort();
    }
    return 0;
}
