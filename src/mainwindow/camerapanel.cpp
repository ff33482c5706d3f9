// The camera panel beside the grid: its header, pages of cameras, the flat
// list and the category tree, the object rows of sensor mode with their
// motion marks, and what clicks on them do.
//
// Panel items are rebuilt from inside their own clicks (a camera button's
// click rebuilds the grid, which rebuilds the panel): their signals are
// queued and removed items go with deleteLater, so no handler runs on a
// deleted sender.

#include "mainwindow/camerapanel.h"

#include "service/cameracategories.h"
#include "service/outsidetext.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "mainwindow/barstyle.h"
#include "mainwindow/cameralist.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/camerascreen.h"
#include "transport/maxima.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDebug>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString RowStyle = QStringLiteral("QWidget {background-color: #111926;}");

const QString StatusLabelStyle = QStringLiteral(
    "QLabel#status-label {background-color: #111926; padding-left: 5px; border-bottom: 1px solid #26333f;}");

// %1 is the left padding, filled in by makeObjectRow.
const QString ObjectButtonStyle = QStringLiteral(
    "QPushButton#object-button {background-color: #111926; padding-left: %1px; padding-top: 10px; "
    "padding-right: 10px; padding-bottom: 10px; text-align: left; color: #ffffff; margin-left: 1px; "
    "border-left: 0px; border-right: 0px; border-left: 0px; border-top: 0px; border-bottom: 1px solid #26333f; "
    "image: none;} QPushButton:checked {image: none; background-color: #616c75; color: #ffffff;}");

const QString CameraButtonStyle = QStringLiteral(
    "QPushButton {padding-left: %1px; padding-top: 10px; padding-right: 10px; padding-bottom: 10px; "
    "text-align: left; color: #ffffff; margin-left: 1px; border-left: 0px; border-right: 0px; "
    "border-left: 0px; border-top: 0px; border-bottom: 1px solid #26333f; image: none;} "
    "QPushButton:checked {image: none; background-color: #616c75; color: #ffffff;}");

// Used in a category tree over a grid of several cells. It has no rule for :checked, so a checked
// button there looks like its neighbours.
const QString CameraButtonUncheckedStyle = QStringLiteral(
    "QPushButton {padding-left: %1px; padding-top: 10px; padding-right: 10px; padding-bottom: 10px; "
    "text-align: left; color: #ffffff; margin-left: 1px; border-left: 0px; border-right: 0px; "
    "border-left: 0px; border-top: 0px; border-bottom: 1px solid #26333f; image: none;}");

// The camera buttons' looks, given once on the list that holds them: a
// style sheet of each button's own is parsed again for every button.
const char* const CameraButtonLook = "cameraButton";

// The property value that ties a button to its rule in cameraListStyle, such as "u20" or "c10".
// Rules are made there for the paddings 10 and 20; a button with another padding would match none
// of them.
QString cameraButtonLook(bool treeGrid, int padding)
{
    return QStringLiteral("%1%2").arg(QLatin1Char(treeGrid ? 'u' : 'c')).arg(padding);
}

const QString PageButtonStyle = QStringLiteral(
    "QPushButton {text-align: left; color: #ffffff; margin-left: 1px; padding: 10px; border-left: 0px; "
    "border-right: 0px; border-left: 0px; border-top: 0px; border-bottom: 1px solid #26333f; image: none;} "
    "QPushButton:checked {image: none; background-color: #616c75; color: #ffffff;}");
// The page buttons' look, given on the list as the camera buttons' is.
const char* const PageButtonLook = "pageButton";

// Builds one sheet for the whole list: the page rule, then four camera rules, one for each pair of
// tree mode and padding. In each template the bare QPushButton is replaced by a selector on the
// look property, including the one before :checked, so that a checked rule reaches just the
// buttons of its own look.
QString cameraListStyle()
{
    QString style = QStringLiteral("QWidget {background: transparent;}");
    style += QLatin1Char(' ')
        + QString(PageButtonStyle).replace(QLatin1String("QPushButton"),
                                           QStringLiteral("QPushButton[%1=\"1\"]").arg(QLatin1String(PageButtonLook)));
    for (const bool treeGrid : {false, true}) {
        for (const int padding : {10, 20}) {
            const QString selector =
                QStringLiteral("QPushButton[%1=\"%2\"]").arg(QLatin1String(CameraButtonLook), cameraButtonLook(treeGrid, padding));
            style += QLatin1Char(' ')
                + QString(treeGrid ? CameraButtonUncheckedStyle : CameraButtonStyle)
                      .arg(padding)
                      .replace(QLatin1String("QPushButton"), selector);
        }
    }
    return style;
}

const QString TitleStyle = QStringLiteral(
    "QLabel {background-color: %1; text-align: left; color: #ffffff; margin-left: 1px; padding: 10px; "
    "border-left: 0px; border-right: 0px; border-left: 0px; border-top: 0px; border-bottom: 1px solid #26333f; "
    "image: none;}");
const QLatin1String TitleColour{"#111926"};
const QLatin1String TitleHighlightColour{"#616c75"};

const QString ComboStyle = QStringLiteral(
    "QComboBox {background-color: #111926; text-align: left; color: #ffffff; margin-left: 1px; padding: 10px; "
    "border-left: 0px; border-right: 0px; border-left: 0px; border-top: 0px; border-bottom: 1px solid #26333f; "
    "image: none;} QComboBox QAbstractItemView {padding: 5px; color: #ffffff;} QComboBox::drop-down "
    "{border: 0px;  subcontrol-origin: padding; subcontrol-position: center left;} QComboBox::down-arrow"
    "{image: url(:/images/dropdown-arrow.png); width: 12px; margin-left: 10px;} QComboBox QAbstractItemView "
    "{min-width: 200px;} QComboBox QAbstractItemView::item {padding: 10px;} QComboBox QScrollBar::up-arrow:vertical "
    "{image: url(:/images/up-arrow.png);} QComboBox QScrollBar::down-arrow:vertical "
    "{image: url(:/images/down-arrow.png);}");

const QString HeaderIconButtonStyle = QStringLiteral(
    "QPushButton {qproperty-icon: url(:/images/%1); border: 0px; border-radius: 2px; "
    "background-color: #26333f;} QPushButton:checked {background-color: #616c75; image: none; border: 0px;}");

const QString BackButtonStyle = QStringLiteral(
    "QPushButton {border: 0px; border-radius: 2px; background-color: #26333f; padding: 10px; "
    "color: #ffffff; font-weight: bold;}");

const QString ScrollAreaStyle = QStringLiteral(
    "QScrollArea {background-color: #1b2935; border-left: 1px solid #26333f; border-top: 0px; "
    "border-right: 0px; border-bottom: 0px;}");

const QLatin1String MotionOnIcon{":/images/status-motion-on-icon.png"};
const QLatin1String MotionOffIcon{":/images/status-motion-off-icon.png"};

// A category's name on its title and plan link, next to the link text.
const char* const CategoryProperty = "category";

constexpr int MinPanelWidth = 100;
constexpr int MaxPanelWidth = 350;
// Added to the widest text to get the panel's width: the widest panel, 350, leaves 300 for a text.
constexpr int PanelWidthMargin = 50;
// A name in the list ends in "…" past the room the widest panel has for it.
constexpr int ShownNameWidth = MaxPanelWidth - PanelWidthMargin;
// Widths kept for the texts of lists seen before, at most: every camera's
// name and every category's title of the largest account.
constexpr int MaxKeptWidths = 2 * transport::maxima::Cameras;

using CategoryMap = QMap<QString, QList<int>>;

