#pragma once

// What the archive panel needs of the main window, which implements it.

#include "events/eventshost.h"

class ArchivePanelHost : public EventsHost
{
public:
    ~ArchivePanelHost() override = default;

    // Reloads the current screen profile and rebuilds every screen with
    // players made anew from the current settings and session.
    virtual void restoreProfile() = 0;
};
