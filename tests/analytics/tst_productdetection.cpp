/*
 * Checks shelf monitoring from the arithmetic of a single zone up to the panel, the outlines on
 * the frame and the setup wizard. Events are queued with addEvent, drawOnFrame takes them and
 * stores the newest item of each zone, and updateInfoWidget copies the stored fill into that
 * zone's box, so a test reads the panel only after all three calls. The wizard tests script its
 * message boxes and text input through process-wide hooks, which are removed when the scripting
 * object goes out of scope.
 */
#include "analytics/detectorregistry.h"
#include "analytics/productdetection.h"
#include "platform/messagebox.h"
#include "support/canaryframe.h"
#include "support/stylechanges.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>

using analytics::ProductDetection;
using brenvik::test::CanaryFrame;
using brenvik::test::StyleChanges;
namespace platform = brenvik::platform;

namespace {

// The first channel carries the 255, so frames are in RGB order, not OpenCV's usual BGR.
const cv::Vec3b red(255, 0, 0);
const cv::Vec3b background(0, 0, 0); // the canary frame starts black inside

// Compared character by character with the box's style sheet, so a change in spacing there fails
// the tests too.
const char greyBorder[] = "QWidget#zone-item {border: 4px solid #666666; background-color: rgba(0, 0, 0, 0.0);}";
const char redBorder[] = "QWidget#zone-item {border: 4px solid #ff0000; background-color: rgba(0, 0, 0, 0.0);}";

// With the defaults a zone holds 1000 / 100 = 10 products, and each 100 of area is one product.
// Coordinates are left out when empty, so the item has no such key at all.
QJsonObject item(int id, double area, double fullArea = 1000, double productArea = 100,
                 const QJsonArray &coordinates = {})
{
    QJsonObject o{{"ID", id}, {"Area", area}, {"FullArea", fullArea}, {"ProductArea", productArea}};
    if (!coordinates.isEmpty())
        o.insert("Coordinates", coordinates);
    return o;
}

QJsonObject shelfEvent(const QJsonArray &items)
{
    return {{"ProductDetectionEvents", items}};
}

// Corners in percent of the frame: on 1000 by 1000 pixels the square runs from 100 to 500 both
// ways.
const QJsonArray square{QJsonArray{10, 10}, QJsonArray{50, 10}, QJsonArray{50, 50}, QJsonArray{10, 50}};

// The second name contains markup to show that it is displayed literally. The third zone has no ID
// and must get no box.
QJsonObject twoZones()
{
    return {{"Zones", QJsonArray{QJsonObject{{"ID", 1}, {"Name", "Полка 1"}},
                                 QJsonObject{{"ID", 2}, {"Name", "<b>Полка 2</b>"}},
                                 QJsonObject{{"Name", "без номера"}}}}};
}

// Width of the grey pixmap lying over the gradient bar: the emptier the zone, the wider it is. A
// missing bar gives -1, which no expected width matches, so the comparison fails instead of
// crashing.
int coverWidth(QWidget *box)
{
    auto *bar = box->findChild<QLabel *>("image-label");
    return bar ? bar->pixmap(Qt::ReturnByValue).width() : -1;
}

QString countText(QWidget *box)
{
    return box->findChild<QLabel *>("count-label")->text();
}

// Answers the wizard's boxes in turn and records what they offered.
struct Answers
{
    // Holds box titles and text input labels in one sequence, while offered grows only with
    // message boxes, so the same index can mean different steps in the two lists.
    QStringList titles;
    QList<QStringList> offered;
    QList<int> clicks; // index of the button to click, in offered order
    QStringList texts;  // answers of the text input; none left: cancelled

    void install()
    {
        // The hook keeps a pointer to this object, so it must stay in place for as long as the
        // hook is installed.
        platform::setMessageBoxHook([this](QWidget *, const platform::MessageBoxRequest &r) {
            titles.append(r.title);
            QStringList buttons = r.actionButtons;
            // The single action button goes before the others, which fixes the order that the
            // indexes in clicks refer to.
            if (!r.actionButtonText.isEmpty())
                buttons.prepend(r.actionButtonText);
            offered.append(buttons);
            // When the scripted clicks run out the answer is -1, the same as closing the box
            // without choosing.
            if (r.clickedAction)
                *r.clickedAction = clicks.isEmpty() ? -1 : clicks.takeFirst();
            return QMessageBox::NoButton;
        });
        platform::setTextInputHook([this](QWidget *, const platform::TextInputRequest &r, QString *text) {
            titles.append(r.label);
            if (texts.isEmpty())
                return false;
            *text = texts.takeFirst();
            return true;
        });
    }
    // Both hooks point into this object, so they must be removed before it is gone.
    ~Answers()
    {
        platform::setMessageBoxHook({});
        platform::setTextInputHook({});
    }
};

// Calls the handler directly, without an event loop, so its effects are complete on return.
void click(ProductDetection &d, int x, int y, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(x, y), button, button, Qt::NoModifier);
    d.mousePressOnVideo(&e);
}

} // namespace

