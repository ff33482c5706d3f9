#pragma once

// Opening a stream's video decoder, on the GPU when it is asked for: one
// CUDA device for the whole process and FFmpeg's "h264_cuvid"/"hevc_cuvid"
// decoders. When the device cannot be made or the decoder does not open,
// the library's software decoder is opened instead, and the failure is
// remembered, so later streams go straight to software.

#include <QString>

#include <functional>

struct AVCodecContext;
struct AVBufferRef;

namespace hwdecoding {

// The decoder option (1: GPU, 0: CPU, -1: settings) or, without one, the
// setting "use-hwaccel".
bool isWanted(int decoderType);

// FLV video codec ids: 10 and 12 are HEVC, every other value H.264.
bool isHevcCodecId(int flvCodecId);

struct OpenedDecoder
{
    AVCodecContext* context = nullptr;  // opened; the caller frees it
    bool gpu = false;
    QString name;                       // the decoder's name
    QString error;                      // why nothing opened (context null)
};

using Trace = std::function<void(const QString& line)>;

// The decoder for an FLV codec id. `trace` gets one line when the GPU was
// wanted and software decoding is used instead.
OpenedDecoder openVideoDecoder(int flvCodecId, bool wantGpu, const Trace& trace);

// A reference to the process's CUDA device (made on first use); null when
// there is none. The caller unrefs it.
AVBufferRef* cudaDevice(QString* error = nullptr);

// The GPU failed earlier in this process (why, or empty).
bool gpuFailed();
QString gpuFailure();

// Tests: forget a remembered failure.
void resetForTests();

} // namespace hwdecoding
