/*
 * Gives the command-line values their defaults: no prebuffering, decoder left to the settings.
 */
#include "service/startupvalues.h"

int prebufferFrames = 0;
int decoderType = -1;
