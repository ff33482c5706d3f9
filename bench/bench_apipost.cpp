// 200 sequential web API calls to the in-process stand-in: apiPost (a new
// network access manager per call, form encoding, masking, trace) beside
// the same request made with one reused QNetworkAccessManager, and the
// yardstick: the same POST, header and body in one write, on one kept-alive
// socket with Nagle off. QNetworkAccessManager writes the header and the body
// apart and never turns Nagle off on its sockets, so on a kept-alive
// connection the body waits for the delayed ACK of the header (about 40 ms).

#include "benchsupport.h"

#include "service/servicesession.h"
#include "standin/standinserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Compares the cost of one small POST made in several ways against a server running in this
// process. Each benchmark clears its own vector, times each call from sending to parsed JSON and
// appends microseconds to it. The vectors outlive the benchmarks because main reads them after the
// run to print medians, 95th percentiles and ratios. main must start the server, set the shared
// pointer, register the handler and set the API host before running anything, since the benchmark
// bodies use these unchecked.
constexpr int Calls = 200;
StandinServerThread* standin = nullptr;
std::vector<double> apiPostTimes;
std::vector<double> directTimes;
std::vector<double> closeTimes;
std::vector<double> socketTimes;

QUrlQuery benchFields()
{
    QUrlQuery fields;
    addField(fields, QStringLiteral("SessionID"), QStringLiteral("bench-session"));
    addField(fields, QStringLiteral("CameraID"), QStringLiteral("1001"));
    addField(fields, QStringLiteral("Name"), QStringLiteral("Вход"));
    return fields;
}

// Takes the vector by value, so sorting leaves the caller's samples in call order. The rank is
// rounded to the nearest index: with 200 samples p = 0.95 gives 0.95 * 199 + 0.5 = 189.55, index
// 189, and p = 0.5 gives index 100, the upper of the two middle values.
double percentile(std::vector<double> values, double p)
{
    // Without this, size() - 1 would wrap round for an empty vector.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * double(values.size() - 1) + 0.5));
    return values[index];
}

void report(benchmark::State& state, const std::vector<double>& times)
{
    state.counters["median_us"] = percentile(times, 0.5);
    state.counters["p95_us"] = percentile(times, 0.95);
}

void BM_apiPost(benchmark::State& state)
{
    // When the function runs again, as with repetitions, only the last run's samples remain for
    // main's table.
    apiPostTimes.clear();
    // Only the field list is built ahead of the timing; the other benchmarks also encode their
    // body before their loop.
    const QUrlQuery fields = benchFields();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QJsonDocument reply;
        QString error;
        const bool ok = apiPost(QStringLiteral("/api/bench"), fields, &reply, &error);
        apiPostTimes.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (!ok) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    report(state, apiPostTimes);
}

