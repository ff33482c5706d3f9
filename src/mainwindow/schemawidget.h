#pragma once

// The site schema of one account group, full screen: the site's schema page,
// logged in through the site's form login. The page closes the window by
// navigating to a URL containing "#close", or Escape does; there is no close
// button.

#include <QString>
#include <QVariant>
#include <QWidget>

class MainWindow;
class WebBrowser;

class SchemaWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char* CloseMarker = "#close";

    explicit SchemaWidget(int accountGroupId, QWidget* parent = nullptr);

    // Shows the schema full screen on screen 0.
    void open(MainWindow* window);

    WebBrowser* browser() const { return browser_; }
    // "/account/schema/?AccountGroupID=<id>&app=win".
    static QString returnPath(int accountGroupId);

public slots:
    void onWebBrowserBeforeNavigate(QString strURL, int nFlags, QString strTargetFrameName, QVariant& PostData,
                                    QString strHeaders, bool& bCancel);

private:
    MainWindow* window_ = nullptr;
    WebBrowser* browser_ = nullptr;
};
