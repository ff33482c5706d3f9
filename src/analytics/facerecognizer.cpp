/*
 * Frames tracked faces on the video and lists recognised ones, with picture, time and name, in a
 * side panel. drawOnFrame takes the events due, keeps the last for drawing and queues them all for
 * the panel. updateInfoWidget picks the recognised faces out of that queue under the caller's lock
 * and posts showTakenFaces, which later decodes pictures and builds widgets without it. Both
 * queues are bounded, so a slow panel loses the oldest entries instead of growing without limit.
 */
#include "analytics/listpanel.h"
#include "player/tilepanels.h"
#include "analytics/facerecognizer.h"

#include "service/servicesession.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QDateTime>
#include <QDialog>
#include <QImageReader>
#include <QJsonArray>
#include <QLabel>
#include <QPixmap>

#include <utility>

namespace analytics {

namespace {

const QString eventsKey = QStringLiteral("FaceRecognitionEvents");
// Limit on either side of a picture as its header declares it, checked before any pixels are
// decoded.
constexpr int MaxDeclaredSide = 4096;

QLabel *addTextLabel(QBoxLayout *layout, QWidget *parent, const QString &name, const QString &text,
                     const QSize &size)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // The selector carries the object's name, so the style applies to this label and does not
    // spread to others.
    label->setStyleSheet(QStringLiteral("QLabel#%1 {color: #ffffff; font-size: 11px; "
                                        "background-color: rgba(0, 0, 0, 0.0);}")
                             .arg(name));
    label->setFixedSize(size);
    analytics::setCaptionText(label, text);
    layout->addWidget(label);
    return label;
}

} // namespace

FaceRecognizer::FaceRecognizer() = default;

FaceRecognizer::~FaceRecognizer()
{
    delete settingsDialog_.data();
}

void FaceRecognizer::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
}

void FaceRecognizer::endSetup()
{
    VideoAnalyticsDetector::endSetup();
    deleteDialogLater(settingsDialog_);
}

void FaceRecognizer::createInfoWidget(QWidget *parent)
{
    // The base call comes first, since the list set-up works on the panel that infoWidget()
    // returns.
    VideoAnalyticsDetector::createInfoWidget(parent);
    setUpListPanel(infoWidget(), PanelWidth);
}

int FaceRecognizer::drawOnFrame(const OverlayView &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    const QList<QJsonObject> taken = takeEventsUpTo(time);
    // The panel lists every taken event, even when frames outrun its updates.
    pendingEvents.append(taken);
    while (pendingEvents.size() > MaxPendingEvents)
        pendingEvents.removeFirst();
    // When several events fall due on one frame, only the newest is drawn; the others reach the
    // panel alone. With none due, the previous one stays.
    if (!taken.isEmpty()) {
        shownEvent_ = taken.last();
        shown_ = shownAt(time);
    }
    if (!shownEvent_.contains(eventsKey))
        return chain;
    const QJsonArray items = shownEvent_.value(eventsKey).toArray();
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        // A non-zero TrackOnly marks a face that is only followed: it is framed here, while
        // recognisedFaces leaves it out of the panel.
        if (item.value(QLatin1String("TrackOnly")).toInt() != 0)
            drawPercentRect(frame, item.value(QLatin1String("Face")), cv::Scalar(0, 200, 0), 3);
    }
    // Drawn until the next result replaces them or twice the feed's pace has passed.
    if (holdPassed(shown_, time))
        shownEvent_ = QJsonObject();
    // Leaves room below for the next detector: a chain of 60 becomes 90. With no face event to
    // show, the early return above passes it on unchanged.
    return chain + 30;
}

QList<QJsonObject> FaceRecognizer::recognisedFaces(const QList<QJsonObject> &events)
{
    QList<QJsonObject> faces;
    for (const QJsonObject &event : events) {
        const QJsonArray items = event.value(eventsKey).toArray();
        for (const QJsonValue &value : items) {
            const QJsonObject item = value.toObject();
            const QJsonValue trackOnly = item.value(QLatin1String("TrackOnly"));
            // The field has to be present: toInt() of a missing value is also 0, so without the
            // first test an item lacking TrackOnly would be listed.
            if (!trackOnly.isUndefined() && trackOnly.toInt() == 0)
                faces.append(item);
        }
    }
    return faces;
}

