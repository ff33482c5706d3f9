#include "player/titleelider.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>

#include <algorithm>

void TitleElider::install(QLabel* title)
{
    if (!title || !title->parentWidget() || title->findChild<TitleElider*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new TitleElider(title);
}

QString TitleElider::fullText(const QLabel* title)
{
    const auto* elider = title ? title->findChild<TitleElider*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!elider)
        return title ? title->text() : QString();
    return elider->shown_ == title->text() ? elider->full_ : title->text();
}

TitleElider::TitleElider(QLabel* title)
    : QObject(title)
    , title_(title)
{
    full_ = shown_ = title->text();
    title->parentWidget()->installEventFilter(this);
    elide();
}

bool TitleElider::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == title_->parentWidget()) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::LayoutRequest:
            elide();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TitleElider::elide()
{
    const QString text = title_->text();
    if (text != shown_)
        full_ = text;
    QWidget* bar = title_->parentWidget();
    QLayout* layout = bar->layout();
    if (!layout || bar->width() <= 0)
        return;

    // The bar's width less its margins and every other visible item's.
    const QMargins margins = layout->contentsMargins();
    int used = margins.left() + margins.right();
    int items = 0;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (!widget || widget == title_ || widget->isHidden())
            continue;
        used += widget->sizeHint().width();
        ++items;
    }
    used += std::max(0, layout->spacing()) * items;
    title_->ensurePolished();
    const QFontMetrics metrics(title_->font());
    // The label's padding and frame beside its text.
    const int padding = text.isEmpty() ? 0 : std::max(0, title_->sizeHint().width() - metrics.horizontalAdvance(text));
    // Where the buttons leave less, the first letter and "…" still show.
    const QString least = full_.left(1) + QChar(0x2026);
    const int room = std::max(metrics.horizontalAdvance(least), bar->width() - used - padding);

    QString elided = metrics.elidedText(full_, Qt::ElideRight, room);
    if (elided != full_ && elided.size() < least.size())
        elided = least;
    shown_ = elided;
    if (elided != text)
        title_->setText(elided);
    const QString tip = full_.isEmpty() ? QString()
                                        : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(full_.toHtmlEscaped());
    if (title_->toolTip() != tip)
        title_->setToolTip(tip);
}
