#pragma once

// The stand-in's stream server as a peer a test function must leave idle:
// its client connections still open.

#include "standin/streamserver.h"
#include "support/caseisolation.h"

namespace brenvik::test {

inline CaseIsolation::Peer streamPeer(StreamServer* server)
{
    return {QStringLiteral("the stream server"), server, [server] { return server ? server->clientCount() : 0; }};
}

} // namespace brenvik::test