// A rich-text link whose text is shown as it is.
QString linkText(const QString& target, const QString& text, const char* style)
{
    // One arg call fills the three places together, so a category name that holds "%3" is not
    // taken for a placeholder. Escaping the target keeps a quote in a name from ending the href.
    return QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>")
        .arg(target.toHtmlEscaped(), QLatin1String(style), text.toHtmlEscaped());
}

QComboBox* newListCombo()
{
    auto* combo = new QComboBox;
    combo->setView(new QListView);
    // Long category names must not widen the panel: the popup is wide enough.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return combo;
}

// Takes a panel widget out of sight now and deletes it once control is back
// in the event loop: it may be the sender of the handler that removes it.
void releaseWidget(QWidget* widget)
{
    // The stretch items of a layout carry no widget.
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// The same for a combo of the panel, which no one looks for among the
// panel's children: taking it from its parent costs a combo of thousands of
// entries tens of milliseconds.
void releaseCombo(QComboBox* combo, QWidget* parent)
{
    if (!combo)
        return;
    combo->hide();
    // The combo stays a child of `parent` until it is deleted, so it has to leave the layout here;
    // otherwise replaceListLayout would find it there and release it a second time.
    if (QLayout* layout = parent->layout())
        layout->removeWidget(combo);
    // Without its name the old combo is not found by buildTreeHeader's findChild while it waits
    // for deletion.
    combo->setObjectName(QString());
    combo->deleteLater();
}

bool isCameraButton(QWidget* widget)
{
    return qobject_cast<QPushButton*>(widget) && widget->property("cameraid").isValid();
}

int textWidth(const QWidget* widget, const QString& text)
{
    return QFontMetrics(widget->font()).horizontalAdvance(text);
}

// A camera button's text width; one cut for the panel takes all the room there is.
int shownNameWidth(const QPushButton* button)
{
    const QVariant name = button->property("name");
    // A text that differs from the whole name has been cut. Page buttons have no "name" and are
    // measured as they are.
    if (name.isValid() && button->text() != shownButtonText(name.toString()))
        return ShownNameWidth;
    return textWidth(button, button->text());
}

// The width the combo needs to show the text whole.
int comboWidthFor(const QComboBox* combo, const QString& text)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.currentText = text;
    const QFontMetrics metrics(combo->font());
    // The bare size of the text; the style adds the frame, padding and arrow it draws around it,
    // so the padding of a style sheet counts too.
    const QSize content(metrics.horizontalAdvance(text), metrics.height());
    return combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, combo).width();
}

// A row of sensor mode is a plain widget, told apart by its two named children. Titles, camera
// buttons and a null widget give null, so callers can pass whatever a layout item holds.
QPushButton* objectButtonOf(QWidget* row)
{
    if (!row || !row->findChild<QLabel*>(QStringLiteral("status-label")))
        return nullptr;
    return row->findChild<QPushButton*>(QStringLiteral("object-button"));
}

QPushButton* headerIconButton(const char* icon, const char* objectName = nullptr)
{
    auto* button = new QPushButton;
    if (objectName)
        button->setObjectName(QLatin1String(objectName));
    button->setStyleSheet(HeaderIconButtonStyle.arg(QLatin1String(icon)));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(36, 36);
    return button;
}

} // namespace

// The panel refers to the caller's CameraList, which cannot be copied since it holds a unique_ptr;
// the list must outlive the panel.
CameraPanel::CameraPanel(const CameraList& cameras, QWidget* parent)
    : QWidget(parent), cameras_(cameras)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildCameraPanelHeader());
    scrollArea_ = new QScrollArea;
    scrollArea_->setStyleSheet(ScrollAreaStyle);
    scrollArea_->setFixedWidth(200);
    scrollArea_->setWidgetResizable(true);
    cameraList_ = new QWidget;
    cameraList_->setStyleSheet(cameraListStyle());
    scrollArea_->setWidget(cameraList_);
    connect(scrollArea_->verticalScrollBar(), &QScrollBar::valueChanged, this, &CameraPanel::listScrolled);
    // The range changes without a scroll when items are made or the panel is resized. Listening to
    // it lets listScrolled go on, batch after batch, until more than a page of items lies below
    // the part in sight or none are pending.
    connect(scrollArea_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &CameraPanel::listScrolled);
    column->addWidget(scrollArea_);
}

QWidget* CameraPanel::buildCameraPanelHeader()
{
    header_ = new QWidget;
    header_->setStyleSheet(BarStyle);
    header_->setMinimumHeight(42);
    auto* layout = new QHBoxLayout(header_);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(2);

    upButton_ = headerIconButton("up-chevron.png", "up-button");
    // updownCameraButtonClicked serves both buttons and tells them apart by this property of its
    // sender.
    upButton_->setProperty("mode", QStringLiteral("up"));
    connect(upButton_, &QPushButton::clicked, this, &CameraPanel::updownCameraButtonClicked);
    layout->addWidget(upButton_);

    downButton_ = headerIconButton("down-chevron.png", "down-button");
    downButton_->setProperty("mode", QStringLiteral("down"));
    connect(downButton_, &QPushButton::clicked, this, &CameraPanel::updownCameraButtonClicked);
    layout->addWidget(downButton_);

    layout->addStretch();

    // One of the two buttons is made, by the mode at construction, which is why the back point
    // methods test backButton_ before they use it.
    if (isSensorMode()) {
        objectFilterButton_ = headerIconButton("list-button.png");
        connect(objectFilterButton_, &QPushButton::clicked, this, &CameraPanel::objectFilterClicked);
        layout->addWidget(objectFilterButton_);
    } else {
        backButton_ = new QPushButton(tr("< Назад"));
        backButton_->setStyleSheet(BackButtonStyle);
        connect(backButton_, &QPushButton::clicked, this, &CameraPanel::backClicked);
        layout->addWidget(backButton_);
        backButton_->hide();
    }
    return header_;
}

// Account groups take precedence: a camera that has them belongs to the groups named there, and
// its object name counts just when there are none.
bool CameraPanel::checkCameraCategory(const QJsonObject& record, const QString& category)
{
    if (cameraRecord::hasAccountGroups(record))
        return cameraRecord::accountGroupNames(record).contains(category);
    return cameraRecord::accountObjectName(record) == category;
}

// Makes a checkable button that carries what is needed of its record as properties; the click
// handlers and lookups read "cameraid" back. A negative `position` appends it to the layout, and
// with a null layout the button is left to the caller, without a parent.
QPushButton* CameraPanel::createCameraButton(const QJsonObject& record, QBoxLayout* layout, int position,
                                             int treeGrid)
{
    auto* button = new QPushButton;
    button->setAutoExclusive(true);
    button->setCheckable(true);
    button->setText(cameras_.shownNames().buttonLine(cameraRecord::name(record), button->fontMetrics(), ShownNameWidth));
    button->setProperty("cameraid", cameraRecord::cameraId(record));
    button->setProperty("name", cameraRecord::name(record));
    button->setProperty("ptz", record.value(QLatin1String("PTZ")).toInt());
    button->setProperty("devices", cameraRecord::devices(record));
    // A record without "Sound" counts as 1, while one without "PTZ" gives 0.
    button->setProperty("sound", record.contains(QLatin1String("Sound")) ? record.value(QLatin1String("Sound")).toInt() : 1);
    button->setProperty("analytics", cameraRecord::analytics(record));

    // A negative value has the setting read for this one button. A build of the whole list passes
    // the mode it read once.
    if (treeGrid < 0) {
        CameraScreen* screen = CameraScreen::current();
        treeGrid = getSettingBool(keys::UseCatTree, false) && screen->columns() * screen->rows() > 1 ? 1 : 0;
    }
    // A camera that belongs to an object is indented by 20 pixels, another by 10; cameraListStyle
    // has rules for exactly these two.
    const int padding = cameraRecord::accountObjectName(record).isEmpty() ? 10 : 20;
    // Set before the button enters the layout: a style sheet does not match its property selectors
    // again by itself when a property changes on a widget that is already styled.
    button->setProperty(CameraButtonLook, cameraButtonLook(treeGrid != 0, padding));

    connect(button, &QPushButton::clicked, this, &CameraPanel::cameraButtonClicked,
            Qt::QueuedConnection);
    if (layout) {
        if (position < 0)
            layout->addWidget(button);
        else
            layout->insertWidget(position, button);
    }
    return button;
}

