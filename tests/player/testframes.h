/*
 * Supplies video frames to tests in two ways: painted from a per-pixel colour function, or decoded
 * from a file. A painted picture is written as packed RGB24 first, then converted at the same size
 * to the requested pixel format; a solid colour takes the same path. File decoding feeds demuxed
 * packets to a decoder, flushes it at the end and collects the frames in a list. Smart pointers
 * own the returned frames, so callers free nothing by hand.
 */
#pragma once

// Frames for the frame conversion tests: painted by libswscale, or decoded
// from the media fixtures.

#include <QList>
#include <QRgb>
#include <QString>

#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace playertest {

struct FrameDeleter
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

inline FramePtr allocFrame(AVPixelFormat format, int width, int height)
{
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Format and size must be set before this call, which derives the planes from them; 0 lets
    // FFmpeg choose the alignment.
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return {};
    return frame;
}

using Painter = std::function<QRgb(int x, int y)>;

// An RGB picture converted by libswscale into `format`, as a decoder would hand it over.
inline FramePtr paintedFrame(AVPixelFormat format, int width, int height, const Painter& paint)
{
    FramePtr rgb = allocFrame(AV_PIX_FMT_RGB24, width, height);
    for (int y = 0; y < height; ++y) {
        // Rows are linesize bytes apart, which may exceed 3 * width because of padding.
        uint8_t* row = rgb->data[0] + y * rgb->linesize[0];
        for (int x = 0; x < width; ++x) {
            const QRgb c = paint(x, y);
            row[3 * x] = uint8_t(qRed(c));
            row[3 * x + 1] = uint8_t(qGreen(c));
            row[3 * x + 2] = uint8_t(qBlue(c));
        }
    }
    FramePtr out = allocFrame(format, width, height);
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, format,
                                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    sws_scale(sws, rgb->data, rgb->linesize, 0, height, out->data, out->linesize);
    sws_freeContext(sws);
    // A fresh frame carries no time stamp, so give it a defined one.
    out->pts = 0;
    return out;
}

inline FramePtr solidFrame(AVPixelFormat format, int width, int height, QRgb colour)
{
    return paintedFrame(format, width, height, [=](int, int) { return colour; });
}

// Every frame of the first video stream of a file, decoded by FFmpeg.
inline QList<std::shared_ptr<AVFrame>> decodeFile(const QString& path, int limit = 100)
{
    QList<std::shared_ptr<AVFrame>> frames;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return frames;
    const AVCodec* codec = nullptr;
    // Either failure leaves -1, which skips decoding but still reaches the cleanup below.
    const int index = avformat_find_stream_info(format, nullptr) >= 0
        ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
        : -1;
    AVCodecContext* decoder = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder && avcodec_parameters_to_context(decoder, format->streams[index]->codecpar) >= 0
        && avcodec_open2(decoder, codec, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        // One packet may yield no frame or several, so this takes frames until the decoder reports
        // an error, its need for more input or its end.
        auto receive = [&] {
            for (;;) {
                AVFrame* frame = av_frame_alloc();
                if (avcodec_receive_frame(decoder, frame) < 0) {
                    av_frame_free(&frame);
                    return;
                }
                // QList copies its elements, which rules out the move-only FramePtr.
                frames << std::shared_ptr<AVFrame>(frame, [](AVFrame* f) { av_frame_free(&f); });
            }
        };
        // The limit only stops reading: with 99 frames held another packet is read, and the flush
        // below can take the list past 100.
        while (frames.size() < limit && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
                receive();
            av_packet_unref(packet);
        }
        // A null packet starts draining, releasing frames the decoder still holds back for
        // reordering.
        avcodec_send_packet(decoder, nullptr);
        receive();
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return frames;
}

} // namespace playertest
