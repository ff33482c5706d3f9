/*
 * Scales a hardware frame on the GPU, brings the result to main memory and converts it there to
 * RGB24 in the caller's picture buffer. Each frame passes through two cached FFmpeg filter graphs
 * with the backend's download between them: the scaling graph, keyed by input format, input size
 * and output size, then the colour graph, keyed by the downloaded frame's format and size. Graphs
 * are built on demand and dropped when their key no longer fits or filtering fails; a failed build
 * holds off further builds for a while. Nothing here locks, so the caller must keep calls from
 * overlapping.
 */
#include "player/gpuframedownloader.h"

#include <QDebug>

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

// What the GPU scaler may hand on; the library's names.
constexpr const char* ScaledFormats = "yuv420p|nv12|p010le|yuv444p|p016le|yuv444p16le|bgr0|rgb24|cuda|d3d11";

// Read from the steady clock, so a change of the system time can neither shorten nor prolong the
// wait between build attempts.
qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct FrameFree
{
    // av_frame_free() takes the address of a pointer and nulls it; here that is the deleter's own
    // copy. The frame's buffer references go with it.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct InOutFree
{
    // Frees the whole linked list, names included, so any name put into an entry must come from
    // FFmpeg's allocator.
    void operator()(AVFilterInOut* inOut) const { avfilter_inout_free(&inOut); }
};
using InOut = std::unique_ptr<AVFilterInOut, InOutFree>;

// The buffer source's arguments for frames like `frame` (time base 1/1000).
QByteArray sourceArgs(const AVFrame* frame, int format)
{
    AVRational aspect = frame->sample_aspect_ratio;
    // An unset or invalid aspect becomes 0/1, FFmpeg's value for unknown. A 1920×1080 frame of
    // format 23 then gives "video_size=1920x1080:pix_fmt=23:time_base=1/1000:pixel_aspect=0/1".
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = AVRational{0, 1};
    const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                                .arg(frame->width)
                                .arg(frame->height)
                                .arg(format)
                                .arg(1)
                                .arg(1000)
                                .arg(aspect.num)
                                .arg(aspect.den)
                                .toLatin1();
    qDebug() << "filter args: " << args.constData();
    return args;
}

} // namespace

bool GpuFrameDownloader::Graph::fits(const AVFrame* input, int targetWidth, int targetHeight) const
{
    // True only for a graph that exists and was built for exactly this input and target. The
    // fields are filled in as the last step of a build, so they never describe a half-built graph.
    return graph && input->format == format && input->width == width && input->height == height
        && targetWidth == outWidth && targetHeight == outHeight;
}

void GpuFrameDownloader::Graph::drop()
{
    // Frees every filter in the graph and nulls the pointer. The source and sink belonged to the
    // graph, so they are cleared with it; calling this on an empty graph does no harm.
    avfilter_graph_free(&graph);
    source = nullptr;
    sink = nullptr;
    format = -1;
    width = height = outWidth = outHeight = 0;
}

// The backend is used without a null check later on, so it must be set; the trace may be empty.
GpuFrameDownloader::GpuFrameDownloader(std::shared_ptr<hwdecoding::GpuBackend> backend, Trace trace)
    : backend_(std::move(backend)), trace_(std::move(trace)), clock_(steadyMilliseconds)
{
}

GpuFrameDownloader::~GpuFrameDownloader()
{
    resetGraphs();
}

void GpuFrameDownloader::resetGraphs()
{
    scaling_.drop();
    colour_.drop();
}

void GpuFrameDownloader::setClock(Clock clock)
{
    // An empty clock falls back to the steady one, so clock_ can always be called.
    clock_ = clock ? std::move(clock) : Clock(steadyMilliseconds);
}

bool GpuFrameDownloader::mayBuild()
{
    // Without a failure on record a build may start at once. After one at 5000 ms, builds are
    // refused until the clock reads 5000 + RetryIntervalMs.
    return !failing_ || clock_() - lastFailureMs_ >= RetryIntervalMs;
}

