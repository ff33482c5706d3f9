// The tile's context menu and the slots of its bar buttons. Every modal loop
// here may outlive the tile (a grid rebuild inside it deletes tiles): after
// each the tile checks that it still exists before it goes on.

#include "player/ffmpegplayer.h"

#include "platform/messagebox.h"
#include "player/ffmpegthread.h"
#include "player/playerbuttonswidget.h"
#include "player/playerhost.h"
#include "player/popupframe.h"
#include "player/tiledialog.h"
#include "player/tilemenu.h"
#include "service/russiandates.h"
#include "service/servicesession.h"
#include "service/namecuts.h"
#include "service/outsidetext.h"
#include "service/secretmask.h"
#include "service/webapi.h"

#include <QAbstractButton>
#include <QAction>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QCheckBox>
#include <QJsonDocument>
#include "player/analyticsmodulesdialog.h"
#include "service/webapi.h"
#include "service/settings.h"
#include "service/settingskeys.h"

#include <optional>

namespace {

// Shared by all tiles of the process. While it is empty, execMenu() runs the real QMenu::exec(); a
// function set here stands in for the modal loop and must return one of the menu's actions, or
// null for a menu closed without a choice.
FFmpegPlayer::MenuExec menuExec;
FFmpegPlayer::DialogExec dialogExec;

QAction* execMenu(QMenu* menu, const QPoint& globalPos)
{
    return menuExec ? menuExec(menu, globalPos) : menu->exec(globalPos);
}

// The callers compare the result with QDialog::Accepted, so a replacement has to answer with
// QDialog's own codes.
int execDialog(QDialog* dialog)
{
    return dialogExec ? dialogExec(dialog) : dialog->exec();
}

// Goes through QVariant so that an id sent as the number 17 and one sent as the string "17" both
// give 17, where QJsonValue::toInt() would give 0 for the string. A missing or unreadable value
// gives 0.
int idOf(const QJsonValue& value)
{
    return value.toVariant().toInt();
}

QString snapshotFileName(const QString& cameraName)
{
    // The server's wall clock, the month in Russian: "16 декабря 2026 21.05.03".
    const QDateTime now = serverNow();
    // Date and time come from the one reading of the clock, so they cannot fall on two sides of
    // midnight. The time is written with dots because Windows allows no colon in a file name.
    const QString time = formatRussianDate(now.date()) + now.toString(QStringLiteral(" yyyy HH.mm.ss"));
    // Both markers are filled in one pass, so a "%2" inside a camera's name stays as it is and is
    // not replaced by the time.
    return QStringLiteral("%1 %2.png").arg(fileNamePart(cameraName), time);
}

} // namespace

void FFmpegPlayer::setMenuExec(MenuExec exec)
{
    menuExec = std::move(exec);
}

void FFmpegPlayer::setDialogExec(DialogExec exec)
{
    dialogExec = std::move(exec);
}

QDialog* FFmpegPlayer::renameDialog() const
{
    return renameDialog_;
}

QDialog* FFmpegPlayer::tickerDialog() const
{
    return tickerDialog_;
}

// Asks the host's current list and not cameraName_, and takes the first record whose CameraID
// matches. Without a host, or when the camera is not in the list, the name is empty, which the
// callers pass on as it is.
QString FFmpegPlayer::listedCameraName() const
{
    const QJsonArray cameras = host_ ? host_->currentCameras() : QJsonArray();
    for (const QJsonValue& value : cameras) {
        const QJsonObject record = value.toObject();
        if (idOf(record.value(QLatin1String("CameraID"))) == cameraId())
            return record.value(QLatin1String("Name")).toString();
    }
    return {};
}

// The unchecked cast holds as long as modulesDialog_ is given nothing but an
// AnalyticsModulesDialog, as analyticsButtonClicked() does. The result is null once the dialog has
// been deleted.
AnalyticsModulesDialog* FFmpegPlayer::modulesDialog() const
{
    return static_cast<AnalyticsModulesDialog*>(modulesDialog_.data());
}

