/*
 * Outlines recognised plates on the frame, lists their numbers in a panel and runs the wizard that
 * picks the search area. pendingEvents links drawing to the panel: drawOnFrame appends new events
 * and updateInfoWidget takes them all at once. In the wizard, init clears both corners, two clicks
 * set them, and the second opens the dialog, whose result finishes or cancels the setup.
 * getSettings then turns the corners into percentages. The dialog lives from init to endSetup, so
 * code that runs outside that span checks for null.
 */
#include "analytics/listpanel.h"
#include "player/tilepanels.h"
#include "analytics/platerecognizer.h"

#include <QBoxLayout>
#include <QDebug>
#include <QDialog>
#include <QIntValidator>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <opencv2/imgproc.hpp>

namespace analytics {

namespace {

const QString eventsKey = QStringLiteral("PlateDetectionEvents");
// Marks a corner not clicked yet; the mouse handlers tell the wizard's step from it.
const QPoint unset(-1, -1);

cv::Point toCv(const QPoint &p)
{
    return {p.x(), p.y()};
}

} // namespace

PlateRecognizer::PlateRecognizer() = default;

PlateRecognizer::~PlateRecognizer()
{
    // The dialog has no parent, so it is deleted here. The pointer is null if endSetup has already
    // handed it to the event loop, and deleting null does nothing.
    delete settingsDialog_.data();
}

void PlateRecognizer::ensureSettingsDialog()
{
    // Returning early also keeps the connections below single, so a click is not handled twice.
    if (settingsDialog_)
        return;
    settingsDialog_ = new QDialog;
    auto *layout = new QVBoxLayout(settingsDialog_);
    auto *label = new QLabel(
        QStringLiteral("Максимальное количество кадров, обрабатываемых в секунду (0 - все кадры):"));
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *editRow = new QHBoxLayout;
    freqEdit = new QLineEdit;
    freqEdit->setObjectName(QStringLiteral("max-freq-edit"));
    freqEdit->setText(QString::number(loadedFreq));
    editRow->addWidget(freqEdit);
    layout->addLayout(editRow);
    auto *buttons = new QHBoxLayout;
    auto *save = new QPushButton(QStringLiteral("Сохранить"));
    auto *cancel = new QPushButton(QStringLiteral("Отмена"));
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The buttons only call accept() or reject(), so closing the window and pressing Cancel end in
    // the same handler.
    connect(settingsDialog_, &QDialog::accepted, this, &PlateRecognizer::settingsDialogAccepted);
    connect(settingsDialog_, &QDialog::rejected, this, &PlateRecognizer::settingsDialogRejected);
    connect(save, &QPushButton::clicked, this, &PlateRecognizer::settingsDialogSaveButtonClicked);
    connect(cancel, &QPushButton::clicked, this, &PlateRecognizer::settingsDialogCancelButtonClicked);
}

void PlateRecognizer::init(int id, QLabel *label, const QString &settingsJson)
{
    ensureSettingsDialog();
    VideoAnalyticsDetector::init(id, label, settingsJson);
    // Starts the two clicks over. Before this both corners are QPoint's default (0, 0), which is
    // not `unset`, so mouse events have no effect.
    cornerA = cornerB = unset;
    const int limit = maxFramesPerSecond();
    freqEdit->setText(QString::number(limit));
    // With a limit of 6 the field starts at 6 and is validated for 0 to 6; with 0 it gets no
    // validator. A repeated init does not add a second one.
    if (limit > 0 && !freqEdit->validator())
        freqEdit->setValidator(new QIntValidator(0, limit, freqEdit));
    promptSetup(QStringLiteral("C помощью нажатий левой кнопки мыши укажите область поиска и распознавания номеров"));
}

void PlateRecognizer::endSetup()
{
    VideoAnalyticsDetector::endSetup();
    // Also clears settingsDialog_, so the next init builds a new dialog.
    deleteDialogLater(settingsDialog_);
}

void PlateRecognizer::createInfoWidget(QWidget *parent)
{
    VideoAnalyticsDetector::createInfoWidget(parent);
    setUpListPanel(infoWidget(), PanelWidth);
}

int PlateRecognizer::drawOnFrame(const OverlayView &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    const QJsonObject popped = getEventData(time, false);
    if (!popped.isEmpty()) {
        currentEvent = popped;
        shown_ = shownAt(time);
        // The panel lists every popped event, even when frames outrun its updates.
        pendingEvents.append(popped);
        // The oldest events go first, so a panel that falls behind loses old numbers rather than
        // the latest.
        while (pendingEvents.size() > MaxPendingEvents)
            pendingEvents.removeFirst();
    }
    if (!currentEvent.contains(eventsKey))
        return chain;
    const QJsonArray items = currentEvent.value(eventsKey).toArray();
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        if (item.contains(QLatin1String("Number")))
            drawPercentRect(frame, item.value(QLatin1String("Plate")), cv::Scalar(0, 200, 0), 3);
    }
    // Drawn until the next result replaces them or twice the feed's pace has passed.
    if (holdPassed(shown_, time))
        currentEvent = QJsonObject();
    return chain + 30;
}

