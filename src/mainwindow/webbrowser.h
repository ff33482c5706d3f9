#pragma once

// The widget that shows the service's web pages inside the program. It opens
// a page by GET or by a form POST and reports every navigation before it
// happens (BeforeNavigate, with the right to cancel it), which is how the
// pages talk back to the program. GUI thread only.

#include <QString>
#include <QVariant>
#include <QWidget>

namespace brenvik::platform {
class BrowserEngine;
}

class WebBrowser : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char* FormContentType = "application/x-www-form-urlencoded";

    explicit WebBrowser(QWidget* parent = nullptr);

    // Empty postData: a GET; else a POST of its UTF-8 bytes as form data.
    void navigate(const QString& url, const QString& postData);

    brenvik::platform::BrowserEngine* engine() const { return engine_; }

signals:
    // PostData and bCancel live only during the emission: connect directly.
    void BeforeNavigate(QString strURL, int nFlags, QString strTargetFrameName, QVariant& PostData,
                        QString strHeaders, bool& bCancel);
    void NavigateComplete(QString strURL);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    brenvik::platform::BrowserEngine* engine_ = nullptr;
};
