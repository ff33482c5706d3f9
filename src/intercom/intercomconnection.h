#pragma once

// The intercom devices' wire: the session record the service hands out, the
// request head of each vendor, opening the connection and writing audio.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>

class QTcpSocket;

// One element of the "Sessions" array of the intercom audio sessions. The
// password goes to the device only.
struct IntercomSession
{
    int id = 0;
    QString login;
    QString password;
    QString ip;
    int port = 0;          // outside 1..65535 when the record's value was
    QString intercomType;  // "Beward" or "HikVision"

    static IntercomSession fromJson(const QJsonObject& record);
};

// Per-protocol parameters of the file sender; 0 for an unknown type. The
// pause is the time one block lasts at the audio's 8000 bytes a second.
int intercomFileBlockBytes(const QString& intercomType);
int intercomFilePauseMicroseconds(const QString& intercomType);

// How long a connection or a write may take (30000 ms), and how long the
// file sender rests after a pass that did not get through (1000 ms).
// Process-wide; tests shorten them.
struct IntercomTimings
{
    int waitMs = 30000;
    int idlePassMs = 1000;
};
IntercomTimings intercomTimings();
void setIntercomTimings(const IntercomTimings& timings);

// The head for "Beward" or "HikVision" (exact case); empty for any other
// type and when the login or the password holds a CR, LF or NUL.
QByteArray buildIntercomRequestHead(const QString& intercomType, const QString& login, const QString& password);

// What the socket holds of the device's replies, which are never read: a
// device that floods them is held back by TCP, not by memory.
constexpr qint64 IntercomReplyBufferBytes = 64 * 1024;

// A connected socket (no parent, of the calling thread, owned by the
// caller) that has sent the head; null when the type or account is refused,
// the address is empty, the port lies outside 1..65535, or the device cannot
// be reached, refuses or is silent within the wait. A set `stop` ends the
// waits early (null). Its send buffer is small: writes to a device that
// stops reading stall within a fraction of a second of audio. Its read
// buffer holds IntercomReplyBufferBytes.
QTcpSocket* openIntercomConnection(const QString& ip, int port, const QString& login, const QString& password,
                                   const QString& intercomType, const std::atomic<bool>* stop = nullptr);
QTcpSocket* openIntercomConnection(const IntercomSession& session, const std::atomic<bool>* stop = nullptr);

// Drops what the device said since the last block (at most the read buffer).
void dropIntercomReplies(QTcpSocket* socket);

// Drops the device's replies, writes one block and, for Beward, the
// "--audio" trailer; true when all of it reached the system within the
// wait. A false result leaves the socket as it is.
bool sendIntercomAudio(QTcpSocket* socket, const QByteArray& block, const QString& intercomType,
                       const std::atomic<bool>* stop = nullptr);

// Encodes one block of 16-bit PCM and sends it: what the microphone senders
// do with each captured block. False when nothing is connected or the write
// failed.
bool sendMicrophoneBlock(QTcpSocket* socket, const QByteArray& pcm, const QString& intercomType,
                         const std::atomic<bool>* stop = nullptr);

// Aborts, closes and deletes the socket; null is fine.
void closeIntercomConnection(QTcpSocket* socket);