QComboBox* CameraPanel::makeCategoriesCombo(QBoxLayout* list, const QStringList& categories, const QString& style)
{
    // The pointer is simply overwritten, so an earlier combo has to be released first, as
    // buildCameraPanel does through dropCategoriesCombo.
    camerasFilterCombo_ = newListCombo();
    // The look comes before the list: a combo keeps the size hint it was
    // first asked for, and a style sheet set on it later leaves that hint
    // without the padding.
    if (!style.isEmpty())
        camerasFilterCombo_->setStyleSheet(style);
    list->addWidget(camerasFilterCombo_);
    camerasFilterCombo_->setModel(categoriesModel(categories, camerasFilterCombo_->font()));
    return camerasFilterCombo_;
}

QAbstractItemModel* CameraPanel::categoriesModel(const QStringList& categories, const QFont& font)
{
    // The entries' texts are cut to a width measured in the combo's font, so another font needs
    // new entries even for the same categories. When both are unchanged, a rebuilt panel gets the
    // model it had, without filling it again.
    if (categoriesModel_ && categories == modelCategories_ && font.key() == modelFont_)
        return categoriesModel_;
    // A combo still to be deleted keeps the model it shows until then.
    if (categoriesModel_)
        categoriesModel_->deleteLater();
    // Owned by the panel and not by a combo: the combo is replaced at each build, while the model
    // can serve the next one.
    categoriesModel_ = new QStandardItemModel(this);
    modelCategories_ = categories;
    modelFont_ = font.key();
    const QFontMetrics metrics(font);
    // Each entry's data is its category as the records name it.
    const auto add = [this](const QString& text, const QString& category) {
        auto* item = new QStandardItem(text);
        item->setData(category, Qt::UserRole);
        categoriesModel_->appendRow(item);
    };
    // Entry 0 stands for no category, so the category at place k of the list is entry k + 1.
    // filterCategory and filterEntryOf count on this.
    add(tr("Все камеры"), tr("Все камеры"));
    for (const QString& category : categories)
        add(cameras_.shownNames().line(category, metrics, ShownNameWidth), category);
    return categoriesModel_;
}

// What one build of the list works from: the modes and the grouping.
struct CameraPanel::BuildPlan
{
    CameraScreen* screen = nullptr;
    bool tree = false;
    bool sensor = false;
    bool singleCell = false;
    int treeGrid = 0;
    bool pageMode = false;
    // The three pointers lead to members of CameraList, so they stay valid when the lists change
    // their content. The positions in `map` and `ungrouped` are copies and fit the list only as it
    // was grouped.
    const QJsonArray* list = nullptr;       // the working list
    const QJsonArray* unfiltered = nullptr; // the list a filter set aside
    const QJsonArray* source = nullptr;     // the list the map's positions point into
    CategoryMap map;
    QList<int> ungrouped;
    QStringList allCategories;              // of the complete list
    int perPage = 0;
    int pages = 0;
};

// Rebuilds the panel: the old items go, a plan is drawn up from the settings, grid and lists, and
// the items are queued in pending_, of which a first batch is made at once. The rest follow as the
// list is scrolled or a particular one is asked for.
void CameraPanel::buildCameraPanel(int firstCameraIndex, int filterIndex)
{
    CameraScreen* screen = CameraScreen::current();
    screen->setFirstCameraIndex(firstCameraIndex);
    // Done before the layout is cleared, or replaceListLayout would take the combo from its parent
    // like the other items, which is slow for a long one.
    dropCategoriesCombo();
    header_->hide();
    if (cameras_.cameras().isEmpty())
        return;

    QVBoxLayout* layout = replaceListLayout();
    const BuildPlan plan = makeBuildPlan(screen);
    // Set before the items are queued and made: makePendingItem and widestPendingText number the
    // pages with it.
    pagePerPage_ = plan.perPage;
    if (plan.pageMode) {
        addPages(layout, plan, filterIndex);
    } else {
        if (plan.tree)
            buildTreeHeader(layout, plan, filterIndex);
        addListItems(layout, plan);
    }
    if (firstCameraIndex == 0)
        checkFirstButton(layout, plan);
    // Comes last because it measures the buttons made so far, the pending items and the combo's
    // current text.
    fitPanelWidth(layout);
}

void CameraPanel::dropCategoriesCombo()
{
    if (camerasFilterCombo_) {
        releaseCombo(camerasFilterCombo_, cameraList_);
        camerasFilterCombo_ = nullptr;
    }
}

QVBoxLayout* CameraPanel::replaceListLayout()
{
    // Pending items hold positions in a list that may have changed, and a check still waiting
    // could hit a new item with the same kind and value, so both are dropped.
    pending_.clear();
    checkWhenMadeKind_ = -1;
    if (QLayout* old = cameraList_->layout()) {
        // takeAt hands over the layout item but not its widget, so the two are disposed of
        // separately: the widget later, through the event loop, the item now.
        while (QLayoutItem* item = old->takeAt(0)) {
            releaseWidget(item->widget());
            delete item;
        }
        // A widget accepts no second layout while it has one, so the old one is deleted before the
        // new one is made.
        delete old;
    }
    auto* layout = new QVBoxLayout(cameraList_);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

CameraPanel::BuildPlan CameraPanel::makeBuildPlan(CameraScreen* screen) const
{
    BuildPlan plan;
    plan.screen = screen;
    plan.tree = getSettingBool(keys::UseCatTree, false);
    plan.sensor = isSensorMode();
    plan.singleCell = screen->columns() * screen->rows() == 1;
    // Read once for all the buttons: the settings are a file.
    plan.treeGrid = plan.tree && !plan.singleCell ? 1 : 0;
    // Pages are for a grid of several cells without the category tree; otherwise the cameras
    // themselves are listed.
    plan.pageMode = !plan.singleCell && !plan.tree;

    plan.list = &cameras_.cameras();
    plan.unfiltered = &cameras_.unfilteredCameras();
    const QJsonArray& complete = plan.unfiltered->isEmpty() ? *plan.list : *plan.unfiltered;
    // The object rows of sensor mode group the working list.
    const bool objectRows = plan.sensor && !plan.pageMode;
    // The tree shows the complete list even under a filter. Pages and the flat list work from what
    // the filter left. Without a filter `complete` is the working list itself, and the comparison
    // of addresses below holds for it too.
    plan.source = plan.tree && !objectRows ? &complete : plan.list;
    // Each list is grouped once, not at every build.
    const CameraGrouping& grouped = plan.source == &complete ? cameras_.completeGrouping() : cameras_.grouping();
    plan.map = grouped.categories;
    plan.ungrouped = grouped.ungrouped;
    // Taken from the complete list, so that the combo still offers the other categories while one
    // is filtered.
    plan.allCategories = cameras_.completeGrouping().categories.keys();

    plan.perPage = screen->camerasPerPage();
    // Rounded up: 10 cameras at 4 a page give (10 + 3) / 4 = 3 pages, 8 cameras give 11 / 4 = 2. A
    // page size below 1 gives no pages instead of a division by zero.
    plan.pages = plan.perPage < 1 ? 0 : (plan.list->size() + plan.perPage - 1) / plan.perPage;
    return plan;
}

void CameraPanel::connectCategoriesCombo(QComboBox* combo)
{
    // Queued: the selection the build makes does not reach the slot.
    connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CameraPanel::camerasFilterCurrentIndexChanged, Qt::QueuedConnection);
}

