/*
 * Re-encodes a download with a picture tiled over its video while the body is still arriving, and
 * writes picture and sound to an output file. run() opens the input, then the output and the
 * filter graphs, then loops over packets. Video passes through decoder, graph, encoder and a
 * one-packet hold before the muxer; sound is copied or made AAC. Vectors indexed by input stream
 * number tie these stages together, and outputStreams_ maps that number to the output's. Encoders
 * are built from opened decoders and graphs from both, so the setup order is fixed. release()
 * undoes whatever was reached.
 */
#include "downloads/overlaythread.h"

#include "downloads/audiotranscoder.h"
#include "downloads/downloadreasons.h"
#include "downloads/outputfile.h"
#include "downloads/piecefeed.h"
#include "downloads/watermarkpicture.h"
#include "player/ffmpegthread.h"
#include "player/parametersets.h"
#include "player/picturesizeguard.h"
#include "transport/threadnames.h"

#include <QDebug>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

// The threshold is Info, so the debug line written per packet stays silent unless the category is
// switched on by a logging rule.
Q_LOGGING_CATEGORY(overlayPackets, "brenvik.overlay.packets", QtInfoMsg)

namespace {

constexpr int InputBufferBytes = 64 * 1024;
// The millisecond clock in which packets are placed and the asked end is compared; stream ticks
// are rescaled to and from it.
constexpr AVRational Ms{1, 1000};
// Past the asked end by this much on one stream, the copy is whole even
// while another stream has not come that far (a gap in the sound).
constexpr int64_t EndSlackMs = 2000;

// av_escape puts a backslash before each of `specials`, and before backslashes and quotes too, so
// a second pass also protects what the first one added. The text it returns is allocated by
// libavutil, hence copied into a QByteArray and released with av_free. A failure gives an empty
// array.
QByteArray escaped(const QByteArray& text, const char* specials)
{
    char* out = nullptr;
    if (av_escape(&out, text.constData(), specials, AV_ESCAPE_MODE_BACKSLASH, 0) < 0)
        return {};
    QByteArray result(out);
    av_free(out);
    return result;
}

// av_strerror fills the buffer with a generic text even for a code it does not know, so the result
// can go into a log line unchecked.
QString errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

} // namespace

OverlayThread::OverlayThread(QObject* parent) : QThread(parent)
{
    // QThread hands the object name to the system as the thread's name at start, so it has to be
    // set before start().
    setObjectName(QLatin1String(transport::threadname::Watermark));
}

// The order matters: the stop closes the input so that a blocked read can end, wait() lets run()
// return, and only then are the libav contexts freed, as the thread works on them until its last
// line.
OverlayThread::~OverlayThread()
{
    requestStop();
    wait();
    release();
}

// Builds the graph text. The first frame of the picture is turned by 45 degrees on a transparent
// square whose side is the picture's diagonal; loop repeats that one frame so that tile can fill
// its grid, and the second trim keeps a single mosaic. overlay then goes on showing this last
// frame over the whole video. A path `a:b,c.png` becomes `a\:b,c.png` after the first escape and
// `a\\:b\,c.png` after the second.
QByteArray OverlayThread::watermarkGraph(const QString& imagePath, const QSize& picture, const QSize& frame)
{
    // Twice escaped: once as the movie filter's option value, once for the graph.
    const QByteArray path = escaped(escaped(QFile::encodeName(imagePath), ":="), "[],;");
    // Ten copies a side at most, and no more than reach past the frame: what
    // lies beyond it is cut off anyway, and a large picture's mosaic would
    // otherwise cost a hundred times its turned square.
    int columns = 10;
    // These ten by ten stand when either size is invalid; there is then no crop either.
    int rows = 10;
    QByteArray crop;
    if (picture.isValid() && frame.isValid()) {
        // The side of the turned square, at least 1 so that the divisions below hold. A 300x400
        // picture gives 500; on a 1920x1080 frame the rounded-up divisions give 2419 / 500 = 4
        // columns and 1579 / 500 = 3 rows. The mosaic of 2000x1500 is then cropped to the frame.
        const qint64 side = std::max<qint64>(1, qint64(std::hypot(double(picture.width()), double(picture.height()))));
        columns = int(std::clamp<qint64>((frame.width() + side - 1) / side, 1, 10));
        rows = int(std::clamp<qint64>((frame.height() + side - 1) / side, 1, 10));
        // min() is needed because crop refuses an area larger than its input, and a small
        // picture's ten copies may not reach the frame's edge.
        crop = QStringLiteral(",crop=w='min(iw,%1)':h='min(ih,%2)':x=0:y=0").arg(frame.width()).arg(frame.height()).toLatin1();
    }
    return "movie=" + path
           + "[im]; [im]trim=end_frame=1, rotate='-45*PI/180:ow=hypot(iw,ih):oh=ow:c=none', "
             "loop=-1:1:0,tile=" + QByteArray::number(columns) + "x" + QByteArray::number(rows)
           + ",trim=end_frame=1" + crop + "[wm];[in][wm]overlay=0:0";
}

// Called from outside the thread. The flag goes first, so that a read woken by close() already
// finds the stop requested; the flag alone would not wake a reader waiting for more of the body.
void OverlayThread::requestStop()
{
    stopRequested.store(true, std::memory_order_relaxed);
    if (input)
        input->close();
}

