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
#include "support/streampeer.h"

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
        cameras_ = standin_.server()->cameras();
        feedModules();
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

    // For functions that share these servers: in init(), clears both records;
    // in cleanup(), false (with lastError) while a request, a stream or a
    // program thread of the function is still under way, and either way
    // sets back what start() left.
    void beginCase()
    {
        standin_.beginCase();
        if (streams_.server())
            streams_.server()->clearRequests();
    }
    bool endCase()
    {
        const bool idle = standin_.endCase({brenvik::test::streamPeer(streams_.server())});
        setBack();
        return idle;
    }
    QString lastError() const { return standin_.lastError(); }

    StreamServer* streams() const { return streams_.server(); }
    StandinServer* server() const { return standin_.server(); }
    StandinServer* operator->() const { return standin_.server(); }

private:
    // The cameras, their modules through the feed, and the feed's pace.
    void setBack()
    {
        if (!streams_.server() || !standin_.server())
            return;
        streams_.server()->setFeedIntervalMs(200);
        streams_.server()->endFeedScripts();
        streams_.server()->setLeadMs(1000);
        streams_.server()->setStalled(false);
        if (standin_.server()->cameras() != cameras_) {
            standin_.server()->setCameras(cameras_);
            feedModules();
        }
    }

    void feedModules()
    {
        for (const QJsonValue& value : std::as_const(cameras_)) {
            const QJsonObject c = value.toObject();
            streams_.server()->setCameraModules(
                c.value(QLatin1String("CameraID")).toInt(),
                c.value(QLatin1String("Analytics")).toObject().value(QLatin1String("Modules")).toArray());
        }
    }

    StreamServerThread streams_;
    brenvik::test::StandinFixture standin_;
    std::shared_ptr<DemoOperations> operations_;
    QJsonArray cameras_;
};
