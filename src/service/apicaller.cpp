#include "service/apicaller.h"

#include "service/webapi.h"

APICaller* apiCallerInstance = nullptr;

APICaller::APICaller() : QObject(nullptr) {}

void APICaller::getPTZ(int cameraID)
{
    // The wait inside may run further queued requests; each emits its own.
    const QJsonObject info = requestPtz(cameraID);
    emit onGetPtz(cameraID, info);
}
