#pragma once

// Stands in for a full-screen wall in window tests: it reports its close as a
// wall does.

#include <QCloseEvent>
#include <QWidget>

class TestWall : public QWidget
{
    Q_OBJECT

signals:
    void onClose();

protected:
    void closeEvent(QCloseEvent* event) override
    {
        emit onClose();
        event->accept();
    }
};