void CameraPanel::addPages(QVBoxLayout* layout, const BuildPlan& plan, int filterIndex)
{
    const QJsonArray& list = *plan.list;
    qDebug() << "cameras.count=" << list.size();
    if (!plan.map.isEmpty()) {
        QComboBox* combo = makeCategoriesCombo(layout, plan.allCategories, ComboStyle);
        if (filterIndex >= 0) {
            combo->setCurrentIndex(filterIndex);
        } else if (!plan.unfiltered->isEmpty()) {
            // A filter is active but its entry was not passed in: the first entry whose category
            // holds the first camera of the working list is selected. The list has a first record
            // here, since buildCameraPanel returns early for an empty one.
            const QJsonObject first = list.first().toObject();
            for (int i = 0; i < combo->count(); ++i) {
                if (checkCameraCategory(first, combo->itemData(i).toString())) {
                    combo->setCurrentIndex(i);
                    break;
                }
            }
        }
        connectCategoriesCombo(combo);
    }
    for (int p = 1; p <= plan.pages; ++p) {
        PendingItem page;
        page.kind = PendingItem::Page;
        // A page is known by the position of its first camera: at 4 a page these are 0, 4, 8.
        // makePendingItem turns 8 back into number 8 / 4 + 1 = 3.
        page.value = (p - 1) * plan.perPage;
        pending_.append(page);
    }
    // Added before the buttons; makePendingItems recognises this stretch and inserts in front of
    // it.
    layout->addStretch(0);
    makePendingItems(ItemsPerStep);
    // With a single page and no categories there is nothing to choose, and the list is hidden.
    scrollArea_->setVisible(plan.pages > 1 || camerasFilterCombo_);
}

void CameraPanel::buildTreeHeader(QVBoxLayout* layout, const BuildPlan& plan, int filterIndex)
{
    // The page combo lives in the header, which survives a rebuild, so the one of the last build
    // is removed here.
    if (auto* old = header_->findChild<QComboBox*>(QStringLiteral("screen-filter")))
        releaseCombo(old, header_);
    upButton_->show();
    downButton_->show();
    if (!plan.map.isEmpty()) {
        QComboBox* combo = makeCategoriesCombo(layout, plan.allCategories);
        // The tree's titles take the place of this combo, but it is still made: filterCategory,
        // filterEntryOf and chooseFilterCategory work through its entries and current index.
        combo->hide();
        if (filterIndex >= 0)
            combo->setCurrentIndex(filterIndex);
        connectCategoriesCombo(combo);
    }
    if (plan.pages > 1 && !plan.singleCell)
        addScreenFilter(plan.pages);
}

void CameraPanel::addScreenFilter(int pages)
{
    QComboBox* screens = newListCombo();
    // Page names are short: the combo shows them whole.
    screens->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    screens->setStyleSheet(ComboStyle);
    screens->setObjectName(QStringLiteral("screen-filter"));
    if (auto* header = qobject_cast<QBoxLayout*>(header_->layout()))
        header->insertWidget(0, screens);
    header_->show();
    // The page combo takes the place of the two arrows; buildTreeHeader shows them again at the
    // next build.
    upButton_->hide();
    downButton_->hide();
    for (int p = 1; p <= pages; ++p)
        screens->addItem(tr("Экран #%1").arg(p));
    // Connected after the entries are in: the first one added moves the index from -1 to 0, which
    // would otherwise count as a choice of page.
    connect(screens, qOverload<int>(&QComboBox::currentIndexChanged), this, &CameraPanel::screenPageChosen,
            Qt::QueuedConnection);
}

void CameraPanel::addListItems(QVBoxLayout* layout, const BuildPlan& plan)
{
    const QJsonArray& list = *plan.list;
    if (list.size() > 1 && (!plan.tree || plan.screen->gridIndex() == 0))
        header_->show();

    // Sensor mode comes first and queues a row for each category; cameras of none get no item
    // there. Without categories the cameras follow in list order, otherwise under their titles.
    if (plan.sensor) {
        header_->show();
        addObjectRows(plan);
    } else if (plan.map.isEmpty()) {
        for (int i = 0; i < list.size(); ++i)
            addPendingCamera(list, i);
    } else {
        addCategoryTree(plan);
    }
    // Kept for the buttons made later, and set before the first batch, which already reads it.
    pendingTreeGrid_ = plan.treeGrid;
    layout->addStretch(0);
    makePendingItems(ItemsPerStep);
    // Hidden for one camera of at most one category; in sensor mode the rows stay in sight.
    scrollArea_->setVisible(!(list.size() == 1 && plan.map.size() <= 1 && !plan.sensor));
}

void CameraPanel::addObjectRows(const BuildPlan& plan)
{
    // Counts the categories in the map's key order. cameraObjectButtonClicked finds the category
    // again by the same count in map.keys(), and categoriesHolding returns these numbers.
    int keyIndex = 0;
    for (auto it = plan.map.constBegin(); it != plan.map.constEnd(); ++it) {
        PendingItem row;
        row.kind = PendingItem::ObjectRow;
        row.value = keyIndex++;
        row.category = it.key();
        row.source = plan.source;
        pending_.append(row);
    }
}

// Queues each title followed by its cameras, and the cameras without a category at the end. A
// camera listed under two categories gets a button beneath both.
void CameraPanel::addCategoryTree(const BuildPlan& plan)
{
    const QJsonArray& source = *plan.source;
    for (auto it = plan.map.constBegin(); it != plan.map.constEnd(); ++it) {
        PendingItem title;
        title.kind = PendingItem::Title;
        title.category = it.key();
        title.highlighted = plan.tree && !plan.singleCell && it.key() == currentCategory_;
        pending_.append(title);
        for (int position : it.value())
            addPendingCamera(source, position);
    }
    for (int position : plan.ungrouped)
        addPendingCamera(source, position);
}

// Keeps the id beside the position: the position finds the record at once, and the id shows at the
// time of making whether that place still holds the same camera.
void CameraPanel::addPendingCamera(const QJsonArray& source, int position)
{
    PendingItem camera;
    camera.kind = PendingItem::Camera;
    camera.value = cameraRecord::cameraId(source.at(position).toObject());
    camera.position = position;
    camera.source = &source;
    pending_.append(camera);
}