// libavformat polls this during blocking work; a nonzero answer makes it give up with
// AVERROR_EXIT.
int OverlayThread::interruptCallback(void* opaque)
{
    return static_cast<OverlayThread*>(opaque)->isStopRequested() ? 1 : 0;
}

// The input's read result in libavformat's terms: a positive count is passed on, 0 is the orderly
// end, and a negative value becomes AVERROR_EXIT. That last code stays in io_->error, from which
// copyPackets() tells a cut body from a finished one.
int OverlayThread::readInput(void* opaque, uint8_t* buffer, int size)
{
    const int n = static_cast<OverlayThread*>(opaque)->input->read(buffer, size);
    return n > 0 ? n : n == 0 ? AVERROR_EOF : AVERROR_EXIT;
}

// The first reason wins. openInput() can therefore name a precise one, such as a picture that is
// too large, and the general one its caller sets afterwards has no effect.
void OverlayThread::setFailure(const QString& reason)
{
    if (failure_.isEmpty())
        failure_ = reason;
}

// The thread's body. Everything one run leaves behind for reading is reset first, so the object
// can be started again. INT64_MIN marks an origin not yet known, because 0 is a valid time.
void OverlayThread::run()
{
    result_ = 0;
    failure_.clear();
    receivedMs_.store(0);
    skippedMs_.store(0);
    reachedEnd_.store(false);
    originMs_ = INT64_MIN;
    endState_.clear();
    streamOrigins_.clear();
    // The picture as it is now: it may have changed since it was chosen.
    const QString refused = watermark::pictureRefusal(watermark);
    // The picture is checked before the input is opened, so a refused one costs no decoding and
    // creates no output file.
    if (!refused.isEmpty()) {
        qDebug().noquote() << "OverlayThread:" << refused;
        result_ = AVERROR(EINVAL);
        setFailure(refused);
    } else if (openSource() && setUpOutput()) {
        int readCode = 0;
        const int processError = copyPackets(&readCode);
        finish(processError, readCode);
    }
    // Whatever the download still receives is of no use here now.
    if (input)
        input->close();
}

// The input opened from the download's body; false (the result and the
// reason set, everything released) when it fails or a stop came.
bool OverlayThread::openSource()
{
    const int rc = input ? openInput() : AVERROR(EINVAL);
    if (rc >= 0 && !isStopRequested())
        return true;
    // Releasing here covers an openInput() that stopped halfway, since it returns on its errors
    // without cleaning up.
    release();
    if (isStopRequested()) {
        result_ = AVERROR_EXIT;
        return false;
    }
    qDebug() << "OverlayThread: the input does not open:" << errorText(rc);
    // A failed open is reported as 1, while later failures keep their negative libav code. The
    // code itself only chooses the reason: those listed below mean that the body holds no readable
    // video, the others that the copy could not begin.
    result_ = 1;
    switch (rc) {
    case AVERROR_INVALIDDATA:
    case AVERROR_EOF:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND: setFailure(downloadreason::noVideo()); break;
    default: setFailure(QStringLiteral("Копию с водяным знаком не удалось начать")); break;
    }
    return false;
}

// The output file, its encoders and the watermark graphs; false (reported) on failure.
bool OverlayThread::setUpOutput()
{
    // Files and encoders come before the graphs, because each graph is told the pixel format its
    // encoder takes. A failure at either step releases everything; when the header was not
    // written, that also discards the output.
    result_ = openOutputFile();
    if (result_ < 0) {
        qDebug() << "error open output file: " << output << errorText(result_);
        setFailure(result_ == AVERROR(ENOSPC) ? downloadreason::writeFailed(output, true)
                                              : QStringLiteral("Копию с водяным знаком не удалось начать"));
        release();
        return false;
    }
    result_ = initWatermarkFilters();
    if (result_ < 0) {
        qDebug() << "error init filter: " << errorText(result_);
        setFailure(QStringLiteral("Водяной знак не удалось наложить"));
        release();
        return false;
    }
    return true;
}

// Packets until the input ends, a stop or a failure: video re-encoded, the
// rest copied. Returns the processing error (0: none); `readCode` gets the
// read's end code.
int OverlayThread::copyPackets(int* readCode)
{
    // One packet is reused for the whole loop, so each way through the body must unreference it
    // before the next read. After a stop, `readCode` keeps the caller's 0, which finish() does not
    // take for an error.
    AVPacket* packet = av_packet_alloc();
    int processError = 0;
    while (packet && !isStopRequested()) {
        const int rc = av_read_frame(input_, packet);
        if (rc < 0) {
            // A demuxer reports a cut input as the end; the reader knows better.
            *readCode = rc == AVERROR_EOF && io_ && io_->error < 0 && io_->error != AVERROR_EOF ? io_->error : rc;
            qDebug() << "Error read frame" << errorText(*readCode);
            break;
        }
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        qCDebug(overlayPackets) << "Demuxer gave frame of stream_index " << index;
        // A track the copy leaves out (the text the reader makes of metadata
        // repeated in the stream, one that came after the head) is not read on.
        if (outputStream(index) < 0) {
            // The negative output index must be caught before the packet is placed, so that such a
            // track neither moves the time anchor nor holds up the end of the copy.
            av_packet_unref(packet);
            continue;
        }
        // Placing comes before the end check, as the check needs the continuous time. With 5000 ms
        // inserted, a packet placed at 65000 is judged as 60000. A packet without stamps stays at
        // INT64_MIN, and nothing is subtracted from it, which would overflow.
        const int64_t placedMs = placePacket(index, packet);
        // The end by what was recorded: not the time a camera's restart put in front.
        if (pastEnd(index, placedMs == INT64_MIN ? placedMs : placedMs - anchor_.insertedMs(int(index)))) {
            av_packet_unref(packet);
            if (reachedEnd_.load()) {
                *readCode = AVERROR_EOF;  // the piece asked is whole: as at the input's end
                break;
            }
            // This stream has reached its end but another has not: the packet is dropped and
            // reading goes on for the others.
            continue;
        }
        // Only streams with a decoder were given a graph, so its presence separates the video from
        // what is copied.
        if (index < streamFilters_.size() && streamFilters_[index].graph) {
            processError = decodeAndFilter(index, packet);
        } else {
            processError = copyPacket(index, packet);
        }
        av_packet_unref(packet);
        if (processError < 0)
            break;
    }
    av_packet_free(&packet);
    return processError;
}

