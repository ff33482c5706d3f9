/*
 * Shows a frameless notice and a wait cursor for the object's lifetime. The first instance
 * registers itself in a shared pointer, shows itself and pushes the override cursor; one made
 * while it lives stays hidden and leaves the cursor alone.
 */
#include "mainwindow/loadingwindow.h"

#include "platform/screens.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// QPointer turns null when the window is destroyed, so a later instance can register.
QPointer<LoadingWindow>& current()
{
    static QPointer<LoadingWindow> window;
    return window;
}

} // namespace

LoadingWindow::LoadingWindow()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("loading-window"));
    // Never the window whose closing ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setStyleSheet(QStringLiteral("QWidget#loading-window {background-color: #1b2935; border: 1px solid #26333f;} "
                                 "QLabel {color: #ffffff; font-size: 14px; background: transparent;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 25, 40, 25);
    label_ = new QLabel(tr("Загрузка списка камер…"), this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(label_);
    setCursor(Qt::WaitCursor);

    if (current())
        return;
    owner_ = true;
    current() = this;
    adjustSize();
    // Needs the size set by adjustSize(): a 300x80 window on a 1920x1080 screen at the origin
    // moves to (810, 500).
    const QRect screen = brenvik::platform::screens().geometry(0);
    if (screen.isValid())
        move(screen.center() - rect().center());
    show();
    raise();
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

LoadingWindow::~LoadingWindow()
{
    // Override cursors stack, so only the instance that pushed one pops it.
    if (owner_)
        QApplication::restoreOverrideCursor();
}

LoadingWindow* LoadingWindow::shown()
{
    return current();
}

QString LoadingWindow::failureText(const QString& error)
{
    return tr("Не удалось загрузить список камер: %1").arg(error);
}
