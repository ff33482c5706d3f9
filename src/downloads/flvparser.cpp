#include "downloads/flvparser.h"

#include "downloads/downloadreasons.h"
#include "downloads/outputfile.h"
#include "player/flvsound.h"
#include "player/nalunits.h"
#include "player/parametersets.h"

#include <QDebug>
#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Frames held while the streams are being described, before the header.
constexpr int MaxQueuedFrames = 512;
constexpr int64_t MaxQueuedBytes = 16 * 1024 * 1024;

// Past the asked end by this much on one stream, the piece is whole even
// while another stream has not come that far (a gap in the sound).
constexpr int64_t EndSlackMs = 2000;

// Sound the metadata does not name is its first tag's word: the file waits
// this much of the stream's own time for one before it is made without.
constexpr int64_t UnnamedSoundWaitMs = 1000;

bool setExtradata(AVCodecParameters* par, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    par->extradata = static_cast<uint8_t*>(av_mallocz(size_t(bytes.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return false;
    std::memcpy(par->extradata, bytes.constData(), size_t(bytes.size()));
    par->extradata_size = int(bytes.size());
    return true;
}

QString averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

FlvParser::FlvParser(QObject* parent)
    : QObject(parent), reader_(this)
{
    reader_.setFramePerTag(true);
}

FlvParser::~FlvParser()
{
    closeOutput(false);
    av_packet_free(&packet_);
}

int FlvParser::readAmfNumber(const char* bytes)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | uint8_t(bytes[i]);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return FlvTagReader::amfNumberToInt(value);
}

int64_t FlvParser::receivedMs() const
{
    const int64_t received = writtenEndMs_ + anchor_.skippedMs();
    return reachedEnd_ ? std::max(received, endMs_) : received;
}

void FlvParser::parseData(const QByteArray& data, int dataLength)
{
    if (failed_ || stopped_ || reachedEnd_)
        return;
    const int size = dataLength < 0 ? 0 : (dataLength > data.size() ? int(data.size()) : dataLength);
    reader_.parse(data.constData(), size);
}

void FlvParser::onStop()
{
    if (stopped_)
        return;
    if (!failed_) {
        reader_.finish();
        if (!failed_ && !headerWritten_ && !queue_.empty()) {
            if (openOutput(fileName) == 0)
                drainQueue();
        }
        if (headerWritten_)
            flushSound();
    }
    closeOutput(!failed_);
    stopped_ = true;
}

void FlvParser::flvVideoCodec(int codecId)
{
    if (codecId == FlvTagReader::CodecAvc)
        videoCodecId_ = AV_CODEC_ID_H264;
    else if (codecId == FlvTagReader::CodecHevc || codecId == FlvTagReader::CodecHevcAlt)
        videoCodecId_ = AV_CODEC_ID_HEVC;
    else
        qDebug() << "FlvParser: video codec id" << codecId << "is not remuxed";
}

// The metadata names the sound; its first tag says what it is (and a tag
// of sound the metadata does not name, or names as no known sound, is
// taken all the same).
void FlvParser::flvAudioCodec(int codecId)
{
    audioNamed_ = codecId >= 0 && codecId < 16 && flvSound(uint8_t(codecId << 4)).known();
    if (!audioNamed_)
        qDebug() << "FlvParser: audio codec id" << codecId << "is no known sound; the tags say";
}

void FlvParser::flvScriptTag(const QByteArray& name)
{
    (void)name;
    scriptSeen_ = true;
}

// The first record describes the stream; a later one that differs (a camera
// restart with other settings) has its sets put in front of the next frame.
void FlvParser::flvConfigurationRecord(int codecId, const char* record, int size, int lengthSize)
{
    (void)codecId;
    tagLengthSize_ = lengthSize;
    const QByteArray bytes(record, size);
    if (firstRecord_.isEmpty() && !headerWritten_ && !annexB_) {
        firstRecord_ = bytes;
        lengthSize_ = lengthSize;
        newRecord_ = true;
        return;
    }
    newRecord_ = bytes != firstRecord_;
}

void FlvParser::flvParameterSets(int codecId, const QByteArray& annexB)
{
    (void)codecId;
    if (!newRecord_ || videoCodecId_ == 0)
        return;
    newRecord_ = false;
    if (videoExtradata_.isEmpty() && !headerWritten_ && !annexB_) {
        // Read as the player reads them, and whole.
        const ParameterSets sets = parameterSetsOf(AVCodecID(videoCodecId_), annexB);
        if (sets.size.kind != AnnouncedSize::None && !pictureSizeWithinBound(sets.size, MaxPicturePixelCount)) {
            qDebug() << "FlvParser: parameter sets unreadable or past the bound";
            fail(downloadreason::noVideo());
            return;
        }
        videoExtradata_ = firstRecord_;
        firstSets_ = annexB;
        return;
    }
    setsInBand_ = annexB_ ? annexB : lengthPrefixed(annexB.constData(), int(annexB.size()), 0);
}

// NAL units (Annex B when `lengthSize` is 0) behind lengths of the stream's size.
QByteArray FlvParser::lengthPrefixed(const char* units, int size, int lengthSize) const
{
    QByteArray out;
    out.reserve(size + 16 + AV_INPUT_BUFFER_PADDING_SIZE);
    auto add = [&](const uint8_t* unit, int length) {
        for (int i = lengthSize_ - 1; i >= 0; --i)
            out.append(char(uint32_t(length) >> (8 * i)));
        out.append(reinterpret_cast<const char*>(unit), length);
        return true;
    };
    const auto* data = reinterpret_cast<const uint8_t*>(units);
    if (lengthSize > 0) {
        forEachLengthPrefixedUnit(data, size, lengthSize, add);
        return out;
    }
    // Annex B: units between start codes.
    int unitStart = -1;
    for (int i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (unitStart >= 0) {
                int end = i;
                while (end > unitStart && data[end - 1] == 0)
                    --end;
                add(data + unitStart, end - unitStart);
            }
            unitStart = i + 3;
            i += 2;
        }
    }
    if (unitStart >= 0 && unitStart < size)
        add(data + unitStart, size - unitStart);
    return out;
}

// One video tag, one frame: as it stands where the record describes the
// stream; otherwise (no record with its sets) in Annex B form, which the
// muxer converts, with the sets found in-band as the description.
void FlvParser::flvVideoFrame(const char* units, int size, int64_t timestampMs, int compositionMs, bool keyFrame)
{
    if (!scriptSeen_ || videoCodecId_ == 0 || failed_)
        return;
    if (!headerWritten_ && videoExtradata_.isEmpty())
        annexB_ = true;
    const int64_t pts = timestampMs + compositionMs;
    if (!annexB_ && tagLengthSize_ == lengthSize_ && setsInBand_.isEmpty()) {
        take(Video, units, size, timestampMs, pts, keyFrame);
        return;
    }
    QByteArray data;
    if (annexB_) {
        data.reserve(size + size / 8 + int(setsInBand_.size()) + AV_INPUT_BUFFER_PADDING_SIZE);
        data.append(setsInBand_);
        forEachLengthPrefixedUnit(reinterpret_cast<const uint8_t*>(units), size, tagLengthSize_,
                                  [&data](const uint8_t* unit, int length) {
                                      static const char startCode[4] = {0, 0, 0, 1};
                                      data.append(startCode, 4);
                                      data.append(reinterpret_cast<const char*>(unit), length);
                                      return true;
                                  });
        if (!headerWritten_ && videoExtradata_.isEmpty()) {
            ParameterSets sets = parameterSetsOf(AVCodecID(videoCodecId_), data);
            if (sets.size.kind != AnnouncedSize::None) {
                if (!pictureSizeWithinBound(sets.size, MaxPicturePixelCount)) {
                    qDebug() << "FlvParser: parameter sets unreadable or past the bound";
                    fail(downloadreason::noVideo());
                    return;
                }
                videoExtradata_ = std::move(sets.annexB);
            }
        }
    } else if (tagLengthSize_ != lengthSize_) {
        data = setsInBand_ + lengthPrefixed(units, size, tagLengthSize_);
    } else {
        data.reserve(int(setsInBand_.size()) + size + AV_INPUT_BUFFER_PADDING_SIZE);
        data.append(setsInBand_);
        data.append(units, size);
    }
    setsInBand_.clear();
    take(Video, data.constData(), int(data.size()), timestampMs, pts, keyFrame, &data);
}

void FlvParser::flvAccessUnit(QByteArray&&, int64_t, bool) {}

// The stream's sound from its first tag, by the one table of FLV sounds.
bool FlvParser::describeSound(uint8_t format)
{
    const FlvSound sound = flvSound(format);
    if (audioFormat_ < 0) {
        if (!sound.known() || headerWritten_)
            return false;
        audioFormat_ = sound.format;
        audioCodecId_ = sound.codec;
        if (sound.codec != AV_CODEC_ID_AAC) {  // AAC: its configuration says
            audioSampleRate_ = sound.sampleRate;
            audioChannels_ = sound.channels;
            audioBits_ = sound.bitsPerSample;
            audioDescribed_ = true;
        }
        qDebug() << "FlvParser: sound" << flvSoundName(sound.format) << audioSampleRate_ << "Hz";
    }
    return sound.format == audioFormat_;
}

void FlvParser::flvAudio(uint8_t format, const char* data, int size, int64_t timestampMs)
{
    if (!scriptSeen_ || size < 1 || failed_ || !describeSound(format))
        return;
    if (audioCodecId_ == AV_CODEC_ID_AAC) {
        if (data[0] == 0) {  // sequence header: the AudioSpecificConfig
            if (headerWritten_ || size < 3)
                return;
            static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000, 7350};
            const auto* asc = reinterpret_cast<const uint8_t*>(data + 1);
            const int rateIndex = (asc[0] & 0x07) << 1 | asc[1] >> 7;
            const int channels = (asc[1] >> 3) & 0x0f;
            if (rateIndex >= 13 || channels == 0)
                return;
            audioSampleRate_ = rates[rateIndex];
            audioChannels_ = channels;
            audioExtradata_ = QByteArray(data + 1, size - 1);
            audioDescribed_ = true;
            return;
        }
        if (size > 1)
            take(Audio, data + 1, size - 1, timestampMs, timestampMs, true);
        return;
    }
    take(Audio, data, size, timestampMs, timestampMs, true);
}

