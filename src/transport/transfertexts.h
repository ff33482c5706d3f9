#pragma once

// The operator's words for a failed HTTP transfer, where a reader has none
// of its own for that kind.

#include "transport/transferfailure.h"

#include <QString>

namespace transport {

// A Russian sentence; empty for Failure::None.
QString failureText(Failure failure);

} // namespace transport
