#pragma once

// Texts from outside (names, addresses, event and module texts from the
// service) as the program shows them, so that none can mirror, break or pass
// for the program's own text.

#include "transport/maxima.h"

#include <QString>

// How many characters of an outside text are shown; a longer one ends in "…".
constexpr int ShownTextChars = 256;

// One line: line breaks become blanks, other control characters, lone
// surrogates and bidi embeddings, overrides and isolates are dropped, and a
// text that holds right-to-left letters goes into an isolate of its own.
// Cut to `maxChars` characters and "…"; the cost follows what is kept, not
// the length of the text.
QString shownText(const QString& text, int maxChars = ShownTextChars);

// How many characters of a name (of a camera, a site, a profile) are kept
// to tell it from the names shown beside it: as long as the largest record
// that holds one, so that names that differ late, past ShownTextChars, still
// differ; what shows of them is cut again to its place (namecuts.h).
constexpr int ShownNameChars = int(transport::maxima::CameraRecordBytes);

// shownText() of a name, up to ShownNameChars characters.
inline QString shownName(const QString& name)
{
    return shownText(name, ShownNameChars);
}

// How wide a line of outside text in a menu, a list or a pop-up is at the
// most, in average letters of its font.
constexpr int ShownLineLetters = 40;

// The text of a button, action, menu, tab or check box: "&" is no shortcut mark.
QString escapeMnemonic(const QString& text);

// shownText() for a button, action, menu, tab or check box.
inline QString shownButtonText(const QString& text)
{
    return escapeMnemonic(shownText(text));
}

// shownText() as a tool tip: never read as markup, and it may wrap.
QString shownToolTip(const QString& text);

// A text as part of a file name: shownText() without bidi marks or isolates,
// path separators or leading dots, and at most `maxUtf8Bytes` bytes of UTF-8.
QString fileNamePart(const QString& text, int maxUtf8Bytes = 120);