QWidget* CameraPanel::makePendingItem(const PendingItem& item, QBoxLayout* layout, int position)
{
    switch (item.kind) {
    case PendingItem::Page: {
        auto* button = new QPushButton(tr("Экран #%1").arg(item.value / std::max(1, pagePerPage_) + 1));
        button->setProperty("index", item.value);
        button->setAutoExclusive(true);
        button->setCheckable(true);
        button->setProperty(PageButtonLook, 1);
        connect(button, &QPushButton::clicked, this, &CameraPanel::cameraScreenButtonClicked, Qt::QueuedConnection);
        layout->insertWidget(position, button, 0);
        return button;
    }
    case PendingItem::Title: {
        QLabel* title = makeCategoryTitle(item.category, item.highlighted);
        layout->insertWidget(position, title);
        return title;
    }
    case PendingItem::ObjectRow: {
        // The object rows group the working list (sensor mode's list mode).
        const CategoryMap& map = cameras_.grouping().categories;
        QWidget* row = makeObjectRow(item.value, item.category, *item.source, map.value(item.category));
        layout->insertWidget(position, row);
        // Done after the insertion because the status is set through the layout item.
        updateMotionStatus(layout->itemAt(position), map);
        return row;
    }
    case PendingItem::Camera: {
        // The record as the list holds it now (its analytics may have changed).
        const QJsonArray& source = *item.source;
        int at = item.position;
        // The list may have been reordered since the item was queued, as by a swap. If another
        // camera sits at the position, the record is looked up by its id.
        if (at < 0 || at >= source.size() || cameraRecord::cameraId(source.at(at).toObject()) != item.value)
            at = cameraRecord::indexOfCamera(source, item.value);
        // The camera has left the list: no widget is made, and makePendingItems goes on at the
        // same place.
        if (at < 0)
            return nullptr;
        return createCameraButton(source.at(at).toObject(), layout, position, pendingTreeGrid_);
    }
    }
    return nullptr;
}

// Makes the next `count` pending items in order, ahead of the closing stretch, and returns how
// many it used up, counting those that gave no widget.
int CameraPanel::makePendingItems(int count)
{
    auto* layout = qobject_cast<QBoxLayout*>(cameraList_->layout());
    if (!layout || pending_.isEmpty())
        return 0;
    // Before the stretch that ends the list.
    int at = layout->count();
    if (at > 0 && layout->itemAt(at - 1)->spacerItem())
        --at;
    const int made = std::min(count, int(pending_.size()));
    for (int i = 0; i < made; ++i) {
        const PendingItem& item = pending_.at(i);
        QWidget* widget = makePendingItem(item, layout, at);
        if (widget)
            ++at;
        // The item that checkWhenMadeIfFar postponed has come up. The request is cleared first, so
        // a second item of the same camera under another category is not checked as well.
        if (item.kind == checkWhenMadeKind_ && item.value == checkWhenMadeValue_) {
            checkWhenMadeKind_ = -1;
            // Unless the operator checked another one since.
            auto* button = qobject_cast<QPushButton*>(widget);
            if (button && !checkedListButton())
                button->setChecked(true);
        }
    }
    // Erased together after the loop, since `item` refers into pending_ while it runs.
    pending_.erase(pending_.begin(), pending_.begin() + made);
    return made;
}

// Makes everything up to and including the first match, so that the list keeps its order without
// gaps: a match at place 70 makes 71 items. Without a match nothing is made.
void CameraPanel::makePendingItemsUntil(const std::function<bool(const PendingItem&)>& wanted)
{
    const auto it = std::find_if(pending_.cbegin(), pending_.cend(), wanted);
    if (it != pending_.cend())
        makePendingItems(int(it - pending_.cbegin()) + 1);
}

// Postpones the check of an item that lies far down, so that its selection does not first make
// hundreds of buttons. False means that the item is near, already made or absent, and the caller
// is to look for it itself. True counts as selected although no button is checked yet.
bool CameraPanel::checkWhenMadeIfFar(const std::function<bool(const PendingItem&)>& wanted)
{
    const auto it = std::find_if(pending_.cbegin(), pending_.cend(), wanted);
    if (it == pending_.cend() || it - pending_.cbegin() < MadeToSelect)
        return false;
    if (QPushButton* checked = checkedListButton()) {
        // An exclusive button is not unchecked while it is exclusive.
        const bool exclusive = checked->autoExclusive();
        checked->setAutoExclusive(false);
        checked->setChecked(false);
        checked->setAutoExclusive(exclusive);
    }
    checkWhenMadeKind_ = it->kind;
    // Kind and value go together, since a page's first position and a camera's id can be the same
    // number.
    checkWhenMadeValue_ = it->value;
    return true;
}

void CameraPanel::listScrolled()
{
    const QScrollBar* bar = scrollArea_->verticalScrollBar();
    // Within one page of the end the next batch is made: with a maximum of 1000 and a page step of
    // 300 that starts at 700.
    if (!pending_.isEmpty() && bar->value() >= bar->maximum() - bar->pageStep())
        makePendingItems(ItemsPerStep);
}

// Used for the label and for the width of titles still pending, so that both are measured by the
// same text.
QString CameraPanel::categoryTitleText(const QString& category) const
{
    return linkText(category, cameras_.shownNames().line(category, QFontMetrics(QApplication::font()), ShownNameWidth),
                    "color: #ffffff; text-decoration: none;");
}

QLabel* CameraPanel::makeCategoryTitle(const QString& category, bool highlighted)
{
    auto* title = new QLabel(categoryTitleText(category));
    title->setProperty(CategoryProperty, category);
    title->setTextFormat(Qt::RichText);
    title->setOpenExternalLinks(false);
    title->setStyleSheet(TitleStyle.arg(highlighted ? TitleHighlightColour : TitleColour));
    connect(title, &QLabel::linkActivated, this, &CameraPanel::objectTitleClicked, Qt::QueuedConnection);
    return title;
}

// Looks at the first push button of the layout and stops there. Titles, the combo and object rows
// are passed over, as they are no buttons themselves.
void CameraPanel::checkFirstButton(QVBoxLayout* layout, const BuildPlan& plan)
{
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        if (!button)
            continue;
        // The checked camera is the one shown; a tree over a larger grid
        // checks none and keeps the grid from the list's start.
        if (plan.singleCell || !plan.tree) {
            button->setChecked(true);
            // The first button need not be the first record: in a tree the cameras follow the
            // categories. The screen is therefore set by the button's id, not left at position 0.
            // Page buttons carry "index" and keep the position already set.
            if (!button->property("index").isValid() && button->property("cameraid").isValid())
                plan.screen->setFirstCameraIndexById(button->property("cameraid").toInt(), cameras_);
        }
        break;
    }
}

// The items not made yet take the list's font, as they will once made.
int CameraPanel::widestPendingText(int enough) const
{
    const QFont font = cameraList_->font();
    // The kept widths are good for one font. They are also dropped when more texts have gathered
    // than the limit allows, so that accounts seen one after another do not pile up.
    if (font.key() != widthFont_ || widths_.size() > MaxKeptWidths) {
        widths_.clear();
        pageWidths_.clear();
        widthFont_ = font.key();
    }
    const QFontMetrics metrics(font);
    int widest = 0;
    int lastPage = 0;
    for (const PendingItem& item : pending_) {
        QString text;
        switch (item.kind) {
        case PendingItem::Page:
            // Pages are measured together, below.
            lastPage = std::max(lastPage, item.value / std::max(1, pagePerPage_) + 1);
            continue;
        case PendingItem::Title: text = categoryTitleText(item.category); break;
        case PendingItem::ObjectRow:
            // Neither a label nor a button: no part of the width.
            continue;
        case PendingItem::Camera: {
            const QJsonArray& source = *item.source;
            // Measured by the whole name, not the cut one: a name too long for the panel reaches
            // `enough` just the same.
            if (item.position >= 0 && item.position < source.size())
                text = shownButtonText(cameraRecord::name(source.at(item.position).toObject()));
            break;
        }
        }
        auto known = widths_.constFind(text);
        if (known == widths_.constEnd())
            known = widths_.insert(text, metrics.horizontalAdvance(text));
        widest = qMax(widest, known.value());
        // The panel cannot get wider than this, so the remaining texts make no difference.
        if (widest >= enough)
            break;
    }
    if (lastPage > 0 && widest < enough) {
        // The widest of the texts of pages 1 to lastPage, measured once for
        // each number of pages rather than at every build.
        auto known = pageWidths_.constFind(lastPage);
        if (known == pageWidths_.constEnd()) {
            // Digits of one width (as most fonts have them): the last page's
            // text is as wide as any, and one text is measured, not thousands.
            bool tabular = true;
            for (char digit = '1'; digit <= '9' && tabular; ++digit)
                tabular = metrics.horizontalAdvance(QLatin1Char(digit)) == metrics.horizontalAdvance(QLatin1Char('0'));
            int pages = 0;
            // With digits of one width a single text is measured: for 120 pages that is page 120,
            // which has as many digits as any page before it. Otherwise the loop runs over all of
            // them from 1.
            for (int page = tabular ? lastPage : 1; page <= lastPage; ++page)
                pages = std::max(pages, metrics.horizontalAdvance(tr("Экран #%1").arg(page)));
            known = pageWidths_.insert(lastPage, pages);
        }
        widest = qMax(widest, known.value());
    }
    return widest;
}

