#include "transport/readers.h"

namespace transport {

namespace {

using namespace threadname;

// Values kept from each reader's own bounds; see each reader for what they cover.
constexpr ReaderBounds table[] = {
    // reader                  thread          what                  http  connect  head    idle     whole   body                 buffer        redirects
    {Reader::WebApi,          WebApiRequest,  "web API",             true, 30000,   30000,  30000,   30000,  32LL * 1024 * 1024,  256 * 1024,   0},
    {Reader::OnlineEvents,    OnlineEvents,   "online event stream", true, 30000,   30000,  120000,  0,      0,                   256 * 1024,   0},
    // Streams: "OpenInputTimeout" (25 s unless set) bounds the open and the silence; redirects as libavformat's.
    {Reader::SoftwareStream,  SoftwareStream, "software stream",     true, 25000,   25000,  25000,   0,      0,                   1024 * 1024,  8},
    {Reader::GpuStream,       GpuStream,      "GPU stream",          true, 25000,   25000,  25000,   0,      0,                   1024 * 1024,  8},
    {Reader::AnalyticsFeed,   AnalyticsFeed,  "analytics feed",      true, 10000,   10000,  10000,   10000,  4LL * 1024 * 1024,   1024 * 1024,  0},
    // Downloads: the silence bound is the job's (120 s unless set); the body, what the piece can hold (DownloadJob::bodyBound).
    {Reader::Download,        Download,       "download",            true, 30000,   120000, 120000,  0,      0,                   1024 * 1024,  0},
    {Reader::Update,          Update,         "program update",      true, 30000,   30000,  60000,   0,      512LL * 1024 * 1024, 256 * 1024,   0},
    {Reader::RelayServer,     RelayServer,    "relay server",        false, 0,      0,      0,       0,      64 * 1024,           64 * 1024,    0},
    {Reader::RelayClient,     RelayClient,    "relay client",        false, 0,      0,      0,       0,      16LL * 1024 * 1024,  1024 * 1024,  0},
    {Reader::Intercom,        IntercomSender, "intercom",            false, 0,      0,      0,       0,      64 * 1024,           64 * 1024,    0},
    // The service's version history: read by the web API, shown as HTML that
    // loads nothing local; its text is bounded, laid out on the GUI thread.
    {Reader::History,         WebApiRequest,  "version history",     true, 30000,   30000,  30000,   30000,  256 * 1024,          256 * 1024,   0},
};

} // namespace

const ReaderBounds& bounds(Reader reader)
{
    return table[int(reader)];
}

const ReaderBounds* readersBegin()
{
    return std::begin(table);
}

const ReaderBounds* readersEnd()
{
    return std::end(table);
}

} // namespace transport
