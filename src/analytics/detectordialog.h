#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

class QBoxLayout;

namespace analytics {

// The settings dialog a detector owns: built with the detector, run modally
// only by its wizard, and released only once no modal loop runs on it.
class DetectorDialog
{
public:
    DetectorDialog();
    ~DetectorDialog();
    DetectorDialog(const DetectorDialog &) = delete;
    DetectorDialog &operator=(const DetectorDialog &) = delete;

    QDialog *dialog() const { return dialog_.data(); }
    // Runs the dialog modally when it still exists.
    void exec();
    // Closes the dialog and lets it go: now, or when its modal loop returns.
    void discard();
    // A row with "Сохранить" (accepts) and "Отмена" (rejects) at the end of `layout`.
    void addSaveCancelRow(QBoxLayout *layout);

private:
    QPointer<QDialog> dialog_;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true); // false once destroyed
    bool running = false;
    bool discarded = false;
};

} // namespace analytics
