#pragma once

// Keeps a tile's camera name within the room its bar leaves it beside the
// bar's visible buttons: a longer name is cut at the end with "…", and the
// whole name is the label's tool tip. Where the room does not hold a letter
// and "…", the bar shows no name at all rather than a clipped letter. The
// label's text may be set at any time; the elider takes a text it did not set
// as the new whole name.

#include <QObject>
#include <QString>

class QLabel;
class QWidget;

class TitleElider : public QObject
{
    Q_OBJECT

public:
    // Watches the label's bar (its parent widget); the elider belongs to the label.
    static void install(QLabel* title);
    // The whole name of an installed label (its text otherwise).
    static QString fullText(const QLabel* title);

    // The width the bar's layout gives `widget`: its fixed width, or its size
    // hint, asked once per style and kind of widget (the same in every tile).
    static int layoutWidth(const QWidget* widget);
    // How many size hints the style has been asked for, all tiles together.
    static int measuredHints();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TitleElider(QLabel* title);
    void elide();

    QLabel* title_;
    QString full_;
    QString shown_;
};
