#include "player/titleelider.h"

#include "service/outsidetext.h"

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

int TitleElider::fullWidth(QLabel* title)
{
    const QString full = fullText(title);
    if (full.isEmpty())
        return 0;
    title->ensurePolished();
    const QFontMetrics metrics(title->font());
    // A pixel for rounding, as below.
    return titlePadding(title, metrics) + metrics.horizontalAdvance(full) + 1;
}

int TitleElider::leastWidth(QLabel* title)
{
    const QString full = fullText(title);
    if (full.isEmpty())
        return 0;
    title->ensurePolished();
    const QFontMetrics metrics(title->font());
    // Whole characters: a letter outside the basic plane is two.
    int end = 0;
    for (int letters = 0; letters < LeastLetters && end < full.size(); ++letters)
        end += full.at(end).isHighSurrogate() && end + 1 < full.size() ? 2 : 1;
    const int least = end >= full.size() ? metrics.horizontalAdvance(full)
                                          : std::min(metrics.horizontalAdvance(full),
                                                     metrics.horizontalAdvance(full.left(end) + QChar(0x2026)));
    // A pixel for rounding: elidedText() measures the same text again.
    return titlePadding(title, metrics) + least + 1;
}

int TitleElider::measuredHints()
{
    return hintCache().measured;
}

TitleElider::TitleElider(QLabel* title)
    : QObject(title)
    , title_(title)
{
    // The label's text is new to it: follow() takes it as the whole name.
    shown_ = title->text().isEmpty() ? QStringLiteral("\x1f") : QString();
    // The bar's layout gives the name its width.
    title->setMinimumWidth(1);
    title->installEventFilter(this);
    title->parentWidget()->installEventFilter(this);
    elide();
}

bool TitleElider::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == title_) {
        if (event->type() == QEvent::Resize)
            elide();
    } else if (watched == title_->parentWidget()) {
        switch (event->type()) {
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

void TitleElider::follow()
{
    const QString text = title_->text();
    if (text == shown_)
        return;
    full_ = text;
    shown_ = text;
    // Over the picture and the bar alike; the bar's buttons keep their own.
    QWidget* tile = title_->parentWidget()->parentWidget();
    const QString tip = shownToolTip(full_);
    if (tile && tile->toolTip() != tip)
        tile->setToolTip(tip);
}

void TitleElider::elide()
{
    follow();
    QWidget* bar = title_->parentWidget();
    // A bar not on show is elided when it is shown: measuring it now would polish it.
    if (title_->width() <= 0 || !bar->isVisible())
        return;
    title_->ensurePolished();
    const QFontMetrics metrics(title_->font());
    const int room = title_->width() - titlePadding(title_, metrics);
    // What fits by the whole-pixel measure fits: elidedText() measures in
    // fractions and would cut a name of exactly the room's width.
    QString elided = metrics.horizontalAdvance(full_) <= room ? full_
                                                              : metrics.elidedText(full_, Qt::ElideRight, room);
    // A letter and "…" at the least; less than that would draw a wrong name.
    if (elided != full_ && (elided.size() < 2 || metrics.horizontalAdvance(elided) > room))
        elided.clear();
    shown_ = elided;
    if (elided != title_->text())
        title_->setText(elided);
}
