#pragma once

// Process-wide values the entry point takes from its command line.
// Written once by the entry point before any other thread exists.
extern int prebufferFrames; // packets a decoding queue holds before playback starts
extern int decoderType;     // 1 = GPU, 0 = CPU, -1 = the settings decide
