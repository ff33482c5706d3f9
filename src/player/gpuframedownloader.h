#pragma once

// GPU frames into the converter's RGB24 picture: scaled to the output size
// on the GPU by a scaling graph (buffer source with the frame's hardware
// frames context, the back end's scaler, "format", sink), copied to main
// memory, and turned into RGB24 by a colour graph ("in", "format=pix_fmts=
// rgb24", "out") built for the downloaded frame's own format. Both graphs
// are built on first use and dropped by resetGraphs(); a graph that fails
// to build is tried again at most once a second. Runs on the decoding
// thread under the converter's mutex.

#include "player/frameconverter.h"
#include "player/hardwaredecoding.h"

#include <QString>

#include <functional>
#include <memory>

struct AVFilterContext;
struct AVFilterGraph;

class GpuFrameDownloader : public CudaFrameDownloader
{
public:
    static constexpr qint64 RetryIntervalMs = 1000;

    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;
    using Trace = std::function<void(const QString& line)>;

    // `trace` gets one line when the graphs start failing to build.
    explicit GpuFrameDownloader(std::shared_ptr<hwdecoding::GpuBackend> backend, Trace trace = {});
    ~GpuFrameDownloader() override;
    GpuFrameDownloader(const GpuFrameDownloader&) = delete;
    GpuFrameDownloader& operator=(const GpuFrameDownloader&) = delete;

    int downloadCudaFrame(AVFrame* picture, const AVFrame* gpuFrame, int width, int height) override;
    void resetGraphs() override;

    void setClock(Clock clock);
    // Builds attempted so far (tests).
    int scalingBuilds() const { return scalingBuilds_; }
    int colourBuilds() const { return colourBuilds_; }

private:
    struct Graph
    {
        AVFilterGraph* graph = nullptr;
        AVFilterContext* source = nullptr;
        AVFilterContext* sink = nullptr;
        // What it was built for: the input's format and size, the output size.
        int format = -1, width = 0, height = 0, outWidth = 0, outHeight = 0;

        bool fits(const AVFrame* input, int targetWidth, int targetHeight) const;
        void drop();
    };

    bool mayBuild();
    void buildFailed(const char* step);
    bool buildScaling(const AVFrame* input, int width, int height);
    bool buildColour(const AVFrame* downloaded);
    // Feeds one frame through a graph into `out`.
    bool filter(Graph& graph, const AVFrame* in, AVFrame* out);

    const std::shared_ptr<hwdecoding::GpuBackend> backend_;
    const Trace trace_;
    Clock clock_;
    Graph scaling_;
    Graph colour_;
    qint64 lastFailureMs_ = 0;
    bool failing_ = false;    // the last build failed
    bool traced_ = false;     // the failure is in the trace
    int scalingBuilds_ = 0;
    int colourBuilds_ = 0;
};
