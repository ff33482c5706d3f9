#pragma once

// Opening a stream's video decoder, on the GPU when it is asked for: one
// CUDA device for the whole process and FFmpeg's "h264_cuvid"/"hevc_cuvid"
// decoders. When the device cannot be made or the decoder does not open,
// the library's software decoder is opened instead, and the failure is
// remembered, so later streams go straight to software.
//
// What the GPU frame conversion needs of the GPU sits behind GpuBackend:
// the CUDA device, or a fake that decodes in software and hands the
// converter CUDA-format frames carrying the software frame, so that the GPU
// conversion runs on machines without a GPU.

#include <QString>

#include <functional>
#include <memory>

struct AVCodecContext;
struct AVBufferRef;
struct AVFrame;

namespace hwdecoding {

// The decoder option (1: GPU, 0: CPU, -1: settings) or, without one, the
// setting "use-hwaccel".
bool isWanted(int decoderType);

// FLV video codec ids: 10 and 12 are HEVC, every other value H.264.
bool isHevcCodecId(int flvCodecId);

class GpuBackend;

struct OpenedDecoder
{
    AVCodecContext* context = nullptr;  // opened; the caller frees it
    bool gpu = false;
    QString name;                       // the decoder's name
    QString error;                      // why nothing opened (context null)
    std::shared_ptr<GpuBackend> backend; // set when gpu: the one that decodes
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

// The GPU side of decoding and of the frame conversion. Used on the
// decoding thread; implementations keep no per-stream state.
class GpuBackend
{
public:
    virtual ~GpuBackend() = default;

    virtual QString name() const = 0;
    // The opened decoder for an FLV codec id, null (with `error`) when there is none.
    virtual AVCodecContext* openDecoder(int flvCodecId, QString* error) = 0;
    // The frame the converter gets for a decoded one: `decoded` itself, or
    // `holder` filled; null when there is none.
    virtual AVFrame* converterFrame(AVFrame* decoded, AVFrame* holder);

    // The scaling filter ("scale_cuda"), given the output size as "W:H".
    virtual const char* scaleFilter() const = 0;
    // A new reference to the device every filter of the scaling graph holds, or null.
    virtual AVBufferRef* filterDevice() = 0;
    // What the scaling graph is fed for one of the converter's GPU frames;
    // its hw_frames_ctx, when set, goes to the graph's source. Null: unusable.
    virtual const AVFrame* scalingInput(const AVFrame* gpuFrame) const = 0;
    // The scaled frame in main memory, into the empty `target`; an FFmpeg code.
    virtual int download(AVFrame* target, const AVFrame* scaled) = 0;
};

// The process's GPU: CUDA, or what a test installed.
std::shared_ptr<GpuBackend> backend();
// Tests: decode "on the GPU" through `backend` (null: CUDA again). An
// installed back end is used without the remembered CUDA failure.
void setBackendForTests(std::shared_ptr<GpuBackend> backend);

// FFmpeg's CUDA device, CUVID decoders, "scale_cuda" and the copy to main memory.
class CudaBackend : public GpuBackend
{
public:
    QString name() const override { return QStringLiteral("CUDA"); }
    AVCodecContext* openDecoder(int flvCodecId, QString* error) override;
    const char* scaleFilter() const override { return "scale_cuda"; }
    AVBufferRef* filterDevice() override { return cudaDevice(); }
    const AVFrame* scalingInput(const AVFrame* gpuFrame) const override;
    int download(AVFrame* target, const AVFrame* scaled) override;
};

// Software decoding whose frames reach the converter as CUDA-format frames
// carrying the decoded frame (in opaque_ref); "scale" in place of
// "scale_cuda", no device, and a frame copy in place of the transfer.
class FakeGpuBackend : public GpuBackend
{
public:
    QString name() const override { return QStringLiteral("fake GPU"); }
    AVCodecContext* openDecoder(int flvCodecId, QString* error) override;
    AVFrame* converterFrame(AVFrame* decoded, AVFrame* holder) override;
    const char* scaleFilter() const override { return "scale"; }
    AVBufferRef* filterDevice() override { return nullptr; }
    const AVFrame* scalingInput(const AVFrame* gpuFrame) const override;
    int download(AVFrame* target, const AVFrame* scaled) override;

    // A CUDA-format frame carrying a new reference to `software` (the caller
    // frees it); null when out of memory.
    static AVFrame* wrap(const AVFrame* software);
    // The software frame a wrapped frame carries, else null.
    static const AVFrame* carried(const AVFrame* gpuFrame);
};

} // namespace hwdecoding
