// The top-level box walk that checks a downloaded MP4 body, over arbitrary bytes.

#include "downloads/mp4check.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    if (buffer.open(QIODevice::ReadOnly))
        checkMp4Boxes(&buffer);
    return 0;
}
