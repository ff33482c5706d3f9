#pragma once

// One function per path of the service's web API. Each blocks the calling
// thread until the reply has arrived and returns its empty result on failure.

#include "service/boundedjson.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Readers of the reply documents; an empty document (a failed request)
// reads as nothing.
QJsonArray readCameraList(const QJsonDocument& reply);
QJsonArray readEventsPage(const QJsonDocument& reply, int count);
QJsonArray readLastEvents(const QJsonDocument& reply);
QJsonObject readPtzInformation(const QJsonDocument& reply);
QJsonObject readAnalyticsModules(const QJsonDocument& reply);
// The URL, or an empty text with the service's error text in `*error`.
QString readTranslationUrl(const QJsonDocument& reply, QString* error);

// The bounds of the replies that list the account's cameras: twice the
// largest account of records at their largest; the ids of its cameras.
service::JsonBounds cameraListBounds();
service::JsonBounds cameraIdListBounds();

QJsonArray getCameras();
// The same; a failed request or a reply that is not a list gives an empty
// list and the reason in `*error` (empty on success).
QJsonArray getCameras(QString* error);
QJsonObject getAnalyticsModules();
void setCameraAnalyticsModules(int cameraId, const QJsonArray& modules);
QString getTranslationURL(int cameraId, const QDateTime& time, const QString& format, bool lightStream,
                          double speed, QString* error);
QString getDownloadURL(int cameraId, const QDateTime& start, int durationMinutes, const QString& container);
QJsonArray getEvents(const QList<int>& cameraIds, const QDateTime& upper, quint64 upperId,
                     const QDateTime& lower, quint64 lowerId, bool datetimeOrder, int count, bool isLight);
// The records of a getEvents reply, at most `count` of them when `count` > 0.
QJsonArray getCameraEvents(int cameraId, const QDateTime& upper, quint64 upperId, const QDateTime& lower,
                           quint64 lowerId, int count, bool isLight);
QJsonArray getLastEventsOfCameras(const QList<int>& cameraIds);
QJsonArray getMotionOnSensorCameras();
QJsonObject requestPtz(int cameraId);
QJsonObject sendPtzAction(int cameraId, const QString& action);
bool callControlledDevice(int deviceId, int cameraId);
int editCamera(int cameraId, const QString& name);
QString getIntercomTickerText(int cameraId);
void setIntercomTickerText(int cameraId, bool enabled, const QString& text);
QJsonArray openIntercomAudioSessions(const QList<int>& cameraIds);
void closeIntercomAudioSessions(const QList<int>& sessionIds);
QJsonObject checkClientUpdate();
QString getClientHistory();
bool uploadFeedback(const QString& message);
