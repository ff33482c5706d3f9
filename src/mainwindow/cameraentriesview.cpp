/*
 * Shows camera entries as a scrolling column of buttons without a widget for each. The model maps
 * its rows to the shared entries through the current filter; the delegate gets each entry's fitted
 * text from the view and has the style draw it, with one hidden button as the template. A row is
 * taller than its button by the gap, and the button is narrower than the viewport by the margin,
 * so paint(), indexAt() and entryRect() have to agree on both. Clicks and keys meet in choose(),
 * which emits entryClicked.
 */
#include "mainwindow/cameraentriesview.h"

#include "service/namecuts.h"
#include "service/outsidetext.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStringList>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

const QString EntryStyle = QStringLiteral(
    "QPushButton {text-align: left; font-size: 12px; padding: 10px; color: #ffffff; "
    "background-color: #26333f; border: 0px;}");

// Between two entries and around them all, as the entry buttons stood in their layout.
constexpr int EntrySpacing = 6;
constexpr int ListMargin = 9;
// Entries laid out per event-loop turn: a long list is measured as it is shown.
constexpr int EntriesPerBatch = 500;

// Draws each entry as the entry button would be drawn, through a hidden
// button of that look, so that the style sheet's look is the button's own.
class EntryDelegate : public QStyledItemDelegate
{
public:
    EntryDelegate(CameraEntriesView* view, QPushButton* stamp) : QStyledItemDelegate(view), view_(view), stamp_(stamp) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionButton button = buttonOption(index);
        // The width comes from the viewport, as the hinted one is only nominal. A viewport 273
        // wide gives a button of 264, and a row 54 high gives one of 48; the rest is margin and
        // gap.
        button.rect = QRect(option.rect.left(), option.rect.top(), view_->entriesWidth() - ListMargin,
                            option.rect.height() - EntrySpacing);
        button.text = view_->shownEntryText(index.row());
        painter->save();
        painter->setFont(stamp_->font());
        stamp_->style()->drawControl(QStyle::CE_PushButton, &button, painter, stamp_);
        painter->restore();
    }

    // Measures the whole text, not the fitted one. Fitting works line by line and keeps their
    // number, so the height holds at any width of the list and no new measuring is needed when
    // only the width changes.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const QStyleOptionButton button = buttonOption(index);
        // As QPushButton::sizeHint measures its text.
        const QSize text = stamp_->fontMetrics().size(Qt::TextShowMnemonic, button.text);
        QStyleOptionButton sized = button;
        sized.rect.setSize(text);
        const QSize size = stamp_->style()->sizeFromContents(QStyle::CT_PushButton, &sized, text, stamp_);
        // The list's width sets the entry's, not the text.
        return QSize(ListMargin, size.height() + EntrySpacing);
    }

private:
    QStyleOptionButton buttonOption(const QModelIndex& index) const
    {
        QStyleOptionButton button;
        button.initFrom(stamp_);
        // initFrom() copies the state of the hidden template, which says nothing about the entry.
        // It is replaced here, so that entries are drawn enabled and raised, and active along with
        // the view's window.
        button.state = QStyle::State_Enabled | QStyle::State_Raised
                       | (view_->isActiveWindow() ? QStyle::State_Active : QStyle::State_None);
        // Measured as the button measured it: an "&" is no shortcut.
        button.text = escapeMnemonic(index.data(Qt::DisplayRole).toString());
        return button;
    }

    CameraEntriesView* view_;
    QPushButton* stamp_;
};

} // namespace

CameraEntriesModel::CameraEntriesModel(SharedCameraEntries entries, QObject* parent)
    : QAbstractListModel(parent), entries_(std::move(entries))
{
    // A null pointer becomes an empty set, so the other methods can use entries_ without a check.
    if (!entries_)
        entries_ = std::make_shared<CameraEntries>(QJsonArray(), CameraEntries::Kind::Chooser);
}

int CameraEntriesModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return all_ ? entries_->size() : int(shown_.size());
}

int CameraEntriesModel::entryCount() const
{
    return entries_->size();
}

NameCut CameraEntriesModel::nameCut(int row) const
{
    // The row comes from the caller as a plain number and `.at()` needs it in range; outside of it
    // the answer is a default cut.
    if (row < 0 || row >= rowCount())
        return NameCut{};
    return entries_->nameCut(all_ ? row : shown_.at(row));
}

QVariant CameraEntriesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    // A filtered row has to be translated: with shown_ holding 4 and 9, row 1 is entry 9. Without
    // a filter shown_ is empty and the row is the entry's own index.
    const int row = all_ ? index.row() : shown_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entries_->text(row);
    case CameraIdRole:
        return entries_->cameraId(row);
    case NameRole:
        return entries_->name(row);
    case HasDetailRole:
        return entries_->hasDetail(row);
    default:
        return QVariant();
    }
}

void CameraEntriesModel::filter(const QString& typed)
{
    if (typed == typed_)
        return;
    // all_ and shown_ decide what rowCount() and data() answer, so they change only between the
    // begin and the end of the reset.
    beginResetModel();
    if (typed.isEmpty()) {
        all_ = true;
        shown_.clear();
    } else if (!all_ && !typed_.isEmpty() && typed.contains(typed_, Qt::CaseInsensitive)) {
        // A text that contains the previous one can match only rows already found, so going from
        // "ca" to "cam" searches just those. Going back to "ca", or on to "gate", searches all
        // entries again. The containment ignores case because matching() does.
        shown_ = entries_->matching(typed, &shown_);
    } else {
        shown_ = entries_->matching(typed);
        all_ = false;
    }
    typed_ = typed;
    endResetModel();
}

