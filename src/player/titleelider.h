#pragma once

// Keeps a tile's camera name within the width its bar gives the name's label:
// a longer name is cut with "…", at its end, or, where the names shown
// beside it share its beginning, before the end that tells it from them
// (TileNames, namecuts.h). The whole name is the tile's tool tip, over its picture and
// its bar alike. The label's text may be set at any time; the elider takes a
// text it did not set as the new whole name.

#include "service/namecuts.h"

#include <QObject>
#include <QPoint>
#include <QString>

class QLabel;
class QWidget;

class TitleElider : public QObject
{
    Q_OBJECT

public:
    // How many letters of a name the bar shows at the least, "…" aside.
    static constexpr int LeastLetters = namecuts::LeastLetters;

    // Watches the label and its bar (its parent widget); the elider belongs
    // to the label, and the tool tip goes to the bar's parent (the tile).
    static void install(QLabel* title);
    // The whole name of an installed label (its text otherwise).
    static QString fullText(const QLabel* title);

    // The label's width for its whole name, and for the least of it the bar
    // shows: its first LeastLetters letters and "…", or its beginning, "…"
    // and the end that tells it from the names beside it; the whole name
    // where that is narrower. 0 for a label without a name.
    static int fullWidth(QLabel* title);
    static int leastWidth(QLabel* title);

    // Where the bar has no room left for its more button, the name's "…"
    // offers the buttons the bar left out (a name shown whole gets one).
    static void setOpensMore(QLabel* title, bool opens);
    // `pos` (in the label) lies on that "…".
    static bool isOnMoreMark(const QLabel* title, const QPoint& pos);

    // The elider of a tile's name (null: none).
    static TitleElider* ofTile(const QWidget* tile);
    QString fullName() const;
    // The cut the names beside it now give the name: where it is not the
    // one last used, the bar lays out again.
    void cutMayHaveChanged(const NameCut& cut);

    // How many size hints the style has been asked for, all tiles together.
    static int measuredHints();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TitleElider(QLabel* title);
    // Takes a text set from outside as the new whole name.
    void follow();
    void elide();
    // The name's cut among the names shown beside it (alone: its own).
    NameCut cut();
    void showToolTip(const NameCut& cut);
    QWidget* tile() const;

    QLabel* title_;
    QString full_;
    QString shown_;
    NameCut cut_;
    NameCut shownCut_; // the cut shown_ was made with
    NameCut tipCut_;   // the cut the tile's tool tip was made with
    bool opensMore_ = false;
    int markAt_ = -1; // the "…" that offers the left-out buttons, in shown_
};
