#pragma once

// The C library's memory arenas. glibc gives busy threads arenas of their
// own, up to eight per core, and keeps what they held: a grid rebuilt every
// few seconds (64 short-lived stream threads at a time) grew the process
// from 0.6 to 1.4 GB for good. The program bounds the arenas at start,
// before any thread exists, and hands freed memory back after a rebuild.

namespace brenvik::platform {

// Arenas beside the main one; enough for the GUI thread and a few busy others.
constexpr int MaxMemoryArenas = 4;

// Bounds the arenas (MALLOC_ARENA_MAX in the environment wins). Call first
// thing in main().
void boundMemoryArenas();
// Returns the free memory of every arena to the system; costs a few
// milliseconds, so call it after a rebuild rather than per frame.
void releaseFreeMemory();
// The resident set size of the process in bytes (0 when unknown).
long long residentBytes();

} // namespace brenvik::platform