// Sets the width from the widest text, made or pending, plus the margin, within the limits: a text
// of 180 gives 230, one of 20 gives 70 and so the minimum of 100, one of 320 gives 370 and so the
// maximum of 350.
void CameraPanel::fitPanelWidth(QVBoxLayout* layout)
{
    int widest = 0;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (auto* label = qobject_cast<QLabel*>(widget))
            widest = qMax(widest, textWidth(label, label->text()));
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            widest = qMax(widest, shownNameWidth(button));
    }
    // Past this the panel is as wide as it may be.
    const int enough = MaxPanelWidth - PanelWidthMargin;
    // The pending items are measured just when the made ones leave room for a wider panel.
    if (widest < enough)
        widest = qMax(widest, widestPendingText(enough));
    if (camerasFilterCombo_)
        widest = qMax(widest, textWidth(camerasFilterCombo_, camerasFilterCombo_->currentText()));
    int needed = widest + PanelWidthMargin;
    // A shown combo needs its padding and arrow beside the text, and the list
    // may get a scroll bar.
    if (camerasFilterCombo_ && !camerasFilterCombo_->isHidden())
        needed = qMax(needed, comboWidthFor(camerasFilterCombo_, camerasFilterCombo_->currentText())
                                  + scrollArea_->frameWidth() * 2
                                  + scrollArea_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    scrollArea_->setFixedWidth(qBound(MinPanelWidth, needed, MaxPanelWidth));
}

QWidget* CameraPanel::makeObjectRow(int keyIndex, const QString& category, const QJsonArray& source,
                                   const QList<int>& positions)
{
    auto* row = new QWidget;
    row->setStyleSheet(RowStyle);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setSpacing(0);
    rowLayout->setContentsMargins(0, 0, 0, 0);

    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("status-label"));
    status->setStyleSheet(StatusLabelStyle);
    rowLayout->addWidget(status, 0);

    auto* objectButton =
        new QPushButton(cameras_.shownNames().buttonLine(category, QFontMetrics(QApplication::font()), ShownNameWidth));
    objectButton->setObjectName(QStringLiteral("object-button"));
    objectButton->setAutoExclusive(true);
    objectButton->setCheckable(false);
    objectButton->setStyleSheet(ObjectButtonStyle.arg(5));
    objectButton->setProperty("objectKeyIndex", keyIndex);
    objectButton->setProperty(CategoryProperty, category);
    connect(objectButton, &QPushButton::clicked, this, qOverload<>(&CameraPanel::cameraObjectButtonClicked),
            Qt::QueuedConnection);
    rowLayout->addWidget(objectButton, 1);

    // The target "#" merely makes the text a link that can be activated; planLabelClicked ignores
    // it and reads the label's property.
    auto* plan = new QLabel(
        linkText(QStringLiteral("#"), tr("План"), "color: #ffffff; text-decoration: underline; padding-right: 10px;"));
    plan->setTextFormat(Qt::RichText);
    plan->setOpenExternalLinks(false);
    plan->setProperty(CategoryProperty, category);
    // The first group id other than 0 among the category's cameras serves for the plan. If there
    // is none the property stays unset, and planLabelClicked sends 0.
    for (int position : positions) {
        const int groupId = cameraRecord::accountGroupId(source.at(position).toObject());
        if (groupId != 0) {
            plan->setProperty("AccountGroupID", groupId);
            qDebug() << "AccountGroupID=" << groupId;
            break;
        }
    }
    connect(plan, &QLabel::linkActivated, this, &CameraPanel::planLabelClicked, Qt::QueuedConnection);
    rowLayout->addWidget(plan, 0);
    return row;
}

// A camera button shows its own camera's motion; an object row shows motion as soon as one camera
// of its category moves. Other widgets, such as titles and page buttons, are left alone. `map`
// must be the grouping of the working list, because its positions are looked up in
// cameras_.cameras().
void CameraPanel::updateMotionStatus(QLayoutItem* item, const QMap<QString, QList<int>>& map)
{
    QWidget* widget = item ? item->widget() : nullptr;
    if (!widget)
        return;
    const auto moving = [this](int cameraId) { return movingCameras_.contains(cameraId); };
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        if (!button->property("cameraid").isValid())
            return;
        button->setIcon(QIcon(moving(button->property("cameraid").toInt()) ? MotionOnIcon : MotionOffIcon));
        return;
    }
    QPushButton* objectButton = objectButtonOf(widget);
    auto* status = widget->findChild<QLabel*>(QStringLiteral("status-label"));
    if (!objectButton || !status)
        return;
    // The row's category, kept on its button: the map's key at its key index.
    const QVariant category = objectButton->property(CategoryProperty);
    bool on = false;
    if (category.isValid() && map.contains(category.toString())) {
        const QJsonArray& list = cameras_.cameras();
        for (int position : map.value(category.toString())) {
            if (position >= 0 && position < list.size() && moving(cameraRecord::cameraId(list.at(position).toObject()))) {
                on = true;
                break;
            }
        }
    }
    status->setPixmap(QPixmap(on ? MotionOnIcon : MotionOffIcon));
}

void CameraPanel::setMotionOnCameras(const QJsonArray& cameraIds)
{
    motionOnCameras_ = cameraIds;
    // Held as a set beside the array, since the ids are looked up for each button and for each
    // camera of a row. Object rows made later read the set too.
    movingCameras_.clear();
    for (const QJsonValue& id : cameraIds)
        movingCameras_.insert(id.toInt());
    QLayout* list = cameraList_->layout();
    if (!list)
        return;
    const CategoryMap map = cameras_.grouping().categories;
    for (int i = 0; i < list->count(); ++i)
        updateMotionStatus(list->itemAt(i), map);
}

// Finds the checked button among those already made. `property` narrows the search: "index" for
// page buttons, "cameraid" for camera buttons, null for either kind.
QPushButton* CameraPanel::checkedListButton(const char* property) const
{
    QLayout* list = cameraList_->layout();
    for (int i = 0; list && i < list->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(list->itemAt(i)->widget());
        if (button && button->isChecked() && (!property || button->property(property).isValid()))
            return button;
    }
    return nullptr;
}

std::function<bool(const CameraPanel::PendingItem&)> CameraPanel::isCameraItem(int cameraId)
{
    return [cameraId](const PendingItem& item) { return item.kind == PendingItem::Camera && item.value == cameraId; };
}

// Makes the pending items up to the camera's button if need be; madeCameraButton looks without
// making. Null when the list has no item for the camera, as in page mode.
QPushButton* CameraPanel::cameraButton(int cameraId)
{
    makePendingItemsUntil(isCameraItem(cameraId));
    return madeCameraButton(cameraId);
}