class TestProductDetection : public QObject
{
    Q_OBJECT

private slots:
    void registryCreatesIt()
    {
        std::unique_ptr<analytics::VideoAnalyticsDetector> d(analytics::createDetector("ProductDetection"));
        QVERIFY(dynamic_cast<ProductDetection *>(d.get()));
        QCOMPARE(d->type(), 14);
    }

    void computeFill_data()
    {
        QTest::addColumn<QJsonObject>("zone");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("percentage");
        QTest::addColumn<int>("present");
        QTest::addColumn<int>("total");
        // 350 / 100 = 3.5 rounds to 4, and the percentage comes from the rounded counts, 4 of 10,
        // not from the areas, which would give 35.
        QTest::newRow("3.5 products are 4") << item(3, 350) << 3 << 40 << 4 << 10;
        // 29 / 100 × 100 is 28.999999999999996 in binary floating point.
        QTest::newRow("29 of 100") << item(3, 2900, 10000, 100) << 3 << 29 << 29 << 100;
        QTest::newRow("full") << item(3, 1000) << 3 << 100 << 10 << 10;
        QTest::newRow("empty") << item(3, 0) << 3 << 0 << 0 << 10;
        QTest::newRow("more than the zone") << item(3, 2000) << 3 << 200 << 20 << 10;
        // Halves round away from zero on the negative side too, and the result is not clamped to
        // 0.
        QTest::newRow("-3.5 products are -4") << item(3, -350) << 3 << -40 << -4 << 10;
        // A product area of zero or less cannot be divided by, so both counts and the percentage
        // are 0.
        QTest::newRow("product area 0") << item(3, 350, 1000, 0) << 3 << 0 << 0 << 0;
        QTest::newRow("product area negative") << item(3, 350, 1000, -100) << 3 << 0 << 0 << 0;
        // 40 / 100 rounds to a total of 0, which must not become the divisor of the percentage.
        QTest::newRow("total rounds to 0") << item(3, 10, 40, 100) << 3 << 0 << 0 << 0;
        // Both quotients exceed the range of double and are held at INT_MAX; the percentage must
        // still be 100, so it cannot be computed by multiplying in int.
        QTest::newRow("huge") << item(3, 1e300, 1e300, 1e-300) << 3 << 100 << INT_MAX << INT_MAX;
        // A missing key zeroes the whole fill, total included, although the total could be
        // computed without Area.
        QTest::newRow("no area") << QJsonObject{{"ID", 5}, {"FullArea", 1000}, {"ProductArea", 100}} << 5 << 0 << 0 << 0;
        QTest::newRow("no id") << QJsonObject{{"Area", 350}, {"FullArea", 1000}, {"ProductArea", 100}} << 0 << 0 << 0 << 0;
        // A key that is present but not a number reads as 0 and the rest is still computed: here
        // the ID becomes 0 while the counts stand.
        QTest::newRow("text id") << QJsonObject{{"ID", "7"}, {"Area", 350}, {"FullArea", 1000}, {"ProductArea", 100}}
                                 << 0 << 40 << 4 << 10;
        QTest::newRow("text areas") << QJsonObject{{"ID", 1}, {"Area", "x"}, {"FullArea", 1000}, {"ProductArea", 100}}
                                    << 1 << 0 << 0 << 10;
    }
    void computeFill()
    {
        QFETCH(QJsonObject, zone);
        const ProductDetection::Fill fill = ProductDetection::computeFill(zone);
        QTEST(fill.id, "id");
        QTEST(fill.percentage, "percentage");
        QTEST(fill.present, "present");
        QTEST(fill.total, "total");
    }

