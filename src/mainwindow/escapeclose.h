#pragma once

// Escape leaves a full-screen window whatever holds the focus inside it (a
// web page included) and whatever its page shows.

class QWidget;

// Escape in `window` closes it and deletes it from the event loop.
void closeOnEscape(QWidget* window);
