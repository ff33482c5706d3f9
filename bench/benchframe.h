#pragma once

// A camera-like 1080p yuv420p picture for the frame-path benchmarks: smooth
// luma and chroma with some detail. The caller frees it (av_frame_free).

#include <cmath>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

inline AVFrame* makeBenchFrame(int width, int height)
{
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < width; ++x)
            row[x] = uint8_t(128 + 90 * std::sin(x / 37.0) * std::cos(y / 23.0));
    }
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < height / 2; ++y) {
            uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
            for (int x = 0; x < width / 2; ++x)
                row[x] = uint8_t(128 + 60 * std::sin((x + plane * y) / 51.0));
        }
    }
    frame->pts = 0;
    return frame;
}
