/*
 * Swallows pointer enter and leave events, so QPushButton's own handlers never run.
 */
#include "player/audiobutton.h"

AudioButton::AudioButton(QWidget* parent)
    : QPushButton(parent)
{
}

void AudioButton::enterEvent(QEvent*) {}

void AudioButton::leaveEvent(QEvent*) {}
