#include "platform/browserengine.h"

#include <QPointer>
#include <QUrl>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>

namespace brenvik::platform {

namespace {

BrowserEngineFactory& factoryOverride()
{
    static BrowserEngineFactory factory;
    return factory;
}

// Asks the owner about every main-frame navigation that leaves the document.
class HookedPage : public QWebEnginePage
{
public:
    using Accept = std::function<bool(const QUrl& url)>;
    HookedPage(QWebEngineProfile* profile, Accept accept) : QWebEnginePage(profile), accept_(std::move(accept)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return !isMainFrame || accept_(url);
    }

private:
    Accept accept_;
};

// Qt WebEngine in an off-the-record profile. Same-document navigations (a
// new fragment) never reach acceptNavigationRequest: they are reported from
// urlChanged, and a cancel puts the URL without its fragment back, so that
// the page stays as it was and the same link can be followed again.
class WebEngineBrowser : public BrowserEngine
{
public:
    explicit WebEngineBrowser(QWidget* parent) : BrowserEngine(parent)
    {
        profile_ = new QWebEngineProfile(this);
        page_ = new HookedPage(profile_, [this](const QUrl& url) { return accept(url); });
        view_ = new QWebEngineView(parent);
        view_->setPage(page_);
        connect(page_, &QWebEnginePage::urlChanged, this, &WebEngineBrowser::urlChanged);
        connect(page_, &QWebEnginePage::loadFinished, this, [this](bool) {
            acceptedUrl_.clear();
            emit navigateComplete(page_->url().toString());
        });
    }

    ~WebEngineBrowser() override
    {
        // The page goes before its profile, the view before its page.
        delete view_.data();
        delete page_;
    }

    QWidget* view() const override { return view_; }

    void get(const QString& url) override { page_->load(QUrl(url)); }

    void post(const QString& url, const QByteArray& body, const QByteArray& contentType) override
    {
        QWebEngineHttpRequest request(QUrl(url), QWebEngineHttpRequest::Post);
        request.setHeader(QByteArrayLiteral("Content-Type"), contentType);
        request.setPostData(body);
        page_->load(request);
    }

private:
    bool ask(const QString& url)
    {
        bool cancel = false;
        emit beforeNavigate(url, cancel);
        return !cancel;
    }

    bool accept(const QUrl& url)
    {
        const bool go = ask(url.toString());
        if (go)
            acceptedUrl_ = url.toString();
        return go;
    }

    void urlChanged(const QUrl& url)
    {
        if (!url.hasFragment())
            return;
        // toString keeps "#12#15" as it is; the encoded forms read "#12%2315".
        const QString text = url.toString();
        if (text == acceptedUrl_)
            return;   // asked already, before it left the previous document
        if (!ask(text))
            page_->runJavaScript(QStringLiteral(
                "history.replaceState(history.state, '', location.pathname + location.search)"));
    }

    QWebEngineProfile* profile_ = nullptr;
    HookedPage* page_ = nullptr;
    QPointer<QWebEngineView> view_;
    QString acceptedUrl_;
};

} // namespace

BrowserEngine* createBrowserEngine(QWidget* parent)
{
    if (factoryOverride())
        return factoryOverride()(parent);
    return new WebEngineBrowser(parent);
}

void setBrowserEngineFactory(BrowserEngineFactory factory)
{
    factoryOverride() = std::move(factory);
}

FakeBrowserEngine::FakeBrowserEngine(QWidget* parent) : BrowserEngine(parent), view_(new QWidget(parent)) {}

void FakeBrowserEngine::get(const QString& url)
{
    load({QStringLiteral("GET"), url, QByteArray(), QByteArray()});
}

void FakeBrowserEngine::post(const QString& url, const QByteArray& body, const QByteArray& contentType)
{
    load({QStringLiteral("POST"), url, body, contentType});
}

void FakeBrowserEngine::load(const Load& load)
{
    loads_.append(load);
    navigateFromPage(load.url);
}

bool FakeBrowserEngine::navigateFromPage(const QString& url)
{
    bool cancel = false;
    emit beforeNavigate(url, cancel);
    if (cancel)
        return false;
    currentUrl_ = url;
    emit navigateComplete(url);
    return true;
}

} // namespace brenvik::platform
