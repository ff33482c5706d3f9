/*
 * Turns the areas reported per zone into product counts and a percentage, then shows them as
 * outlines on the video frame and as boxes in a panel. drawOnFrame files event items by zone id in
 * zoneStates, which outlives the event and feeds the outlines, and in unshownItems, which
 * updateInfoWidget empties into the boxes built by createInfoWidget. Both paths use computeFill,
 * so outline and box judge a zone alike. The rest is the zone wizard: init asks which zone to add,
 * edit or delete, mousePress collects polygon, product rectangle and name, and getSettings merges
 * them into the settings init read.
 */
#include "analytics/productdetection.h"

#include "analytics/detectorframelog.h"
#include "analytics/listpanel.h"
#include "platform/messagebox.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace analytics {

namespace {

const cv::Scalar alarmColour(255, 0, 0);
// Wizard drawings are made on the snapshot, in its B, G, R order.
const cv::Scalar wizardColour(255, 0, 0);

// The selector matches the object name given in addZoneBox; renaming one without the other loses
// the border.
const char normalBoxStyle[] = "QWidget#zone-item {border: 4px solid #666666; background-color: rgba(0, 0, 0, 0.0);}";
const char alarmBoxStyle[] = "QWidget#zone-item {border: 4px solid #ff0000; background-color: rgba(0, 0, 0, 0.0);}";
const QColor coverColour(0xcc, 0xcc, 0xcc);

// A number truncated into the int range; anything but a number reads 0.
int limitedInt(double value)
{
    // std::clamp would let NaN through, and converting NaN or an out-of-range double to int is
    // undefined, hence both steps before the cast.
    if (std::isnan(value))
        return 0;
    const double limited = std::clamp(std::trunc(value), double(std::numeric_limits<int>::min()),
                                      double(std::numeric_limits<int>::max()));
    return static_cast<int>(limited);
}

// A missing or non-numeric ID reads 0, and a fraction is cut: 2.9 is zone 2.
int zoneIdOf(const QJsonObject &item)
{
    return limitedInt(item.value(QLatin1String("ID")).toDouble(0.0));
}

// The grey cover hides the part of the bar's gradient that is not filled. The 4 pixels are the
// 2-pixel border on both sides. For a bar 260 wide at 25 %, the cover is 256 * 75 / 100 = 192
// wide; the label aligns it right, so 64 pixels of gradient stay visible on the left.
QPixmap coverPixmap(const QLabel *bar, int percentage)
{
    const int shown = std::clamp(percentage, 0, 100);
    QPixmap cover((bar->width() - 4) * (100 - shown) / 100, bar->height() - 4);
    cover.fill(coverColour);
    return cover;
}

// Truncates to whole percent: 333 of 1920 is 17. A size of 0 gives 0 instead of a division by
// zero.
int percentOf(int pixels, int size)
{
    return size > 0 ? static_cast<int>(pixels * 100.0 / size) : 0;
}

} // namespace

// Divides the zone's areas by the area of one product. With FullArea 1000, Area 290 and
// ProductArea 100, total is 10, present is 2.9 rounded to 3, and percentage is 30. An item that
// lacks one of the areas keeps its id with zero counts, which reads as an empty zone.
ProductDetection::Fill ProductDetection::computeFill(const QJsonObject &item)
{
    Fill fill;
    if (!item.contains(QLatin1String("ID")))
        return fill;
    fill.id = zoneIdOf(item);
    if (!item.contains(QLatin1String("Area")) || !item.contains(QLatin1String("FullArea"))
        || !item.contains(QLatin1String("ProductArea")))
        return fill;
    const double productArea = item.value(QLatin1String("ProductArea")).toDouble(0.0);
    // Written as a negation so that NaN is turned away together with zero and negative areas.
    if (!(productArea > 0))
        return fill;
    // std::round halves away from zero: 3.5 products are 4, -3.5 are -4.
    fill.total = limitedInt(std::round(item.value(QLatin1String("FullArea")).toDouble(0.0) / productArea));
    // A tiny ProductArea can push the quotient beyond int; limitedInt then holds it at the limit.
    // The product with 100 below is taken in 64 bits for the same reason. Nothing caps the
    // percentage at 100: present may exceed total, so users of a Fill clamp it where they need to.
    fill.present = limitedInt(std::round(item.value(QLatin1String("Area")).toDouble(0.0) / productArea));
    // A zone holding less than half a product reads empty.
    if (fill.total != 0)
        // In whole numbers: 29 of 100 is 29 %, where floating point gives 28.999….
        fill.percentage = limitedInt(double(qint64(fill.present) * 100 / fill.total));
    return fill;
}

