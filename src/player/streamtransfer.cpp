/*
 * Runs one HTTP request for a media stream and feeds its body to libavformat through a custom AVIO
 * context. The order is start(), waitForStream(), reads that let the stream begin, then opened(),
 * which swaps the open's limits for the stream's. The context holds a pointer to this object and
 * is freed with it, so whoever reads through ioContext() must be done before the transfer is
 * destroyed.
 */
#include "player/streamtransfer.h"

#include "service/secretmask.h"
#include "transport/requestheaders.h"

#include <QUrl>

extern "C" {
#include <libavformat/avio.h>
#include <libavformat/version.h>
#include <libavutil/error.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int IoBufferBytes = 32 * 1024;

} // namespace

StreamTransfer::StreamTransfer(transport::Reader reader, int openMs, int idleMs)
    : streamLimits_(transport::TransferLimits::of(reader)), http_(streamLimits_)
{
    // The open as one: the connection, the head and the stream's start.
    transport::TransferLimits open = streamLimits_;
    // With openMs at 10000 the connection and the head may each take ten seconds, but wholeMs
    // holds both and the first reads to the same ten. Silence needs no bound of its own here.
    open.connectMs = openMs;
    open.headMs = openMs;
    open.wholeMs = openMs;
    open.idleMs = 0;
    http_.setLimits(open);
    // Changed only after http_ has its open limits; they wait here until opened() installs them. A
    // whole limit would cut off a live stream, which has no end.
    streamLimits_.idleMs = idleMs;
    streamLimits_.wholeMs = 0;
}

StreamTransfer::~StreamTransfer()
{
    if (io_) {
        // libavformat may have replaced the buffer it was given, so the context's current one is
        // freed, and before the context, which does not free it.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

bool StreamTransfer::takes(const QString& url)
{
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool StreamTransfer::start(const QString& url)
{
    const QUrl target(url);
    transport::HttpRequest request;
    request.url = target.toEncoded();
    // The request libavformat's own http protocol has always sent for the
    // software thread, for both threads; no metadata is asked into the stream.
    request.headers = {{"User-Agent", "Lavf/" AV_STRINGIFY(LIBAVFORMAT_VERSION)},
                       {"Accept", "*/*"},
                       {"Range", "bytes=0-"},
                       {"Connection", "close"},
                       {"Host", transport::hostHeader(target)}};
    // A compressed stream was inflated by both readers before.
    request.decodedEncodings = "gzip, deflate";
    return http_.start(request);
}

bool StreamTransfer::waitForStream()
{
    if (!http_.waitForHead())
        return false;
    const int status = http_.status();
    // A server that honours the Range header answers 206, so the whole 2xx class passes, not just
    // 200.
    if (status >= 200 && status <= 299)
        return true;
    // An error page or a redirect past the limit: no stream, and nothing more of it is read.
    refusedStatus_ = status;
    http_.abort();
    return false;
}

void StreamTransfer::opened()
{
    // A repeated call must not set the limits again on a running stream.
    if (opened_)
        return;
    opened_ = true;
    http_.setLimits(streamLimits_);
}

qint64 StreamTransfer::read(char* data, qint64 max)
{
    return http_.read(data, max);
}

void StreamTransfer::abort()
{
    http_.abort();
}

QString StreamTransfer::problem() const
{
    // Comes before the failure, because waitForStream() aborts after a refusal and Aborted gives
    // an empty text; a 404 still reads "http status 404".
    if (refusedStatus_ != 0)
        return QStringLiteral("http status %1").arg(refusedStatus_);
    switch (http_.failure()) {
    case transport::Failure::None:
    case transport::Failure::Aborted:
        return QString();
    case transport::Failure::Tls:
        return QStringLiteral("http ssl errors: %1").arg(maskSecrets(http_.detail()));
    case transport::Failure::ConnectTimeout:
    case transport::Failure::HeadTimeout:
    case transport::Failure::WholeTimeout:
        if (!opened_)
            return QStringLiteral("open timed out");
        break;
    default:
        break;
    }
    return QStringLiteral("http: %1").arg(QString::fromLatin1(transport::failureName(http_.failure())));
}

int StreamTransfer::readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<StreamTransfer*>(opaque);
    // Looked at between reads only; a read that is already waiting is ended by abort() from
    // another thread.
    if (self->interrupted_ && self->interrupted_()) {
        self->abort();
        return AVERROR_EXIT;
    }
    const qint64 n = self->read(reinterpret_cast<char*>(buffer), size);
    // libavformat wants the end of the data as AVERROR_EOF, not as 0; a negative count becomes an
    // I/O error.
    return n > 0 ? int(n) : n == 0 ? AVERROR_EOF : AVERROR(EIO);
}

AVIOContext* StreamTransfer::ioContext()
{
    if (io_)
        return io_;
    auto* buffer = static_cast<unsigned char*>(av_malloc(IoBufferBytes));
    io_ = buffer ? avio_alloc_context(buffer, IoBufferBytes, 0, this, &StreamTransfer::readPacket, nullptr, nullptr)
                 : nullptr;
    if (!io_) {
        // Without a context the buffer still belongs to this function; av_free() accepts null when
        // the first allocation failed.
        av_free(buffer);
        return nullptr;
    }
    // A live stream is read once, front to back.
    io_->seekable = 0;
    return io_;
}
