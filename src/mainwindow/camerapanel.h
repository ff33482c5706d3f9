#pragma once

// The camera panel beside the grid: its header (up and down, the page combo
// of the tree, the object filter or the back button), the pages of cameras,
// the flat list and the category tree, and the object rows of sensor mode
// with their motion marks. It reads the window's camera list and the current
// screen's grid and tells the window what the operator chose. GUI thread only.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class CameraList;
class CameraScreen;
class QAbstractItemModel;
class QBoxLayout;
class QLabel;
class QVBoxLayout;
class QComboBox;
class QLayoutItem;
class QPushButton;
class QScrollArea;
class QStandardItemModel;

class CameraPanel : public QWidget
{
    Q_OBJECT

public:
    explicit CameraPanel(const CameraList& cameras, QWidget* parent = nullptr);

    // Rebuilds the list (filterIndex -1: no category chosen).
    void buildCameraPanel(int firstCameraIndex, int filterIndex);
    // The record is filed under the category (the rule of the grouping).
    static bool checkCameraCategory(const QJsonObject& record, const QString& category);

    // Queries and commands of the window.
    // The first index of the checked page button; -1 when none is checked.
    int checkedPageIndex() const;
    // Checks the page button of that first index, else the camera's button
    // (not a page); false when there is neither. A button far down the list
    // (past MadeToSelect items not made yet) is checked once the list makes
    // it, the items before it are not made for it; the checked one lets go.
    bool selectPage(int firstCameraIndex, int cameraId);
    // Checks the camera's button, as selectPage does; false when the list has none.
    bool selectCamera(int cameraId);
    // Clicks the camera's button as the operator does; a button far down the
    // list is chosen as selectCamera checks it.
    void clickCamera(int cameraId);
    // The camera's button carries these analytics from now on.
    void setCameraAnalytics(int cameraId, const QJsonObject& analytics);

    // The category combo: present, the entry of a category (0 when none) and
    // the category of an entry (empty for "all" or out of range).
    bool hasCategoryFilter() const { return camerasFilterCombo_ != nullptr; }
    int filterEntryOf(const QString& category) const;
    QString filterCategory(int index) const;
    // The combo's entry for the category becomes current and is applied
    // (categoryChosen), also when it was current already.
    void chooseFilterCategory(const QString& category);

    // The category shown in the tree (empty: none).
    QString currentCategory() const { return currentCategory_; }
    void setCurrentCategory(const QString& category) { currentCategory_ = category; }
    // The back button of the tree: remembers the grid and the category, shown
    // when the grid is not the single cell; restoring hands the grid back.
    void saveBackPoint(int gridIndex);
    int restoreBackPoint();
    void hideBackButton();

    // Sensor mode.
    void setMotionOnCameras(const QJsonArray& cameraIds);
    const QJsonArray& motionOnCameras() const { return motionOnCameras_; }
    // The category of the only tile's camera opens beneath its row.
    void openSensorCategoryOfSingleTile(int cameraId);
    // The first object row holding the camera; openObjectRowOf opens it with the camera.
    bool hasObjectRowOf(int cameraId) const;
    void openObjectRowOf(int cameraId);
    // Opens the object button's category beneath its row and chooses the
    // camera (0: the first) through objectCameraChosen.
    void cameraObjectButtonClicked(QObject* objectButton, int cameraId);

    // Parts, for the code that lays out the window and for tests.
    QWidget* cameraList() const { return cameraList_; }
    QScrollArea* cameraPanelScrollArea() const { return scrollArea_; }
    QWidget* cameraPanelHeader() const { return header_; }
    QPushButton* upButton() const { return upButton_; }
    QPushButton* downButton() const { return downButton_; }
    QPushButton* backButton() const { return backButton_; }
    QPushButton* objectFilterButton() const { return objectFilterButton_; }
    QComboBox* camerasFilterCombo() const { return camerasFilterCombo_; }

signals:
    // A camera button was clicked.
    void cameraChosen(int cameraId);
    // An object row chose a camera of its category.
    void objectCameraChosen(int cameraId);
    // A page button (its first camera index) or the tree's page combo (its page).
    void pageChosen(int firstCameraIndex);
    void screenPageChosen(int page);
    // An entry of the category combo (0: all cameras).
    void categoryChosen(int index);
    // A category title of the list was clicked.
    void categoryTitleClicked(const QString& category);
    void planLinkClicked(int accountGroupId);
    // Up or down swapped two cameras; the panel moves the button itself.
    void cameraMoved(int cameraIdA, int cameraIdB);
    void objectFilterClicked();
    void backClicked();

private slots:
    void cameraButtonClicked();
    void cameraScreenButtonClicked();
    void camerasFilterCurrentIndexChanged(int index);
    void cameraObjectButtonClicked();
    void objectTitleClicked(const QString& link);
    void planLabelClicked(const QString& link);
    void updownCameraButtonClicked();
    // Near the end of the list: the next items are made.
    void listScrolled();

private:
    struct BuildPlan;
    // An item of the list not made yet: a long list makes its widgets as it
    // is scrolled to them, or when a query or command needs one of them.
    struct PendingItem
    {
        enum Kind { Page, Title, Camera, ObjectRow };
        Kind kind = Camera;
        int value = 0;            // Page: its first camera index; Camera: the camera id; ObjectRow: its key index
        int position = -1;        // Camera: its position in `source`
        const QJsonArray* source = nullptr;
        QString category;         // Title, ObjectRow
        bool highlighted = false; // Title
    };
    // Items of the list made at a time, more than a screen holds.
    static constexpr int ItemsPerStep = 60;
    // Items made at most to check one still to come (a few screens' worth).
    static constexpr int MadeToSelect = 1000;

