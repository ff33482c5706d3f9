#pragma once

// How an HTTP transfer failed; each reader maps a kind to its own words.

namespace transport {

enum class Failure {
    None,
    BadUrl,          // not an http or https address, or not one at all
    HostNotFound,
    Refused,         // the connection was refused or could not be made
    Tls,             // the handshake or the certificate failed
    Proxy,           // the proxy failed or refused
    ConnectTimeout,
    HeadTimeout,     // no whole head within its time
    IdleTimeout,     // nothing came for the idle time
    WholeTimeout,    // the whole transfer took too long
    Closed,          // the peer closed or reset the connection before a reply
    HeadTooLarge,    // a line, the head, its lines or its 1xx heads past their bounds
    BadReply,        // not an HTTP reply, or a head that cannot be read safely
    BodyTooLarge,    // announced or counted (after decompression) past the bound
    BodyCut,         // the body ended before its announced or chunked end
    BadBody,         // a broken chunk or compressed stream
    Redirect,        // a redirect that was not allowed
    Aborted,         // given up by abort()
    Network,         // anything else of the network
};

// A short English name for logs.
const char* failureName(Failure failure);

} // namespace transport