QString PlateRecognizer::plateText(const QString &number)
{
    // One pass of arg(): a "%2" inside the number stays as typed.
    return QStringLiteral("%1 %2 %3 %4").arg(number.mid(0, 1), number.mid(1, 3), number.mid(4, 2), number.mid(6));
}

// `newest` is a copy that moves along with the readings, so only neighbours are compared: with A
// on top, the readings A, B, B, A give B, A. The result runs from oldest to newest.
QStringList PlateRecognizer::newNumbers(const QList<QJsonObject> &events, QString newest)
{
    QStringList numbers;
    for (const QJsonObject &event : events) {
        if (!event.contains(eventsKey))
            continue;
        const QJsonArray items = event.value(eventsKey).toArray();
        for (const QJsonValue &value : items) {
            const QString number = value.toObject().value(QLatin1String("Number")).toString();
            if (number.isEmpty() || number == newest)
                continue;
            numbers.append(number);
            newest = number;
        }
    }
    return numbers;
}

void PlateRecognizer::updateInfoWidget()
{
    QFrame *panel = infoWidget();
    auto *layout = panel ? qobject_cast<QBoxLayout *>(panel->layout()) : nullptr;
    const QList<QJsonObject> events = pendingEvents;
    // Emptied before the layout check, so without a panel the events are dropped instead of piling
    // up.
    pendingEvents.clear();
    if (!layout)
        return;
    QString newest;
    // The last item is the stretch, so more than one item means there is an entry at 0. The raw
    // number is read from the property because the label holds it with spaces added.
    if (layout->count() > 1 && layout->itemAt(0)->widget())
        newest = layout->itemAt(0)->widget()->property("number").toString();
    QStringList numbers = newNumbers(events, newest);
    if (numbers.isEmpty())
        return;
    // The height is set first because the capacity is computed from it.
    if (panel->parentWidget())
        panel->setFixedSize(panel->width(), TilePanels::roomHeight(panel->parentWidget()));
    const int keep = listPanelCapacity(panel, ItemHeight);
    // Older numbers would be trimmed at once: build only those that stay.
    if (numbers.size() > keep)
        numbers = numbers.mid(numbers.size() - keep);
    const int spacing = layout->spacing();
    for (const QString &number : qAsConst(numbers)) {
        auto *item = new QWidget(panel);
        item->setProperty("number", number);
        item->setObjectName(QStringLiteral("item-widget"));
        item->setAttribute(Qt::WA_StyledBackground);
        item->setStyleSheet(QStringLiteral(
            "QWidget#item-widget {border: 1px solid #666666; background-color: rgba(0, 0, 0, 0.0);}"));
        // The spacing stands in for the side margins, both being 10: a 150 px panel gives entries
        // of 130.
        item->setFixedSize(panel->width() - 2 * spacing, ItemHeight);
        auto *label = new QLabel(item);
        label->setObjectName(QStringLiteral("number-label"));
        label->setStyleSheet(QStringLiteral(
            "QLabel#number-label {color: #ffffff; font-size: 18px; background-color: rgba(0, 0, 0, 0.0);}"));
        label->setFixedSize(item->size());
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        label->setText(plateText(number));
        // Inserting at 0 from oldest to newest leaves the newest number on top.
        layout->insertWidget(0, item);
    }
    trimListPanel(layout, keep);
}