// The flush of every stream, the trailer and the result: a cut input or
// nothing watermarked is a failure, a stop is not.
void OverlayThread::finish(int processError, int readCode)
{
    // Read once, so that a stop arriving during the flush does not change how this run is judged
    // halfway through.
    const bool stopped = isStopRequested();
    bool filtered = false;
    if (processError < 0) {
        result_ = processError;
    } else {
        result_ = 0;
        // Flushing also runs after a stop, so the partial copy gets the frames still held in the
        // decoder, the graph and the encoder. It is left out after a processing error, whose code
        // becomes the result directly.
        for (unsigned i = 0; i < streamFilters_.size() && result_ >= 0; ++i) {
            if (!streamFilters_[i].graph)
                continue;
            filtered = true;
            result_ = flushStream(i);
        }
        if (result_ >= 0)
            result_ = flushTranscoders();
        // A read error counts only when nothing else failed and no stop was asked. The order of
        // the two checks lets a cut body be reported as such, even if it also had no video.
        if (result_ >= 0 && !stopped && readCode < 0 && readCode != AVERROR_EOF)
            result_ = readCode;
        if (result_ >= 0 && !stopped && !filtered)
            result_ = readCode < 0 ? readCode : AVERROR_STREAM_NOT_FOUND;
    }
    // The trailer is written after a failure too, as the header is already there and the muxer
    // completes its file here. Its own error becomes the result only if there was none before, so
    // the earlier cause is kept.
    const int trailer = av_write_trailer(outputContext_);
    if (trailer < 0 && result_ >= 0)
        result_ = trailer;
    // This closes the output before the reason is composed. The reason therefore rests on local
    // values alone.
    release();

    if (result_ < 0) {
        qDebug() << "Error occurred:" << result_ << errorText(result_);
        if (processError < 0)
            setFailure(processError == AVERROR(ENOSPC) ? downloadreason::writeFailed(output, true)
                                                       : QStringLiteral("Видео не удалось перекодировать"));
        else if (readCode < 0 && readCode != AVERROR_EOF)
            setFailure(QStringLiteral("Запись пришла не вся"));
        else if (!filtered)
            setFailure(QStringLiteral("В загрузке нет видео"));
        else
            setFailure(trailer == AVERROR(ENOSPC) ? downloadreason::writeFailed(output, true)
                                                  : QStringLiteral("Копию с водяным знаком не удалось дописать"));
    }
}

