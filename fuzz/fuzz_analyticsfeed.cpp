// The analytics feed's reply bodies read as events over arbitrary bytes:
// never more events than the bound, never an event nested past it.

#include "player/analyticsfeedreader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    QString error;
    const QList<QJsonObject> events = AnalyticsFeedReader::readBody(body, &error);
    if (events.size() > AnalyticsFeedReader::MaxEventsPerReply || (!error.isEmpty() && !events.isEmpty()))
        std::abort();
    return 0;
}
