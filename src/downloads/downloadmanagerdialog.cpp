/*
 * Shows the download table in a dialog and keeps it current with a single-shot timer that
 * onTimer() starts again after each refresh. Closing saves the geometry, emits onClose(), drops
 * the timer and leaves the deletion of the window to the event loop; the destructor saves once
 * more, which covers a window deleted without a close. restoreWindowGeometry() is not called here,
 * so whoever makes the window has to call it.
 */
#include "downloads/downloadmanagerdialog.h"

#include "downloads/downloadswidget.h"
#include "platform/screens.h"
#include "platform/settingsstores.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QTimer>

namespace {
const QString GeometryKey = QStringLiteral("DownloadManagerGeometry");
constexpr int RefreshMs = 1000;
} // namespace

DownloadManagerDialog::DownloadManagerDialog(DownloadsList* list, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Менеджер загрузок"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    downloadsWidget_ = new DownloadsWidget(list, this);
    layout->addWidget(downloadsWidget_);
    setMinimumSize(800, 300);
    resize(1440, 400);  // room for every column; a saved geometry replaces it
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    connect(refreshTimer_, &QTimer::timeout, this, &DownloadManagerDialog::onTimer);
    refreshTimer_->start(RefreshMs);
}

DownloadManagerDialog::~DownloadManagerDialog()
{
    saveWindowGeometry();
    delete refreshTimer_;  // once: the close event may have released it already
    refreshTimer_ = nullptr;
}

void DownloadManagerDialog::onTimer()
{
    downloadsWidget_->displayArchive();
    // The pause counts from the end of displayArchive(), so a slow refresh delays the next one
    // instead of overlapping it. The pointer is null once the window has closed.
    if (refreshTimer_)
        refreshTimer_->start(RefreshMs);
}

void DownloadManagerDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Fills the table at once; otherwise it would wait up to RefreshMs for the first tick.
    downloadsWidget_->displayArchive();
}

void DownloadManagerDialog::reject()
{
    close();
}

void DownloadManagerDialog::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    saveWindowGeometry();
    emit onClose();
    // Deleted here rather than with the window, so that no tick comes between the close and the
    // deferred deletion.
    delete refreshTimer_;
    refreshTimer_ = nullptr;
    deleteLater();
}

void DownloadManagerDialog::restoreWindowGeometry()
{
    const QRect screen = brenvik::platform::screens().geometry(0);
    // Centred at the current size: 1440x400 on a 1920x1080 screen starts at (240, 340).
    const QRect fallback((screen.width() - width()) / 2, (screen.height() - height()) / 2, width(), height());
    const QRect saved = brenvik::platform::openMainStore()->value(GeometryKey, fallback).toRect();
    // One side reaching the screen's is enough to maximise: on a 1366x768 screen even the 1440
    // wide fallback does.
    if (saved.width() < screen.width() && saved.height() < screen.height())
        setGeometry(saved);
    else
        setWindowState(windowState() | Qt::WindowMaximized);
}

void DownloadManagerDialog::saveWindowGeometry()
{
    brenvik::platform::openMainStore()->setValue(GeometryKey, geometry());
}