void FFmpegPlayer::analyticsButtonClicked()
{
    delete modulesDialog_.data();
    QPointer<FFmpegPlayer> guard(this);
    const QJsonObject names = getAnalyticsModules();
    if (!guard)
        return;
    // A second click inside the wait has made its own dialog.
    delete modulesDialog_.data();
    auto* dialog = new AnalyticsModulesDialog(cameraAnalytics(), names);
    modulesDialog_ = dialog;
    // Queued, so the slot starts from the event loop after the dialog's own click handling has
    // returned. Its web call, the dialog's closing and the reopening of the stream then do not run
    // inside that handler.
    connect(dialog, &AnalyticsModulesDialog::applyClicked, this, &FFmpegPlayer::vaDialogSaveButtonClicked,
            Qt::QueuedConnection);
    connect(dialog, &AnalyticsModulesDialog::settingsLinkClicked, this, &FFmpegPlayer::vaSettingsLabelClicked,
            Qt::QueuedConnection);
    execDialog(dialog);
}

void FFmpegPlayer::vaSettingsLabelClicked(const QString& link)
{
    if (modulesDialog_)
        modulesDialog_->reject();
    qDebug().noquote() << "algorithm=" << loggedText(link);
}

void FFmpegPlayer::vaDialogSaveButtonClicked()
{
    AnalyticsModulesDialog* dialog = modulesDialog();
    if (!dialog)
        return;
    // Everything wanted from the dialog is copied out before the web call, since afterwards it may
    // no longer exist. A dialog without a show box leaves the ShowVA setting untouched, which is
    // why its presence is remembered apart from its state.
    const QJsonArray modules = dialog->chosenModules();
    const bool hasShowBox = dialog->showBox() != nullptr;
    const bool showVA = hasShowBox && dialog->showBox()->isChecked();
    // The dialog and the tile may both be gone when the call returns.
    const QPointer<QDialog> dialogGuard(dialog);
    QPointer<FFmpegPlayer> guard(this);
    setCameraAnalyticsModules(cameraId(), modules);
    if (!guard)
        return;
    qDebug().noquote() << "modules=" << loggedText(QString::fromUtf8(QJsonDocument(modules).toJson(QJsonDocument::Compact)));
    // Only the "Modules" entry is replaced; the other entries of the camera's analytics are
    // carried over. This and the ShowVA setting are stored ahead of reopen(), because an
    // FFmpegThread reads both in its constructor and does not look at the setting again later.
    QJsonObject analytics = cameraAnalytics();
    analytics.insert(QStringLiteral("Modules"), modules);
    stream_->setAnalytics(analytics);
    if (hasShowBox)
        setSettingBool(keys::ShowVA, showVA);
    if (host_)
        host_->updateCameraAnalytics(cameraId(), modules);
    if (dialogGuard) {
        // A click during the web call may have put a newer dialog into modulesDialog_; that
        // pointer is then left alone and just the old dialog is closed. deleteLater() is used
        // because the old dialog's modal loop can still be on the stack and has to unwind first.
        if (modulesDialog_ == dialogGuard)
            modulesDialog_ = nullptr;
        dialog->accept();
        dialog->deleteLater();
    }
    reopen();
}

void FFmpegPlayer::showContextMenu(const QPoint& pos)
{
    // A settings wizard has the mouse.
    if (setupDetector_ && setupDetector_->isInSetupMode())
        return;
    // The menu is built from this copy of the tile's state, taken before it opens. A tile without
    // a stream counts as not fisheye, and one without a host is offered no light stream and gets
    // an empty camera list.
    tilemenu::TileState state;
    state.cameraId = cameraId();
    state.fullscreen = fullscreen_;
    state.muted = isMuted();
    state.demoMode = isDemoMode();
    state.fisheye = streamThread() && streamThread()->isFisheyeEnabled();
    state.lightStream = isLightStream();
    state.lightStreamOffered = host_ && host_->getCameraLightStream(cameraId());

    // Without a parent: the menu outlives a tile deleted while it is open.
    QMenu menu;
    const auto leftOut = tilemenu::addLeftOutButtons(&menu, bar_->barLayout()->leftOut());
    tilemenu::build(&menu, state, host_ ? host_->currentCameras() : QJsonArray());
    QPointer<FFmpegPlayer> guard(this);
    QAction* chosen = execMenu(&menu, mapToGlobal(pos));
    if (!guard || !chosen)
        return;
    // The bar's left-out buttons and the ordinary entries share one menu and one kind of integer
    // data, so the buttons are looked up first and what is not one of them goes to
    // actOnMenuChoice(). The action belongs to the menu on this stack frame, so it must be used
    // before the function returns.
    if (QAbstractButton* button = tilemenu::leftOutButton(chosen->data().toInt(), leftOut)) {
        button->click();
        return;
    }
    actOnMenuChoice(chosen->data().toInt());
}

