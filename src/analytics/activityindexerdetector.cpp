/*
 * Turns activity events into a heat map painted off the GUI thread and shown on a label laid over
 * the video. drawOnFrame stores the latest event and the current sizes, updateInfoWidget takes
 * them as a job, startRender paints it on a pool thread, and showRendered puts the picture on the
 * label and starts the next waiting job. Three flags, hasTaken, renderQueued and rendering, keep
 * this to one painting at a time. The worker shares just the finished palette and a mutex-guarded
 * pointer back to the detector, so the detector may be destroyed while a painting runs.
 */
#include "analytics/activityindexerdetector.h"
#include "player/tilepanels.h"

#include "analytics/heatmap.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace analytics {

namespace {

const char ActivityEventKey[] = "ActivityIndexerEvent";

// The palette is filled in before it becomes a pointer to const; from then on nobody changes it,
// so workers read it without a lock.
std::shared_ptr<const HeatMapPalette> makePalette()
{
    auto palette = std::make_shared<HeatMapPalette>(255);
    ActivityIndexerDetector::setUpPalette(palette.get());
    return palette;
}

} // namespace

// Held by shared_ptr from both the detector and each running worker, so the mutex outlives
// whichever ends first. A null owner means the detector is gone.
struct ActivityIndexerDetector::HandOver
{
    QMutex mutex;
    ActivityIndexerDetector *owner = nullptr;
};

ActivityIndexerDetector::ActivityIndexerDetector() : heatPalette(makePalette()), handOver(std::make_shared<HandOver>())
{
    handOver->owner = this;

    QDialog *d = dialog.dialog();
    d->setFixedSize(230, 200);
    auto *layout = new QVBoxLayout(d);
    layout->addWidget(new QLabel(QStringLiteral("Чувствительность (от 1 до 100)"), d));
    thresholdEdit = new QLineEdit(QStringLiteral("95"), d);
    thresholdEdit->setObjectName(QStringLiteral("alarm-threshold-edit"));
    layout->addWidget(thresholdEdit);
    depthLabel = new QLabel(d);
    depthLabel->setObjectName(QStringLiteral("accumulation-depth-label"));
    depthLabel->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(depthLabel);
    depthSlider = new QSlider(Qt::Horizontal, d);
    depthSlider->setObjectName(QStringLiteral("accumulation-depth-slider"));
    depthSlider->setFixedWidth(200);
    depthSlider->setRange(25, 250);
    connect(depthSlider, &QSlider::valueChanged, this, &ActivityIndexerDetector::accumulationDepthValueChanged);
    depthSlider->setValue(250);
    // valueChanged is emitted only when the value changes, so this direct call makes sure the
    // caption has text whatever the slider held before.
    accumulationDepthValueChanged(depthSlider->value());
    layout->addWidget(depthSlider);
    heatmapCheck = new QCheckBox(QStringLiteral("Строить тепловую карту"), d);
    heatmapCheck->setObjectName(QStringLiteral("heatmap-checkbox"));
    layout->addWidget(heatmapCheck);
    layout->addStretch();
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *apply = new QPushButton(QStringLiteral("Применить"), d);
    row->addWidget(apply);
    layout->addLayout(row);
    connect(apply, &QPushButton::clicked, this, &ActivityIndexerDetector::applyButtonClicked);
    connect(d, &QDialog::rejected, this, &ActivityIndexerDetector::settingsDialogRejected);
}

ActivityIndexerDetector::~ActivityIndexerDetector()
{
    // A picture still being painted is dropped; one already handed back is a
    // posted call, which goes with this object.
    QMutexLocker lock(&handOver->mutex);
    // Getting the mutex waits out a worker that is just posting its call, so the object cannot
    // vanish in the middle of that.
    handOver->owner = nullptr;
}

void ActivityIndexerDetector::setUpPalette(HeatMapPalette *palette)
{
    palette->setColorAt(0.3, QColor(0, 255, 0));
    palette->setColorAt(0.6, QColor(255, 255, 0));
    palette->setColorAt(0.95, QColor(255, 160, 0));
    palette->setColorAt(1.0, QColor(255, 0, 0));
}

void ActivityIndexerDetector::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
    dialog.exec();
}

void ActivityIndexerDetector::endSetup()
{
    VideoAnalyticsDetector::endSetup();
    dialog.discard();
}