// Opens the body as a custom, unseekable I/O, bounds the picture size during probing and opens a
// decoder for each video stream. Returns 0 or a negative code; whatever was made by then stays in
// the members, for release() to free.
int OverlayThread::openInput()
{
    // The context is allocated by hand because the interrupt callback and the I/O must be in place
    // before avformat_open_input() reads its first bytes.
    input_ = avformat_alloc_context();
    if (!input_)
        return AVERROR(ENOMEM);
    input_->interrupt_callback.callback = &OverlayThread::interruptCallback;
    input_->interrupt_callback.opaque = this;
    auto* buffer = static_cast<unsigned char*>(av_malloc(InputBufferBytes));
    io_ = buffer ? avio_alloc_context(buffer, InputBufferBytes, 0, this, &OverlayThread::readInput, nullptr, nullptr)
                 : nullptr;
    if (!io_) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    // The body comes in order, so demuxers are told not to seek back or jump to the end.
    io_->seekable = 0;
    input_->pb = io_;
    int rc = avformat_open_input(&input_, nullptr, nullptr, nullptr);
    // On failure avformat_open_input() frees the context and sets input_ to null. A custom I/O is
    // not closed by it, so io_ remains for release().
    if (rc < 0) {
        qDebug() << "Cannot open input file ret:" << rc << errorText(rc);
        return rc;
    }
    // The picture's size is read from the bytes before the analysis decodes
    // one; its probing decoders and ours are bounded as the player's are.
    // The guard stands in front of this input's own I/O as of any other.
    input_->flags &= ~AVFMT_FLAG_CUSTOM_IO;
    sizeGuard_ = PictureSizeGuard::install(input_, FFmpegThread::MaxPicturePixels);
    // With the flag set again, closing the input leaves its I/O alone, and release() can free io_
    // itself without a double free.
    input_->flags |= AVFMT_FLAG_CUSTOM_IO;
    anchor_ = StampAnchor(1);
    // avformat_find_stream_info() takes an array with one dictionary per stream known at the call.
    // It may leave entries in them, so they are freed whatever it returned.
    std::vector<AVDictionary*> streamOptions(input_->nb_streams, nullptr);
    for (AVDictionary*& o : streamOptions)
        av_dict_set_int(&o, "max_pixels", FFmpegThread::MaxPicturePixels, 0);
    rc = avformat_find_stream_info(input_, streamOptions.empty() ? nullptr : streamOptions.data());
    for (AVDictionary*& o : streamOptions)
        av_dict_free(&o);
    // `rc` is not returned at once: a refused picture can itself make the analysis fail, and then
    // the size is the reason worth telling. A known size is reported below with its numbers, a
    // refusal without one right here.
    QSize refused;
    if (sizeGuard_) {
        sizeGuard_->stopWatching();
        refused = sizeGuard_->refusedSize();
        if (refused.isEmpty() && !sizeGuard_->refusal().isEmpty()) {
            qDebug() << "OverlayThread: input refused:" << sizeGuard_->refusal();
            setFailure(QStringLiteral("Картинка записи больше допустимой или не читается: копия с водяным знаком "
                                      "не делается"));
            return AVERROR_INVALIDDATA;
        }
    }
    // A second check, on the sizes the analysis settled on; it stops at the first stream that is
    // too large.
    for (unsigned i = 0; i < input_->nb_streams && refused.isEmpty() && rc >= 0; ++i) {
        const AVCodecParameters* par = input_->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0 && par->height > 0
            && !pictureSizeWithinBound(par->width, par->height, FFmpegThread::MaxPicturePixels))
            refused = QSize(par->width, par->height);
    }
    if (!refused.isEmpty()) {
        qDebug() << "OverlayThread: picture too large:" << refused;
        setFailure(QStringLiteral("Картинка %1×%2 больше допустимой: копия с водяным знаком не делается")
                       .arg(refused.width())
                       .arg(refused.height()));
        return AVERROR_INVALIDDATA;
    }
    if (rc < 0) {
        qDebug() << "Cannot find stream information";
        return rc;
    }
    // Sized to the streams known now. A stream added later by the demuxer has no entry here, and
    // this vector must not be indexed with its number.
    streamCodecs_.assign(input_->nb_streams, StreamCodecs());
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        AVStream* stream = input_->streams[i];
        // Only the video is decoded; every other stream is copied as it comes.
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) {
            qDebug() << "Failed to find decoder for stream #" << i;
            return AVERROR_DECODER_NOT_FOUND;
        }
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        if (!decoder) {
            qDebug() << "Failed to allocate the decoder context for stream #" << i;
            return AVERROR(ENOMEM);
        }
        // Stored before it is set up, so that a failure in the lines below leaves it where
        // release() frees it.
        streamCodecs_[i].decoder = decoder;
        rc = avcodec_parameters_to_context(decoder, stream->codecpar);
        if (rc < 0) {
            qDebug() << "Failed to copy decoder parameters to input decoder context for stream #" << i;
            return rc;
        }
        decoder->pkt_timebase = stream->time_base;
        decoder->max_pixels = FFmpegThread::MaxPicturePixels;
        // The rate is carried from here into the encoder, and muxHeld() uses it as a last resort
        // for a packet's duration.
        decoder->framerate = av_guess_frame_rate(input_, stream, nullptr);
        decoder->thread_count = 0;  // as many as the machine has; the drain at the end collects them
        rc = avcodec_open2(decoder, codec, nullptr);
        if (rc < 0) {
            qDebug() << "Failed to open decoder for stream #" << i;
            return rc;
        }
    }
    return 0;
}

