#pragma once

// Keeps a tile's camera name within the width its bar gives the name's label:
// a longer name is cut at the end with "…". The whole name is the tile's
// tool tip, over its picture and its bar alike. The label's text may be set
// at any time; the elider takes a text it did not set as the new whole name.

#include <QObject>
#include <QString>

class QLabel;
class QWidget;

class TitleElider : public QObject
{
    Q_OBJECT

public:
    // How many letters of a name the bar shows at the least, before "…".
    static constexpr int LeastLetters = 6;

    // Watches the label and its bar (its parent widget); the elider belongs
    // to the label, and the tool tip goes to the bar's parent (the tile).
    static void install(QLabel* title);
    // The whole name of an installed label (its text otherwise).
    static QString fullText(const QLabel* title);

    // The label's width for its whole name, and for the least of it the bar
    // shows: the first LeastLetters letters and "…", or the whole name where
    // that is narrower. 0 for a label without a name.
    static int fullWidth(QLabel* title);
    static int leastWidth(QLabel* title);

    // How many size hints the style has been asked for, all tiles together.
    static int measuredHints();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TitleElider(QLabel* title);
    // Takes a text set from outside as the new whole name.
    void follow();
    void elide();

    QLabel* title_;
    QString full_;
    QString shown_;
};