ProductDetection::ProductDetection() = default;

ProductDetection::~ProductDetection() = default;

void ProductDetection::createInfoWidget(QWidget *parent)
{
    VideoAnalyticsDetector::createInfoWidget(parent);
    if (!extraData.contains(QLatin1String("Zones")))
        return;
    QFrame *panel = infoWidget();
    // The width must be set before the boxes are made, since addZoneBox derives its sizes from
    // panel->width(). The height is a placeholder until the boxes are counted.
    panel->setFixedSize(PanelWidth, 0);
    panel->show();
    auto *layout = new QVBoxLayout(panel);
    layout->setSpacing(PanelSpacing);
    layout->setContentsMargins(PanelSpacing, PanelSpacing, PanelSpacing, PanelSpacing);
    // Starts with the top and bottom margins. Three boxes of 100 end at 20 + 300 + 2 * 10 = 340.
    int height = 2 * PanelSpacing;
    int boxes = 0;
    const QJsonArray zones = extraData.value(QLatin1String("Zones")).toArray();
    for (const QJsonValue &value : zones) {
        const QJsonObject zone = value.toObject();
        // A zone without ID or Name gets no box; init leaves the same zones out of its choices.
        if (!zone.contains(QLatin1String("ID")) || !zone.contains(QLatin1String("Name")))
            continue;
        QWidget *box = addZoneBox(panel, zoneIdOf(zone), zone.value(QLatin1String("Name")).toString());
        layout->addWidget(box);
        height += box->height();
        ++boxes;
    }
    // The spacing between the boxes too, or the last one is cut off.
    height += PanelSpacing * std::max(0, boxes - 1);
    panel->setFixedSize(panel->width(), height);
}

// Builds the box that updateInfoWidget later finds again: the box by its "id" property, the count
// and the bar by their object names. Those strings are the only link between the two methods, so
// change them together. The panel owns the box, and the box owns its labels.
QWidget *ProductDetection::addZoneBox(QWidget *panel, int id, const QString &name)
{
    auto *box = new QWidget(panel);
    box->setProperty("id", id);
    box->setObjectName(QStringLiteral("zone-item"));
    // Lets a plain QWidget paint the border and background from its style sheet.
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QLatin1String(normalBoxStyle));
    box->setFixedSize(panel->width() - 2 * PanelSpacing, 100);
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(BoxSpacing);
    layout->setContentsMargins(BoxSpacing, BoxSpacing, BoxSpacing, BoxSpacing);
    // What remains inside both margins: 300 - 20 - 20 = 260, the width the bar is given below.
    const int labelWidth = panel->width() - 2 * BoxSpacing - 2 * PanelSpacing;

    auto *title = new QLabel(box);
    title->setObjectName(QStringLiteral("title-label"));
    title->setFixedSize(labelWidth, 24);
    title->setStyleSheet(QStringLiteral("QLabel {font-family: Arial; font-weight: normal; font-size: 20px; "
                                        "color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}"));
    setCaptionText(title, name);
    auto *count = new QLabel(box);
    count->setObjectName(QStringLiteral("count-label"));
    count->setTextFormat(Qt::PlainText);
    count->setStyleSheet(
        QStringLiteral("QLabel {font-size: 14px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}"));
    auto *bar = new QLabel(box);
    bar->setObjectName(QStringLiteral("image-label"));
    bar->setFixedSize(260, 20);
    // Right alignment makes the cover hide the gradient from its full end.
    bar->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->setStyleSheet(QStringLiteral(
        "border: 2px solid #ffffff; background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0.0 #ff0000, "
        "stop: 0.5 #ffff00, stop: 1.0 #00ff00);"));
    // A new box starts as empty, wholly covered. "covered" is left unset, so the first refresh
    // sets the pixmap whatever its value.
    bar->setPixmap(coverPixmap(bar, 0));

    layout->addWidget(title);
    layout->addWidget(count);
    layout->addWidget(bar);
    return box;
}

QWidget *ProductDetection::zoneBox(int id) const
{
    const QFrame *panel = infoWidget();
    // The panel has no layout when the settings held no "Zones"; callers then get null, as for an
    // unknown id.
    if (!panel || !panel->layout())
        return nullptr;
    const QLayout *layout = panel->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *box = layout->itemAt(i)->widget();
        // With two zones of the same id, the first box in the layout is the one found.
        if (box && box->property("id").toInt() == id)
            return box;
    }
    return nullptr;
}