void FFmpegPlayer::showLeftOutButtons()
{
    BarLayout* row = bar_->barLayout();
    QMenu menu;
    const auto leftOut = tilemenu::addLeftOutButtons(&menu, row->leftOut());
    if (leftOut.isEmpty())
        return;
    // Above the more button, at the bar's bottom edge of the tile; above the
    // name where the name's "…" stands for it.
    QWidget* more = row->moreShown() ? row->moreButton() : titleLabel_;
    // Moves the menu up by its own height so that it ends where the anchor begins: with the
    // anchor's top at y = 500 and a menu 80 high, the menu starts at y = 420.
    const QPoint at = more->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu.sizeHint().height());
    QPointer<FFmpegPlayer> guard(this);
    QAction* chosen = execMenu(&menu, at);
    if (!guard || !chosen)
        return;
    if (QAbstractButton* button = tilemenu::leftOutButton(chosen->data().toInt(), leftOut))
        button->click();
}

// The number is either one of the tilemenu constants or a camera id. The case labels win, so a
// constant must never equal a real id. Whatever is left counts as a camera from 1 up; 0, which an
// action without data gives, does nothing.
void FFmpegPlayer::actOnMenuChoice(int data)
{
    switch (data) {
    case tilemenu::DemoMode:
        if (isDemoMode())
            stopDemoTimer();
        else
            startDemoTimer();
        return;
    case tilemenu::HighQuality:
    case tilemenu::LowQuality:
        if (host_) {
            // The host learns the wanted quality first, then the same camera is put into the tile
            // again under its listed name. replaceCamera() comes last because the tile may not
            // outlive it.
            host_->setLightStream(cameraId(), data == tilemenu::LowQuality);
            host_->replaceCamera(this, cameraId(), listedCameraName());
        }
        return;
    case tilemenu::Fisheye:
        toggleFisheye();
        return;
    default:
        if (data >= 1 && host_)
            host_->replaceCamera(this, data, host_->listedCamera(data).value(QLatin1String("Name")).toString());
        return;
    }
}

void FFmpegPlayer::toggleFisheye()
{
    if (!streamThread())
        return;
    const bool on = !streamThread()->isFisheyeEnabled();
    streamThread()->setFisheyeEnabled(on ? 1 : 0);
    // Switching off before the panel was ever made leaves nothing to hide, so none is created for
    // it.
    if (!on && !fisheyeFrame_)
        return;
    ensureFisheyeFrame();
    fisheyeFrame_->setVisible(on);
    if (on) {
        fisheyeFrame_->adjustSize();
        fisheyeFrame_->raise();
    }
}

void FFmpegPlayer::devicesButtonClicked()
{
    if (devices_.isEmpty())
        return;
    // Taken at the click, so the command goes with the camera the menu was opened for even if the
    // tile shows another one when the menu closes.
    const int cameraId = this->cameraId();
    if (devices_.size() == 1) {
        const QJsonObject device = devices_.at(0).toObject();
        qDebug() << "FFmpegPlayer: controlled device" << device;
        callControlledDevice(idOf(device.value(QLatin1String("ID"))), cameraId);
        return;
    }
    // No parent: the tile may be gone when the menu's loop ends.
    QMenu menu;
    menu.setStyleSheet(QStringLiteral("QMenu {color: #ffffff;}"));
    QStringList names;
    for (const QJsonValue& value : qAsConst(devices_))
        names << value.toObject().value(QLatin1String("Name")).toString();
    // The names are shortened together and texts.at(i) belongs to devices_.at(i), so the result
    // must keep the number and order of the names. The device's id travels in the action, which
    // makes the choice independent of later changes to devices_.
    const QStringList texts = namecuts::shownButtonLines(names, menu.fontMetrics());
    for (int i = 0; i < devices_.size(); ++i)
        menu.addAction(texts.at(i))->setData(idOf(devices_.at(i).toObject().value(QLatin1String("ID"))));
    QPointer<FFmpegPlayer> guard(this);
    // At the button, or where the bar offers it when it has left the bar.
    QAction* chosen = execMenu(&menu, popupAnchor(devicesButton_));
    if (!guard || !chosen)
        return;
    callControlledDevice(chosen->data().toInt(), cameraId);
}

