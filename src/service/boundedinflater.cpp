/*
 * Inflates a body chunk by chunk and stops once the output passes a limit. The first two bytes
 * choose the format; a failure is kept and returned by later feeds, and input after the stream's
 * end is ignored. The limit is measured on the output array's size, so successive feeds must
 * append to the same array.
 */
#include "boundedinflater.h"

#include <zlib.h>

#include <algorithm>

struct BoundedInflater::Stream
{
    z_stream z{};
    bool open = false;

    bool init(int windowBits)
    {
        end();
        z = z_stream{};
        open = inflateInit2(&z, windowBits) == Z_OK;
        return open;
    }
    void end()
    {
        if (open)
            inflateEnd(&z);
        open = false;
    }
    ~Stream() { end(); }
};

BoundedInflater::BoundedInflater(qint64 limit) : stream_(std::make_unique<Stream>()), limit_(limit) {}

BoundedInflater::~BoundedInflater() = default;

BoundedInflater::Result BoundedInflater::feed(const QByteArray& chunk, QByteArray* out)
{
    if (failed_ != Ok)
        return failed_;
    if (finished_ || chunk.isEmpty())
        return Ok;
    QByteArray input = chunk;
    if (!stream_->open) {
        // gzip and zlib streams say what they are in their first two bytes;
        // anything else is taken as raw deflate, as some servers send it.
        head_ += chunk;
        // A lone first byte waits in head_ for the next chunk.
        if (head_.size() < 2)
            return Ok;
        const auto b0 = uchar(head_.at(0));
        const auto b1 = uchar(head_.at(1));
        const bool gzip = b0 == 0x1f && b1 == 0x8b;
        const bool zlib = (b0 & 0x0f) == 8 && (b0 * 256 + b1) % 31 == 0;
        // For zlib, 15 + 16 selects gzip, 15 zlib and -15 raw deflate. The bytes 0x78 0x9c count
        // as zlib: the low nibble is 8, and 30876 is 31 times 996.
        if (!stream_->init(gzip ? 15 + 16 : zlib ? 15 : -15)) {
            failed_ = Broken;
            return Broken;
        }
        input = head_;
        head_.clear();
    }
    z_stream& z = stream_->z;
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = uInt(input.size());
    constexpr qint64 Step = 64 * 1024;
    while (z.avail_in > 0 && !finished_) {
        // One byte more than the bound may hold tells that it is passed.
        const int step = int(std::min<qint64>(Step, limit_ - out->size() + 1));
        const int before = out->size();
        out->resize(before + step);
        z.next_out = reinterpret_cast<Bytef*>(out->data() + before);
        z.avail_out = uInt(step);
        const int rc = inflate(&z, Z_NO_FLUSH);
        out->resize(before + step - int(z.avail_out));
        // With a limit of 100 and 100 bytes held, the step is 1; a 101st byte gives TooLarge, and
        // the output is cut back to 100.
        if (out->size() > limit_) {
            out->resize(int(limit_));
            failed_ = TooLarge;
            return TooLarge;
        }
        if (rc == Z_STREAM_END) {
            finished_ = true;
        } else if (rc == Z_BUF_ERROR && z.avail_out != 0) {
            break;   // wants more input
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            failed_ = Broken;
            return Broken;
        }
    }
    return Ok;
}
