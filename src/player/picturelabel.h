#pragma once

// The tile's video label. A new picture of the stream paints the picture's
// own rectangle and what is stacked on it there, nothing under it: for that
// paint the label is opaque (no background of its own or of the widgets
// behind it) and draws only the picture. Texts, a resize or a picture of a
// new size paint as a QLabel does.

#include <QLabel>
#include <QPointer>

#include <optional>

class PlayerButtonsWidget;

class PictureLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PictureLabel(QWidget* parent = nullptr);

    // Shows the stream's next picture at once.
    void showPicture(const QPixmap& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the shown pixmap lies, aligned in the contents (empty without one).
    QRect pictureRect() const;

    // The tile's bar, stacked above the label (null: none).
    PlayerButtonsWidget* barAbove();

    bool pictureOnly_ = false;
    QPointer<PlayerButtonsWidget> bar_;
    std::optional<QPoint> barOver_; // where the bar's look goes, during a picture's paint
};
