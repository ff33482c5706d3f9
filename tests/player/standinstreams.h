#pragma once

// A tile test's service: the stand-in logged in as the demo account, its
// stream server on a thread of its own handing out the test clips, and the
// program's stream threads with pacing from the first packet.

#include "app/startup.h"
#include "player/ffmpegvideothread.h"
#include "playertestsupport.h"
#include "standin/demooperations.h"
#include "standin/streamserver.h"
#include "support/standinfixture.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>

class StandinStreams
{
public:
    // Empty when all runs, else what failed.
    QString start()
    {
        FFmpegVideoThread::setIdleInterval(5);
        if (!streams_.start(playertest::mediaPath("av.flv"), playertest::mediaPath("video.flv")))
            return streams_.errorString();
        if (!standin_.startAndLogin())
            return standin_.lastError();
        operations_ = DemoOperations::install(*standin_.server());
        operations_->setStreamBaseUrl(streams_.server()->baseUrl());
        // The feed beside each stream speaks of the camera's modules, as changed through the API too.
        StreamServer* server = streams_.server();
        for (const QJsonValue& value : standin_.server()->cameras()) {
            const QJsonObject c = value.toObject();
            server->setCameraModules(c.value(QLatin1String("CameraID")).toInt(),
                                     c.value(QLatin1String("Analytics")).toObject().value(QLatin1String("Modules")).toArray());
        }
        operations_->setModulesListener(
            [server](int cameraId, const QJsonArray& modules) { server->setCameraModules(cameraId, modules); });
        decoderType = -1;
        prebufferFrames = 0;
        return {};
    }
    void stop()
    {
        standin_.stop();
        streams_.stop();
    }

    StreamServer* streams() const { return streams_.server(); }
    StandinServer* operator->() const { return standin_.server(); }

private:
    StreamServerThread streams_;
    brenvik::test::StandinFixture standin_;
    std::shared_ptr<DemoOperations> operations_;
};