    QWidget* buildCameraPanelHeader();
    // The steps of buildCameraPanel.
    void dropCategoriesCombo();
    QVBoxLayout* replaceListLayout();
    BuildPlan makeBuildPlan(CameraScreen* screen) const;
    void addPages(QVBoxLayout* layout, const BuildPlan& plan, int filterIndex);
    void buildTreeHeader(QVBoxLayout* layout, const BuildPlan& plan, int filterIndex);
    void addScreenFilter(int pages);
    void addListItems(QVBoxLayout* layout, const BuildPlan& plan);
    void addObjectRows(const BuildPlan& plan);
    void addCategoryTree(const BuildPlan& plan);
    void addPendingCamera(const QJsonArray& source, int position);
    QWidget* makePendingItem(const PendingItem& item, QBoxLayout* layout, int position);
    // Makes the next `count` items of the list; returns how many it took.
    int makePendingItems(int count);
    // Makes the items up to the first one wanted (none when none is).
    void makePendingItemsUntil(const std::function<bool(const PendingItem&)>& wanted);
    // When the first item wanted is MadeToSelect or more items away, it is
    // to be checked once made, the checked button lets go now, and true.
    bool checkWhenMadeIfFar(const std::function<bool(const PendingItem&)>& wanted);
    // The widest text of the items not made yet, or the first one at least `enough` wide.
    int widestPendingText(int enough) const;
    QString categoryTitleText(const QString& category) const;
    QLabel* makeCategoryTitle(const QString& category, bool highlighted);
    void connectCategoriesCombo(QComboBox* combo);
    // The first button of the list is checked (page mode, a single cell, or outside the tree).
    void checkFirstButton(QVBoxLayout* layout, const BuildPlan& plan);
    // The scroll area is as wide as the widest text of the list, within bounds.
    void fitPanelWidth(QVBoxLayout* layout);
    // A camera button for the record, inserted at `position` of the list
    // (appended when negative).
    // `treeGrid`: whether the buttons are those of a tree over a larger grid
    // (no checked look); -1 reads it from the settings and the screen.
    QPushButton* createCameraButton(const QJsonObject& record, QBoxLayout* layout, int position, int treeGrid = -1);
    QComboBox* makeCategoriesCombo(QBoxLayout* list, const QStringList& categories, const QString& style = QString());
    // The entries of the categories combo ("Все камеры", then these), made
    // once for each list of categories: every build makes a new combo.
    QAbstractItemModel* categoriesModel(const QStringList& categories, const QFont& font);
    QWidget* makeObjectRow(int keyIndex, const QString& category, const QJsonArray& source,
                           const QList<int>& positions);
    // Sets the motion mark of one item of the list.
    void updateMotionStatus(QLayoutItem* item, const QMap<QString, QList<int>>& categories);
    // The first checked push button of the list (with the property).
    QPushButton* checkedListButton(const char* property = nullptr) const;
    // The first camera button (not a page) of the camera, made when it is still to come.
    QPushButton* cameraButton(int cameraId);
    static std::function<bool(const PendingItem&)> isCameraItem(int cameraId);
    // That button when it is made; nullptr when it is not (yet).
    QPushButton* madeCameraButton(int cameraId) const;
    // The key indexes, in key order, of the categories of the working list that hold the camera.
    QList<int> categoriesHolding(int cameraId) const;
    // The object row's button of that key index, made when it is still to come.
    QPushButton* objectButtonAt(int keyIndex);
    QPushButton* objectButtonOfCamera(int cameraId);

    const CameraList& cameras_;
    QWidget* header_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* cameraList_ = nullptr;
    QPushButton* upButton_ = nullptr;
    QPushButton* downButton_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QPushButton* objectFilterButton_ = nullptr;
    QComboBox* camerasFilterCombo_ = nullptr;
    QStandardItemModel* categoriesModel_ = nullptr;
    QStringList modelCategories_;
    QString modelFont_;

    QString currentCategory_;
    QString savedCategory_;
    int savedGridIndex_ = 0;
    QJsonArray motionOnCameras_;
    QSet<int> movingCameras_;   // the same ids, to look up
    bool sensorTailRunning_ = false;
    QList<PendingItem> pending_;
    // The item of pending_ checked when it is made (kind -1: none).
    int checkWhenMadeKind_ = -1;
    int checkWhenMadeValue_ = 0;
    // The widths of the list's texts in the list's font (`widthFont_`),
    // kept across builds: a long list is measured once.
    mutable QString widthFont_;
    mutable QHash<QString, int> widths_;
    // The widest page text of so many pages.
    mutable QHash<int, int> pageWidths_;
    int pendingTreeGrid_ = 0;
    int pagePerPage_ = 1;
};