QPushButton* CameraPanel::madeCameraButton(int cameraId) const
{
    QLayout* list = cameraList_->layout();
    for (int i = 0; list && i < list->count(); ++i) {
        QWidget* widget = list->itemAt(i)->widget();
        if (isCameraButton(widget) && widget->property("cameraid").toInt() == cameraId)
            return static_cast<QPushButton*>(widget);
    }
    return nullptr;
}

int CameraPanel::checkedPageIndex() const
{
    const QPushButton* page = checkedListButton("index");
    return page ? page->property("index").toInt() : -1;
}

bool CameraPanel::selectPage(int firstCameraIndex, int cameraId)
{
    // One test for both forms of the panel: pages are matched by the position of their first
    // camera, listed cameras by their id.
    const auto wanted = [=](const PendingItem& item) {
        return item.kind == PendingItem::Page ? item.value == firstCameraIndex
                                              : item.kind == PendingItem::Camera && item.value == cameraId;
    };
    if (checkWhenMadeIfFar(wanted))
        return true;
    makePendingItemsUntil(wanted);
    QLayout* list = cameraList_->layout();
    for (int i = 0; list && i < list->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(list->itemAt(i)->widget());
        if (!button)
            continue;
        const QVariant index = button->property("index");
        // A button with "index" is judged by that alone, so a page whose position happens to equal
        // the camera's id is not mistaken for the camera.
        if ((index.isValid() && index.toInt() == firstCameraIndex)
            || (!index.isValid() && button->property("cameraid").isValid()
                && button->property("cameraid").toInt() == cameraId)) {
            button->setChecked(true);
            return true;
        }
    }
    return false;
}

// True also when the check is put off until the button is made; false when the camera has no item
// in the list.
bool CameraPanel::selectCamera(int cameraId)
{
    if (checkWhenMadeIfFar(isCameraItem(cameraId)))
        return true;
    QPushButton* button = cameraButton(cameraId);
    if (button)
        button->setChecked(true);
    return button != nullptr;
}

void CameraPanel::clickCamera(int cameraId)
{
    if (checkWhenMadeIfFar(isCameraItem(cameraId))) {
        // Chosen after this call, as a click is.
        QTimer::singleShot(0, this, [this, cameraId] { emit cameraChosen(cameraId); });
        return;
    }
    // Shows the button pressed for 100 milliseconds and then clicks it, so the choice takes the
    // same way as the operator's own click.
    if (QPushButton* button = cameraButton(cameraId))
        button->animateClick(100);
}

void CameraPanel::setCameraAnalytics(int cameraId, const QJsonObject& analytics)
{
    // A button made later reads the list's record, which holds them.
    if (QPushButton* button = madeCameraButton(cameraId))
        button->setProperty("analytics", analytics);
}

void CameraPanel::cameraButtonClicked()
{
    // The slot runs queued, so it takes the button that is checked by now, not the sender: after
    // two quick clicks the later one counts, and after a rebuild that checked nothing no signal
    // goes out.
    QPushButton* button = checkedListButton("cameraid");
    if (button)
        emit cameraChosen(button->property("cameraid").toInt());
}

void CameraPanel::cameraScreenButtonClicked()
{
    // The page buttons are exclusive: one is checked.
    const int index = checkedPageIndex();
    if (index >= 0)
        emit pageChosen(index);
}

void CameraPanel::cameraObjectButtonClicked()
{
    cameraObjectButtonClicked(sender(), 0);
}

// Opens an object row: closes whatever was open, inserts the category's camera buttons beneath the
// row, checks one and announces it. With `cameraId` 0 the first camera is taken, otherwise the one
// with that id; if the category does not hold it, the row opens with none checked.
void CameraPanel::cameraObjectButtonClicked(QObject* objectButton, int cameraId)
{
    auto* list = qobject_cast<QBoxLayout*>(cameraList_->layout());
    if (!list)
        return;
    // Runs backwards, so that taking an item out does not shift those still to be visited.
    for (int i = list->count() - 1; i >= 0; --i) {
        if (isCameraButton(list->itemAt(i)->widget())) {
            QLayoutItem* item = list->takeAt(i);
            releaseWidget(item->widget());
            delete item;
        }
    }

    // A null button, or one without a key index, closes the open row and opens none.
    const QVariant keyIndex = objectButton ? objectButton->property("objectKeyIndex") : QVariant();
    if (!keyIndex.isValid())
        return;
    const QJsonArray& records = cameras_.cameras();
    const CategoryMap map = cameras_.grouping().categories;
    const QStringList keys = map.keys();
    const int index = keyIndex.toInt();
    if (index < 0 || index >= keys.size())
        return;

    // Looked for after the removal above, which moved the rows below the open one up.
    int insertAt = -1;
    for (int i = 0; i < list->count(); ++i) {
        QPushButton* button = objectButtonOf(list->itemAt(i)->widget());
        if (button && button->property("objectKeyIndex") == keyIndex) {
            insertAt = i + 1;
            break;
        }
    }
    if (insertAt < 0)
        return;

    const QList<int> positions = map.value(keys.at(index));
    QPushButton* selected = nullptr;
    int widest = 0;
    for (int k = 0; k < positions.size(); ++k) {
        const QJsonObject record = records.at(positions.at(k)).toObject();
        QPushButton* button = createCameraButton(record, list, insertAt + k);
        updateMotionStatus(list->itemAt(insertAt + k), map);
        // The first match wins when an id repeats within the category.
        if (!selected && (cameraId == 0 || cameraRecord::cameraId(record) == cameraId))
            selected = button;
        widest = qMax(widest, shownNameWidth(button) + PanelWidthMargin);
    }
    if (!positions.isEmpty())
        scrollArea_->setFixedWidth(widest + PanelWidthMargin);
    if (selected) {
        qDebug() << "checked=" << (selected->isChecked() ? "true" : "false");
        // setChecked does not send clicked, so the choice is announced by the signal that follows.
        selected->setChecked(true);
        emit objectCameraChosen(selected->property("cameraid").toInt());
    }
}

void CameraPanel::openSensorCategoryOfSingleTile(int cameraId)
{
    // Opening a row emits objectCameraChosen, whose handler may lead back here within the same
    // call; the flag ends that at the second entry.
    if (!isSensorMode() || cameraId < 1 || sensorTailRunning_)
        return;
    QLayout* list = cameraList_->layout();
    if (!list)
        return;

    const QList<int> holding = categoriesHolding(cameraId);
    if (holding.isEmpty())
        return;
    for (int i = 0; i < list->count(); ++i) {
        QPushButton* objectButton = objectButtonOf(list->itemAt(i)->widget());
        if (!objectButton || !holding.contains(objectButton->property("objectKeyIndex").toInt()))
            continue;
        // An object row is a plain widget, so a push button right after it is one of its cameras,
        // which means that the row is open.
        const bool open = i + 1 < list->count() && qobject_cast<QPushButton*>(list->itemAt(i + 1)->widget());
        // A camera of two categories is shown under one of them: opening the
        // other would close this one and reopen the tiles without end.
        if (open)
            return;
    }
    // Of several categories the last is opened; objectButtonAt makes its row first if it is still
    // pending.
    QPushButton* last = objectButtonAt(holding.last());
    if (!last)
        return;
    sensorTailRunning_ = true;
    cameraObjectButtonClicked(last, cameraId);
    sensorTailRunning_ = false;
}

