#pragma once

// Keeps a tile's camera name within the room its bar leaves it beside the
// bar's visible buttons: a longer name is cut at the end with "…", and the
// whole name is the label's tool tip. The label's text may be set at any
// time; the elider takes a text it did not set as the new whole name.

#include <QObject>
#include <QString>

class QLabel;

class TitleElider : public QObject
{
    Q_OBJECT

public:
    // Watches the label's bar (its parent widget); the elider belongs to the label.
    static void install(QLabel* title);
    // The whole name of an installed label (its text otherwise).
    static QString fullText(const QLabel* title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TitleElider(QLabel* title);
    void elide();

    QLabel* title_;
    QString full_;
    QString shown_;
};
