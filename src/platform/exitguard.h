#pragma once

// Qt's X11 layer ends the program with exit(1) from inside the event loop
// when the display connection breaks. Stream and event threads still run
// then, and the destructors that exit() runs would pull process-wide objects
// from under them. While an ExitGuard lives, Qt's warning of the broken
// connection, or an exit() itself, ends the process at once with its output
// flushed, as a normal end with code 1 (no crash dump).

namespace brenvik::platform {

class ExitGuard
{
public:
    ExitGuard();
    ~ExitGuard();
    ExitGuard(const ExitGuard&) = delete;
    ExitGuard& operator=(const ExitGuard&) = delete;
};

} // namespace brenvik::platform
