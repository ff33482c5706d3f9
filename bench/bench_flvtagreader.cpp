// FLV parsing in 1 KB and 64 KB pieces: the FLV tag reader (access units in
// Annex B form, audio data) beside libavformat's FLV demuxer reading the
// same bytes from memory in pieces of the same size.

#include "benchsupport.h"

#include "player/flvtagreader.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

// The file is read once, on the first call; later calls return a cheap shared copy. A file that
// can't be opened gives an empty array, which is kept too, and BM_FlvParse then skips.
QByteArray clip()
{
    static const QByteArray bytes = [] {
        QFile file(QStringLiteral(BRENVIK_BENCH_FLV));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

// Adds up sizes and stores nothing, so the reader is timed with almost no cost from its consumer.
class CountingSink : public FlvTagSink
{
public:
    void flvAccessUnit(QByteArray&& annexB, int64_t, bool) override
    {
        bytes += annexB.size();
        ++units;
    }
    void flvAudio(uint8_t, const char*, int size, int64_t) override { bytes += size; }
    qint64 bytes = 0;
    int units = 0;
};

// The read position over bytes it does not own: data must outlive the AVIOContext that points
// here. pos is the next unread byte, and piece caps a single read.
struct MemoryInput
{
    const QByteArray* data;
    int pos;
    int piece;
};

// The read callback for libavformat. It gives the least of the room offered, the piece size and
// what is left: 100000 bytes in pieces of 65536 come as 65536, then 34464, then AVERROR_EOF. The
// end has to be that code, since libavformat does not take 0 as end of file.
int readPiece(void* opaque, uint8_t* buffer, int size)
{
    auto* in = static_cast<MemoryInput*>(opaque);
    const int n = std::min({size, in->piece, int(in->data->size()) - in->pos});
    if (n <= 0)
        return AVERROR_EOF;
    std::memcpy(buffer, in->data->constData() + in->pos, size_t(n));
    in->pos += n;
    return n;
}

// Every packet of the clip through libavformat's FLV demuxer; the packet count.
int demuxWithLibavformat(const QByteArray& data, int piece)
{
    MemoryInput in{&data, 0, piece};
    // Has to come from av_malloc, because libavformat may free this buffer and put another in its
    // place.
    auto* buffer = static_cast<uint8_t*>(av_malloc(size_t(piece)));
    AVIOContext* io = avio_alloc_context(buffer, piece, 0, &in, &readPiece, nullptr, nullptr);
    AVFormatContext* format = avformat_alloc_context();
    // Setting pb before opening makes libavformat read through readPiece, which is why the open
    // call needs no file name.
    format->pb = io;
    int packets = 0;
    // A failed open frees the format context itself, so only the I/O context is left to release
    // and the count stays 0.
    if (avformat_open_input(&format, nullptr, av_find_input_format("flv"), nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            ++packets;
            // Each successful read hands over a reference to the packet's data, which must be
            // dropped before the packet is used again.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&format);
    }
    // avformat_close_input leaves a caller's own I/O context alone, so it is freed here, after the
    // demuxer has finished with it. The buffer is taken from io, not from the local pointer, which
    // may be stale by now.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return packets;
}

// Each iteration runs both parsers over the whole clip, one after the other, so the ratio compares
// them under much the same machine load.
void BM_FlvParse(benchmark::State& state)
{
    const QByteArray data = clip();
    if (data.isEmpty()) {
        state.SkipWithError("no clip");
        return;
    }
    const int piece = int(state.range(0));
    double readerSeconds = 0;
    double lavfSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CountingSink sink;
        FlvTagReader reader(&sink);
        for (int pos = 0; pos < data.size(); pos += piece)
            reader.parse(data.constData() + pos, std::min(piece, int(data.size()) - pos));
        // Called once after the last piece, and inside the reader's timed part.
        reader.finish();
        benchmark::DoNotOptimize(sink.bytes);
        const auto middle = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(demuxWithLibavformat(data, piece));
        const auto end = std::chrono::steady_clock::now();
        readerSeconds += std::chrono::duration<double>(middle - start).count();
        lavfSeconds += std::chrono::duration<double>(end - middle).count();
        // Only the reader's time is reported as the iteration time; the demuxer's shows up in the
        // counters alone. This takes effect through UseManualTime in the registration below.
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double mb = double(data.size()) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(qint64(data.size()) * state.iterations());
    state.counters["reader_MBps"] = readerSeconds > 0 ? mb / readerSeconds : 0;
    state.counters["lavf_MBps"] = lavfSeconds > 0 ? mb / lavfSeconds : 0;
    // With 0.5 s for the reader and 1 s for libavformat the ratio is 2.
    state.counters["ratio"] = readerSeconds > 0 ? lavfSeconds / readerSeconds : 0;  // > 1: the reader is faster
}
BENCHMARK(BM_FlvParse)->ArgName("piece")->ArgsProduct({benchSizes({1024, 65536})})->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    return runBenchmarks(argc, argv) ? 0 : 1;
}
