#pragma once

// The process's open-file descriptors: the limit, raised at start as
// programs that hold many sockets do, and how many are free, so that a
// listener never takes the last ones that streams and threads need (a
// thread's event loop that finds none ends the program).

namespace brenvik::platform {

struct OpenFilesLimit
{
    long long soft = -1;   // -1: unknown
    long long hard = -1;
};

// Raises the soft limit of open files to the hard one; returns the limits
// after (both -1 when they cannot be read). Logs what it did.
OpenFilesLimit raiseOpenFilesLimit();
OpenFilesLimit openFilesLimit();

// Descriptors open now; -1 when they cannot be counted.
int openDescriptors();
// Descriptors the process may still open; a large number when unknown.
long long freeDescriptors();

} // namespace brenvik::platform
