// The web API reply readers over arbitrary bytes as the reply body. The
// first byte picks the reader (and, by its top bit, a transport error);
// the rest is the body, read by readApiReply as apiPost reads it.

#include "service/secretmask.h"
#include "service/servicesession.h"
#include "service/webapi.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), int(size - 1));
    QJsonDocument reply;
    QString error;
    if (!readApiReply(body, (data[0] & 0x80) != 0, &reply, &error))
        reply = QJsonDocument();
    switch (data[0] & 0x07) {
    case 0:
        readCameraList(reply);
        break;
    case 1:
        readEventsPage(reply, 1 + (size % 50));
        break;
    case 2:
        readLastEvents(reply);
        break;
    case 3:
        maskJson(readPtzInformation(reply));
        break;
    case 4:
        maskJson(readUserSettings(reply));
        break;
    case 5: {
        QDateTime time;
        int offset = 0;
        if (readServerTime(reply, &time, &offset))
            time.toString(Qt::ISODate);
        break;
    }
    case 6:
        readTranslationUrl(reply, &error);
        break;
    default:
        maskJson(readAnalyticsModules(reply));
        break;
    }
    return 0;
}
