// The FLV remuxer over arbitrary bytes, writing into a temporary MP4 file.
// The first byte picks the piece size and the asked length (none, or some
// seconds).

#include "downloads/flvparser.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const QString out = QDir::tempPath() + QStringLiteral("/fuzz_flvparser_%1.mp4")
                                                      .arg(QString::number(qint64(getpid())));
    const size_t piece = data[0] == 0 ? size : data[0];
    {
        FlvParser parser;
        parser.fileName = out;
        parser.setEndMs(int64_t(data[0] % 7) * 700);
        for (size_t pos = 1; pos < size; pos += piece) {
            const int n = int(size - pos < piece ? size - pos : piece);
            parser.parseData(QByteArray::fromRawData(reinterpret_cast<const char*>(data + pos), n), n);
        }
        parser.onStop();
    }
    QFile::remove(out);
    return 0;
}