void GpuFrameDownloader::buildFailed(const char* step)
{
    failing_ = true;
    lastFailureMs_ = clock_();
    // Only the first failure of a run is traced; traced_ is cleared when a picture has been
    // delivered, so repeated retries do not flood the log.
    if (!traced_ && trace_) {
        traced_ = true;
        trace_(QStringLiteral("GPU conversion graph not built (%1), tried again once a second")
                   .arg(QLatin1String(step)));
    }
}

bool GpuFrameDownloader::buildScaling(const AVFrame* input, int width, int height)
{
    // Counts attempts, failed ones included. On failure the partly built graph stays in scaling_,
    // and the caller drops it.
    ++scalingBuilds_;
    Graph& g = scaling_;
    g.graph = avfilter_graph_alloc();
    if (!g.graph) {
        qDebug() << "error avfilter_graph_alloc:";
        return false;
    }
    // Zero lets FFmpeg choose the number of threads.
    g.graph->nb_threads = 0;
    // The graph frees this string itself, hence the copy on FFmpeg's heap.
    g.graph->scale_sws_opts = av_strdup("flags=bilinear");
    av_opt_set(g.graph, "aresample_swr_opts", "", 0);

    // One unconnected scaling filter.
    const QByteArray scale = QStringLiteral("%1=%2:%3")
                                 .arg(QLatin1String(backend_->scaleFilter()))
                                 .arg(width)
                                 .arg(height)
                                 .toLatin1();
    AVFilterInOut* rawInputs = nullptr;
    AVFilterInOut* rawOutputs = nullptr;
    int rc = avfilter_graph_parse2(g.graph, scale.constData(), &rawInputs, &rawOutputs);
    // Owned from here on, so every early return below frees the lists.
    const InOut inputs(rawInputs);
    const InOut outputs(rawOutputs);
    // Exactly one open input and one open output are required, because only the first entry of
    // each list is linked below.
    if (rc < 0 || !inputs || inputs->next || !outputs || outputs->next) {
        qDebug() << "error avfilter_graph_parse2:" << rc;
        return false;
    }

    // The source, with the frame's hardware frames context when it has one.
    g.source = avfilter_graph_alloc_filter(g.graph, avfilter_get_by_name("buffer"), "buffer");
    if (!g.source) {
        qDebug() << "error create buffer";
        return false;
    }
    // A hardware pixel format means little without its frames context, so the context is handed
    // over between allocating the source and initialising it.
    if (input->hw_frames_ctx) {
        AVBufferSrcParameters* parameters = av_buffersrc_parameters_alloc();
        if (!parameters) {
            qDebug() << "error create buffer";
            return false;
        }
        parameters->format = input->format;
        parameters->hw_frames_ctx = input->hw_frames_ctx; // referenced by the source
        rc = av_buffersrc_parameters_set(g.source, parameters);
        // Frees only the struct; the frames context in it is borrowed from the input frame.
        av_free(parameters);
        if (rc < 0) {
            qDebug() << "error create buffer";
            return false;
        }
    }
    if (avfilter_init_str(g.source, sourceArgs(input, input->format).constData()) < 0) {
        qDebug() << "error create buffer";
        return false;
    }
    rc = avfilter_link(g.source, 0, inputs->filter_ctx, unsigned(inputs->pad_idx));
    if (rc < 0) {
        qDebug() << "avfilter_link error: " << rc;
        return false;
    }

    if (avfilter_graph_create_filter(&g.sink, avfilter_get_by_name("buffersink"), "sink", nullptr, nullptr, g.graph)
        < 0) {
        qDebug() << "error create buffersink";
        return false;
    }
    // Limits what the scaler may output. The list holds GPU formats as well as software ones, so
    // the scaled frame can still be on the GPU and goes through the backend's download.
    AVFilterContext* format = nullptr;
    if (avfilter_graph_create_filter(&format, avfilter_get_by_name("format"), "format", ScaledFormats, nullptr,
                                     g.graph)
        < 0) {
        qDebug() << "error create filter format";
        return false;
    }
    if (avfilter_link(outputs->filter_ctx, unsigned(outputs->pad_idx), format, 0) < 0
        || avfilter_link(format, 0, g.sink, 0) < 0) {
        qDebug() << "error link filters";
        return false;
    }

    // Every filter holds the device.
    for (unsigned i = 0; i < g.graph->nb_filters; ++i) {
        AVFilterContext* f = g.graph->filters[i];
        // Any device reference already there is released before it is overwritten. The new one is
        // released by FFmpeg when the filter is freed, so each filter needs a reference of its
        // own.
        av_buffer_unref(&f->hw_device_ctx);
        f->hw_device_ctx = backend_->filterDevice();
    }
    rc = avfilter_graph_config(g.graph, nullptr);
    if (rc < 0) {
        qDebug() << "error avfilter_graph_config: " << rc;
        return false;
    }
    // Recorded only after the graph is configured; this is the key that fits() compares with the
    // next frame.
    g.format = input->format;
    g.width = input->width;
    g.height = input->height;
    g.outWidth = width;
    g.outHeight = height;
    return true;
}

