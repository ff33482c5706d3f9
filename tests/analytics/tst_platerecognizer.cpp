/*
 * Drives a plate recogniser through its three outputs: the side panel listing numbers, the boxes
 * drawn on video frames, and the wizard that sets a search area. Events enter through addEvent,
 * drawOnFrame takes them one per call, and updateInfoWidget then brings the panel up to date, so
 * the panel tests keep that order. The wizard tests answer the message box through a hook and
 * press the settings dialog's buttons from a timer, because the dialog blocks the call that opens
 * it. That hook is shared by the whole process and is cleared after each test.
 */
#include "analytics/platerecognizer.h"
#include "support/canaryframe.h"
#include "analytics/detectorevents.h"
#include "platform/messagebox.h"
#include "standin/faceplatefeed.h"
#include "support/testenvironment.h"

#include <QBoxLayout>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

using analytics::PlateRecognizer;
using brenvik::test::CanaryFrame;
using brenvik::test::plateEvent;

namespace {

const cv::Vec3b green(0, 200, 0);
const cv::Vec3b black(0, 0, 0);

// Owns the detector, including one handed to the constructor, so a caller must not delete it as
// well. The destructor body runs before the members are destroyed, so the detector goes while the
// video widget it built its panel for still exists.
struct Panel
{
    explicit Panel(int height, PlateRecognizer *d = nullptr) : detector(d ? d : new PlateRecognizer)
    {
        video.resize(640, height);
        detector->createInfoWidget(&video);
    }
    ~Panel() { delete detector; }
    // Reads the panel in layout order, which puts the newest number first. Layout items without a
    // widget, such as spacers, are skipped; each widget must have a number-label child, since the
    // lookup result is used unchecked.
    QStringList texts() const
    {
        QStringList result;
        QLayout *layout = detector->infoWidget()->layout();
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget *w = layout->itemAt(i)->widget())
                result.append(w->findChild<QLabel *>("number-label")->text());
        return result;
    }
    // One drawn frame per event, then the panel update.
    void show(const QList<QJsonObject> &events)
    {
        for (const QJsonObject &e : events) {
            detector->addEvent(e);
            CanaryFrame f(64, 36);
            // Drawing takes one waiting event per call, so a burst of events needs as many frames.
            // The small image is only a target here; none of its pixels are read.
            detector->drawOnFrame(f.frame, 0, 1280, 720, 0);
        }
        detector->updateInfoWidget();
    }
    QWidget video;
    PlateRecognizer *detector;
};

// The hook outlives this call, so the action is captured by value. It must be installed before
// init, which opens the box, and it writes through clickedAction without a check, so it suits only
// requests that supply that pointer.
void answerChoice(int action)
{
    brenvik::platform::setMessageBoxHook([action](QWidget *, const brenvik::platform::MessageBoxRequest &r) {
        *r.clickedAction = action;
        return QMessageBox::Ok;
    });
}

} // namespace

