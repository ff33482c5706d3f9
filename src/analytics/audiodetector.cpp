/*
 * Shows a live sound level against an adjustable threshold in a settings dialog, and draws a
 * status icon for loud-sound events on the video. Raw audio goes from onAudioFrame to the level
 * widget, which keeps the peak and repaints. The slider feeds its percentage to the same widget,
 * and getSettings reads the threshold from there, converting it to the 16-bit sample scale that
 * setSettingsAfterLoad converts back.
 */
#include "analytics/audiodetector.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace analytics {

AudioDetectorSettingsWidget::AudioDetectorSettingsWidget(QWidget *parent) : QWidget(parent) {}

// Copies at most MaxSamples samples, so the caller's memory is not needed once this returns. A
// null pointer counts as no samples and brings the peak to 0. The search starts from 0, so the
// peak lies between 0 and 32767.
void AudioDetectorSettingsWidget::setLevels(const qint16 *samples, int count)
{
    sampleCount_ = samples ? std::clamp(count, 0, MaxSamples) : 0;
    std::copy(samples, samples + sampleCount_, buffer.begin());
    qint16 peak = 0;
    for (int i = 0; i < sampleCount_; ++i)
        peak = std::max(peak, buffer[size_t(i)]);
    peak_ = peak;
    update();
}

void AudioDetectorSettingsWidget::setThreshold(int percent)
{
    threshold = percent;
    update();
}

void AudioDetectorSettingsWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int h = height();
    const int w = width();
    const int m = h / 2;
    painter.setPen(QColor(0xcc, 0xcc, 0xcc));
    painter.setBrush(QColor(0xff, 0xff, 0xff));
    painter.drawRect(0, 0, w - 2, h - 2);

    const auto line = [&](const QColor &colour, int y) {
        painter.setPen(QPen(colour, 2));
        painter.drawLine(0, y, w, y);
    };
    // Half the height stands for 100 percent, measured both ways from the middle. At height 200
    // and threshold 50, c is 50 and the red lines lie at 50 and 150.
    const double c = h * (threshold / 100.0) * 0.5;
    // At 100 percent the upper line would fall on row 0; the lower bound of 1 keeps the two-pixel
    // pen inside the widget.
    line(QColor(0xff, 0x00, 0x00), std::max(1, int(m - c)));
    line(QColor(0xff, 0x00, 0x00), int(m + c));
    const QColor blue(0x24, 0x6b, 0xce);
    line(blue, m);
    // Same scale for the peak: a full-scale sample of 32767 reaches almost to the edges, silence
    // leaves both lines on the middle one.
    const double l = h * (peak_ / 32767.5) * 0.5;
    line(blue, int(m - l));
    line(blue, int(m + l));
}

AudioDetector::AudioDetector()
    : normalIcon(QStringLiteral(":/images/loudsound-normal.png"))
    , loudIcon(QStringLiteral(":/images/loudsound-loudsound.png"))
{
    QDialog *d = dialog.dialog();
    d->setFixedSize(500, 400);
    auto *layout = new QVBoxLayout(d);
    levels = new AudioDetectorSettingsWidget(d);
    levels->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(levels);
    auto *thresholdRow = new QHBoxLayout;
    auto *caption = new QLabel(QStringLiteral("Допустимое значение:"), d);
    caption->setContentsMargins(0, 0, 0, 4);
    thresholdRow->addWidget(caption);
    thresholdSlider = new QSlider(Qt::Horizontal, d);
    thresholdSlider->setFixedWidth(150);
    thresholdSlider->setRange(0, 100);
    // This connection is how the threshold reaches the level widget, both when the user drags the
    // slider and when loaded settings move it.
    connect(thresholdSlider, &QSlider::valueChanged, levels, &AudioDetectorSettingsWidget::setThreshold);
    thresholdRow->addWidget(thresholdSlider);
    thresholdRow->addStretch();
    layout->addLayout(thresholdRow);
    auto *applyRow = new QHBoxLayout;
    applyRow->addStretch();
    auto *apply = new QPushButton(QStringLiteral("Применить"), d);
    applyRow->addWidget(apply);
    layout->addLayout(applyRow);
    connect(apply, &QPushButton::clicked, this, &AudioDetector::applyButtonClicked);
    connect(d, &QDialog::rejected, this, &AudioDetector::settingsDialogRejected);
}

void AudioDetector::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
    dialog.exec();
}

void AudioDetector::endSetup()
{
    VideoAnalyticsDetector::endSetup();
    dialog.discard();
}

void AudioDetector::onAudioFrame(void *samples, int byteCount)
{
    // Samples are 16-bit, so 960 bytes make 480 samples and an odd last byte is dropped. Without
    // the level widget the audio is ignored.
    if (levels && samples && byteCount > 0)
        levels->setLevels(static_cast<const qint16 *>(samples), byteCount / 2);
}

int AudioDetector::drawOnFrame(cv::Mat &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    // If the last event carries no such object, state is an empty object.
    const QJsonObject state = lastEvent.value(QLatin1String("LoudSoundDetectionEvent")).toObject();
    return drawStatusIcon(frame, chain, state, normalIcon, {{"NORMAL", &normalIcon}, {"LOUDSOUND", &loudIcon}});
}

QJsonObject AudioDetector::getSettings()
{
    QJsonObject settings;
    if (levels) {
        // Percent to sample scale, cut to a whole number: 50 becomes 16384 and 100 becomes 32768.
        const int max = int(levels->getThreshold() / 100.0 * 32768);
        qCDebug(lcDetector) << "MaxPermissibleSound=" << max;
        settings.insert(QStringLiteral("MaxPermissibleSound"), max);
    }
    return settings;
}

void AudioDetector::setSettingsAfterLoad(const QJsonObject &settings)
{
    qCDebug(lcDetector) << "AudioDetector::setSettingsAfterLoad: settings=" << settings;
    const QJsonValue max = settings.value(QLatin1String("MaxPermissibleSound"));
    // ldexp(1.0, -15) is 1/32768, so a stored 16384 sets the slider to 50. A missing key leaves
    // the slider where it is.
    if (levels && thresholdSlider && !max.isUndefined())
        thresholdSlider->setValue(int(max.toDouble(0) * std::ldexp(1.0, -15) * 100));
}

void AudioDetector::applyButtonClicked()
{
    finishSettingsWizard();
}

void AudioDetector::settingsDialogRejected()
{
    cancelSettingsWizard();
}

} // namespace analytics
