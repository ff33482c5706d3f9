/*
 * Feeds compressed bytes through zlib in two steps that share input_: push() only stores them,
 * pull() inflates them into the caller's buffer. The format is chosen at the first pull() that
 * finds two bytes waiting, and stays for the object's life. finished_ and broken_ are final: after
 * either, push() ignores its data and pending() says no.
 */
#include "transport/bodydecoder.h"

#include <zlib.h>

#include <algorithm>

namespace transport {

// `open` is true only between a successful inflateInit2 and inflateEnd, so end() may be called at
// any time, twice included.
struct BodyDecoder::Stream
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

BodyDecoder::BodyDecoder() : stream_(std::make_unique<Stream>()) {}

BodyDecoder::~BodyDecoder() = default;

void BodyDecoder::push(const char* data, qint64 size)
{
    if (size <= 0 || finished_ || broken_)
        return;
    started_ = true;
    if (inputPos_ > 0 && inputPos_ == input_.size()) {
        input_.clear();
        inputPos_ = 0;
    }
    input_.append(data, int(size));
}

bool BodyDecoder::pending() const
{
    if (finished_ || broken_)
        return false;
    // The first two bytes say what the stream is: one alone makes nothing yet.
    return input_.size() - inputPos_ >= (stream_->open ? 1 : 2);
}

BodyDecoder::Result BodyDecoder::pull(QByteArray* out, qint64 room)
{
    if (broken_)
        return Broken;
    if (!stream_->open) {
        if (input_.size() - inputPos_ < 2)
            return Ok;
        // gzip and zlib streams say what they are in their first two bytes;
        // anything else is taken as raw deflate, as some servers send it.
        const auto b0 = uchar(input_.at(int(inputPos_)));
        const auto b1 = uchar(input_.at(int(inputPos_) + 1));
        const bool gzip = b0 == 0x1f && b1 == 0x8b;
        // The low four bits 8 mean deflate, and the two bytes as one number must divide by 31:
        // 0x78 0x9c is 30876, or 31 * 996, so zlib. 15 is the largest window, 16 more asks for
        // gzip, and a minus sign means no header at all.
        const bool zlib = (b0 & 0x0f) == 8 && (b0 * 256 + b1) % 31 == 0;
        if (!stream_->init(gzip ? 15 + 16 : zlib ? 15 : -15)) {
            broken_ = true;
            return Broken;
        }
    }
    z_stream& z = stream_->z;
    constexpr qint64 Step = 64 * 1024;
    while (room > 0 && !finished_ && inputPos_ < input_.size()) {
        const int step = int(std::min(Step, room));
        const int before = out->size();
        out->resize(before + step);
        z.next_in = reinterpret_cast<Bytef*>(input_.data() + inputPos_);
        z.avail_in = uInt(input_.size() - inputPos_);
        z.next_out = reinterpret_cast<Bytef*>(out->data() + before);
        z.avail_out = uInt(step);
        const int rc = inflate(&z, Z_NO_FLUSH);
        // avail_in is what inflate left unread: with 100 bytes held and 30 left, reading goes on
        // at 70.
        inputPos_ = input_.size() - z.avail_in;
        const int made = step - int(z.avail_out);
        out->resize(before + made);
        room -= made;
        if (rc == Z_STREAM_END) {
            finished_ = true;
        } else if (rc == Z_BUF_ERROR && z.avail_out != 0) {
            break;   // wants more input
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            broken_ = true;
            return Broken;
        }
    }
    if (finished_ || inputPos_ == input_.size()) {
        input_.clear();
        inputPos_ = 0;
    }
    return Ok;
}

} // namespace transport
