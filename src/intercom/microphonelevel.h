#pragma once

// The microphone's level: the peak of a captured block, and the small red
// bar that shows it.

#include <QAudioFormat>
#include <QByteArray>
#include <QPixmap>
#include <QWidget>

// min(peak, 127) / 127 over the whole frames of `block`, every channel,
// read by `format`; 0 for an empty block or a sample kind it does not know.
double microphoneLevel(const QByteArray& block, const QAudioFormat& format);

class MicrophoneLevel : public QWidget
{
    Q_OBJECT

public:
    explicit MicrophoneLevel(QWidget* parent = nullptr);

    void setLevel(double level);
    double level() const { return level_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap pixmap_;
    double level_ = 0;
};
