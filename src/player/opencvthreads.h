#pragma once

// OpenCV's work in the program runs on the thread that asks for it: a
// stream's own thread, at that thread's priority, beside the other tiles'.
// OpenCV would otherwise start a pool of its own on its first parallel call,
// from whichever stream came first, under that stream's thread name and
// priority, for the rest of the process. Called before a stream starts;
// the first call settles it.
void keepOpenCvOnCallingThreads();
