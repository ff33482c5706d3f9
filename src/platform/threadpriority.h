#pragma once

// Scheduling priority of the program's own threads. The stream threads
// (reading, decoding, conversion) run below the GUI thread, so that a short
// CPU costs tiles pictures, not the window its response. On Linux the nice
// value is per thread: each thread lowers itself, and threads it starts
// later (a decoder's own) inherit the value.

namespace brenvik::platform {

// Nice steps the stream threads run below the GUI thread.
constexpr int DefaultStreamThreadNice = 5;

// What the stream threads lower themselves by (0: not at all); set before
// they start. Process-wide.
int streamThreadNice();
void setStreamThreadNice(int steps);

// Lowers the calling thread's priority by `steps` nice values (at most to
// the lowest); false when the system refused.
bool lowerCurrentThreadPriority(int steps);
// A stream thread's start: streamThreadNice() steps below the main thread.
void enterStreamThreadPriority();
// The calling thread's nice value.
int currentThreadNice();

} // namespace brenvik::platform
