#pragma once

// The stand-in's online event server, "/event/online": a long poll whose
// body is a stream of JSON objects, each followed by a NUL byte. Requests
// are answered by scripted steps, then by the standing answer: a stream
// (events pushed while it is open, keep-alives, an end after a while), an
// empty 200 at once, a 204, another status (an error, a redirect) or a
// connection closed without an answer. Not
// installed by default; a test or the demo program installs it and keeps
// the handle.

#include "standinserver.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>

#include <memory>

class OnlineEventFeed : public std::enable_shared_from_this<OnlineEventFeed>
{
public:
    enum class Answer { Stream, Empty, NoContent, Status, Drop };
    struct Step
    {
        Answer answer = Answer::Stream;
        int status = 0;   // for Status: 302, 500, 503, ...
    };

    static QString path();
    static std::shared_ptr<OnlineEventFeed> install(StandinServer& server);
    // The keep-alive object a stream writes.
    static QByteArray keepAlive();

    // The answer of every request after the scripted steps (at first: a stream).
    void setAnswer(Answer answer, int status = 0);
    // The next requests take these steps, one each, in order.
    void script(const QList<Step>& steps);
    // For the open stream, or the next one: the object and its NUL byte.
    void push(const QJsonObject& event);
    // Bytes as they are, for bad bodies.
    void pushRaw(const QByteArray& bytes);
    // A stream writes a keep-alive this often (0: never).
    void setKeepAliveMs(int ms);
    // A stream ends its body cleanly after this long (0: stays open).
    void setStreamMs(int ms);
    // Streams open now.
    int openStreams() const;

private:
    OnlineEventFeed() = default;
    void answer(QTcpSocket* socket);
    void stream(QTcpSocket* socket);
    QByteArray takePending();

    mutable QMutex mutex_;
    QList<Step> steps_;
    Step standing_;
    QByteArray pending_;
    int keepAliveMs_ = 0;
    int streamMs_ = 0;
    int openStreams_ = 0;
};
