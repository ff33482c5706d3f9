/*
 * Keeps a list of the objects currently reported as abandoned and has them outlined on each drawn
 * frame, with a small dialog for the timeout and size limits. Event batches enter through
 * addEvent, which adds, replaces or removes entries by ID; drawOnFrame then reads the list without
 * changing it. The dialog's line edits are the only store of the settings here: getSettings reads
 * numbers out of them and setSettingsAfterLoad writes loaded ones back.
 */
#include "analytics/abandonedobjectsdetector.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace analytics {

namespace {

const char IdKey[] = "ID";
const char StatusKey[] = "Status";

// Goes through QVariant so that an ID sent as a number and one sent as numeric text compare equal:
// 17 and "17" both give 17.
qint64 objectId(const QJsonObject &item)
{
    return item.value(QLatin1String(IdKey)).toVariant().toLongLong();
}

// Text that is not entirely a decimal int, such as an empty field or "12x", counts as 0.
int editNumber(const QLineEdit *edit)
{
    bool ok = false;
    const int value = edit->text().toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

AbandonedObjectsDetector::AbandonedObjectsDetector()
{
    QDialog *d = dialog.dialog();
    auto *layout = new QVBoxLayout(d);
    // Builds one caption, edit and unit group and returns the edit. The widgets are children of
    // the dialog and die with it; the QPointer fields then turn null, which is why the settings
    // methods test them.
    const auto addRow = [&](const QString &caption, const char *name, const QString &text, const QString &unit) {
        layout->addWidget(new QLabel(caption, d));
        auto *row = new QHBoxLayout;
        auto *edit = new QLineEdit(text, d);
        edit->setObjectName(QLatin1String(name));
        row->addWidget(edit);
        row->addWidget(new QLabel(unit, d));
        row->addStretch();
        layout->addLayout(row);
        return edit;
    };
    timeoutEdit = addRow(QStringLiteral("Фиксировать оставленный предмет после"), "abandoned-timeout-edit",
                         QStringLiteral("10"), QStringLiteral("секунд"));
    minSizeEdit = addRow(QStringLiteral("Минимальный размер объекта"), "min-object-size-edit", QStringLiteral("5"),
                         QStringLiteral("%"));
    maxSizeEdit = addRow(QStringLiteral("Максимальный размер объекта"), "max-object-size-edit", QStringLiteral("20"),
                         QStringLiteral("%"));
    dialog.addSaveCancelRow(layout);
    connect(d, &QDialog::accepted, this, &AbandonedObjectsDetector::onSettingsDialogAccepted);
    connect(d, &QDialog::rejected, this, &AbandonedObjectsDetector::onSettingsDialogRejected);
}

void AbandonedObjectsDetector::init(int id, QLabel *label, const QString &settingsJson)
{
    VideoAnalyticsDetector::init(id, label, settingsJson);
    // The dialog is shown only for a nonzero id with a label; otherwise init stops after the base
    // class's part.
    if (id != 0 && label)
        dialog.exec();
}

void AbandonedObjectsDetector::addEvent(const QJsonObject &event)
{
    VideoAnalyticsDetector::addEvent(event);
    for (const QJsonValue &value : event.value(QLatin1String("AbandonedObjectsDetectionEvents")).toArray()) {
        const QJsonObject item = value.toObject();
        // Both keys are needed: without an ID there is nothing to match, without a status nothing
        // to do.
        if (!item.contains(QLatin1String(IdKey)) || !item.contains(QLatin1String(StatusKey)))
            continue;
        const QString status = item.value(QLatin1String(StatusKey)).toString();
        const qint64 id = objectId(item);
        const auto same = [id](const QJsonObject &o) { return objectId(o) == id; };
        if (status == QLatin1String("ABANDONED")) {
            // A repeated report replaces the object's entry.
            const auto found = std::find_if(abandonedObjects.begin(), abandonedObjects.end(), same);
            // The entry is overwritten where it stands, so a repeated report does not make the
            // object younger for the size limit below.
            if (found != abandonedObjects.end()) {
                *found = item;
                continue;
            }
            abandonedObjects.append(item);
            // New entries go to the end, so the front holds the one first reported longest ago.
            // With MaxObjects at 1000, appending a 1001st drops that one.
            while (abandonedObjects.size() > MaxObjects)
                abandonedObjects.removeFirst();
        } else if (status == QLatin1String("LOST")) {
            // Removing an ID that is not in the list changes nothing. Statuses other than the two
            // handled here are ignored.
            abandonedObjects.erase(std::remove_if(abandonedObjects.begin(), abandonedObjects.end(), same),
                                   abandonedObjects.end());
        }
    }
}

int AbandonedObjectsDetector::drawOnFrame(cv::Mat &frame, int chain, int width, int height, double time)
{
    VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
    // qAsConst keeps the loop from detaching, and so copying, a list whose data is shared.
    for (const QJsonObject &object : qAsConst(abandonedObjects)) {
        if (object.value(QLatin1String(StatusKey)).toString() == QLatin1String("ABANDONED"))
            drawPercentRect(frame, object.value(QLatin1String("Rect")), cv::Scalar(255, 0, 0), 3);
    }
    return chain;
}

QJsonObject AbandonedObjectsDetector::getSettings()
{
    QJsonObject settings;
    if (timeoutEdit)
        settings.insert(QStringLiteral("AbandonedTimeout"), editNumber(timeoutEdit));
    if (minSizeEdit) {
        // One percentage serves as both width and height: "5" is stored as 5 and 5.
        settings.insert(QStringLiteral("MinObjectSize.width"), editNumber(minSizeEdit));
        settings.insert(QStringLiteral("MinObjectSize.height"), editNumber(minSizeEdit));
    }
    if (maxSizeEdit) {
        settings.insert(QStringLiteral("MaxObjectSize.width"), editNumber(maxSizeEdit));
        settings.insert(QStringLiteral("MaxObjectSize.height"), editNumber(maxSizeEdit));
    }
    return settings;
}

void AbandonedObjectsDetector::setSettingsAfterLoad(const QJsonObject &settings)
{
    // A missing or non-numeric key puts 0 in the field, replacing the default text set by the
    // constructor.
    const auto load = [&](QLineEdit *edit, const char *key) {
        if (edit)
            edit->setText(QString::number(settings.value(QLatin1String(key)).toInt(0)));
    };
    load(timeoutEdit, "AbandonedTimeout");
    // The width alone is read back, since getSettings writes the same number for the height.
    load(minSizeEdit, "MinObjectSize.width");
    load(maxSizeEdit, "MaxObjectSize.width");
}

void AbandonedObjectsDetector::onSettingsDialogAccepted()
{
    finishSettingsWizard();
}

void AbandonedObjectsDetector::onSettingsDialogRejected()
{
    cancelSettingsWizard();
}

} // namespace analytics