void FlvParser::flvFailed(const QString& error)
{
    qDebug() << "FlvParser:" << error;
    fail(downloadreason::noVideo());
}

QString FlvParser::writeError(int code) const
{
    qDebug() << "FlvParser: the file is not written:" << averror(code);
    return downloadreason::writeFailed(fileName, code == AVERROR(ENOSPC));
}

// After the header a frame goes to the muxer straight from the bytes read;
// before it, the frame is kept (`owned`, where it was made, is moved in).
void FlvParser::take(Kind kind, const char* data, int size, int64_t dts, int64_t pts, bool key, QByteArray* owned)
{
    if (failed_)
        return;
    if (headerWritten_) {
        process(Frame{kind, data, size, dts, pts, key});
        return;
    }
    queuedBytes_ += size;
    queuedFirstDts_ = queue_.empty() ? dts : std::min(queuedFirstDts_, dts);
    queuedLastDts_ = queue_.empty() ? dts : std::max(queuedLastDts_, dts);
    queue_.push_back(Pending{kind, owned ? std::move(*owned) : QByteArray(data, size), dts, pts, key});
    const bool full = int(queue_.size()) > MaxQueuedFrames || queuedBytes_ > MaxQueuedBytes;
    if (!streamsDescribed() && !full)
        return;
    if (openOutput(fileName) == 0)
        drainQueue();
}