// Takes the event due at this time, if there is one, and outlines the alarmed zones on the frame.
// The chain value is handed back unchanged.
int ProductDetection::drawOnFrame(const OverlayView &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    const QJsonObject taken = getEventData(time, false);
    // Without a new event zoneStates stays as it is, so the outlines persist on the frames between
    // events.
    if (!taken.isEmpty()) {
        currentEvent = taken;
        const QJsonArray items = taken.value(QLatin1String("ProductDetectionEvents")).toArray();
        for (const QJsonValue &value : items) {
            const QJsonObject item = value.toObject();
            if (!item.contains(QLatin1String("ID")))
                continue;
            const int id = zoneIdOf(item);
            // At the cap, known ids are still updated and only new ones are refused, which bounds
            // the memory events can take.
            if (zoneStates.size() < MaxZones || zoneStates.contains(id))
                zoneStates.insert(id, item);
            // Frames may outrun the panel's refreshes: each zone keeps its newest item.
            if (id > 0 && (unshownItems.size() < MaxZones || unshownItems.contains(id)))
                unshownItems.insert(id, item);
        }
    }
    // Checked only after the event is stored, so the panel gets its data even when this frame
    // cannot be drawn on.
    if (frame.empty() || frame.type() != CV_8UC3)
        return chain;
    // qAsConst keeps the loop from detaching the shared map.
    for (const QJsonObject &item : qAsConst(zoneStates)) {
        const Fill fill = computeFill(item);
        // A fill equal to the threshold counts as alarm: at threshold 0, a zone at 0 % is outlined
        // and one at 1 % is not. updateInfoWidget uses the same comparison for the box border.
        if (alarmThreshold < fill.percentage) {
            qCDebug(lcDetectorFrames) << "percentage=" << fill.percentage;
            continue;
        }
        drawPercentPolygon(frame, item.value(QLatin1String("Coordinates")), alarmColour, 3);
    }
    return chain;
}

void ProductDetection::updateInfoWidget()
{
    currentEvent = QJsonObject();
    // Takes the waiting items and leaves the map empty, so an item is shown once and boxes without
    // news are not touched.
    const QMap<int, QJsonObject> items = std::exchange(unshownItems, {});
    for (const QJsonObject &item : items) {
        const Fill fill = computeFill(item);
        QWidget *box = zoneBox(fill.id);
        if (!box)
            continue;
        setStyleSheetIfChanged(box, QLatin1String(alarmThreshold < fill.percentage ? normalBoxStyle : alarmBoxStyle));
        if (auto *count = box->findChild<QLabel *>(QStringLiteral("count-label")))
            setTextIfChanged(count,
                             QStringLiteral("%1% (%2 / %3)").arg(fill.percentage).arg(fill.present).arg(fill.total));
        auto *bar = box->findChild<QLabel *>(QStringLiteral("image-label"));
        // The text shows the raw percentage, perhaps 120, while the bar can only be covered
        // between 0 and 100.
        const int covered = std::clamp(fill.percentage, 0, 100);
        // The last value is remembered on the label, so the pixmap is rebuilt only on a change. An
        // unset property differs from any number.
        if (bar && bar->property("covered") != QVariant(covered)) {
            bar->setProperty("covered", covered);
            bar->setPixmap(coverPixmap(bar, covered));
        }
    }
}