bool GpuFrameDownloader::buildColour(const AVFrame* downloaded)
{
    ++colourBuilds_;
    Graph& g = colour_;
    g.graph = avfilter_graph_alloc();
    if (!g.graph) {
        qDebug() << "error avfilter_graph_alloc:";
        return false;
    }
    // The downloaded frame's own format: 10-bit streams come down as P010.
    int rc = avfilter_graph_create_filter(&g.source, avfilter_get_by_name("buffer"), "in",
                                          sourceArgs(downloaded, downloaded->format).constData(), nullptr, g.graph);
    if (rc < 0) {
        qDebug() << "error avfilter_graph_create_filter: buffer(convet pix fmt to rgb)" << rc;
        return false;
    }
    // Set before the sink starts: FFmpeg ignores the old parameters struct.
    static const AVPixelFormat rgbOnly[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_NONE};
    g.sink = avfilter_graph_alloc_filter(g.graph, avfilter_get_by_name("buffersink"), "out");
    // A sink that could not be allocated is turned into ENOMEM, so both failures take the same
    // error path.
    rc = g.sink ? av_opt_set_int_list(g.sink, "pix_fmts", rgbOnly, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN)
                : AVERROR(ENOMEM);
    if (rc >= 0)
        rc = avfilter_init_str(g.sink, nullptr);
    if (rc < 0) {
        qDebug() << "error avfilter_graph_create_filter: buffersink(convet pix fmt to rgb)" << rc;
        return false;
    }

    // The names are seen from the parsed chain's outside: `outputs` is the source's open output,
    // feeding the chain's "in", and `inputs` is the sink's open input, fed by its "out".
    InOut outputs(avfilter_inout_alloc());
    InOut inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) {
        qDebug() << "error avfilter_graph_parse_ptr" << AVERROR(ENOMEM);
        return false;
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = g.source;
    outputs->pad_idx = 0;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = g.sink;
    inputs->pad_idx = 0;
    // The parser rewrites both pointers, so the smart pointers give them up first. Whatever is
    // left in the lists is freed before the result is checked, on success and failure alike.
    AVFilterInOut* rawInputs = inputs.release();
    AVFilterInOut* rawOutputs = outputs.release();
    rc = avfilter_graph_parse_ptr(g.graph, "format=pix_fmts=rgb24", &rawInputs, &rawOutputs, nullptr);
    avfilter_inout_free(&rawInputs);
    avfilter_inout_free(&rawOutputs);
    if (rc < 0) {
        qDebug() << "error avfilter_graph_parse_ptr" << rc;
        return false;
    }
    rc = avfilter_graph_config(g.graph, nullptr);
    if (rc < 0) {
        qDebug() << "error avfilter_graph_config" << rc;
        return false;
    }
    // outWidth and outHeight stay 0, as this graph does not scale; it is therefore looked up with
    // a target of 0 × 0.
    g.format = downloaded->format;
    g.width = downloaded->width;
    g.height = downloaded->height;
    return true;
}