// Creates one output stream per picture or sound track, with an encoder, a transcoder or plain
// copied parameters, then the file and its header. Nothing touches the disk until all streams are
// set up, so a codec that cannot be used leaves the output path as it was.
int OverlayThread::openOutputFile()
{
    const QByteArray path = QFile::encodeName(output);
    const QByteArray format = outputFormat.toLatin1();
    // An empty format name is passed as null, and libavformat then picks the muxer by the path's
    // extension.
    avformat_alloc_output_context2(&outputContext_, nullptr, format.isEmpty() ? nullptr : format.constData(),
                                   path.constData());
    if (!outputContext_) {
        qDebug() << "Could not create output context";
        return AVERROR_UNKNOWN;
    }
    // -1 stands for a track that is left out. Output numbers may therefore differ from the
    // input's: with data, video and sound as 0, 1 and 2, the video becomes 0 and the sound 1.
    outputStreams_.assign(input_->nb_streams, -1);
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        AVStream* in = input_->streams[i];
        // The copy is the picture and its sound; any other track of the input stays out.
        const AVMediaType type = in->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            qDebug() << "OverlayThread: stream #" << i << "of type" << av_get_media_type_string(type) << "left out";
            continue;
        }
        AVStream* out = avformat_new_stream(outputContext_, nullptr);
        if (!out) {
            qDebug() << "Failed allocating output stream";
            return AVERROR_UNKNOWN;
        }
        outputStreams_[i] = out->index;
        AVCodecContext* decoder = streamCodecs_[i].decoder;
        if (decoder) {
            // The copy keeps the input's codec, so the encoder is looked up by the decoder's id.
            const AVCodec* codec = avcodec_find_encoder(decoder->codec_id);
            if (!codec) {
                qDebug() << "Necessary encoder not found";
                return AVERROR_INVALIDDATA;
            }
            AVCodecContext* encoder = avcodec_alloc_context3(codec);
            if (!encoder) {
                qDebug() << "Failed to allocate the encoder context";
                return AVERROR(ENOMEM);
            }
            streamCodecs_[i].encoder = encoder;
            encoder->width = decoder->width;
            encoder->height = decoder->height;
            encoder->sample_aspect_ratio = decoder->sample_aspect_ratio;
            // The encoder's first listed format, or the decoder's if it lists none. The graph's
            // sink is limited to this same format and converts where they differ.
            encoder->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : decoder->pix_fmt;
            // Frames keep the input's clock, so camera jitter never gives two frames one time stamp.
            encoder->time_base = in->time_base;
            encoder->framerate = decoder->framerate;
            // Containers with a global header want the parameter sets in the stream's extradata
            // instead of in the packets. The flag has to be set before the encoder is opened,
            // which is when the extradata is made.
            if (outputContext_->oformat->flags & AVFMT_GLOBALHEADER)
                encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            int rc = avcodec_open2(encoder, codec, nullptr);
            if (rc < 0) {
                qDebug() << "Cannot open video encoder for stream #" << i;
                return rc;
            }
            rc = avcodec_parameters_from_context(out->codecpar, encoder);
            if (rc < 0) {
                qDebug() << "Failed to copy encoder parameters to output stream #" << i;
                return rc;
            }
            // Only a wish: avformat_write_header() may choose another time base. Packets are for
            // this reason rescaled to the stream's own value later on.
            out->time_base = encoder->time_base;
        } else if (type == AVMEDIA_TYPE_AUDIO && AudioTranscoder::needed(in->codecpar->codec_id, outputContext_->oformat->name)) {
            auto transcoder = std::make_unique<AudioTranscoder>();
            int rc = transcoder->open(in->codecpar, in->time_base,
                                      (outputContext_->oformat->flags & AVFMT_GLOBALHEADER) != 0);
            if (rc >= 0)
                rc = transcoder->copyParameters(out->codecpar);
            if (rc < 0) {
                qDebug() << "The sound of stream #" << i << "cannot be made AAC:" << transcoder->errorString();
                return rc;
            }
            out->time_base = transcoder->timeBase();
            // Grown only once a transcoder is needed, so copyPacket() checks the size before it
            // indexes. Resizing keeps the ones already stored.
            transcoders_.resize(input_->nb_streams);
            transcoders_[i] = std::move(transcoder);
        } else {
            const int rc = avcodec_parameters_copy(out->codecpar, in->codecpar);
            if (rc < 0) {
                qDebug() << "Copying parameters for stream #" << i << " failed";
                return rc;
            }
            // A tag from the input's container may mean nothing in the output's; with 0 the muxer
            // chooses its own.
            out->codecpar->codec_tag = 0;
            out->time_base = in->time_base;
        }
    }
    // The last chance to stop before a file is created or an existing one is emptied.
    if (isStopRequested())
        return AVERROR_EXIT;
    if (!(outputContext_->oformat->flags & AVFMT_NOFILE)) {
        // Asked before avio_open(), which creates the file and would make the answer true in every
        // case. discardOutput() needs it to choose between emptying and removing.
        fileExisted_ = QFile::exists(output);
        const int rc = avio_open(&outputContext_->pb, path.constData(), AVIO_FLAG_WRITE);
        if (rc < 0) {
            qDebug() << "Could not open output file:" << output;
            return rc;
        }
        fileCreated_ = true;
    }
    const int rc = avformat_write_header(outputContext_, nullptr);
    if (rc < 0) {
        qDebug() << "Error occurred when opening output file" << errorText(rc);
        return rc;
    }
    // From here on release() leaves the file in place, even if a later step fails.
    headerWritten_ = true;
    return 0;
}

// One graph per video stream, each sized to that stream's frame. Entries of other streams keep an
// empty graph, which is what copyPackets() and finish() test.
int OverlayThread::initWatermarkFilters()
{
    streamFilters_.assign(input_->nb_streams, StreamFilters());
    const QSize picture = watermark::pictureSize(watermark);
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        AVCodecContext* decoder = streamCodecs_[i].decoder;
        if (!decoder)
            continue;
        const int rc = initVideoFilter(i, watermarkGraph(watermark, picture, QSize(decoder->width, decoder->height)));
        if (rc < 0)
            return rc;
    }
    return 0;
}