// Starts the wizard. Adding or editing returns with setupMode set and goes on in mousePress;
// deleting finishes right here; any other answer cancels.
void ProductDetection::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
    // endSetup gives the dialog away, so each later run makes and connects a new one.
    if (!settingsDialog) {
        settingsDialog = std::make_unique<QDialog>();
        settingsDialog->setFixedSize(200, 100);
        connect(settingsDialog.get(), &QDialog::rejected, this, &ProductDetection::settingsDialogRejected);
    }
    // The mouse handlers tell the current step from these values, and getSettings builds the zone
    // from them; leftovers of an earlier run would mix into the new zone. A corner at -1 means not
    // yet chosen.
    polygonClosed = false;
    editedZoneId = -1;
    zonePolygon.clear();
    productCornerA = productCornerB = QPoint(-1, -1);
    editedSettings = QJsonObject();

    QMap<int, QString> choices;
    int largestId = 0;
    if (const auto settings = settingsObject(settingsJson)) {
        editedSettings = *settings;
        const QJsonArray zones = editedSettings.value(QLatin1String("Zones")).toArray();
        for (const QJsonValue &value : zones) {
            const QJsonObject zone = value.toObject();
            if (!zone.contains(QLatin1String("ID")) || !zone.contains(QLatin1String("Name")))
                continue;
            const int zoneId = zoneIdOf(zone);
            // Among zones with equal ids, the last name is the one offered.
            choices.insert(zoneId, zone.value(QLatin1String("Name")).toString());
            largestId = std::max(largestId, zoneId);
        }
    }
    // One above the largest id in use: zones 1 and 4 give 5, and an empty list gives 1. Gaps are
    // not filled.
    const int addId = largestId + 1;
    choices.insert(addId, QStringLiteral("Добавить"));
    const QString chooseAction = QStringLiteral("Выберите действие:");
    const int answer = showActionChoice(chooseAction, choices);
    // Ids below 1 cannot be picked, as getSettings treats such an editedZoneId as no zone to
    // write.
    if (answer < 1 || !choices.contains(answer)) {
        cancelWizard();
        return;
    }
    editedZoneId = answer;
    setupMode = true;
    if (answer == addId)
        return;
    const int action = showActionChoice(chooseAction, {{1, QStringLiteral("Редактировать")}, {2, QStringLiteral("Удалить")}});
    // Editing starts from an empty polygon; the zone is drawn and named anew and then replaces the
    // old entry whole.
    if (action == 1)
        return;
    if (action != 2) {
        cancelWizard();
        return;
    }
    QJsonArray kept;
    const QJsonArray zones = editedSettings.value(QLatin1String("Zones")).toArray();
    for (const QJsonValue &value : zones) {
        const QJsonObject zone = value.toObject();
        // Entries without an ID are kept, although zoneIdOf would read them as 0.
        if (!(zone.contains(QLatin1String("ID")) && zoneIdOf(zone) == answer))
            kept.append(value);
    }
    editedSettings.insert(QStringLiteral("Zones"), kept);
    // With 0, getSettings adds no zone and returns the shortened list.
    editedZoneId = 0;
    finishSettingsWizard();
}

void ProductDetection::cancelWizard()
{
    cancelSettingsWizard();
}

void ProductDetection::endSetup()
{
    VideoAnalyticsDetector::endSetup();
    polygonClosed = false;
    // The dialog may be the sender of the signal that ended the wizard.
    if (settingsDialog)
        settingsDialog.release()->deleteLater();
}

// Draws the vertices and the edges between them; with a mouse position also a line from the last
// vertex to the cursor. The closing edge appears only in drawProductOnSnapshot.
void ProductDetection::drawZoneOnSnapshot(const QPoint *mouse)
{
    cv::Mat mat = snapshotToMat();
    for (int i = 0; i < zonePolygon.size(); ++i) {
        const cv::Point p(zonePolygon[i].x(), zonePolygon[i].y());
        cv::circle(mat, p, 4, wizardColour, 2);
        if (i > 0)
            cv::line(mat, cv::Point(zonePolygon[i - 1].x(), zonePolygon[i - 1].y()), p, wizardColour, 2);
    }
    if (mouse && !zonePolygon.isEmpty())
        cv::line(mat, cv::Point(zonePolygon.last().x(), zonePolygon.last().y()), cv::Point(mouse->x(), mouse->y()),
                 wizardColour, 2);
    showMat(mat);
}

// Draws the closed zone and the product: a rectangle following the mouse, the final one once the
// second corner is set, or else a dot. productCornerA must be set before the call.
void ProductDetection::drawProductOnSnapshot(const QPoint *mouse)
{
    cv::Mat mat = snapshotToMat();
    std::vector<cv::Point> polygon;
    for (const QPoint &p : qAsConst(zonePolygon))
        polygon.emplace_back(p.x(), p.y());
    if (!polygon.empty())
        cv::polylines(mat, polygon, true, wizardColour, mouse ? 3 : 2);
    const cv::Point a(productCornerA.x(), productCornerA.y());
    if (mouse)
        cv::rectangle(mat, a, cv::Point(mouse->x(), mouse->y()), wizardColour, 2);
    else if (productCornerB.x() >= 0)
        cv::rectangle(mat, a, cv::Point(productCornerB.x(), productCornerB.y()), wizardColour, 2);
    else
        cv::circle(mat, a, 4, wizardColour, 2);
    showMat(mat);
}