bool GpuFrameDownloader::filter(Graph& graph, const AVFrame* in, AVFrame* out)
{
    // The source takes its own reference; the frame stays the caller's.
    if (av_buffersrc_add_frame_flags(graph.source, const_cast<AVFrame*>(in), AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        qDebug() << "Error while feeding the filtergraph\n";
        return false;
    }
    // One frame in, one frame out: if the sink has nothing ready for the frame just fed, that
    // counts as a failure.
    const int res = av_buffersink_get_frame(graph.sink, out);
    if (res == AVERROR(EAGAIN) || res == AVERROR_EOF) {
        qDebug() << "res == AVERROR(EAGAIN) || res == AVERROR_EOF)";
        return false;
    }
    if (res < 0) {
        qDebug() << "Error while getting frame from filtergraph\n";
        return false;
    }
    return true;
}

int GpuFrameDownloader::downloadCudaFrame(AVFrame* picture, const AVFrame* gpuFrame, int width, int height)
{
    if (!picture || !picture->data[0] || width <= 0 || height <= 0)
        return 0;
    // May be another frame than gpuFrame, or null when there is nothing to scale. It is not freed
    // here.
    const AVFrame* input = backend_->scalingInput(gpuFrame);
    if (!input || input->width <= 0 || input->height <= 0 || input->format < 0)
        return 0;
    // A graph waits for its next try: no frame goes up and down for nothing.
    if ((!scaling_.graph || !colour_.graph) && !mayBuild())
        return 0;

    // Both graphs go together, since a new output size also changes the size of the frames
    // reaching the colour graph.
    if (!scaling_.fits(input, width, height)) {
        scaling_.drop();
        colour_.drop();
        if (!mayBuild())
            return 0;
        if (!buildScaling(input, width, height)) {
            scaling_.drop();
            buildFailed("scaling");
            return 0;
        }
        failing_ = false;
    }

    const Frame scaled(av_frame_alloc());
    const Frame downloaded(av_frame_alloc());
    const Frame rgb(av_frame_alloc());
    if (!scaled || !downloaded || !rgb)
        return 0;
    // A graph that failed while filtering is not reused: both are dropped and built anew for a
    // later frame.
    if (!filter(scaling_, input, scaled.get())) {
        resetGraphs();
        return 0;
    }
    // A failed transfer loses only this frame; the graphs are kept.
    if (backend_->download(downloaded.get(), scaled.get()) < 0) {
        qDebug() << "Error while transfer frame from GPU to CPU\n";
        return 0;
    }

    if (!colour_.fits(downloaded.get(), 0, 0)) {
        colour_.drop();
        if (!mayBuild())
            return 0;
        if (!buildColour(downloaded.get())) {
            colour_.drop();
            buildFailed("colour");
            return 0;
        }
        failing_ = false;
    }
    if (!filter(colour_, downloaded.get(), rgb.get())) {
        resetGraphs();
        return 0;
    }
    if (rgb->format != AV_PIX_FMT_RGB24 || rgb->width <= 0 || rgb->height <= 0 || !rgb->data[0])
        return 0;

    // Into the picture's buffer with its own stride, no more than it holds.
    const int columns = std::min(rgb->width, picture->width);
    const int rows = std::min(rgb->height, picture->height);
    if (columns <= 0 || rows <= 0)
        return 0;
    av_image_copy_plane(picture->data[0], picture->linesize[0], rgb->data[0], rgb->linesize[0], columns * 3, rows);
    picture->format = AV_PIX_FMT_RGB24;
    picture->width = columns;
    picture->height = rows;
    traced_ = false;  // a later failure is news again
    return rows;
}
