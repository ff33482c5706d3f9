#include "player/titleelider.h"
#include "player/tilenames.h"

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

constexpr QChar Ellipsis(0x2026);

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
    auto* elider = title->findChild<TitleElider*>(QString(), Qt::FindDirectChildrenOnly);
    const NameCut cut = elider ? elider->cut() : namecuts::aloneCut(full);
    const int least = std::min(metrics.horizontalAdvance(full),
                               metrics.horizontalAdvance(namecuts::cutText(full, cut, cut.leastHead)));
    // A pixel for rounding, as the full width has.
    return titlePadding(title, metrics) + least + 1;
}

void TitleElider::setOpensMore(QLabel* title, bool opens)
{
    auto* elider = title ? title->findChild<TitleElider*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!elider || elider->opensMore_ == opens)
        return;
    elider->opensMore_ = opens;
    elider->elide();
}

bool TitleElider::isOnMoreMark(const QLabel* title, const QPoint& pos)
{
    const auto* elider = title ? title->findChild<TitleElider*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!elider || !elider->opensMore_ || elider->markAt_ < 0 || elider->shown_ != title->text())
        return false;
    const QFontMetrics metrics(title->font());
    // Left-aligned after the label's left padding, half of what it puts beside the text.
    const int left = titlePadding(const_cast<QLabel*>(title), metrics) / 2
                     + metrics.horizontalAdvance(elider->shown_.left(elider->markAt_));
    const int right = left + metrics.horizontalAdvance(QString(QChar(0x2026)));
    // A few pixels beside the mark count, for a finger as much as a pointer.
    constexpr int Slack = 6;
    return pos.x() >= left - Slack && pos.x() <= right + Slack && pos.y() >= 0 && pos.y() < title->height();
}

TitleElider* TitleElider::ofTile(const QWidget* tile)
{
    return tile ? tile->findChild<TitleElider*>() : nullptr;
}

QString TitleElider::fullName() const
{
    return fullText(title_);
}

void TitleElider::cutMayHaveChanged(const NameCut& cut)
{
    // The tool tip shows over the picture, the bar on show or not.
    if (cut != tipCut_ && full_.size() > ShownTextChars)
        showToolTip(cut);
    // Against the cut the shown text was made with: a layout pass may have
    // asked for the new cut already, without cutting the name anew.
    if (cut == shownCut_ && cut == cut_)
        return;
    // The bar's row asks again for the least of the name, and the name is cut anew.
    if (QLayout* row = title_->parentWidget()->layout())
        row->invalidate();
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

QWidget* TitleElider::tile() const
{
    return title_->parentWidget()->parentWidget();
}

void TitleElider::follow()
{
    const QString text = title_->text();
    if (text == shown_)
        return;
    full_ = text;
    shown_ = text;
    QWidget* tile = this->tile();
    showToolTip(namecuts::aloneCut(full_));
    // The names beside it may be cut otherwise now.
    if (TileNames* names = TileNames::of(tile))
        names->nameChanged(tile, full_);
}

NameCut TitleElider::cut()
{
    follow();
    QWidget* tile = this->tile();
    TileNames* names = TileNames::of(tile);
    cut_ = names ? names->cutOf(tile, full_) : namecuts::aloneCut(full_);
    // Only a name too long for a tool tip shows its cut there.
    if (cut_ != tipCut_ && full_.size() > ShownTextChars)
        showToolTip(cut_);
    return cut_;
}

void TitleElider::showToolTip(const NameCut& cut)
{
    // Over the picture and the bar alike; the bar's buttons keep their own.
    // A name too long for it keeps the end that tells it from the others.
    tipCut_ = cut;
    QWidget* tile = this->tile();
    const QString tip = shownToolTip(namecuts::within(full_, cut, ShownTextChars));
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
    const NameCut cut = this->cut();
    // By the whole-pixel measure, as the least width is measured.
    QString elided = namecuts::fitted(full_, cut, room, metrics);
    // The name's "…" offers what the bar left out: a name shown whole gets one.
    if (opensMore_ && elided == full_) {
        const QString marked = full_ + Ellipsis;
        elided = metrics.horizontalAdvance(marked) <= room
                     ? marked
                     : namecuts::fitted(full_, cut, room - metrics.horizontalAdvance(Ellipsis), metrics);
    }
    // A letter and "…" at the least; less than that would draw a wrong name.
    if (elided != full_ && (elided.size() < 2 || metrics.horizontalAdvance(elided) > room))
        elided.clear();
    markAt_ = -1;
    if (elided != full_) {
        // The cut's own "…": before the end it keeps, or the last one.
        const QStringRef tail = cut.tailStart > 0 ? full_.midRef(cut.tailStart) : QStringRef();
        const int beforeTail = int(elided.size() - tail.size()) - 1;
        markAt_ = !tail.isEmpty() && beforeTail >= 0 && elided.at(beforeTail) == Ellipsis && elided.endsWith(tail)
                      ? beforeTail
                      : int(elided.lastIndexOf(Ellipsis));
    }
    shown_ = elided;
    shownCut_ = cut;
    if (elided != title_->text())
        title_->setText(elided);
}