bool FlvParser::streamsDescribed() const
{
    const bool sound = audioNamed_ || audioFormat_ >= 0;
    if (videoCodecId_ == 0 && !sound)
        return false;
    if (videoCodecId_ != 0 && videoExtradata_.isEmpty())
        return false;
    if (sound)
        return audioDescribed_;
    // No sound named: one may still come, in its own tags.
    return queuedLastDts_ - queuedFirstDts_ >= UnnamedSoundWaitMs;
}

int FlvParser::openOutput(const QString& name)
{
    const bool withVideo = videoCodecId_ != 0 && !videoExtradata_.isEmpty();
    const bool withAudio = audioCodecId_ != 0 && audioDescribed_;
    if (!withVideo && !withAudio) {
        fail(QStringLiteral("В потоке нет ни видео, ни звука"));
        return AVERROR_INVALIDDATA;
    }
    const QByteArray path = name.toUtf8();
    const QByteArray format = outputFormat.toLatin1();
    int rc = avformat_alloc_output_context2(&outputContext_, nullptr, format.isEmpty() ? nullptr : format.constData(),
                                            path.constData());
    if (rc < 0 || !outputContext_) {
        fail(QStringLiteral("Не удалось создать файл %1").arg(name));
        return rc < 0 ? rc : AVERROR_UNKNOWN;
    }
    if (withVideo) {
        videoStream_ = avformat_new_stream(outputContext_, nullptr);
        if (!videoStream_) {
            fail(QStringLiteral("Не хватило памяти"));
            return AVERROR(ENOMEM);
        }
        AVCodecParameters* par = videoStream_->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AVCodecID(videoCodecId_);
        par->width = reader_.metadata().width;
        par->height = reader_.metadata().height;
        if (par->width <= 0 || par->height <= 0) {
            // No size in the metadata: the sequence parameter set has it.
            announcedPictureSize(AVCodecID(videoCodecId_), annexB_ ? videoExtradata_ : firstSets_, &par->width,
                                 &par->height);
            qDebug() << "FlvParser: no size in the metadata; the stream says" << par->width << "x" << par->height;
        }
        if (!setExtradata(par, videoExtradata_)) {
            fail(QStringLiteral("Не хватило памяти"));
            return AVERROR(ENOMEM);
        }
        videoStream_->time_base = AVRational{1, 1000};
    }
    if (withAudio) {
        audioStream_ = avformat_new_stream(outputContext_, nullptr);
        if (!audioStream_) {
            fail(QStringLiteral("Не хватило памяти"));
            return AVERROR(ENOMEM);
        }
        AVCodecParameters* par = audioStream_->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AVCodecID(audioCodecId_);
        par->sample_rate = audioSampleRate_;
        par->bits_per_coded_sample = audioBits_;
        av_channel_layout_default(&par->ch_layout, audioChannels_);
        if (AudioTranscoder::needed(audioCodecId_, outputContext_->oformat->name)) {
            rc = transcoder_.open(par, AVRational{1, 1000},
                                  (outputContext_->oformat->flags & AVFMT_GLOBALHEADER) != 0);
            if (rc < 0 || (rc = transcoder_.copyParameters(par)) < 0) {
                fail(QStringLiteral("Звук не удалось перевести в AAC"));
                return rc;
            }
            audioStream_->time_base = transcoder_.timeBase();
        } else {
            if (audioCodecId_ == AV_CODEC_ID_AAC)
                par->frame_size = 1024;
            if (!setExtradata(par, audioExtradata_)) {
                fail(QStringLiteral("Не хватило памяти"));
                return AVERROR(ENOMEM);
            }
            audioStream_->time_base = AVRational{1, audioSampleRate_};
        }
    }
    if (!(outputContext_->oformat->flags & AVFMT_NOFILE)) {
        fileExisted_ = QFile::exists(name);
        rc = avio_open(&outputContext_->pb, path.constData(), AVIO_FLAG_WRITE);
        if (rc < 0) {
            fail(writeError(rc));
            return rc;
        }
        outputOpened_ = true;
    }
    rc = avformat_write_header(outputContext_, nullptr);
    if (rc < 0) {
        fail(writeError(rc));
        return rc;
    }
    headerWritten_ = true;

    // Times start at the earliest frame gathered.
    for (const Pending& frame : queue_) {
        if (!baseSet_ || frame.dts < base_)
            base_ = frame.dts;
        baseSet_ = true;
    }
    if (baseSet_)
        anchor_.setStart(base_);
    return 0;
}

