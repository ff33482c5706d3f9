#pragma once

// Counts the style changes (a style sheet set, even to the same text) that
// reach the watched widgets while it lives.

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <initializer_list>

namespace brenvik::test {

class StyleChanges : public QObject
{
public:
    StyleChanges(std::initializer_list<QWidget *> widgets)
    {
        for (QWidget *widget : widgets) {
            if (widget) {
                widget->installEventFilter(this);
                watched.append(widget);
            }
        }
    }
    ~StyleChanges() override
    {
        for (const QPointer<QWidget> &widget : qAsConst(watched))
            if (widget)
                widget->removeEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        return false;
    }
    int count = 0;

private:
    QList<QPointer<QWidget>> watched;
};

} // namespace brenvik::test