QImage FaceRecognizer::decodeFaceImage(const QString &base64)
{
    // Strict decoding: by default Qt skips invalid characters and would return bytes from damaged
    // text.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    QByteArray bytes = decoded.decoded;
    // The buffer reads from bytes without owning it, so bytes is declared first and outlives both
    // the buffer and the reader.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPG");
    // Asks for the size before decoding the pixels. A side of 4096 still passes, 4097 gives a null
    // image, and so does a header without a valid size.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > MaxDeclaredSide || declared.height() > MaxDeclaredSide)
        return {};
    // Scales to a square whatever the proportions, so the result fits the label exactly and no
    // full-size image is kept.
    reader.setScaledSize(QSize(ImageSide, ImageSide));
    return reader.read();
}

void FaceRecognizer::updateInfoWidget()
{
    QFrame *panel = infoWidget();
    // Without a list to fill, the events are dropped here, so that a panel made later does not
    // begin with old faces.
    if (!panel || !qobject_cast<QBoxLayout *>(panel->layout())) {
        pendingEvents.clear();
        return;
    }
    // The caller holds the analytics mutex: take the faces now, decode their
    // pictures and build their items once it is released.
    takenFaces.append(recognisedFaces(pendingEvents));
    pendingEvents.clear();
    while (takenFaces.size() > MaxPendingEvents)
        takenFaces.removeFirst();
    // One posted call serves all updates that come before it runs: they add to takenFaces and post
    // nothing more.
    if (!showQueued) {
        showQueued = true;
        QMetaObject::invokeMethod(this, &FaceRecognizer::showTakenFaces, Qt::QueuedConnection);
    }
}

void FaceRecognizer::showTakenFaces()
{
    // Cleared before the work starts, so that faces taken from now on post a call of their own.
    showQueued = false;
    // Takes the whole list and leaves an empty one, so no face is shown twice, even if the
    // function returns early below.
    QList<QJsonObject> faces = std::exchange(takenFaces, {});
    QFrame *panel = infoWidget();
    auto *layout = panel ? qobject_cast<QBoxLayout *>(panel->layout()) : nullptr;
    if (!layout)
        return;
    // The height follows the room in the tile, and it must be set before the capacity is worked
    // out from the panel.
    if (panel->parentWidget())
        panel->setFixedSize(panel->width(), TilePanels::roomHeight(panel->parentWidget()));
    const int keep = listPanelCapacity(panel, ItemHeight);
    // Older faces would be trimmed at once: build only those that stay.
    if (faces.size() > keep)
        faces = faces.mid(faces.size() - keep);
    // Each item goes in at the top, so going from old to new leaves the newest face first.
    for (const QJsonObject &face : qAsConst(faces))
        layout->insertWidget(0, buildFaceItem(face, panel));
    // Removes the items beyond the capacity, which after the insertions are those from earlier
    // calls.
    trimListPanel(layout, keep);
}