void ActivityIndexerDetector::accumulationDepthValueChanged(int value)
{
    if (depthLabel)
        depthLabel->setText(QStringLiteral("Анализируемое количество кадров: %1").arg(value));
}

void ActivityIndexerDetector::applyButtonClicked()
{
    finishSettingsWizard();
}

void ActivityIndexerDetector::settingsDialogRejected()
{
    cancelSettingsWizard();
}

QJsonObject ActivityIndexerDetector::getSettings()
{
    QJsonObject settings;
    if (depthSlider)
        settings.insert(QStringLiteral("AccumulationDepth"), depthSlider->value());
    if (thresholdEdit) {
        bool ok = false;
        const int sensitivity = thresholdEdit->text().toInt(&ok, 10);
        // The user enters sensitivity, the stored value is its complement: 95 is saved as 5. Text
        // that is not a number counts as sensitivity 0 and gives 100; an entry of 150 would give
        // -50 and is clamped to 0.
        settings.insert(QStringLiteral("DetectorThreshold"), std::clamp(100 - (ok ? sensitivity : 0), 0, 100));
    }
    if (heatmapCheck)
        settings.insert(QStringLiteral("Heatmap"), heatmapCheck->isChecked() ? 1 : 0);
    return settings;
}

void ActivityIndexerDetector::setSettingsAfterLoad(const QJsonObject &settings)
{
    // A missing depth reads as 0, which the slider raises to its minimum of 25. The two settings
    // below keep their current value when their key is missing.
    if (depthSlider)
        depthSlider->setValue(settings.value(QLatin1String("AccumulationDepth")).toInt(0));
    const QJsonValue threshold = settings.value(QLatin1String("DetectorThreshold"));
    // Reverses the complement made in getSettings: a stored 5 shows as 95.
    if (thresholdEdit && !threshold.isUndefined())
        thresholdEdit->setText(QString::number(100 - threshold.toInt(0)));
    const QJsonValue heatmap = settings.value(QLatin1String("Heatmap"));
    if (heatmapCheck && !heatmap.isUndefined())
        heatmapCheck->setChecked(heatmap.toInt(0) == 1);
}

