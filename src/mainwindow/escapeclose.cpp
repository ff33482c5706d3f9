#include "mainwindow/escapeclose.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

void closeOnEscape(QWidget* window)
{
    // A window shortcut: the page's view holding the focus does not take it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, [window] {
        window->close();
        window->deleteLater();
    });
}
