#pragma once

// What the archive panel needs of the main window, which implements it.

#include "events/eventshost.h"

class ArchivePanelHost : public EventsHost
{
public:
    ~ArchivePanelHost() override = default;
};