// Returns the key indexes in ascending order, one for each category that holds the camera: a
// camera in the first and third of three categories gives 0 and 2.
QList<int> CameraPanel::categoriesHolding(int cameraId) const
{
    const QJsonArray& records = cameras_.cameras();
    QList<int> holding;
    int keyIndex = 0;
    const CategoryMap& map = cameras_.grouping().categories;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it, ++keyIndex) {
        for (int position : it.value()) {
            if (cameraRecord::cameraId(records.at(position).toObject()) == cameraId) {
                holding.append(keyIndex);
                // A category counts once, even if the camera's id repeats in it.
                break;
            }
        }
    }
    return holding;
}

QPushButton* CameraPanel::objectButtonAt(int keyIndex)
{
    makePendingItemsUntil([keyIndex](const PendingItem& item) {
        return item.kind == PendingItem::ObjectRow && item.value == keyIndex;
    });
    QLayout* list = cameraList_->layout();
    for (int i = 0; list && i < list->count(); ++i) {
        QPushButton* objectButton = objectButtonOf(list->itemAt(i)->widget());
        if (objectButton && objectButton->property("objectKeyIndex").toInt() == keyIndex)
            return objectButton;
    }
    return nullptr;
}

QPushButton* CameraPanel::objectButtonOfCamera(int cameraId)
{
    if (!cameraList_->layout())
        return nullptr;
    const QList<int> holding = categoriesHolding(cameraId);
    // The first category here, while openSensorCategoryOfSingleTile takes the last.
    return holding.isEmpty() ? nullptr : objectButtonAt(holding.first());
}

// One object row, made or pending, shows that the panel lists categories as rows; the grouping
// then answers for the camera. No item is made for this question.
bool CameraPanel::hasObjectRowOf(int cameraId) const
{
    // Every category of the working list has its row, made or still to come.
    QLayout* list = cameraList_->layout();
    if (!list)
        return false;
    for (int i = 0; i < list->count(); ++i) {
        if (objectButtonOf(list->itemAt(i)->widget()))
            return !categoriesHolding(cameraId).isEmpty();
    }
    for (const PendingItem& item : pending_) {
        if (item.kind == PendingItem::ObjectRow)
            return !categoriesHolding(cameraId).isEmpty();
    }
    return false;
}

void CameraPanel::openObjectRowOf(int cameraId)
{
    if (QPushButton* objectButton = objectButtonOfCamera(cameraId))
        cameraObjectButtonClicked(objectButton, cameraId);
}

void CameraPanel::objectTitleClicked(const QString& link)
{
    // The name travels beside the link: a rich-text target is not a safe carrier.
    QString name = link;
    if (QObject* title = sender()) {
        const QVariant category = title->property(CategoryProperty);
        if (category.isValid())
            name = category.toString();
    }
    emit categoryTitleClicked(name);
}

// Falls back to entry 0, all cameras, for an unknown category and also without a combo, so the
// result does not tell whether the category was found.
int CameraPanel::filterEntryOf(const QString& category) const
{
    for (int i = 0; camerasFilterCombo_ && i < camerasFilterCombo_->count(); ++i) {
        if (camerasFilterCombo_->itemData(i).toString() == category)
            return i;
    }
    return 0;
}

QString CameraPanel::filterCategory(int index) const
{
    // Entry 0 is no category and gives an empty name, as does an index past the end: with three
    // categories the combo has four entries, and 1 to 3 name one.
    if (index <= 0 || !camerasFilterCombo_ || index >= camerasFilterCombo_->count())
        return QString();
    return camerasFilterCombo_->itemData(index).toString();
}

void CameraPanel::chooseFilterCategory(const QString& category)
{
    if (!camerasFilterCombo_)
        return;
    // Both ways below reach the slot through the event loop, so the caller finishes before the
    // filter is applied.
    const int index = filterEntryOf(category);
    // The combo signals only a change; the same entry again must still
    // apply, or the grid just chosen is never built.
    if (camerasFilterCombo_->currentIndex() == index)
        QMetaObject::invokeMethod(this, "camerasFilterCurrentIndexChanged", Qt::QueuedConnection, Q_ARG(int, index));
    else
        camerasFilterCombo_->setCurrentIndex(index);
}

void CameraPanel::camerasFilterCurrentIndexChanged(int index)
{
    // A choice still queued from a combo that a rebuild has replaced is void.
    if (auto* combo = qobject_cast<QComboBox*>(sender())) {
        // The direct invocation in chooseFilterCategory has no combo as its sender and passes this
        // test.
        if (combo != camerasFilterCombo_)
            return;
    }
    emit categoryChosen(index);
}

// Remembers the grid and category to return to. With grid 3 and category "A" it saves both and
// shows the back button; restoreBackPoint then sets "A" again and returns 3. A negative index
// keeps the point saved before, and a saved index of 0 leaves the button hidden.
void CameraPanel::saveBackPoint(int gridIndex)
{
    if (backButton_)
        backButton_->hide();
    if (gridIndex >= 0) {
        savedGridIndex_ = gridIndex;
        savedCategory_ = currentCategory_;
    }
    if (backButton_ && savedGridIndex_ > 0)
        backButton_->show();
    // Cleared after it was saved above; the other order would save an empty category.
    currentCategory_.clear();
}

int CameraPanel::restoreBackPoint()
{
    currentCategory_ = savedCategory_;
    hideBackButton();
    return savedGridIndex_;
}

void CameraPanel::hideBackButton()
{
    if (backButton_)
        backButton_->hide();
}

void CameraPanel::planLabelClicked(const QString& link)
{
    Q_UNUSED(link)
    const QObject* label = sender();
    emit planLinkClicked(label ? label->property("AccountGroupID").toInt() : 0);
}

// Exchanges the checked camera with the button directly above or below it. If a title or the start
// or end of the list is there, nothing is exchanged.
void CameraPanel::updownCameraButtonClicked()
{
    const QObject* from = sender();
    const QVariant modeProperty = from ? from->property("mode") : QVariant();
    if (!modeProperty.isValid())
        return;
    const QString mode = modeProperty.toString();
    auto* list = qobject_cast<QBoxLayout*>(cameraList_->layout());
    if (!list)
        return;

    QPushButton* a = checkedListButton("cameraid");
    if (!a)
        return;
    const int i = list->indexOf(a);

    int target = -1;
    if (mode == QLatin1String("up") && i >= 1) {
        target = i - 1;
    } else if (mode == QLatin1String("down")) {
        // The camera below may not be made yet.
        if (i >= list->count() - 2)
            makePendingItems(ItemsPerStep);
        qDebug() << "count=" << list->count();
        // The closing stretch is the last item, so the last widget is at count - 2. With five
        // cameras the count is 6: from place 3 the camera can move down to 4, from 4 it cannot.
        if (i < list->count() - 2)
            target = i + 1;
    }
    if (target < 0)
        return;

    QWidget* other = list->itemAt(target)->widget();
    if (isCameraButton(other)) {
        // `list` and the places in it are used again after the signal, so its handler must not
        // rebuild the panel within the call.
        const int idA = a->property("cameraid").toInt();
        // The window swaps the records at once (a direct connection).
        emit cameraMoved(idA, other->property("cameraid").toInt());
        // The button is made anew at the target rather than moved. Down from 2 to 3, the neighbour
        // slips to 2 when the old button is taken out and the new one goes in after it; up from 2
        // to 1, the new one pushes the neighbour to 2.
        QLayoutItem* item = list->takeAt(i);
        releaseWidget(item->widget());
        delete item;
        const QJsonArray& records = cameras_.cameras();
        const int position = cameraRecord::indexOfCamera(records, idA);
        // The new button is checked so that a further press of the arrow moves the same camera on.
        if (position >= 0)
            createCameraButton(records.at(position).toObject(), list, target)->setChecked(true);
    }
    list->update();
}
