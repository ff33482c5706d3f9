#pragma once

// The web engine behind the program's browser pages: load a URL by GET, load
// one by POST with a body and its content type, and a hook told of every
// main-frame navigation before it happens, with the right to cancel it.
// Sub-frame navigations are left to the engine. GUI thread only.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace brenvik::platform {

class BrowserEngine : public QObject
{
    Q_OBJECT

public:
    explicit BrowserEngine(QObject* parent = nullptr) : QObject(parent) {}
    ~BrowserEngine() override = default;

    // The page area; a child of the widget given to the factory.
    virtual QWidget* view() const = 0;
    virtual void get(const QString& url) = 0;
    virtual void post(const QString& url, const QByteArray& body, const QByteArray& contentType) = 0;

signals:
    // Emitted directly, before the navigation; `cancel` lives only during
    // the emission, so receivers connect with Qt::DirectConnection.
    void beforeNavigate(const QString& url, bool& cancel);
    void navigateComplete(const QString& url);
};

using BrowserEngineFactory = std::function<BrowserEngine*(QWidget* parent)>;

// A new engine whose view is a child of `parent` (owned by it as well).
BrowserEngine* createBrowserEngine(QWidget* parent);
// Replaces the engine the program makes (tests); empty restores Qt WebEngine.
void setBrowserEngineFactory(BrowserEngineFactory factory);

// Loads nothing: it records what it was asked to load and lets a test play
// the page's navigations through the hook.
class FakeBrowserEngine : public BrowserEngine
{
    Q_OBJECT

public:
    struct Load
    {
        QString method;          // "GET" or "POST"
        QString url;
        QByteArray body;
        QByteArray contentType;
    };

    explicit FakeBrowserEngine(QWidget* parent);

    QWidget* view() const override { return view_; }
    void get(const QString& url) override;
    void post(const QString& url, const QByteArray& body, const QByteArray& contentType) override;

    // The page navigates to `url`: asks the hook and, unless it cancels,
    // the URL becomes current. True when the navigation went ahead.
    bool navigateFromPage(const QString& url);

    QList<Load> loads() const { return loads_; }
    QString currentUrl() const { return currentUrl_; }

private:
    void load(const Load& load);

    QWidget* view_ = nullptr;
    QList<Load> loads_;
    QString currentUrl_;
};

} // namespace brenvik::platform