    void panelBoxes()
    {
        QWidget video;
        video.resize(1280, 720);
        ProductDetection d;
        d.setExtraData(twoZones());
        d.createInfoWidget(&video);
        QFrame *panel = d.infoWidget();
        // isHidden is used because isVisible would be false for any child of a window that was
        // never shown.
        QVERIFY(!panel->isHidden());
        // Two boxes of 100, the margins and the spacing between them.
        QCOMPARE(panel->size(), QSize(300, 2 * 10 + 2 * 100 + 10));
        QWidget *first = d.zoneBox(1);
        QWidget *second = d.zoneBox(2);
        QVERIFY(first && second && first != second);
        QCOMPARE(panel->layout()->count(), 2);
        QCOMPARE(first->objectName(), QString("zone-item"));
        QCOMPARE(first->size(), QSize(280, 100));
        // A new box is grey although its bar is fully covered; red appears only after an event
        // reports the zone empty.
        QCOMPARE(first->styleSheet(), QString(greyBorder));
        auto *title = second->findChild<QLabel *>("title-label");
        QCOMPARE(title->text(), QString("<b>Полка 2</b>"));
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(title->size(), QSize(260, 24));
        auto *bar = first->findChild<QLabel *>("image-label");
        QCOMPARE(bar->size(), QSize(260, 20));
        QVERIFY(bar->styleSheet().contains("qlineargradient"));
        QCOMPARE(bar->pixmap(Qt::ReturnByValue).size(), QSize(256, 16));
        QCOMPARE(bar->pixmap(Qt::ReturnByValue).toImage().pixelColor(10, 8), QColor("#cccccc"));

        // Each box takes the fill of its own zone.
        cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        // Zone 9 has no box and the last item has no ID; neither may disturb the two known boxes.
        d.addEvent(shelfEvent({item(1, 350), item(2, 0), item(9, 1000), QJsonObject{{"Area", 1}}}));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        d.updateInfoWidget();
        QCOMPARE(countText(first), QString("40% (4 / 10)"));
        // 60% of the 256 pixel bar is 153.6, cut down to 153.
        QCOMPARE(coverWidth(first), 153);
        QCOMPARE(first->styleSheet(), QString(greyBorder));
        QCOMPARE(countText(second), QString("0% (0 / 10)"));
        QCOMPARE(coverWidth(second), 256);
        QCOMPARE(second->styleSheet(), QString(redBorder));

        // A later event for zone 1 only leaves zone 2 as it was.
        d.addEvent(shelfEvent({item(1, 1000)}));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        d.updateInfoWidget();
        QCOMPARE(countText(first), QString("100% (10 / 10)"));
        QCOMPARE(coverWidth(first), 0);
        QCOMPARE(second->styleSheet(), QString(redBorder));
        QCOMPARE(countText(second), QString("0% (0 / 10)"));

        // Over 100 % the label says so; the cover cannot go negative.
        d.addEvent(shelfEvent({item(1, 2000), item(2, -350)}));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        d.updateInfoWidget();
        QCOMPARE(countText(first), QString("200% (20 / 10)"));
        QCOMPARE(coverWidth(first), 0);
        QCOMPARE(countText(second), QString("-40% (-4 / 10)"));
        // At -40% the cover would be wider than the bar, so it stops at 256.
        QCOMPARE(coverWidth(second), 256);
    }

    // Two events taken before one refresh: both zones are shown, each with its
    // newest fill; a refresh that changes nothing re-styles nothing.
    void framesBetweenRefreshes()
    {
        QWidget video;
        video.resize(1280, 720);
        ProductDetection d;
        d.setExtraData(twoZones());
        d.createInfoWidget(&video);
        QWidget *first = d.zoneBox(1);
        QWidget *second = d.zoneBox(2);
        cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        d.addEvent(shelfEvent({item(1, 200), item(2, 500)}));
        d.addEvent(shelfEvent({item(1, 1000)}));
        // Each frame takes one event. The second one mentions only zone 1, so zone 2 has to keep
        // its fill from the first until the refresh.
        d.drawOnFrame(frame, 0, 640, 360, 0);
        d.drawOnFrame(frame, 0, 640, 360, 0);
        d.updateInfoWidget();
        QCOMPARE(countText(first), QString("100% (10 / 10)"));
        QCOMPARE(countText(second), QString("50% (5 / 10)"));
        QCOMPARE(second->styleSheet(), QString(greyBorder));

        video.show(); // polished: a style sheet set now restyles
        // Created after show so that only style changes from here on are counted.
        StyleChanges changes({first, second, first->findChild<QLabel *>("count-label")});
        // The key changes whenever a different pixmap is set, so an equal key later proves the
        // cover was not rebuilt.
        const qint64 cover = second->findChild<QLabel *>("image-label")->pixmap(Qt::ReturnByValue).cacheKey();
        d.addEvent(shelfEvent({item(1, 1000), item(2, 500)}));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        d.updateInfoWidget();
        d.updateInfoWidget(); // nothing taken since
        QCOMPARE(changes.count, 0);
        QCOMPARE(second->findChild<QLabel *>("image-label")->pixmap(Qt::ReturnByValue).cacheKey(), cover);
        QCOMPARE(countText(second), QString("50% (5 / 10)"));
    }

