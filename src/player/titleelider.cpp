#include "player/titleelider.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QStyle>

#include <algorithm>

namespace {

// What decides a widget's size hint beside its own text: the style sheets
// from the application down to the widget, and the base style. Tiles share
// their bars' sheets, so the key is the same for the same button in every tile.
QString styleKey(const QWidget* widget)
{
    QString key = qApp ? qApp->styleSheet() : QString();
    for (const QWidget* w = widget; w; w = w->parentWidget())
        key += QLatin1Char('\x1f') + w->styleSheet();
    return key + QLatin1Char('\x1f') + (qApp && qApp->style() ? qApp->style()->objectName() : QString());
}

struct HintCache
{
    QString style;
    QHash<QString, int> widths;
    int measured = 0;

    // Dropped whole when the style changes.
    int* find(const QString& key, const QString& styleNow)
    {
        if (styleNow != style) {
            style = styleNow;
            widths.clear();
        }
        auto it = widths.find(key);
        return it == widths.end() ? nullptr : &it.value();
    }
};

// GUI thread only, like the tiles.
HintCache& hintCache()
{
    static HintCache cache;
    return cache;
}

// The padding and frame a title label of this style puts beside its text;
// measured on a label that shows a text (0 before any has).
int titlePadding(QLabel* title, const QFontMetrics& metrics)
{
    const QString key = QStringLiteral("title\x1f") + title->objectName() + QLatin1Char('\x1f') + title->font().key();
    HintCache& cache = hintCache();
    if (int* known = cache.find(key, styleKey(title)))
        return *known;
    if (title->text().isEmpty())
        return 0;
    title->ensurePolished();
    const int padding = std::max(0, title->sizeHint().width() - metrics.horizontalAdvance(title->text()));
    ++cache.measured;
    cache.widths.insert(key, padding);
    return padding;
}

} // namespace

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

int TitleElider::layoutWidth(const QWidget* widget)
{
    // The bar's buttons have a fixed size: that is what the layout gives them.
    if (widget->minimumWidth() > 0 && widget->minimumWidth() == widget->maximumWidth())
        return widget->minimumWidth();
    const QString key = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('\x1f')
                        + widget->objectName() + QLatin1Char('\x1f') + widget->property("text").toString()
                        + QLatin1Char('\x1f') + widget->font().key();
    HintCache& cache = hintCache();
    if (int* known = cache.find(key, styleKey(widget)))
        return *known;
    const int width = std::clamp(widget->sizeHint().width(), widget->minimumWidth(), widget->maximumWidth());
    ++cache.measured;
    cache.widths.insert(key, width);
    return width;
}

int TitleElider::measuredHints()
{
    return hintCache().measured;
}

TitleElider::TitleElider(QLabel* title)
    : QObject(title)
    , title_(title)
{
    full_ = shown_ = title->text();
    // The layout takes its room from the name first, never from a button.
    title->setMinimumWidth(1);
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
        case QEvent::StyleChange:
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
    // A bar not on show is elided when it is shown: measuring it now would polish it.
    if (!layout || bar->width() <= 0 || !bar->isVisible())
        return;

    // The bar's width less its margins and every other visible item's.
    const QMargins margins = layout->contentsMargins();
    int used = margins.left() + margins.right();
    int items = 0;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (!widget || widget == title_ || widget->isHidden())
            continue;
        used += layoutWidth(widget);
        ++items;
    }
    used += std::max(0, layout->spacing()) * items;
    title_->ensurePolished();
    const QFontMetrics metrics(title_->font());
    const int room = bar->width() - used - titlePadding(title_, metrics);

    QString elided = metrics.elidedText(full_, Qt::ElideRight, room);
    // A letter and "…" at the least; less than that would draw a wrong name.
    if (elided != full_ && (elided.size() < 2 || metrics.horizontalAdvance(elided) > room))
        elided.clear();
    shown_ = elided;
    if (elided != text)
        title_->setText(elided);
    const QString tip = full_.isEmpty() ? QString()
                                        : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(full_.toHtmlEscaped());
    if (title_->toolTip() != tip)
        title_->setToolTip(tip);
}
