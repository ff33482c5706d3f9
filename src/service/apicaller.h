#pragma once

// The PTZ information object: answers queued PTZ information requests of
// the camera tiles from a thread of its own.

#include <QJsonObject>
#include <QObject>

class APICaller : public QObject
{
    Q_OBJECT

public:
    APICaller();

signals:
    void onGetPtz(int cameraID, const QJsonObject& ptzInfo);

public slots:
    // Asks the service; emits onGetPtz with the reply, or an empty object.
    void getPTZ(int cameraID);
};

// The one APICaller of the process; null until the main window sets it.
extern APICaller* apiCallerInstance;
