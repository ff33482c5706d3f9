/*
 * Picks the kind of stream thread from the decoder option or, for any value but 0 and 1, from a
 * stored setting, and builds the thread. The builder returns an FFmpegThread for either kind; Gpu
 * only adds a debug line.
 */
#include "player/streamthreadfactory.h"

#include "service/settings.h"
#include "service/settingskeys.h"
#include "player/ffmpegthread.h"

#include <QDebug>

StreamThreadKind chooseStreamThreadKind(int decoderType)
{
    if (decoderType == 1)
        return StreamThreadKind::Gpu;
    if (decoderType == 0)
        return StreamThreadKind::Software;
    // Text that is no number leaves ok false and means Software, as "0" does; "2" gives Gpu.
    bool ok = false;
    const int playerType = getSettingString(keys::PlayerType, QStringLiteral("0")).toInt(&ok);
    return ok && playerType != 0 ? StreamThreadKind::Gpu : StreamThreadKind::Software;
}

FFmpegThread* createStreamThread(StreamThreadKind kind, const StreamThreadParams& params)
{
    if (kind == StreamThreadKind::Gpu)
        qDebug() << "createStreamThread: no GPU stream thread, software decoding: cameraID=" << params.cameraId;
    return new FFmpegThread(params.cameraId, params.start, params.lightStream ? 1 : 0, params.videoLabel,
                            params.hasSound ? 1 : 0, params.analytics, params.speed);
}