// Builds one entry: the picture on the left and a column of text lines on the right. The item is a
// child of the panel, which deletes it. The panel must already have its layout and its width,
// because both are read here for the sizes.
QWidget *FaceRecognizer::buildFaceItem(const QJsonObject &face, QWidget *panel)
{
    const int panelSpacing = panel->layout()->spacing();
    // The presence of the "Persons" field alone decides between the green border and the red one
    // with "Неизвестный".
    const bool known = face.contains(QLatin1String("Persons"));
    auto *item = new QWidget(panel);
    item->setObjectName(QStringLiteral("face-item"));
    item->setAttribute(Qt::WA_StyledBackground);
    item->setStyleSheet(QStringLiteral("QWidget#face-item {border: 1px solid %1; "
                                       "background-color: rgba(0, 0, 0, 0.0);}")
                            .arg(known ? QStringLiteral("#00ff00") : QStringLiteral("#ff0000")));
    // Leaves one layout spacing free on each side: a panel 300 wide with a spacing of 5 gives an
    // item of 290.
    item->setFixedSize(panel->width() - 2 * panelSpacing, ItemHeight);

    auto *row = new QHBoxLayout(item);
    row->setSpacing(10);
    row->setContentsMargins(5, 5, 5, 5);
    auto *image = new QLabel(item);
    image->setObjectName(QStringLiteral("image-label"));
    image->setStyleSheet(QStringLiteral("QLabel#image-label {border: 1px solid #666666;}"));
    image->setFixedSize(ImageSide, ImageSide);
    image->setScaledContents(true);
    if (face.contains(QLatin1String("FaceImage"))) {
        const QImage picture = decodeFaceImage(face.value(QLatin1String("FaceImage")).toString());
        // A picture that cannot be decoded leaves an empty frame of the same size, so the texts
        // stay aligned with the other items.
        if (!picture.isNull())
            image->setPixmap(QPixmap::fromImage(picture));
    }
    row->addWidget(image, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(5);
    row->addLayout(texts);
    // What remains of the panel's width after the picture, the spacing on both sides and twice the
    // row's gap of 10.
    const QSize labelSize(panel->width() - ImageSide - 2 * panelSpacing - 2 * row->spacing(), 16);
    // The time is taken when the item is built, not read from the event.
    addTextLabel(texts, item, QStringLiteral("time-label"),
                 serverNow().toString(QStringLiteral("HH:mm:ss dd.MM.yyyy")), labelSize);
    if (face.contains(QLatin1String("Gender"))) {
        // Every value other than "M" is shown as female; without the field the line is left out.
        const bool male = face.value(QLatin1String("Gender")).toString() == QLatin1String("M");
        addTextLabel(texts, item, QStringLiteral("gender-label"),
                     QStringLiteral("Пол: %1").arg(male ? QStringLiteral("мужской") : QStringLiteral("женский")),
                     labelSize);
    }
    if (face.contains(QLatin1String("Age"))) {
        addTextLabel(texts, item, QStringLiteral("age-label"),
                     QStringLiteral("Возраст: %1").arg(face.value(QLatin1String("Age")).toInt()), labelSize);
    }
    if (known) {
        const QJsonArray persons = face.value(QLatin1String("Persons")).toArray();
        for (const QJsonValue &person : persons) {
            const QJsonObject p = person.toObject();
            // Only the first person that has a name is shown; entries without one are passed over.
            if (p.contains(QLatin1String("Name"))) {
                addTextLabel(texts, item, QStringLiteral("person-label"),
                             p.value(QLatin1String("Name")).toString(), labelSize);
                break;
            }
        }
    } else {
        addTextLabel(texts, item, QStringLiteral("person-label"), QStringLiteral("Неизвестный"), labelSize);
    }
    QLabel *link = addTextLabel(texts, item, QStringLiteral("browser-label"), QString(), labelSize);
    // The format is set explicitly, so the text is read as HTML without Qt having to detect it.
    link->setTextFormat(Qt::RichText);
    // The address is escaped because a quote in it would otherwise end the href attribute early.
    link->setText(QStringLiteral("<a href=\"%1/account/analytics/faces\" style=\"color: #ffffff;\">Журнал</a>")
                      .arg(baseUrl().toHtmlEscaped()));
    link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                  | Qt::LinksAccessibleByKeyboard);
    // The label hands a clicked link to the system's browser itself, so no slot is needed.
    link->setOpenExternalLinks(true);
    // Takes up the spare height, so that an item with few lines keeps them at the top.
    texts->addStretch();
    return item;
}

QJsonObject FaceRecognizer::getSettings()
{
    // A fixed value: this detector's settings do not depend on anything entered in a dialog.
    return {{QStringLiteral("FaceDetectorType"), 1}};
}

void FaceRecognizer::settingsDialogAccepted()
{
    finishSettingsWizard();
}

void FaceRecognizer::settingsDialogRejected()
{
    cancelSettingsWizard();
}

void FaceRecognizer::settingsDialogSaveButtonClicked()
{
    // The dialog is held by a guarded pointer and may be gone by the time the button's signal
    // arrives.
    if (settingsDialog_)
        settingsDialog_->accept();
}

void FaceRecognizer::settingsDialogCancelButtonClicked()
{
    if (settingsDialog_)
        settingsDialog_->reject();
}

} // namespace analytics
