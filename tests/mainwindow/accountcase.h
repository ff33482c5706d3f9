#pragma once

// The end of a window case against the stand-in that changed its account.

#include "service/servicesession.h"
#include "support/standinfixture.h"

#include <QString>

// Out of sensor mode again; false, with the reason in `left`, when the case
// left something behind or the mode did not switch back.
inline bool endAccountCase(brenvik::test::StandinFixture& standin, QString* left)
{
    bool isolated = standin.endCase();
    *left = standin.lastError();
    if (isSensorMode() && !standin.setSensorMode(false)) {
        if (isolated)
            *left = standin.lastError();
        isolated = false;
    }
    return isolated;
}