QJsonObject PlateRecognizer::getSettings()
{
    const int width = setupSnapshot.width();
    const int height = setupSnapshot.height();
    // The corners may be clicked in any order: (300, 200) and (100, 50) give the origin (100, 50)
    // and a size of 200 by 150 pixels before conversion.
    const int left = std::min(cornerA.x(), cornerB.x());
    const int top = std::min(cornerA.y(), cornerB.y());
    qCDebug(lcDetector).nospace() << "ROI.x1=" << cornerA.x() << ", ROI.y1=" << cornerA.y();
    qCDebug(lcDetector).nospace() << "ROI.x2=" << cornerB.x() << ", ROI.y2=" << cornerB.y();
    qCDebug(lcDetector).nospace() << "ROI.x=" << left << ", ROI.y=" << top;
    // An empty or non-numeric field reads as 0, which the dialog describes as all frames.
    const int freq = freqEdit ? freqEdit->text().toInt() : loadedFreq;
    return {
        {QStringLiteral("ROI.x"), pixelsToPercent(left, width)},
        {QStringLiteral("ROI.y"), pixelsToPercent(top, height)},
        {QStringLiteral("ROI.width"), pixelsToPercent(std::abs(cornerB.x() - cornerA.x()), width)},
        {QStringLiteral("ROI.height"), pixelsToPercent(std::abs(cornerB.y() - cornerA.y()), height)},
        {QStringLiteral("Freq"), freq},
    };
}

void PlateRecognizer::setSettingsAfterLoad(const QJsonObject &settings)
{
    qCDebug(lcDetector) << settings;
    const QJsonValue x = settings.value(QLatin1String("ROI.x"));
    const QJsonValue y = settings.value(QLatin1String("ROI.y"));
    const QJsonValue w = settings.value(QLatin1String("ROI.width"));
    const QJsonValue h = settings.value(QLatin1String("ROI.height"));
    cv::Mat copy = snapshotToMat();
    // The saved area is drawn only when all four values and a snapshot are present; the frame-rate
    // limit below is restored either way.
    if (!x.isUndefined() && !y.isUndefined() && !w.isUndefined() && !h.isUndefined() && !copy.empty()) {
        const double left = x.toDouble(0), top = y.toDouble(0);
        const cv::Point p1(percentToPixel(left, copy.cols), percentToPixel(top, copy.rows));
        const cv::Point p2(percentToPixel(left + w.toDouble(0), copy.cols),
                           percentToPixel(top + h.toDouble(0), copy.rows));
        cv::rectangle(copy, p1, p2, cv::Scalar(0, 255, 0), 2, cv::LINE_8);
        showMat(copy);
        qCDebug(lcDetector) << p1.x;
        qCDebug(lcDetector) << "PlateRecognizer::setSettingsAfterLoad";
    }
    // Kept apart from the field because the dialog may not exist: ensureSettingsDialog fills a new
    // field from it, and getSettings falls back on it. A missing value gives 0.
    loadedFreq = settings.value(QLatin1String("Freq")).toInt();
    if (freqEdit)
        freqEdit->setText(QString::number(loadedFreq));
}

void PlateRecognizer::showArea(const QPoint &to)
{
    // Starts from the snapshot again for each position, not from the picture shown last, so
    // earlier rectangles do not remain.
    cv::Mat copy = snapshotToMat();
    if (copy.empty())
        return;
    cv::rectangle(copy, toCv(cornerA), toCv(to), cv::Scalar(255, 0, 0), 2, cv::LINE_8); // blue: B, G, R
    showMat(copy);
}

void PlateRecognizer::mousePress(QMouseEvent *, int x, int y)
{
    if (cornerA == unset) {
        cornerA = QPoint(x, y);
        // Shows the plain snapshot, which removes a saved area drawn by setSettingsAfterLoad.
        showMat(snapshotToMat());
    } else if (cornerB == unset) {
        // Set before exec(), which blocks in its own event loop: mouseMove then leaves the
        // rectangle alone, and getSettings finds both corners. Further clicks are ignored until
        // init resets them.
        cornerB = QPoint(x, y);
        showArea(cornerB);
        if (settingsDialog_)
            settingsDialog_->exec();
    }
}

void PlateRecognizer::mouseMove(QMouseEvent *, int x, int y)
{
    if (cornerA != unset && cornerB == unset)
        showArea(QPoint(x, y));
}

void PlateRecognizer::settingsDialogAccepted()
{
    finishSettingsWizard();
}

void PlateRecognizer::settingsDialogRejected()
{
    cancelSettingsWizard();
}

void PlateRecognizer::settingsDialogSaveButtonClicked()
{
    if (settingsDialog_)
        settingsDialog_->accept();
}

void PlateRecognizer::settingsDialogCancelButtonClicked()
{
    if (settingsDialog_)
        settingsDialog_->reject();
}

} // namespace analytics