void FFmpegPlayer::editNameButtonClicked()
{
    // Not deleted at once: this dialog may still be in its modal loop further down the stack, when
    // the button was clicked again while it was open.
    if (renameDialog_)
        renameDialog_->deleteLater();
    renameDialog_ = tiledialog::make(tr("Переименовать камеру."), QStringLiteral("cameraName-lineEdit"), cameraName_);
    QPointer<QDialog> dialog = renameDialog_;
    QPointer<FFmpegPlayer> guard(this);
    const int result = execDialog(dialog);
    // The last test tells a nested click apart. If a second click replaced the dialog while this
    // loop ran, renameDialog_ points to the newer one and this call must not act on its text.
    if (!guard || !dialog || dialog != renameDialog_)
        return;
    if (result == QDialog::Accepted)
        onOkButtonEditNameDialog();
}

void FFmpegPlayer::onOkButtonEditNameDialog()
{
    QDialog* dialog = renameDialog_;
    if (!dialog)
        return;
    // Cleared before the web call, so that a click during the wait starts with a fresh dialog. The
    // text is read before the dialog is given up, and an answer of 0 from editCamera() leaves the
    // old name in the tile.
    renameDialog_ = nullptr;
    const QString name = tiledialog::lineEdit(dialog)->text();
    dialog->deleteLater();
    QPointer<FFmpegPlayer> guard(this);
    const int edited = editCamera(cameraId(), name);
    if (!guard || edited == 0)
        return;
    cameraName_ = name;
    titleLabel_->setText(shownName(name));
    // Reloads the cameras and rebuilds the grids, this tile's too.
    if (host_)
        host_->restoreProfile();
}

void FFmpegPlayer::tickerButtonClicked()
{
    if (tickerDialog_)
        tickerDialog_->deleteLater();
    const int cameraId = this->cameraId();
    QPointer<FFmpegPlayer> guard(this);
    const QString text = getIntercomTickerText(cameraId);
    if (!guard)
        return;
    // A second click inside the wait has made its own dialog.
    if (tickerDialog_)
        tickerDialog_->deleteLater();
    tickerDialog_ = tiledialog::make(tr("Текст бегущей строки"), QStringLiteral("ticker-lineEdit"), text);
    QPointer<QDialog> dialog = tickerDialog_;
    const int result = execDialog(dialog);
    if (!guard || !dialog || dialog != tickerDialog_)
        return;
    if (result == QDialog::Accepted)
        onOkButtonEditTickerDialog();
}

void FFmpegPlayer::onOkButtonEditTickerDialog()
{
    QDialog* dialog = tickerDialog_;
    if (!dialog)
        return;
    // Cleared ahead of the call for the same reason as in the rename. The web call is the last
    // statement, so no check of the tile is needed after it.
    tickerDialog_ = nullptr;
    const QString text = tiledialog::lineEdit(dialog)->text();
    dialog->deleteLater();
    // An empty text switches the ticker off.
    setIntercomTickerText(cameraId(), !text.isEmpty(), text);
}

void FFmpegPlayer::snapshotButtonClicked()
{
    // A label that shows only a text has nothing to copy.
    const QPixmap picture = videoLabel_->pixmap(Qt::ReturnByValue);
    if (picture.isNull())
        return;
    brenvik::platform::FileDialogRequest request;
    request.kind = brenvik::platform::FileDialogKind::SaveFile;
    request.caption = tr("Сохранить...");
    request.directory = snapshotFileName(listedCameraName());
    request.filter = QStringLiteral("PNG");
    // Qt's chooser lives on the stack of its call: a parent deleted inside
    // its loop would delete it there, so it gets none.
    QPointer<FFmpegPlayer> guard(this);
    const QString path = brenvik::platform::chooseFile(nullptr, request);
    if (!guard || path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug() << "FFmpegPlayer: snapshot not written:" << path << file.errorString();
        return;
    }
    // The format is named outright, so a file typed with another extension, or with none, is still
    // written as PNG.
    if (!picture.save(&file, "PNG"))
        qDebug() << "FFmpegPlayer: snapshot not written:" << path;
}
