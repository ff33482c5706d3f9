/*
 * Makes OpenCV run its parallel loops sequentially, once for the process.
 */
#include "player/opencvthreads.h"

#include <opencv2/core/utility.hpp>

#include <mutex>

void keepOpenCvOnCallingThreads()
{
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(0); });
}
