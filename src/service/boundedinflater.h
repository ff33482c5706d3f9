#pragma once

// Inflates a compressed reply body (gzip, zlib or raw deflate) as it
// arrives, never past a bound: a small body that would inflate to far more
// is refused once the bound is reached, before the rest is made.

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class BoundedInflater
{
public:
    enum Result { Ok, TooLarge, Broken };

    explicit BoundedInflater(qint64 limit);
    ~BoundedInflater();
    BoundedInflater(const BoundedInflater&) = delete;
    BoundedInflater& operator=(const BoundedInflater&) = delete;

    // Appends what `chunk` inflates to onto `out`. TooLarge when `out` would
    // pass the bound, Broken for data that is not a compressed stream; both
    // are final.
    Result feed(const QByteArray& chunk, QByteArray* out);

    // The whole compressed stream has been read.
    bool finished() const { return finished_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    qint64 limit_;
    QByteArray head_;   // the first bytes, until the kind of stream is known
    bool finished_ = false;
    Result failed_ = Ok;   // what ended the stream early, final
};
