// The intercom path: mu-law encoding of one second of PCM beside libavcodec's
// pcm_mulaw encoder, and the file sender's rate over 3 s of audio per device
// type beside the audio's own 8000 bytes a second.

#include "benchsupport.h"

#include "intercom/intercomconnection.h"
#include "intercom/mulawencoder.h"
#include "intercom/playaudiothread.h"
#include "intercom/fakeintercom.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Three measurements share one 8 kHz mono format. secondOfPcm feeds the same tone to both mu-law
// encoders, so their byte rates compare directly. The sender benchmark runs PlayAudioThread
// against a FakeIntercom on the loopback address and polls how many bytes have arrived, turning
// the gap between two arrivals into a rate. main prepares the settings directory and the message
// handler before the benchmarks run.
QByteArray secondOfPcm()
{
    // 8000 samples of 2 bytes; the loop below writes every one, so the buffer can start
    // uninitialised.
    QByteArray pcm(16000, Qt::Uninitialized);
    auto* s = reinterpret_cast<qint16*>(pcm.data());
    // A 1000 Hz tone at 8000 samples a second repeats every 8 samples: i = 2 gives 20000 and i = 6
    // gives -20000, inside the qint16 range.
    for (int i = 0; i < 8000; ++i)
        s[i] = qint16(std::lround(20000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    return pcm;
}

void BM_EncodeMuLaw(benchmark::State& state)
{
    const QByteArray pcm = secondOfPcm();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeMuLawBuffer(pcm));
    // Counts the PCM read, 16000 bytes a pass, not the encoded output; the libavcodec row counts
    // the same way.
    state.SetBytesProcessed(state.iterations() * pcm.size());
}

void BM_LibavcodecMuLaw(benchmark::State& state)
{
    const QByteArray pcm = secondOfPcm();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_MULAW);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&ctx->ch_layout, 1);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("pcm_mulaw encoder does not open");
    } else {
        // av_frame_get_buffer sizes its allocation from these three fields, so they come first.
        // 8000 mono 16-bit samples make room for the 16000 bytes copied in.
        frame->nb_samples = 8000;
        frame->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&frame->ch_layout, 1);
        av_frame_get_buffer(frame, 0);
        memcpy(frame->data[0], pcm.constData(), size_t(pcm.size()));
        for (auto _ : state) {
            avcodec_send_frame(ctx, frame);
            // Takes packets until the encoder has none left, so that it accepts the next frame.
            while (avcodec_receive_packet(ctx, packet) == 0) {
                benchmark::DoNotOptimize(packet->data);
                av_packet_unref(packet);
            }
        }
        state.SetBytesProcessed(state.iterations() * pcm.size());
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

// Audio bytes a second that reach a device reading as fast as it can, from
// the arrival of the first block to that of the block 3 s of audio later.
void BM_FileSender(benchmark::State& state, const QString& type)
{
    const double goal = 8000;
    const int block = intercomFileBlockBytes(type);
    // A Beward block takes 7 more bytes on the wire. They count towards the arrival threshold but
    // not towards the audio rate.
    const int wireBlock = block + (type == QLatin1String("Beward") ? 7 : 0);
    const int blocks = 3 * 8000 / block;
    for (auto _ : state) {
        intercomtest::FakeIntercom device;
        if (!device.start(intercomtest::FakeIntercom::Record)) {
            state.SkipWithError("no device");
            return;
        }
        const QJsonObject session{{QStringLiteral("Login"), QStringLiteral("admin")},
                                  {QStringLiteral("Password"), QStringLiteral("bench")},
                                  {QStringLiteral("IP"), QStringLiteral("127.0.0.1")},
                                  {QStringLiteral("Port"), device.port()},
                                  {QStringLiteral("IntercomType"), type}};
        // The request head precedes the audio in the device's bytes, so its length is needed to
        // tell when block n is complete.
        const int head = buildIntercomRequestHead(type, QStringLiteral("admin"), QStringLiteral("bench")).size();
        // 480000 bytes are a minute of audio, so the sender does not run out within the 3 s
        // measured.
        PlayAudioThread sender(session, QByteArray(8000 * 60, '\x7f'));
        QElapsedTimer timer;
        timer.start();
        sender.start();
        // When the device holds `n` blocks, in ns; -1 after 10 s without.
        const auto arrival = [&](int n) {
            while (device.bytes(0).size() < head + n * wireBlock) {
                // The timer started before the sender and is not restarted, so both waits draw on
                // the same 10 s.
                if (timer.elapsed() > 10000)
                    return qint64(-1);
                QThread::usleep(200);
            }
            return timer.nsecsElapsed();
        };
        const qint64 first = arrival(1);
        // Starting from the first block keeps connection time out of the rate. A failed first wait
        // passes its -1 on, so one check of last covers both.
        const qint64 last = first < 0 ? -1 : arrival(1 + blocks);
        sender.requestStop();
        // The thread is joined before the check, so the early return also destroys a finished
        // sender.
        sender.wait();
        if (last < 0) {
            state.SkipWithError("the device got too little");
            return;
        }
        // For example, 24000 bytes over 3e9 ns give 8000 bytes a second and a ratio of 1.
        const double rate = double(blocks) * block / (double(last - first) / 1e9);
        state.counters["audio_Bps"] = rate;
        state.counters["goal_Bps"] = goal;
        state.counters["ratio"] = rate / goal;
    }
}

} // namespace

BENCHMARK(BM_EncodeMuLaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibavcodecMuLaw)->Unit(benchmark::kMicrosecond);
// The measuring thread mostly sleeps while it polls, so CPU time would say little; real time is
// reported.
BENCHMARK_CAPTURE(BM_FileSender, Beward, QStringLiteral("Beward"))
    ->Iterations(benchIterations(1))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FileSender, HikVision, QStringLiteral("HikVision"))
    ->Iterations(benchIterations(1))->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QTemporaryDir settings;
    // Set before the application exists, so settings kept under the config directory go to a
    // temporary one removed at exit.
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    qInstallMessageHandler(quietDebugHandler);
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv) ? 0 : 1;
}