void ActivityIndexerDetector::createInfoWidget(QWidget *parent)
{
    // The base call comes first because infoWidget() is used right after it.
    VideoAnalyticsDetector::createInfoWidget(parent);
    QFrame *frame = infoWidget();
    // Laid over the picture by itself, not among the panels.
    frame->setProperty(TilePanels::PictureOverlayProperty, true);
    frame->show();
    // A QLabel is a QFrame too, and style sheets reach child widgets; selecting by object name
    // keeps this rule off the label inside.
    frame->setStyleSheet(QStringLiteral("QFrame#va-frame {border-radius: 5px; background-color: rgba(0, 0, 0, 0.0);}"));
    // It covers the video: clicks, double clicks and the wheel go to what lies below.
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(frame);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(frame);
    label->setObjectName(QStringLiteral("heatmap-label"));
    label->setStyleSheet(QStringLiteral("QLabel#heatmap-label {background-color: rgba(0, 0, 0, 0.0);}"));
    // The picture is stretched to the label, so one painted for an earlier frame size still fills
    // the panel until the next arrives.
    label->setScaledContents(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
    heatmapLabel_ = label;
}

int ActivityIndexerDetector::drawOnFrame(const OverlayView &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    const QJsonObject event = getEventData(time, true);
    // An empty result leaves the waiting event in place; a newer one replaces it, so at most one
    // waits here.
    if (!event.isEmpty())
        pendingEvent = event;
    // Sizes are recorded on every frame, with or without an event, so that the panel follows a
    // change of the drawn frame's size.
    streamWidth = width;
    streamHeight = height;
    frameCols = frame.cols;
    frameRows = frame.rows;
    return chain;
}

// Decodes one byte per cell, row by row, and scales the cell grid to the image. A 1920x1080 stream
// has 120 x 67 cells; on a 960x540 image the steps are 8 and about 8.06, so byte 250 is row 2,
// column 10 and lands at (81, 17). It works on its arguments alone, which lets a worker run it.
void ActivityIndexerDetector::renderActivity(const QJsonObject &activityEvent, int width, int height,
                                             const HeatMapPalette *palette, QImage *image)
{
    HeatMapper mapper(image, palette, BlobRadius, BlobOpacity);
    const QJsonValue activity = activityEvent.value(QLatin1String("Activity"));
    const int cols = width / CellSize;
    const int rows = height / CellSize;
    // A stream narrower or lower than one cell has no grid; the test also keeps the divisions
    // below from dividing by zero.
    if (activity.isString() && cols > 0 && rows > 0) {
        const QByteArray cells = QByteArray::fromBase64(activity.toString().toLatin1());
        const double stepX = double(image->width()) / cols;
        const double stepY = double(image->height()) / rows;
        // Cells beyond the data stay empty; bytes beyond the grid are ignored.
        const qint64 walked = std::min<qint64>(qint64(cols) * rows, cells.size());
        for (qint64 i = 0; i < walked; ++i) {
            // Plain char is unsigned on some platforms. The cast makes bytes from 128 up negative
            // everywhere, so they are skipped along with 0 and weights run from 1 to 127.
            const auto weight = static_cast<signed char>(cells.at(int(i)));
            if (weight <= 0)
                continue;
            const qint64 j = i / cols;
            const qint64 k = i % cols;
            mapper.setPoint(int(1 + k * stepX), int(1 + j * stepY), weight);
        }
    }
    mapper.redraw();
}

void ActivityIndexerDetector::updateInfoWidget()
{
    QFrame *frame = infoWidget();
    if (!frame)
        return;
    frame->setFixedSize(frameCols, frameRows);
    // Centres the panel: 960 columns in a parent 1000 wide start at x = 20.
    if (QWidget *parent = frame->parentWidget())
        frame->move((parent->width() - frameCols) / 2, (parent->height() - frameRows) / 2);
    if (!pendingEvent.contains(QLatin1String(ActivityEventKey)))
        return;
    // The caller holds the analytics mutex, which the decoding thread needs
    // for every frame: take the event now, paint it on a worker.
    taken = {pendingEvent.value(QLatin1String(ActivityEventKey)).toObject(), streamWidth, streamHeight, frameCols,
             frameRows};
    hasTaken = true;
    // Cleared so that the next update does not paint the same event again.
    pendingEvent = QJsonObject();
    // While a painting runs nothing is posted, because showRendered picks up the waiting job
    // itself. Otherwise the queued call runs from the event loop after this method has returned,
    // and renderQueued stops further updates from posting a second one.
    if (!renderQueued && !rendering) {
        renderQueued = true;
        QMetaObject::invokeMethod(this, &ActivityIndexerDetector::startRender, Qt::QueuedConnection);
    }
}

void ActivityIndexerDetector::startRender()
{
    renderQueued = false;
    // Reached both from the queued call and directly from showRendered, so either may find the job
    // already started by the other.
    if (rendering || !hasTaken)
        return;
    rendering = true;
    hasTaken = false;
    const RenderJob job = std::exchange(taken, RenderJob());
    // The lambda captures copies and shared pointers, never this, since the detector may be gone
    // before the painting ends.
    QThreadPool::globalInstance()->start([job, palette = heatPalette, back = handOver] {
        // The form a pixmap keeps: handed over, it is taken without a copy.
        QImage image(std::max(job.cols, 0), std::max(job.rows, 0), QImage::Format_ARGB32_Premultiplied);
        renderActivity(job.activity, job.streamWidth, job.streamHeight, palette.get(), &image);
        // Locked only after painting, so a destructor has to wait for the short posting step and
        // not for the whole picture. The lock stays held until the call is posted, which keeps
        // owner valid throughout.
        QMutexLocker lock(&back->mutex);
        if (ActivityIndexerDetector *owner = back->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, picture = std::move(image)]() mutable { owner->showRendered(std::move(picture)); },
                Qt::QueuedConnection);
        }
    });
}

void ActivityIndexerDetector::showRendered(QImage picture)
{
    // Cleared before the signal and before startRender, which returns at once while it is set. The
    // label may be gone by now; the next job is started all the same.
    rendering = false;
    if (heatmapLabel_)
        heatmapLabel_->setPixmap(QPixmap::fromImage(std::move(picture)));
    emit heatmapShown();
    if (hasTaken)
        startRender();
}

} // namespace analytics
