#pragma once

// Ends the session the way a log-out does: "onexit" is set, the event loop is
// told to quit and the program starts again, detached, with the arguments it
// was given (all but the program's name).
void restartLoggedOut();