void FlvParser::drainQueue()
{
    const std::deque<Pending> gathered = std::move(queue_);   // a failure clears queue_
    queue_.clear();
    queuedBytes_ = 0;
    for (const Pending& pending : gathered) {
        if (failed_)
            break;
        process(Frame{pending.kind, pending.data.constData(), int(pending.data.size()), pending.dts, pending.pts,
                      pending.key});
    }
}

// Times placed on the stream's clock, growing, and the end kept; the frame
// is written at once, lasting as long as the interval before it (only the
// last frame's length is kept by the muxer, and it is that).
void FlvParser::process(Frame frame)
{
    const int k = frame.kind;
    if (!(k == Video ? videoStream_ : audioStream_))
        return;
    if (!baseSet_) {
        base_ = frame.dts;
        baseSet_ = true;
        anchor_.setStart(base_);
    }
    // Monotonic per stream: a time stamp that does not grow advances 1 ms.
    const int64_t placed = anchor_.place(k, frame.dts);
    int64_t dts = std::max<int64_t>(placed, 0);
    if (lastDts_[k] != INT64_MIN && dts <= lastDts_[k])
        dts = lastDts_[k] + 1;
    frame.pts = std::max(frame.pts + (dts - frame.dts), dts);
    frame.dts = dts;
    // The end by the stream's own time (not by the steps above, which a
    // stamp that never grows would ride on, nor by the time a restart of
    // the camera put in front of its frames).
    const int64_t recorded = placed - anchor_.insertedMs(k);
    if (firstPlaced_[k] == INT64_MIN)
        firstPlaced_[k] = recorded;
    if (endMs_ > 0 && recorded - firstPlaced_[k] >= endMs_) {
        // Past the asked length of its own stream: not written; the piece
        // is whole once every stream is there.
        ended_[k] = true;
        reachedEnd_ = reachedEnd_ || recorded >= endMs_ + EndSlackMs
                      || ((!videoStream_ || ended_[Video]) && (!audioStream_ || ended_[Audio]));
        return;
    }
    if (lastDts_[k] != INT64_MIN)
        lastDuration_[k] = dts - lastDts_[k];
    lastDts_[k] = dts;
    writeFrame(frame, lastDuration_[k]);
}

