#pragma once

// The end of a window case against the stand-in that changed its account.

#include "service/servicesession.h"
#include "support/standinfixture.h"

#include <QString>

// The demo cameras again, out of sensor mode; false, with the reason in
// `left`, when the case left something behind or the mode did not switch back.
inline bool endAccountCase(brenvik::test::StandinFixture& standin, QString* left)
{
    bool isolated = standin.endCase();
    *left = standin.lastError();
    standin->setCameras(StandinServer::demoCameras());
    if (isSensorMode() && !standin.setSensorMode(false)) {
        if (isolated)
            *left = standin.lastError();
        isolated = false;
    }
    return isolated;
}
