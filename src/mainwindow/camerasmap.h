#pragma once

// The account's camera map, full screen: the site's map page, logged in
// through the site's form login, and at the right a column of live tiles.
// A camera click on the map navigates to a URL whose fragments name the
// cameras ("#12#15"); the map cancels it and opens those cameras in the
// column. The window lives until its close button is pressed.

#include "player/streamthreadfactory.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

class FFmpegPlayer;
class MainWindow;
class PlayerHost;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class WebBrowser;

class CamerasMap : public QWidget
{
    Q_OBJECT

public:
    // At most this many tiles open from one navigation; the rest are dropped.
    static constexpr int MaxTiles = 32;

    explicit CamerasMap(QWidget* parent = nullptr);
    ~CamerasMap() override;

    // Shows the map full screen on screen 0, with the tile column 30% of the window's width.
    void open(MainWindow* window);
    // The same with the tiles' host and the window that gives the width apart.
    void open(PlayerHost* host, const QWidget* window);

    // The cameras a navigation names: every part after a "#", in order, empty
    // parts kept; a part that is not a decimal number is camera 0.
    static QList<int> cameraIdsOf(const QString& url);

    // Makes the tiles' stream threads (tests); empty: the program's own.
    static void setStreamThreadFactory(StreamThreadFactory factory);

    WebBrowser* browser() const { return browser_; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    QPushButton* closeButton() const { return closeButton_; }
    QList<FFmpegPlayer*> tiles() const;

public slots:
    void onWebBrowserBeforeNavigate(QString strURL, int nFlags, QString strTargetFrameName, QVariant& PostData,
                                    QString strHeaders, bool& bCancel);
    void closeButtonClicked();

private:
    // Takes every item out of the tile column; the tiles stop together and go later.
    void clearTiles();

    PlayerHost* host_ = nullptr;
    QVBoxLayout* rightColumn_ = nullptr;
    QVBoxLayout* tileColumn_ = nullptr;
    WebBrowser* browser_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};