// One step per press: other buttons than the right add vertices, the right one closes the polygon,
// then two presses set opposite corners of the product, and the second asks for the name. Refusing
// a dialog cancels everything drawn.
void ProductDetection::mousePress(QMouseEvent *event, int x, int y)
{
    if (!polygonClosed) {
        if (event->button() != Qt::RightButton) {
            zonePolygon.append(QPoint(x, y));
            drawZoneOnSnapshot(nullptr);
            return;
        }
        polygonClosed = true;
        const int answer = showActionChoice(
            QStringLiteral("C помощью нажатий левой кнопки мыши выделите область, которую занимает один товар."),
            {{1, QStringLiteral("Продолжить")}});
        if (answer != 1)
            cancelWizard();
        return;
    }
    if (productCornerA.x() < 0) {
        productCornerA = QPoint(x, y);
        drawProductOnSnapshot(nullptr);
        return;
    }
    productCornerB = QPoint(x, y);
    drawProductOnSnapshot(nullptr);
    QWidget *parent = videoLabel ? videoLabel->parentWidget() : nullptr;
    // Style sheets pass down to child widgets, so the dialog opened under this parent gets a white
    // background.
    if (parent)
        parent->setStyleSheet(QStringLiteral(
            "QInputDialog {background-color: #ffffff;} QInputDialog QWidget {background-color: #ffffff;}"));
    QString name;
    if (brenvik::platform::askText(parent, {QString(), QStringLiteral("Название")}, &name) && !name.isEmpty()) {
        // Stored before finishing, since getSettings reads the name from here.
        zoneName = name;
        finishSettingsWizard();
    } else {
        cancelWizard();
    }
}

void ProductDetection::mouseMove(QMouseEvent *, int x, int y)
{
    const QPoint mouse(x, y);
    if (!polygonClosed)
        drawZoneOnSnapshot(&mouse);
    else if (productCornerA.x() >= 0 && productCornerB.x() < 0)
        drawProductOnSnapshot(&mouse);
}

// Returns editedSettings with the drawn zone merged in and missing defaults added, leaving the
// member itself unchanged. Positions become whole percentages of the snapshot: in 1920 x 1080, the
// point (960, 270) is stored as [50, 25].
QJsonObject ProductDetection::getSettings()
{
    QJsonObject settings = editedSettings;
    if (editedZoneId >= 1) {
        const int w = setupSnapshot.width();
        const int h = setupSnapshot.height();
        QJsonArray coordinates;
        for (const QPoint &p : qAsConst(zonePolygon))
            coordinates.append(QJsonArray{percentOf(p.x(), w), percentOf(p.y(), h)});
        const QJsonObject zone{
            {QStringLiteral("ID"), editedZoneId},
            {QStringLiteral("Name"), zoneName},
            {QStringLiteral("Coordinates"), coordinates},
            {QStringLiteral("ProductSize"),
             QJsonArray{percentOf(std::abs(productCornerB.x() - productCornerA.x()), w),
                        percentOf(std::abs(productCornerB.y() - productCornerA.y()), h)}},
        };
        QJsonArray zones = settings.value(QLatin1String("Zones")).toArray();
        bool replaced = false;
        for (int i = 0; i < zones.size() && !replaced; ++i) {
            const QJsonObject existing = zones.at(i).toObject();
            // The zone is replaced in place, which keeps the order of the list; without a match it
            // is appended.
            if (existing.contains(QLatin1String("ID")) && zoneIdOf(existing) == editedZoneId) {
                zones.replace(i, zone);
                replaced = true;
            }
        }
        if (!replaced)
            zones.append(zone);
        settings.insert(QStringLiteral("Zones"), zones);
    }
    const QJsonArray zones = settings.value(QLatin1String("Zones")).toArray();
    for (const QJsonValue &zone : zones)
        qCDebug(lcDetector) << zone.toObject().value(QLatin1String("Name")).toString();
    // Defaults fill in only absent keys; values already in the settings stay.
    if (!settings.contains(QLatin1String("AverageBy")))
        settings.insert(QStringLiteral("AverageBy"), 15);
    if (!settings.contains(QLatin1String("Threshold")))
        settings.insert(QStringLiteral("Threshold"), 55);
    if (!settings.contains(QLatin1String("BackgroundPath")))
        settings.insert(QStringLiteral("BackgroundPath"), QStringLiteral("/var/lib/cctv/products/%1.jpg").arg(cameraId));
    return settings;
}

void ProductDetection::setSettingsAfterLoad(const QJsonObject &) {}

void ProductDetection::applyButtonClicked()
{
    finishSettingsWizard();
}

// Connected in init to the dialog's rejected signal, so the dialog is still emitting while the
// wizard is cancelled.
void ProductDetection::settingsDialogRejected()
{
    cancelWizard();
}

} // namespace analytics