// One manager for all calls; `closeEach` asks for a new connection per call,
// as apiPost gets, without it the connection is kept alive.
void runReusedManager(benchmark::State& state, std::vector<double>& times, bool closeEach)
{
    times.clear();
    // BM_keptAliveSocket appends the same suffix; change both together, or the bodies compared
    // differ.
    const QByteArray body = encodeFormBody(benchFields()) + "&UserAgent=Windows&UserAgentVersion=2&bits=x64";
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(standin->server()->selfUrl() + QStringLiteral("/api/bench")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (closeEach)
        request.setRawHeader("Connection", "close");
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QNetworkReply* reply = manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // If the reply had already finished, its signal would be past and the loop would never
        // quit.
        if (!reply->isFinished())
            loop.exec();
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        const bool ok = reply->error() == QNetworkReply::NoError;
        // The body is already parsed and no signal of the reply is being handled, so it can go at
        // once; its destruction counts in this sample instead of a later one.
        delete reply;
        times.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (!ok) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    report(state, times);
}

// Reads one HTTP reply (status line, headers, Content-Length body); false on error.
bool readReply(QTcpSocket& socket, QByteArray* body)
{
    QByteArray head;
    // Reads line by line up to the blank line that ends the headers. The 5000 ms limit applies to
    // each wait, not to the whole reply.
    while (!head.endsWith("\r\n\r\n")) {
        if (!socket.canReadLine() && !socket.waitForReadyRead(5000))
            return false;
        while (socket.canReadLine()) {
            head += socket.readLine();
            // Stops here even if more lines are buffered, because they belong to the body read
            // below.
            if (head.endsWith("\r\n\r\n"))
                break;
        }
    }
    // Stays -1 when no length header comes, which rejects the reply: nothing else here tells where
    // the body ends.
    qint64 length = -1;
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    if (!head.startsWith("HTTP/1.1 200") || length < 0)
        return false;
    // Exactly this many bytes are then taken, so the next call on the same socket starts at a
    // status line.
    while (socket.bytesAvailable() < length) {
        if (!socket.waitForReadyRead(5000))
            return false;
    }
    *body = socket.read(length);
    return true;
}

void BM_keptAliveSocket(benchmark::State& state)
{
    socketTimes.clear();
    const QByteArray body = encodeFormBody(benchFields()) + "&UserAgent=Windows&UserAgentVersion=2&bits=x64";
    const QUrl url(standin->server()->selfUrl());
    // Built once and sent unchanged for each call. Content-Length must equal the encoded body's
    // byte count, or the server would misjudge where the request ends.
    const QByteArray request = "POST /api/bench HTTP/1.1\r\nHost: " + url.host().toLatin1() + ':'
        + QByteArray::number(url.port()) + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    if (!socket.waitForConnected(5000)) {
        state.SkipWithError("no connection");
        return;
    }
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // No event loop runs here, so the buffered request goes out during the blocking wait in
        // readReply.
        socket.write(request);
        QByteArray reply;
        const bool ok = readReply(socket, &reply);
        const QJsonDocument document = QJsonDocument::fromJson(reply);
        socketTimes.push_back(double(timer.nsecsElapsed()) / 1000.0);
        // readReply checks only status and length; a body that is not JSON is caught here.
        if (!ok || document.isNull()) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    report(state, socketTimes);
}

void BM_reusedManager(benchmark::State& state)
{
    runReusedManager(state, directTimes, false);
}

void BM_reusedManagerNewConnections(benchmark::State& state)
{
    runReusedManager(state, closeTimes, true);
}

// Real time is used because a call mostly waits, which this thread's CPU time would miss.
BENCHMARK(BM_apiPost)->Iterations(benchIterations(Calls))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_reusedManager)->Iterations(benchIterations(Calls))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_reusedManagerNewConnections)->Iterations(benchIterations(Calls))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_keptAliveSocket)->Iterations(benchIterations(Calls))->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietDebugHandler);

    StandinServerThread server;
    if (!server.start()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    standin = &server;
    // The benchmarks send a made-up SessionID without logging in first.
    server.server()->setSessionCheck(false);
    server.server()->setHandler(QStringLiteral("/api/bench"), [](const StandinServer::Request&) {
        return StandinServer::Reply::json(QJsonObject{{QStringLiteral("Result"), 1}});
    });
    initApiHost(server.server()->hostPort());

    if (!runBenchmarks(argc, argv))
        return 1;

    // A benchmark filter can leave some vectors empty; the ratios would then divide by a zero
    // median.
    if (!apiPostTimes.empty() && !directTimes.empty() && !closeTimes.empty() && !socketTimes.empty()) {
        const double apiMedian = percentile(apiPostTimes, 0.5);
        const double apiP95 = percentile(apiPostTimes, 0.95);
        std::printf("\n%d sequential calls                      median (us)   p95 (us)   ratio apiPost/this (median, p95)\n",
                    int(apiPostTimes.size()));
        std::printf("apiPost                                  %11.1f %10.1f\n", apiMedian, apiP95);
        const auto line = [&](const char* name, const std::vector<double>& times) {
            const double median = percentile(times, 0.5);
            const double p95 = percentile(times, 0.95);
            // A ratio above 1 means apiPost is slower: medians of 3000 and 1500 us print 2.00.
            std::printf("%-40s %11.1f %10.1f   %.2f, %.2f\n", name, median, p95, apiMedian / median, apiP95 / p95);
        };
        line("reused manager, kept-alive connection", directTimes);
        line("reused manager, new connection per call", closeTimes);
        line("one kept-alive socket, Nagle off (yardstick)", socketTimes);
    }
    standin = nullptr;
    server.stop();
    return 0;
}