    void outlines()
    {
        CanaryFrame f(1000, 1000);
        ProductDetection d; // no "Zones": no panel, outlines still drawn
        QWidget video;
        d.createInfoWidget(&video);
        // The panel widget exists even without zones, but stays hidden and gets no layout.
        QVERIFY(d.infoWidget()->isHidden());
        QVERIFY(!d.infoWidget()->layout());

        const QJsonArray right{QJsonArray{60, 10}, QJsonArray{90, 10}, QJsonArray{90, 50}};
        // Coordinates far beyond the range of int, and one that is text: the drawing must cope
        // without writing outside the image.
        const QJsonArray huge{QJsonArray{-1e300, -1e300}, QJsonArray{1e300, 50}, QJsonArray{"x", 1e308}};
        d.addEvent(shelfEvent({item(3, 0, 1000, 100, square), item(1, 350, 1000, 100, right), item(4, 0, 1000, 0, huge)}));
        d.drawOnFrame(f.frame, 0, 1000, 1000, 0);
        QCOMPARE(f.outsideWritten(), QString());
        // (300, 100) is on the square's top edge, which runs from x = 100 to 500 at y = 100. Only
        // a zone at 0% is outlined.
        QCOMPARE(f.at(300, 100), red);      // zone 3 is empty
        QCOMPARE(f.at(300, 99), red);       // 3 pixels thick
        QCOMPARE(f.at(750, 100), background); // zone 1 is 40 % full

        // Outlines stay until the zone reports again.
        d.drawOnFrame(f.frame, 0, 1000, 1000, 0);
        // Cleared between two draws without a new event, so the outline found next comes from the
        // stored zone.
        f.clear();
        d.drawOnFrame(f.frame, 0, 1000, 1000, 0);
        QCOMPARE(f.at(300, 100), red);
        d.addEvent(shelfEvent({item(3, 800, 1000, 100, square), item(1, 0, 1000, 100, right)}));
        f.clear();
        d.drawOnFrame(f.frame, 0, 1000, 1000, 0);
        QCOMPARE(f.at(300, 100), background);
        QCOMPARE(f.at(750, 100), red);
        // Zone 4 was absent from the second event but is still held: a zone that stops reporting
        // is not dropped.
        QCOMPARE(d.zones().keys(), QList<int>({1, 3, 4}));
    }

