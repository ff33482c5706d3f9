#pragma once

// Inflates a compressed body (gzip, zlib or raw deflate) as it arrives, a
// bounded amount at a time: the compressed bytes wait inside until the
// reader has room for what they make, so a small body that would inflate
// to far more costs no more than the room it is given.

#include <QByteArray>
#include <QtGlobal>

#include <memory>

namespace transport {

class BodyDecoder
{
public:
    enum Result { Ok, Broken };

    BodyDecoder();
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Takes compressed bytes; they wait until pulled.
    void push(const char* data, qint64 size);
    // Compressed bytes wait that may make more.
    bool pending() const;
    // Appends at most `room` inflated bytes to `out`. Broken for data that
    // is not a compressed stream; final.
    Result pull(QByteArray* out, qint64 room);
    // Some compressed bytes came.
    bool started() const { return started_; }
    // The whole compressed stream has been read (what follows it is dropped).
    bool finished() const { return finished_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    QByteArray input_;
    qint64 inputPos_ = 0;
    bool started_ = false;
    bool finished_ = false;
    bool broken_ = false;
};

} // namespace transport