CameraEntriesView::CameraEntriesView(QWidget* parent) : QListView(parent)
{
    // The template is made before the delegate, which keeps a pointer to it. Both have the view as
    // parent and are deleted with it.
    stamp_ = new QPushButton(this);
    stamp_->setStyleSheet(EntryStyle);
    stamp_->hide();
    setItemDelegate(new EntryDelegate(this, stamp_));
    setEditTriggers(NoEditTriggers);
    setSelectionMode(NoSelection);
    // Entries with a detail line are taller than those without, so one row's size cannot stand for
    // all.
    setUniformItemSizes(false);
    setLayoutMode(Batched);
    setBatchSize(EntriesPerBatch);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSpacing(0);
    // The last row already ends in a gap of 6, so a bottom margin of 9 - 6 = 3 makes up the full
    // 9. The right margin is 0 because the entries themselves are drawn 9 short of the viewport's
    // edge.
    setViewportMargins(ListMargin, ListMargin, 0, ListMargin - EntrySpacing);
    connect(this, &QAbstractItemView::clicked, this, &CameraEntriesView::choose);
}

CameraEntriesModel* CameraEntriesView::entries() const
{
    // Null before setEntries() is called, or when the view has a model of another type.
    return qobject_cast<CameraEntriesModel*>(model());
}

void CameraEntriesView::setEntries(CameraEntriesModel* model)
{
    setModel(model);
}

int CameraEntriesView::entriesWidth() const
{
    return viewport()->width();
}

int CameraEntriesView::entryTextRoom() const
{
    // Asks the style how much of a button of the entry's width is left for text. With an entry 264
    // wide, the style sheet's padding of 10 on each side leaves 244; the height given here does
    // not affect the result.
    QStyleOptionButton button;
    button.initFrom(stamp_);
    button.rect = QRect(0, 0, entriesWidth() - ListMargin, stamp_->fontMetrics().height());
    return stamp_->style()->subElementRect(QStyle::SE_PushButtonContents, &button, stamp_).width();
}

QString CameraEntriesView::shownEntryText(int row) const
{
    const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
    if (!index.isValid())
        return QString();
    const int room = entryTextRoom();
    const QFontMetrics metrics = stamp_->fontMetrics();
    QStringList shown;
    const QStringList lines = index.data(Qt::DisplayRole).toString().split(QLatin1Char('\n'));
    // The name keeps what tells it from the others of the list; the detail is cut at its end.
    for (int i = 0; i < lines.size(); ++i) {
        const NameCut cut = i == 0 && entries() ? entries()->nameCut(index.row()) : NameCut{};
        const QString line = namecuts::fitted(lines.at(i), cut, room, metrics);
        // Escaping comes after the fitting, so that the width is measured on the text as it is
        // seen. A line of which nothing fits becomes an ellipsis, while an empty line stays empty.
        shown << escapeMnemonic(line.isEmpty() && !lines.at(i).isEmpty() ? QStringLiteral("…") : line);
    }
    return shown.join(QLatin1Char('\n'));
}

QModelIndex CameraEntriesView::indexAt(const QPoint& point) const
{
    QModelIndex at = QListView::indexAt(point);
    // Past an entry's own width, the entry of its row.
    if (!at.isValid() && point.x() >= 0)
        at = QListView::indexAt(QPoint(-horizontalOffset(), point.y()));
    if (!at.isValid())
        return at;
    // The gap below an entry and the margin to its right belong to no entry, so a click there
    // chooses nothing. For a row 54 high at y 0, bottom() is 53 and y is accepted up to 47, the
    // last line of the 48 that are drawn.
    const QRect rect = visualRect(at);
    if (point.y() > rect.bottom() - EntrySpacing || point.x() >= rect.left() + entriesWidth() - ListMargin)
        return QModelIndex();
    return at;
}

QRect CameraEntriesView::entryRect(int row)
{
    const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
    if (!index.isValid())
        return QRect();
    // Finding the rectangle moves the list: the entry is scrolled to the middle first, since
    // visualRect() answers in viewport coordinates. If its centre is still outside, the caller
    // gets an empty rectangle and not one that cannot be seen.
    scrollTo(index, PositionAtCenter);
    QRect rect = visualRect(index);
    if (!viewport()->rect().contains(rect.center()))
        return QRect();
    rect.setWidth(entriesWidth() - ListMargin);
    rect.setHeight(rect.height() - EntrySpacing);
    return rect;
}

void CameraEntriesView::keyPressEvent(QKeyEvent* event)
{
    // A focused entry button took Space; the list takes Enter as well.
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Without a current entry the key goes on to QListView, as all other keys do, which keeps
        // the arrow keys working.
        if (currentIndex().isValid()) {
            choose(currentIndex());
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void CameraEntriesView::choose(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // Id and name are read through the model's roles, which translate a filtered row; index.row()
    // is not the entry's position in the whole list.
    emit entryClicked(index.data(CameraEntriesModel::CameraIdRole).toInt(),
                      index.data(CameraEntriesModel::NameRole).toString());
}
