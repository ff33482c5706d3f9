#pragma once

// The names of the program's own worker threads, in one list: each thread
// takes its name from here, and the tests' case check knows the program's
// threads by the same list. The kernel keeps 15 bytes of a name, so no two
// names share their first 15 bytes.

#include <QList>
#include <QString>
#include <QStringList>

class QThreadPool;

namespace transport::threadname {

// Readers of outside input (each has its row in the readers' table).
inline constexpr char WebApiRequest[] = "web API request";
inline constexpr char OnlineEvents[] = "online events";
inline constexpr char SoftwareStream[] = "FFmpegThread";
inline constexpr char GpuStream[] = "H265Thread";
inline constexpr char AnalyticsFeed[] = "analytics feed";
inline constexpr char Download[] = "download";
inline constexpr char Update[] = "update download";
inline constexpr char RelayServer[] = "VAServer";
inline constexpr char RelayClient[] = "analytics relay";
inline constexpr char IntercomSender[] = "intercom sender";
inline constexpr char FileAudio[] = "PlayAudioThread";
inline constexpr char MicrophoneAudio[] = "StreamMicrophon";

// The other workers.
inline constexpr char EventsPoller[] = "EventsThread";
inline constexpr char LastEvents[] = "LastEventsThrea";
inline constexpr char VideoDecoding[] = "FFmpegVideoThre";
inline constexpr char AudioDecoding[] = "FFmpegAudioThre";
inline constexpr char Watermark[] = "OverlayThread";
inline constexpr char ApiCaller[] = "APICaller";
inline constexpr char ServerClock[] = "ServerClock";
inline constexpr char CameraEntries[] = "camera entries";

// Every name above, as the kernel keeps it (15 bytes).
QStringList all();

} // namespace transport::threadname

namespace transport {

// The program's thread pools, by name, so that their running jobs can be
// counted (the tests' case check); a pool is listed while it exists.
void listPool(const QString& name, QThreadPool* pool);
void unlistPool(QThreadPool* pool);

struct PoolJobs
{
    QString name;
    int active = 0;
};
// Each listed pool and Qt's global pool, with its jobs running now.
QList<PoolJobs> poolJobs();

} // namespace transport