// Sets up buffer source, parsed graph text and buffer sink for one stream. On failure the
// half-made graph stays in streamFilters_, and release() frees it together with its source and
// sink.
int OverlayThread::initVideoFilter(unsigned stream, const QByteArray& graphText)
{
    AVCodecContext* decoder = streamCodecs_[stream].decoder;
    AVCodecContext* encoder = streamCodecs_[stream].encoder;
    StreamFilters& filters = streamFilters_[stream];
    const AVFilter* bufferSource = avfilter_get_by_name("buffer");
    const AVFilter* bufferSink = avfilter_get_by_name("buffersink");
    if (!bufferSource || !bufferSink) {
        qDebug() << "filtering source or sink element not found";
        return AVERROR_UNKNOWN;
    }
    filters.graph = avfilter_graph_alloc();
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    int rc = 0;
    if (!filters.graph || !outputs || !inputs) {
        rc = AVERROR(ENOMEM);
    } else {
        const AVRational timeBase = input_->streams[stream]->time_base;
        // An unknown aspect is stored as 0/1, which the graph is not given; square pixels, 1/1,
        // stand in for it.
        const AVRational aspect = decoder->sample_aspect_ratio.num > 0 ? decoder->sample_aspect_ratio : AVRational{1, 1};
        const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                                    .arg(decoder->width).arg(decoder->height).arg(int(decoder->pix_fmt))
                                    .arg(timeBase.num).arg(timeBase.den).arg(aspect.num).arg(aspect.den)
                                    .toLatin1();
        rc = avfilter_graph_create_filter(&filters.source, bufferSource, "in", args.constData(), nullptr,
                                          filters.graph);
        if (rc < 0) {
            qDebug() << "Cannot create buffer source";
        } else if ((rc = avfilter_graph_create_filter(&filters.sink, bufferSink, "out", nullptr, nullptr,
                                                      filters.graph)) < 0) {
            qDebug() << "Cannot create buffer sink";
        } else {
            const enum AVPixelFormat formats[] = {encoder->pix_fmt, AV_PIX_FMT_NONE};
            rc = av_opt_set_int_list(filters.sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
            if (rc < 0)
                qDebug() << "Cannot set output pixel format";
        }
        if (rc >= 0) {
            // The names look swapped but are seen from the graph text's outside: the source's open
            // output feeds the label `in`, and the sink's open input takes what the text leaves
            // unlabelled, under the name `out`.
            outputs->name = av_strdup("in");
            outputs->filter_ctx = filters.source;
            outputs->pad_idx = 0;
            outputs->next = nullptr;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = filters.sink;
            inputs->pad_idx = 0;
            inputs->next = nullptr;
            if (!outputs->name || !inputs->name)
                rc = AVERROR(ENOMEM);
        }
        // The parser takes the two lists and hands back what it left unlinked, so it gets their
        // addresses, and they are freed after it in either case.
        if (rc >= 0 && (rc = avfilter_graph_parse_ptr(filters.graph, graphText.constData(), &inputs, &outputs,
                                                      nullptr)) < 0)
            qDebug() << "Cannot parse the filter graph:" << errorText(rc);
        if (rc >= 0 && (rc = avfilter_graph_config(filters.graph, nullptr)) < 0)
            qDebug() << "Cannot configure the filter graph:" << errorText(rc);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    return rc;
}

// Sends one packet and takes out every frame that is ready; a null packet starts the drain at the
// end. Decoding errors are logged and give 0, so a damaged packet costs some frames and not the
// copy. Only errors from the graph, the encoder, the muxer or a failed allocation come back.
int OverlayThread::decodeAndFilter(unsigned stream, const AVPacket* packet)
{
    AVCodecContext* decoder = streamCodecs_[stream].decoder;
    int rc = avcodec_send_packet(decoder, packet);
    if (rc < 0 && rc != AVERROR_EOF) {
        qDebug() << "Decoding failed" << errorText(rc);
        return 0;
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return AVERROR(ENOMEM);
    int result = 0;
    while (result >= 0) {
        rc = avcodec_receive_frame(decoder, frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0) {
            qDebug() << "Decoding failed" << errorText(rc);
            break;
        }
        if (frame->pts == AV_NOPTS_VALUE)
            frame->pts = frame->best_effort_timestamp;
        // The muxer's order depends on time stamps, so a frame for which even the decoder's best
        // estimate gives none cannot be placed.
        if (frame->pts == AV_NOPTS_VALUE) {
            qDebug() << "A decoded frame without a time stamp is dropped";
        } else {
            result = filterAndEncode(frame, stream);
        }
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    return result;
}

// Feeds one frame to the graph and encodes whatever comes out; a null frame tells the graph that
// its input has ended. With flags 0 the graph takes over the frame's references, and the caller
// gets back an empty frame to reuse.
int OverlayThread::filterAndEncode(AVFrame* frame, unsigned stream)
{
    StreamFilters& filters = streamFilters_[stream];
    int rc = av_buffersrc_add_frame_flags(filters.source, frame, 0);
    if (rc < 0) {
        qDebug() << "Error while feeding the filtergraph";
        return rc;
    }
    AVFrame* filtered = av_frame_alloc();
    if (!filtered)
        return AVERROR(ENOMEM);
    AVCodecContext* encoder = streamCodecs_[stream].encoder;
    const AVRational sinkBase = av_buffersink_get_time_base(filters.sink);
    int result = 0;
    for (;;) {
        rc = av_buffersink_get_frame(filters.sink, filtered);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0) {
            result = rc;
            break;
        }
        // The decoded frame still carries the input's picture type. Cleared, it no longer forces
        // that type on the encoder, which then places key frames by its own rules.
        filtered->pict_type = AV_PICTURE_TYPE_NONE;
        int64_t pts = av_rescale_q(filtered->pts, sinkBase, encoder->time_base);
        // The muxer refuses a time stamp that does not grow.
        if (lastPts_.size() <= stream)
            lastPts_.resize(stream + 1, AV_NOPTS_VALUE);
        // With a last stamp of 1000, a frame at 1000 or 990 is moved to 1001. The stamps are in
        // the encoder's time base, and the list lives as long as the run.
        if (lastPts_[stream] != AV_NOPTS_VALUE && pts <= lastPts_[stream])
            pts = lastPts_[stream] + 1;
        lastPts_[stream] = pts;
        filtered->pts = pts;
        result = encodeAndMux(filtered, stream);
        av_frame_unref(filtered);
        if (result < 0)
            break;
    }
    av_frame_free(&filtered);
    return result;
}

int OverlayThread::encodeAndMux(AVFrame* frame, unsigned stream)
{
    AVCodecContext* encoder = streamCodecs_[stream].encoder;
    int rc = avcodec_send_frame(encoder, frame);
    // AVERROR_EOF means the encoder was already flushed. A frame is then dropped without an error,
    // while a flush still writes out the packet being held.
    if (rc < 0)
        return rc != AVERROR_EOF ? rc : frame ? 0 : muxHeld(stream, nullptr);
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return AVERROR(ENOMEM);
    int result = 0;
    for (;;) {
        rc = avcodec_receive_packet(encoder, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0) {
            result = rc;
            break;
        }
        // The encoder knows nothing of streams, so the output number is set here, and the stamps
        // go from its clock to the one the muxer settled on.
        packet->stream_index = outputStream(stream);
        av_packet_rescale_ts(packet, encoder->time_base, outputContext_->streams[outputStream(stream)]->time_base);
        result = muxHeld(stream, packet);
        if (result < 0)
            break;
    }
    av_packet_free(&packet);
    // At the end the last packet goes too, with the duration of the one before.
    if (!frame && result >= 0)
        result = muxHeld(stream, nullptr);
    return result;
}

// Each encoded packet waits for the next of its stream, whose time stamp
// gives its duration: without one the muxer's edit list cuts the last frame.
int OverlayThread::muxHeld(unsigned stream, AVPacket* packet)
{
    if (heldPackets_.size() <= stream)
        heldPackets_.resize(stream + 1, nullptr);
    AVPacket*& held = heldPackets_[stream];
    int result = 0;
    if (held) {
        AVStream* out = outputContext_->streams[outputStream(stream)];
        // A held packet at 3000 followed by one at 6003 lasts 3003. If there is no next one, or
        // its stamp does not grow, the packet's own duration is taken, then the previous one's,
        // then one frame at the stream's rate: 40 ticks at 25 frames a second on a 1/1000 clock.
        int64_t duration = packet ? packet->dts - held->dts : 0;
        if (duration <= 0)
            duration = held->duration > 0 ? held->duration : lastDurations_[stream];
        if (duration <= 0 && out->avg_frame_rate.num > 0)
            duration = av_rescale_q(1, av_inv_q(out->avg_frame_rate), out->time_base);
        if (duration <= 0 && streamCodecs_[stream].encoder && streamCodecs_[stream].encoder->framerate.num > 0)
            duration = av_rescale_q(1, av_inv_q(streamCodecs_[stream].encoder->framerate), out->time_base);
        held->duration = duration;
        lastDurations_[stream] = duration;
        result = av_interleaved_write_frame(outputContext_, held);
        av_packet_free(&held);
    }
    if (packet && result >= 0) {
        held = av_packet_alloc();
        if (!held)
            return AVERROR(ENOMEM);
        // Moves the data without copying and leaves the caller's packet blank, ready for the next
        // avcodec_receive_packet().
        av_packet_move_ref(held, packet);
    }
    return result;
}

// Streams stop at the asked end; the copy is whole once every stream that
// has come has passed it, or one has passed it by the slack.
bool OverlayThread::pastEnd(unsigned stream, int64_t placedMs)
{
    if (endMs <= 0 || placedMs == INT64_MIN)
        return false;
    if (endState_.size() <= stream) {
        endState_.resize(stream + 1, 0);
        streamOrigins_.resize(stream + 1, INT64_MIN);
    }
    if (originMs_ == INT64_MIN)
        originMs_ = placedMs;
    if (streamOrigins_[stream] == INT64_MIN)
        streamOrigins_[stream] = placedMs;
    // Each stream's length counts from its own first packet.
    if (placedMs - streamOrigins_[stream] < endMs) {
        if (endState_[stream] == 0)
            endState_[stream] = 1;
        return false;
    }
    endState_[stream] = 2;
    // Streams still in state 0 do not count, so a track that is announced but sends nothing cannot
    // keep the copy waiting.
    const bool all = std::none_of(endState_.begin(), endState_.end(), [](int state) { return state == 1; });
    if (all || placedMs - originMs_ >= endMs + EndSlackMs)
        reachedEnd_.store(true);
    return true;
}

// A packet's stamps on the output's continuous time (as the FLV way places them).
int64_t OverlayThread::placePacket(unsigned stream, AVPacket* packet)
{
    const AVRational timeBase = input_->streams[stream]->time_base;
    // The decoding stamp is preferred because it grows in the order of arrival, whereas display
    // stamps jump back and forth where frames are reordered.
    const int64_t source = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (source == AV_NOPTS_VALUE)
        return INT64_MIN;
    const int64_t sourceMs = av_rescale_q(source, timeBase, Ms);
    const int64_t placedMs = anchor_.place(int(stream), sourceMs);
    if (placedMs != sourceMs) {
        // The shift is converted back to ticks: on a 1/90000 clock, a packet moved from 10000 ms
        // to 4000 ms gets -6000 ms, or -540000 ticks.
        const int64_t shift = av_rescale_q(placedMs - sourceMs, Ms, timeBase);
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts += shift;
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts += shift;
    }
    // Progress counts to the packet's end, and an unknown or negative duration counts as 0. The
    // value only grows within a run, so a stream lagging behind the others does not set it back.
    const int64_t packetEnd = placedMs + av_rescale_q(std::max<int64_t>(packet->duration, 0), timeBase, Ms);
    if (packetEnd > receivedMs_.load(std::memory_order_relaxed))
        receivedMs_.store(packetEnd, std::memory_order_relaxed);
    skippedMs_.store(anchor_.skippedMs(), std::memory_order_relaxed);
    return placedMs;
}

// A packet of a stream that is not watermarked: copied, or transcoded.
int OverlayThread::copyPacket(unsigned stream, AVPacket* packet)
{
    if (stream < transcoders_.size() && transcoders_[stream]) {
        AudioTranscoder* transcoder = transcoders_[stream].get();
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts == AV_NOPTS_VALUE)
            return 0;
        return transcoder->send(packet->data, packet->size, pts,
                                [this, stream](AVPacket* encoded) { return writeTranscoded(stream, encoded); });
    }
    AVStream* out = outputContext_->streams[outputStream(stream)];
    packet->stream_index = out->index;
    av_packet_rescale_ts(packet, input_->streams[stream]->time_base, out->time_base);
    // The byte position belonged to the input file; -1 marks it as unknown.
    packet->pos = -1;
    // The muxer refuses a time stamp that does not grow.
    if (lastPts_.size() <= stream)
        lastPts_.resize(stream + 1, AV_NOPTS_VALUE);
    if (packet->dts != AV_NOPTS_VALUE) {
        if (lastPts_[stream] != AV_NOPTS_VALUE && packet->dts <= lastPts_[stream]) {
            // If the last stamp was 500, a packet at 498 is shifted by 3 to 501. The display stamp
            // moves along, since it must not fall before the decoding stamp.
            const int64_t shift = lastPts_[stream] + 1 - packet->dts;
            packet->dts += shift;
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts += shift;
        }
        lastPts_[stream] = packet->dts;
    }
    return av_interleaved_write_frame(outputContext_, packet);
}

// Takes the samples still held by each transcoder and writes them. It has to run before the
// trailer, after which the muxer accepts no more packets.
int OverlayThread::flushTranscoders()
{
    for (unsigned i = 0; i < transcoders_.size(); ++i) {
        if (!transcoders_[i])
            continue;
        const int rc = transcoders_[i]->flush([this, i](AVPacket* encoded) { return writeTranscoded(i, encoded); });
        if (rc < 0)
            return rc;
    }
    return 0;
}

// The callback for what a transcoder produces, in the loop and in the flush alike. Its clock is
// the transcoder's and not the input's, so the rescaling starts from there.
int OverlayThread::writeTranscoded(unsigned stream, AVPacket* encoded)
{
    AVStream* out = outputContext_->streams[outputStream(stream)];
    encoded->stream_index = out->index;
    av_packet_rescale_ts(encoded, transcoders_[stream]->timeBase(), out->time_base);
    encoded->pos = -1;
    return av_interleaved_write_frame(outputContext_, encoded);
}

// The decoder's held frames, then the graph's, then the encoder's.
int OverlayThread::flushStream(unsigned stream)
{
    int rc = decodeAndFilter(stream, nullptr);
    if (rc >= 0 && (rc = filterAndEncode(nullptr, stream)) < 0)
        qDebug() << "Flushing filter failed";
    if (rc >= 0) {
        qDebug() << "Flushing stream #" << stream << "encoder";
        if ((rc = encodeAndMux(nullptr, stream)) < 0)
            qDebug() << "Flushing encoder failed";
    }
    return rc;
}

// Frees whatever the run has made, at any stage, and can be called again: pointers are nulled,
// lists emptied and the file flags cleared. The destructor relies on that after a run that has
// already released. Packets still held are dropped here, not written.
void OverlayThread::release()
{
    for (StreamCodecs& codecs : streamCodecs_) {
        avcodec_free_context(&codecs.decoder);
        avcodec_free_context(&codecs.encoder);
    }
    streamCodecs_.clear();
    for (StreamFilters& filters : streamFilters_)
        avfilter_graph_free(&filters.graph);
    streamFilters_.clear();
    outputStreams_.clear();
    lastPts_.clear();
    transcoders_.clear();
    for (AVPacket*& packet : heldPackets_)
        av_packet_free(&packet);
    heldPackets_.clear();
    lastDurations_.clear();
    sizeGuard_.reset();
    if (input_)
        avformat_close_input(&input_);
    if (io_) {
        // The buffer is freed through the context because libavformat may have replaced the one
        // first allocated. It is not freed with the context, so it goes first; both must outlive
        // the input that reads through them.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (outputContext_) {
        // The file is closed before the context that points to it is freed, and before it may be
        // emptied or removed below.
        if (!(outputContext_->oformat->flags & AVFMT_NOFILE))
            avio_closep(&outputContext_->pb);
        avformat_free_context(outputContext_);
        outputContext_ = nullptr;
    }
    // A file whose header never got written is no copy at all.
    if (fileCreated_ && !headerWritten_)
        discardOutput(output, fileExisted_);
    fileCreated_ = false;
    headerWritten_ = false;
}
