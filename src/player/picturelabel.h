#pragma once

// The tile's video label. A new picture of the stream paints the picture's
// own rectangle and what is stacked on it there, nothing under it: for that
// paint the label is opaque (no background of its own or of the widgets
// behind it) and draws only the picture. Texts, a resize or a picture of a
// new size paint as a QLabel does. A label whose own background covers it
// in opaque colour (the grid's) stays opaque and paints that background
// itself, so that a picture does not make Qt work out again what lies under
// it.

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QRect>

#include <optional>

class PlayerButtonsWidget;

class PictureLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PictureLabel(QWidget* parent = nullptr);

    // Shows the stream's next picture at once.
    void showPicture(const QPixmap& picture);

    // A rectangle of the picture shown, in the parent's coordinates (empty
    // without a picture).
    QRect pictureToParent(const QRect& inPicture) const;

    // Shows a message in place of a picture, in the room above the tile's
    // bar: `status` (plain text) over `link` (rich text), both wrapping;
    // where that does not fit, the status takes one line ending in "…".
    void showMessage(const QString& status, const QString& link = QString());

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where a pixmap lies, aligned in the contents.
    QRect placeOf(const QPixmap& picture) const;

    // Lays the message out again at the label's size and font, while it is
    // still what the label shows; back to the whole label for a picture.
    void fitMessage();
    void endMessage();
    struct Message
    {
        QString status;
        QString link;
        QString shown;
    };
    std::optional<Message> message_;

    // The tile's bar, stacked above the label (null: none).
    PlayerButtonsWidget* barAbove();

    // What Qt paints as the label's own background (its style's, or its
    // palette's fill), and whether that covers the whole label in opaque
    // colour; looked at again after a change of style, palette or size.
    void paintOwnBackground(QPainter& painter) const;
    bool ownBackgroundIsOpaque();
    void forgetOwnBackground();
    std::optional<bool> ownBackgroundOpaque_;
    bool keptOpaque_ = false; // opaque for every paint, painting its own background

    // During the paint of a new picture alone: the picture, where it lies and
    // where the bar's look goes over it (none: no bar over it).
    struct Shown
    {
        const QPixmap* picture;
        QRect place;
        std::optional<QRect> bar;
    };
    std::optional<Shown> shown_;
    QPointer<PlayerButtonsWidget> bar_;
};