class TestPlateRecognizer : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and each data row, so no answer leaks into the next one.
    void cleanup() { brenvik::platform::setMessageBoxHook({}); }

    void plateText_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("text");
        // The number is cut into 1, 3 and 2 characters and the rest, joined by spaces.
        QTest::newRow("eight") << "A123BC77" << "A 123 BC 77";
        QTest::newRow("nine") << "A123BC777" << "A 123 BC 777";
        // Short input keeps all three separators: "A", "B" and two empty parts give two trailing
        // spaces.
        QTest::newRow("two") << "AB" << "A B  ";
        // A percent marker in the number must not be filled in as a placeholder, nor the tag read
        // as markup; both would alter what was recognised.
        QTest::newRow("markers stay") << "%1%2<b>" << "% 1%2 <b >";
    }
    void plateText()
    {
        QFETCH(QString, number);
        QTEST(PlateRecognizer::plateText(number), "text");
        // As typed in the panel too.
        Panel p(400);
        p.show({plateEvent({number})});
        QCOMPARE(p.texts(), QStringList{PlateRecognizer::plateText(number)});
        auto *label = p.detector->infoWidget()->findChild<QLabel *>("number-label");
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->size(), QSize(130, 40));
        // The item around the label keeps the number as received, without the added spaces.
        QCOMPARE(label->parentWidget()->property("number").toString(), number);
    }

    void duplicates_data()
    {
        QTest::addColumn<QList<QStringList>>("events");
        QTest::addColumn<QStringList>("numbers"); // newest first
        QTest::newRow("A, A") << QList<QStringList>{{"A"}, {"A"}} << QStringList{"A"};
        // The third number differs from the newest item, B, so A is listed again; only direct
        // repeats are dropped.
        QTest::newRow("A, B, A") << QList<QStringList>{{"A"}, {"B"}, {"A"}} << QStringList{"A", "B", "A"};
        // Numbers inside one event are compared in turn as well: the second A repeats the first,
        // then B goes on top.
        QTest::newRow("in one event") << QList<QStringList>{{"A", "A", "B"}} << QStringList{"B", "A"};
        QTest::newRow("case matters") << QList<QStringList>{{"a"}, {"A"}} << QStringList{"A", "a"};
        // The empty number leaves A as the newest item, so the next A still counts as a repeat.
        QTest::newRow("empty skipped") << QList<QStringList>{{"A", ""}, {"A"}} << QStringList{"A"};
    }
    void duplicates()
    {
        QFETCH(QList<QStringList>, events);
        QFETCH(QStringList, numbers);
        // One update per event: the newest panel item is what a number is compared with.
        Panel p(1000);
        for (const QStringList &e : events)
            p.show({plateEvent(e)});
        QStringList expected;
        for (const QString &n : numbers)
            expected.append(PlateRecognizer::plateText(n));
        QCOMPARE(p.texts(), expected);
        // All events before one update: the same list.
        Panel q(1000);
        QList<QJsonObject> all;
        for (const QStringList &e : events)
            all.append(plateEvent(e));
        q.show(all);
        QCOMPARE(q.texts(), expected);
    }

    void panelTrimmed()
    {
        Panel p(280); // 280 px: five numbers (40 each, margins and spacing 10)
        // Label width 130 plus a margin of 10 on both sides.
        QCOMPARE(p.detector->infoWidget()->width(), 150);
        for (int i = 0; i < 7; ++i)
            p.show({plateEvent({QString("N%1").arg(i)})});
        // n numbers need 50n + 10 pixels: five take 260, six would take 310, so N0 and N1 drop off
        // the old end.
        QCOMPARE(p.texts().size(), 5);
        QCOMPARE(p.texts().first(), PlateRecognizer::plateText("N6"));
        QCOMPARE(p.texts().last(), PlateRecognizer::plateText("N2"));
        QCOMPARE(p.detector->infoWidget()->height(), 280);
    }

    // As many numbers as the panel holds whole (margins and spacing 10).
    void panelHoldsWhatFits_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("numbers");
        QTest::newRow("260: five exactly") << 260 << 5;
        QTest::newRow("259: four") << 259 << 4;
        // Seventeen numbers need 860 pixels and eighteen need 910.
        QTest::newRow("900 (a 1 x 1 tile): seventeen, not eighteen") << 900 << 17;
    }
    void panelHoldsWhatFits()
    {
        QFETCH(int, height);
        QFETCH(int, numbers);
        Panel p(height);
        // Twenty is more than the tallest row can hold, so trimming happens in each of them.
        for (int i = 0; i < 20; ++i)
            p.show({plateEvent({QString("N%1").arg(i)})});
        QCOMPARE(p.texts().size(), numbers);
        QLayout *layout = p.detector->infoWidget()->layout();
        // Geometry is computed lazily and this panel is never shown, so the layout has to be
        // forced before positions are read.
        layout->activate();
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget *w = layout->itemAt(i)->widget())
                QVERIFY2(w->geometry().bottom() < height, qPrintable(QString::number(w->geometry().bottom())));
        }
    }

    // The panel's update lists the numbers and leaves the frames drawn (how
    // long they stay: tst_facedetector).
    void drawnPastThePanelUpdate()
    {
        Panel p(400);
        CanaryFrame f(1280, 720);
        // With nothing to draw the second argument comes back unchanged; the single plate drawn
        // below raises it from 3 to 33.
        QCOMPARE(p.detector->drawOnFrame(f.frame, 3, 1280, 720, 0), 3);
        QJsonObject event = plateEvent({"A123BC77"});
        // Plate is x, y, width and height in percent of the frame: 50, 50, 10, 5 on 1280 by 720
        // runs from (640, 360) to (768, 396).
        event["PlateDetectionEvents"] = QJsonArray{
            QJsonObject{{"Plate", QJsonArray{50, 50, 10, 5}}, {"Number", "A123BC77"}},
            QJsonObject{{"Plate", QJsonArray{10, 10, 10, 5}}}, // no number: not drawn
        };
        p.detector->addEvent(event);
        for (int frame = 0; frame < 3; ++frame) {
            // Cleared each time, so a green pixel proves this very call drew it although no new
            // event arrived.
            f.clear();
            QCOMPARE(p.detector->drawOnFrame(f.frame, 3, 1280, 720, 0), 33);
            QCOMPARE(f.at(640, 360), green);
            QCOMPARE(f.at(768, 396), green);
            // The middle of the box stays black: only the outline is drawn.
            QCOMPARE(f.at(704, 378), black);
            QCOMPARE(f.at(128, 72), black);
        }
        p.detector->updateInfoWidget();
        QCOMPARE(p.texts(), QStringList{PlateRecognizer::plateText("A123BC77")});
        f.clear();
        QCOMPARE(p.detector->drawOnFrame(f.frame, 3, 1280, 720, 0), 33);
        QCOMPARE(f.at(640, 360), green);
        p.detector->updateInfoWidget();
        QCOMPARE(p.texts(), QStringList{PlateRecognizer::plateText("A123BC77")}); // listed once
        QCOMPARE(f.outsideWritten(), QString());
    }

    // What the demo's plate module sends: one item per car in the panel.
    void standinPlatesListed()
    {
        // Height 1000 has room for nineteen numbers, so a list of three means repeats were
        // dropped, not trimmed away.
        Panel p(1000);
        for (int tick = 0; tick < 24; ++tick)
            p.show({standin::plateDetectionContent(tick)});
        QCOMPARE(p.texts(), QStringList({"Е 001 КХ 50", "К 456 МН 199", "А 123 ВС 77"}));
    }

    void queuedEventsOnConsecutiveFrames()
    {
        PlateRecognizer detector;
        // The second argument is far larger here than for the next event, yet this event is drawn
        // first: arrival order decides.
        QJsonObject first = plateEvent({"A"}, 9e9);
        first["PlateDetectionEvents"] = QJsonArray{QJsonObject{{"Plate", QJsonArray{10, 10, 10, 10}}, {"Number", "A"}}};
        QJsonObject second = plateEvent({"B"}, 1);
        second["PlateDetectionEvents"] = QJsonArray{QJsonObject{{"Plate", QJsonArray{60, 10, 10, 10}}, {"Number", "B"}}};
        detector.addEvent(first);
        detector.addEvent(second);
        CanaryFrame f(200, 100);
        detector.drawOnFrame(f.frame, 0, 200, 100, 0);
        QCOMPARE(f.at(20, 10), green);
        QCOMPARE(f.at(120, 10), black);
        f.clear();
        detector.drawOnFrame(f.frame, 0, 200, 100, 0);
        // The newer event replaces the boxes of the older one instead of adding to them.
        QCOMPARE(f.at(20, 10), black);
        QCOMPARE(f.at(120, 10), green);
    }

    void searchAreaWizard_data()
    {
        QTest::addColumn<bool>("slow");
        QTest::newRow("PlateDetection") << false;
        QTest::newRow("PlateDetectionSlow") << true;
    }
    void searchAreaWizard()
    {
        QFETCH(bool, slow);
        answerChoice(0);
        QImage picture(400, 200, QImage::Format_RGB888);
        picture.fill(Qt::white);
        QLabel label;
        label.resize(400, 200);
        label.setPixmap(QPixmap::fromImage(picture));
        std::unique_ptr<PlateRecognizer> detector(slow ? new analytics::PlateRecognizerSlow : new PlateRecognizer);
        QCOMPARE(detector->maxFramesPerSecond(), slow ? 6 : 0);
        QSignalSpy finished(detector.get(), &analytics::VideoAnalyticsDetector::settingsWizardFinished);
        // Stored settings are drawn on the snapshot, then the limit shows.
        detector->init(7, &label, R"({"ROI.x": 10, "ROI.y": 20, "ROI.width": 50, "ROI.height": 50, "Freq": 3})");
        // The stored area starts at 10% of 400, x = 40, and spans y from 40 to 140, so this point
        // lies on its left edge.
        QCOMPARE(label.pixmap(Qt::ReturnByValue).toImage().pixelColor(40, 100), QColor(0, 255, 0));
        auto *edit = detector->settingsDialog()->findChild<QLineEdit *>("max-freq-edit");
        // The field shows the detector's own maximum, 6 or 0, not the stored Freq of 3; only the
        // slow variant restricts what can be typed.
        QCOMPARE(edit->text(), QString::number(detector->maxFramesPerSecond()));
        QCOMPARE(edit->validator() != nullptr, slow);
        QVERIFY(detector->isInSetupMode());

        // The corners are given bottom right first, so the area has to be normalised before it is
        // stored.
        detector->mousePress(nullptr, 300, 150);
        detector->mouseMove(nullptr, 200, 100);
        // The preview spans (200, 100) to (300, 150); this point is on its top edge.
        QCOMPARE(label.pixmap(Qt::ReturnByValue).toImage().pixelColor(250, 100), QColor(0, 0, 255));
        // The second corner runs the dialog: type a limit and save.
        QTimer::singleShot(0, detector.get(), [&] {
            auto *dialog = detector->settingsDialog();
            dialog->findChild<QLineEdit *>("max-freq-edit")->setText("5");
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == "Сохранить")
                    b->click();
        });
        // Blocks until the dialog closes. The timer above had to be queued first, since it fires
        // inside the dialog's own event loop.
        detector->mousePress(nullptr, 100, 50);
        QCOMPARE(finished.count(), 1);
        const QJsonObject settings = QJsonDocument::fromJson(finished.at(0).at(0).toString().toUtf8()).object();
        // The area from (100, 50) to (300, 150) in a 400 by 200 picture becomes 25, 25, 50, 50
        // percent.
        QCOMPARE(settings.value("ROI.x").toInt(), 25);
        QCOMPARE(settings.value("ROI.y").toInt(), 25);
        QCOMPARE(settings.value("ROI.width").toInt(), 50);
        QCOMPARE(settings.value("ROI.height").toInt(), 50);
        QCOMPARE(settings.value("Freq").toInt(), 5);
        QCOMPARE(settings.value("Image.height").toInt(), 200);
        QVERIFY(!detector->isInSetupMode());
        // The dialog may disappear only once events are processed, so this polls instead of
        // checking once.
        QTRY_VERIFY(!detector->settingsDialog());
    }

    void wizardCancelled()
    {
        QImage picture(100, 100, QImage::Format_RGB888);
        picture.fill(Qt::white);
        QLabel label;
        label.setPixmap(QPixmap::fromImage(picture));
        PlateRecognizer detector;
        QSignalSpy finished(&detector, &analytics::VideoAnalyticsDetector::settingsWizardFinished);
        answerChoice(1); // "Отмена"
        // Choice 1 ends the wizard inside init, reporting an empty string and not waiting for a
        // click.
        detector.init(7, &label, QString());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), QString());

        answerChoice(0);
        // The same detector can run the wizard again after a cancelled round.
        detector.init(7, &label, QString());
        detector.mousePress(nullptr, 10, 10);
        QTimer::singleShot(0, &detector, [&] {
            for (QPushButton *b : detector.settingsDialog()->findChildren<QPushButton *>())
                if (b->text() == "Отмена")
                    b->click();
        });
        detector.mousePress(nullptr, 50, 50);
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(1).at(0).toString(), QString());
        detector.mousePress(nullptr, 70, 70); // after the wizard: nothing
        QCOMPARE(finished.count(), 2);
    }

    // Settings without an area leave the snapshot alone and read the limit 0.
    void settingsWithoutArea()
    {
        answerChoice(1);
        QImage picture(100, 100, QImage::Format_RGB888);
        picture.fill(Qt::white);
        QLabel label;
        label.setPixmap(QPixmap::fromImage(picture));
        PlateRecognizer detector;
        detector.init(7, &label, R"({"ROI.x": 10, "ROI.y": 20})");
        // In a 100 by 100 picture percent equals pixels, so this is where the area's corner would
        // be if missing width and height were tolerated.
        QCOMPARE(label.pixmap(Qt::ReturnByValue).toImage().pixelColor(10, 20), QColor(Qt::white));
        detector.setSettingsJson("{}");
        QCOMPARE(detector.getSettings().value("Freq").toInt(), 0);
    }
};

BRENVIK_TEST_MAIN(TestPlateRecognizer)
#include "tst_platerecognizer.moc"
