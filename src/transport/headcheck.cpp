/*
 * Judges a reply's head as a small state machine fed by line(). A status line opens each head,
 * header lines follow, and an empty line leads to endOfHead(), which goes back to waiting for a
 * status line after a 1xx head and otherwise gives the verdict on the framing. Length faults are
 * only noted on the way and judged there, so the order of the headers does not matter. A refusal
 * is final: refuse() stores the reason and line() then answers Refused to whatever follows.
 */
#include "transport/headcheck.h"

#include "transport/readers.h"

#include <limits>

namespace transport {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmed(const char* begin, const char* end)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    return QByteArray(begin, int(end - begin));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Matches whole list items, so "gzip, chunked" holds chunked but "xchunked" does not.
bool hasToken(const QByteArray& list, const QByteArray& token)
{
    for (const QByteArray& part : list.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

HeadCheck::HeadCheck(qint64 bodyBound) : bodyBound_(bodyBound) {}

// Overflow is tested before the digit goes in: after 922337203685477580 a 7 still fits and gives
// the largest qint64, while an 8 sets `past`. The loop then runs on, since a later non-digit must
// still give -1 and not -2.
qint64 HeadCheck::readLength(const QByteArray& value, qint64 bound)
{
    if (value.isEmpty())
        return -1;
    qint64 length = 0;
    bool past = false;
    for (const char c : value) {
        if (!isDigit(c))
            return -1;
        const int digit = c - '0';
        if (!past && length > (std::numeric_limits<qint64>::max() - digit) / 10)
            past = true;
        if (!past)
            length = length * 10 + digit;
    }
    if (past || (bound > 0 && length > bound))
        return -2;
    return length;
}

QByteArray HeadCheck::header(const QByteArray& name) const
{
    for (const auto& pair : headers_) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

HeadCheck::Step HeadCheck::refuse(Failure failure)
{
    refusal_ = failure;
    return Step::Refused;
}

HeadCheck::Step HeadCheck::line(const char* data, qint64 size)
{
    if (refusal_ != Failure::None)
        return Step::Refused;
    if (size > MaxHeadLineBytes)
        return refuse(Failure::HeadTooLarge);
    bytes_ += size;
    ++lines_;
    if (bytes_ > MaxHeadBytes || lines_ > MaxHeadLines)
        return refuse(Failure::HeadTooLarge);

    const char* end = data + size;
    if (end > data && end[-1] == '\n')
        --end;
    if (end > data && end[-1] == '\r')
        --end;
    if (done_) {
        // Trailers of a chunked body: counted, not read.
        return Step::Done;
    }
    if (expectStatus_) {
        expectStatus_ = false;
        return statusLine(QByteArray(data, int(end - data)));
    }
    // Only a line with nothing before its line end closes the head; one made of blanks does not.
    if (end == data)
        return endOfHead();
    if (inInterim_)
        return Step::More;   // an interim head's lines are only counted
    // A folded line goes on the one before: the framing is not read so.
    if (isBlank(*data))
        return lastFraming_ ? refuse(Failure::BadReply) : Step::More;
    const char* colon = static_cast<const char*>(memchr(data, ':', size_t(end - data)));
    lastFraming_ = false;
    if (!colon)
        return Step::More;
    const QByteArray name = trimmed(data, colon);
    const QByteArray value = trimmed(colon + 1, end);
    // A framing name is never empty, so colon[-1] below stays inside the line.
    const bool framing = name.compare("Content-Length", Qt::CaseInsensitive) == 0
                         || name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
    // No blank between a name and its colon: a framing header so written
    // is read one way here and another by libcurl.
    if (framing && isBlank(colon[-1]))
        return refuse(Failure::BadReply);
    lastFraming_ = framing;
    headers_.append({name, value});
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
        // A repeated length is accepted when it says the same: 5 and 5 pass, 5 and 6 set
        // lengthBad_, as does "5, 5" in one value, which is no plain number.
        const qint64 length = readLength(value, bodyBound_);
        if (length == -1)
            lengthBad_ = true;
        else if (length == -2)
            lengthPast_ = true;
        else if (lengthSeen_ && length != contentLength_)
            lengthBad_ = true;
        else
            contentLength_ = length;
        lengthSeen_ = true;
    } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 && hasToken(value, "chunked")) {
        chunked_ = true;
    }
    return Step::More;
}

// Walks the text with `at`, checking the size before each byte. "HTTP/1.1 200 OK" gives version_
// 11 and status_ 200, "HTTP/2 204" gives 20 and 204; "HTTP/1.1 2000" is refused for its fourth
// digit.
HeadCheck::Step HeadCheck::statusLine(const QByteArray& text)
{
    // "HTTP/" digit ["." digit] SP three digits [SP reason]
    if (!text.startsWith("HTTP/"))
        return refuse(Failure::BadReply);
    int at = 5;
    if (at >= text.size() || !isDigit(text.at(at)))
        return refuse(Failure::BadReply);
    version_ = (text.at(at) - '0') * 10;
    ++at;
    if (at < text.size() && text.at(at) == '.') {
        ++at;
        if (at >= text.size() || !isDigit(text.at(at)))
            return refuse(Failure::BadReply);
        version_ += text.at(at) - '0';
        ++at;
    }
    if (at >= text.size() || text.at(at) != ' ')
        return refuse(Failure::BadReply);
    ++at;
    if (at + 3 > text.size() || !isDigit(text.at(at)) || !isDigit(text.at(at + 1)) || !isDigit(text.at(at + 2)))
        return refuse(Failure::BadReply);
    if (at + 3 < text.size() && text.at(at + 3) != ' ')
        return refuse(Failure::BadReply);
    status_ = (text.at(at) - '0') * 100 + (text.at(at + 1) - '0') * 10 + (text.at(at + 2) - '0');
    if (status_ < 100)
        return refuse(Failure::BadReply);
    inInterim_ = status_ < 200;
    if (inInterim_ && ++interim_ > MaxInterimReplies)
        return refuse(Failure::HeadTooLarge);
    // Each status line starts a fresh head, so nothing an interim head left can be taken for the
    // final one's; bytes_, lines_ and interim_ run on.
    headers_.clear();
    contentLength_ = -1;
    lengthSeen_ = lengthBad_ = lengthPast_ = chunked_ = lastFraming_ = false;
    return Step::More;
}

HeadCheck::Step HeadCheck::endOfHead()
{
    if (inInterim_) {
        inInterim_ = false;
        expectStatus_ = true;
        return Step::More;
    }
    // Both framings at once could end the body at two different places, so neither is believed.
    if (chunked_ && lengthSeen_)
        return refuse(Failure::BadReply);
    if (lengthBad_)
        return refuse(Failure::BadReply);
    if (lengthPast_)
        return refuse(Failure::BodyTooLarge);
    done_ = true;
    return Step::Done;
}

} // namespace transport
