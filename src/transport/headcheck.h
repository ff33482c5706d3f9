#pragma once

// The check of a reply's head, one line at a time as the lines arrive: the
// bounds of readers.h on each line, on the head and on its 1xx heads
// (counted together), the status line, and the framing of the body. Lines
// after the final head are trailers, counted under the same bounds.

#include "transport/transferfailure.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtGlobal>

namespace transport {

class HeadCheck
{
public:
    enum class Step {
        More,     // take the next line
        Done,     // the final head is whole (and its framing checked)
        Refused,  // refusal() says why; nothing more is taken
    };

    // `bodyBound`: the largest body the reader takes; 0 for none.
    explicit HeadCheck(qint64 bodyBound);

    // One line as it arrived, its line end included.
    Step line(const char* data, qint64 size);

    Failure refusal() const { return refusal_; }
    bool done() const { return done_; }
    int status() const { return status_; }
    // The final head's HTTP version: 11 for "HTTP/1.1", 10, 20...
    int version() const { return version_; }
    // The final head's header lines, names and values trimmed, in order.
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return headers_; }
    // The first header of that name (any case); empty when none.
    QByteArray header(const QByteArray& name) const;
    // -1 when none was announced.
    qint64 contentLength() const { return contentLength_; }
    bool chunked() const { return chunked_; }
    int interimReplies() const { return interim_; }

    // A value that is a plain non-negative decimal: its value, else -1; past
    // `bound` (when above 0) or past what 63 bits hold: -2.
    static qint64 readLength(const QByteArray& value, qint64 bound);

private:
    Step refuse(Failure failure);
    Step statusLine(const QByteArray& text);
    Step endOfHead();

    qint64 bodyBound_;
    qint64 bytes_ = 0;
    int lines_ = 0;
    int interim_ = 0;
    bool expectStatus_ = true;
    bool inInterim_ = false;
    bool done_ = false;
    int status_ = 0;
    int version_ = 0;
    bool lastFraming_ = false;    // the line before was Content-Length or Transfer-Encoding
    Failure refusal_ = Failure::None;
    QList<QPair<QByteArray, QByteArray>> headers_;
    qint64 contentLength_ = -1;
    bool lengthSeen_ = false;
    bool lengthBad_ = false;
    bool lengthPast_ = false;
    bool chunked_ = false;
};

} // namespace transport