    void zoneIdsAreBounded()
    {
        ProductDetection d;
        cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(0, 0, 0));
        QJsonArray items;
        // One event carries 50 more distinct IDs than may be stored, so the limit has to work
        // within a single event.
        for (int id = 0; id < ProductDetection::MaxZones + 50; ++id)
            items.append(item(id, 0));
        d.addEvent(shelfEvent(items));
        d.drawOnFrame(frame, 0, 64, 36, 0);
        QCOMPARE(d.zones().size(), ProductDetection::MaxZones);
        // Known zones still take new items.
        d.addEvent(shelfEvent({item(5, 900)}));
        d.drawOnFrame(frame, 0, 64, 36, 0);
        QCOMPARE(ProductDetection::computeFill(d.zones().value(5)).percentage, 90);
    }

    void wizardAddsZone()
    {
        QWidget host;
        auto *label = new QLabel(&host);
        // Label and picture have the same size, so a click position is also a picture pixel: x / 2
        // and y give the percentages.
        label->setFixedSize(200, 100);
        QPixmap picture(200, 100);
        picture.fill(Qt::black);
        label->setPixmap(picture);

        Answers answers;
        answers.install();
        answers.clicks = {2, 0}; // "Добавить", then "Продолжить"
        answers.texts = QStringList{"Полка 5"};
        ProductDetection d;
        QSignalSpy finished(&d, &ProductDetection::settingsWizardFinished);
        const QJsonObject settings{{"Zones", QJsonArray{QJsonObject{{"ID", 4}, {"Name", "Четвёртая"}},
                                                        QJsonObject{{"ID", 1}, {"Name", "Первая"}}}},
                                   {"Threshold", 30}};
        d.init(12, label, QJsonDocument(settings).toJson());
        QCOMPARE(answers.titles.value(0), QString("Отсутствие товара на полках"));
        // Stored as 4 then 1, the zones are offered by ascending ID, followed by the add and
        // cancel buttons.
        QCOMPARE(answers.offered.value(0), QStringList({"Первая", "Четвёртая", "Добавить", "Отмена"}));
        QVERIFY(d.isInSetupMode());

        click(d, 20, 10);
        click(d, 100, 10);
        click(d, 100, 50);
        // A blue line joins the first two points, (20, 10) and (100, 10).
        QVERIFY(label->pixmap(Qt::ReturnByValue).toImage().pixelColor(60, 10).blue() > 200);
        // The right button ends the outline and asks whether to go on; its own position does not
        // become a point.
        click(d, 5, 5, Qt::RightButton);
        QCOMPARE(answers.offered.value(1), QStringList({"Продолжить", "Отмена"}));
        // After the outline, two clicks span one product: 20 by 20 pixels of a 200 by 100 picture
        // is 10 by 20 percent.
        click(d, 20, 10);
        click(d, 40, 30);
        QCOMPARE(answers.titles.value(2), QString("Название"));
        QCOMPARE(finished.count(), 1);
        const QJsonObject result = QJsonDocument::fromJson(finished.at(0).at(0).toString().toUtf8()).object();
        QCOMPARE(result.value("Threshold").toInt(), 30);
        // AverageBy was not in the settings and is filled in, while Threshold keeps its stored 30.
        // The path is built from the camera number given to init.
        QCOMPARE(result.value("AverageBy").toInt(), 15);
        QCOMPARE(result.value("BackgroundPath").toString(), QString("/var/lib/cctv/products/12.jpg"));
        const QJsonArray zones = result.value("Zones").toArray();
        QCOMPARE(zones.size(), 3);
        const QJsonObject added = zones.at(2).toObject();
        // One above the highest stored ID, 4; the gap at 2 and 3 is not reused.
        QCOMPARE(added.value("ID").toInt(), 5);
        QCOMPARE(added.value("Name").toString(), QString("Полка 5"));
        QCOMPARE(added.value("Coordinates").toArray(),
                 QJsonArray({QJsonArray{10, 10}, QJsonArray{50, 10}, QJsonArray{50, 50}}));
        QCOMPARE(added.value("ProductSize").toArray(), QJsonArray({10, 20}));
        QVERIFY(!d.isInSetupMode());
    }

    void wizardDeletesOrCancels_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QString>("result");
        // Choices: 1 "Первая", 4 "Четвёртая", 5 "Добавить", "Отмена". Without a
        // picture to draw on the wizard keeps camera 0.
        QTest::newRow("cancel") << QList<int>{3} << QString();
        QTest::newRow("box closed") << QList<int>{} << QString();
        // The second index answers the box that follows choosing zone 4: 1 deletes it, 2 cancels.
        // QJsonObject keeps its keys sorted, so the result can be compared as plain text.
        QTest::newRow("delete zone 4") << QList<int>{1, 1}
                                       << QString(R"({"AverageBy":15,"BackgroundPath":"/var/lib/cctv/products/0.jpg",)"
                                                  R"("Threshold":55,"Zones":[{"ID":1,"Name":"Первая"}]})");
        QTest::newRow("zone 4, then cancel") << QList<int>{1, 2} << QString();
    }
    void wizardDeletesOrCancels()
    {
        QFETCH(QList<int>, clicks);
        Answers answers;
        answers.install();
        answers.clicks = clicks;
        ProductDetection d;
        QSignalSpy finished(&d, &ProductDetection::settingsWizardFinished);
        const QJsonObject settings{{"Zones", QJsonArray{QJsonObject{{"ID", 1}, {"Name", "Первая"}},
                                                        QJsonObject{{"ID", 4}, {"Name", "Четвёртая"}}}}};
        d.init(12, nullptr, QJsonDocument(settings).toJson());
        // Each path ends inside init with exactly one signal, so a caller waiting for the wizard
        // hears of a cancel too.
        QCOMPARE(finished.count(), 1);
        QTEST(finished.at(0).at(0).toString(), "result");
        QVERIFY(!d.isInSetupMode());
    }
};

// The moc include has to follow because the Q_OBJECT class is declared in a source file, not in a
// header.
QTEST_MAIN(TestProductDetection)
#include "tst_productdetection.moc"