void FlvParser::flushSound()
{
    if (!failed_ && transcoder_.isOpen()) {
        const int rc = transcoder_.flush([this](AVPacket* p) { return writePacket(p); });
        if (rc < 0 && !failed_)
            fail(QStringLiteral("Звук не удалось перевести в AAC"));
    }
}

// An encoded sound packet, in the transcoder's time base.
int FlvParser::writePacket(AVPacket* packet)
{
    packet->stream_index = audioStream_->index;
    av_packet_rescale_ts(packet, transcoder_.timeBase(), audioStream_->time_base);
    packet->pos = -1;
    const int rc = av_write_frame(outputContext_, packet);
    if (rc < 0)
        fail(writeError(rc));
    return rc;
}

void FlvParser::writeFrame(const Frame& frame, int64_t durationMs)
{
    AVStream* stream = frame.kind == Video ? videoStream_ : audioStream_;
    if (frame.kind == Audio && transcoder_.isOpen()) {
        writtenEndMs_ = std::max(writtenEndMs_, frame.dts + durationMs);
        const int rc = transcoder_.send(reinterpret_cast<const uint8_t*>(frame.data), frame.size, frame.dts,
                                        [this](AVPacket* p) { return writePacket(p); });
        if (rc < 0 && !failed_)
            fail(QStringLiteral("Звук не удалось перевести в AAC"));
        return;
    }
    if (!packet_ && !(packet_ = av_packet_alloc())) {
        fail(QStringLiteral("Не хватило памяти"));
        return;
    }
    // The muxer writes the bytes out and keeps nothing of them (no
    // interleaving queue: the tags come in time order).
    AVPacket* packet = packet_;
    const AVRational ms{1, 1000};
    packet->data = reinterpret_cast<uint8_t*>(const_cast<char*>(frame.data));
    packet->size = frame.size;
    packet->stream_index = stream->index;
    packet->dts = av_rescale_q(frame.dts, ms, stream->time_base);
    packet->pts = av_rescale_q(frame.pts, ms, stream->time_base);
    packet->duration = av_rescale_q(durationMs, ms, stream->time_base);
    packet->pos = -1;
    packet->flags = frame.key ? AV_PKT_FLAG_KEY : 0;
    writtenEndMs_ = std::max(writtenEndMs_, std::max(frame.dts, frame.pts) + durationMs);
    const int rc = av_write_frame(outputContext_, packet);
    if (rc < 0)
        fail(writeError(rc));
}

void FlvParser::fail(const QString& error)
{
    if (failed_)
        return;
    failed_ = true;
    error_ = error;
    qDebug() << "FlvParser:" << error;
    queue_.clear();
    queuedBytes_ = 0;
    closeOutput(false);
}

// Finalized: the trailer is written. Otherwise the file made so far is removed.
void FlvParser::closeOutput(bool finalize)
{
    if (!outputContext_)
        return;
    AVFormatContext* context = outputContext_;
    outputContext_ = nullptr;
    bool keep = finalize && headerWritten_;
    if (keep) {
        const int trailer = av_write_trailer(context);
        if (trailer < 0) {
            keep = false;
            failed_ = true;
            error_ = writeError(trailer);
        }
    }
    if (!(context->oformat->flags & AVFMT_NOFILE))
        avio_closep(&context->pb);
    avformat_free_context(context);
    videoStream_ = nullptr;
    audioStream_ = nullptr;
    if (outputOpened_ && !keep)
        discardOutput(fileName, fileExisted_);
}
