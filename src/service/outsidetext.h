#pragma once

// Texts from outside (names, addresses, event and module texts from the
// service) as the program shows them, so that none can mirror, break or pass
// for the program's own text.

#include <QString>

class QFontMetrics;

// How many characters of an outside text are shown; a longer one ends in "…".
constexpr int ShownTextChars = 256;

// One line: line breaks become blanks, other control characters, lone
// surrogates and bidi embeddings, overrides and isolates are dropped, and a
// text that holds right-to-left letters goes into an isolate of its own.
// Cut to `maxChars` characters and "…"; the cost follows what is kept, not
// the length of the text.
QString shownText(const QString& text, int maxChars = ShownTextChars);

// How wide a line of outside text in a menu, a list or a pop-up is at the
// most, in average letters of its font.
constexpr int ShownLineLetters = 40;

// shownText() on one line no wider than `maxWidth` pixels of `metrics`
// (ShownLineLetters average letters where `maxWidth` is below 0): a wider
// text is cut at its end and ends in "…". For menus, lists and pop-ups,
// which a long name must not make as wide as the screen.
QString shownTextWithin(const QString& text, const QFontMetrics& metrics, int maxWidth = -1);

// The text of a button, action, menu, tab or check box: "&" is no shortcut mark.
QString escapeMnemonic(const QString& text);

// shownText() for a button, action, menu, tab or check box.
inline QString shownButtonText(const QString& text)
{
    return escapeMnemonic(shownText(text));
}

// shownTextWithin() for a button, action, menu, tab or check box.
inline QString shownButtonTextWithin(const QString& text, const QFontMetrics& metrics, int maxWidth = -1)
{
    return escapeMnemonic(shownTextWithin(text, metrics, maxWidth));
}

// shownText() as a tool tip: never read as markup, and it may wrap.
QString shownToolTip(const QString& text);

// A text as part of a file name: shownText() without bidi marks or isolates,
// path separators or leading dots, and at most `maxUtf8Bytes` bytes of UTF-8.
QString fileNamePart(const QString& text, int maxUtf8Bytes = 120);
