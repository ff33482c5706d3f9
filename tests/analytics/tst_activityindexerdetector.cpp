/*
 * Checks the detector that turns Base64 cell weights into a translucent heat map over the video.
 * An event goes in by addEvent(), drawOnFrame() takes it once its time has come,
 * updateInfoWidget() hands it to the panel, and a worker paints the picture, which comes back
 * through the event loop. Rig runs these steps in that order for most picture cases; the cases
 * about timing and deletion call them one by one. The rest covers the settings dialog, its
 * conversion to and from JSON, and mouse input passing through the panel.
 */
#include "analytics/activityindexerdetector.h"
#include "analytics/detectorregistry.h"
#include "analytics/heatmap.h"
#include "player/fakeplayerhost.h"
#include "player/ffmpegplayer.h"
#include "support/caseisolation.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <opencv2/core.hpp>
#include <random>

using analytics::ActivityIndexerDetector;

// Lets a list of points travel as a test data column, which stores its values in QVariant.
Q_DECLARE_METATYPE(QVector<QPoint>)

namespace {

// The cells go row by row, one byte each, as Base64 text. PTS is in milliseconds while
// drawOnFrame() takes seconds: an event with 5000 is due at 5.0.
QJsonObject activityEvent(const QByteArray &cells, double pts = 0)
{
    return QJsonObject{{"PTS", pts},
                       {"ActivityIndexerEvent", QJsonObject{{"Activity", QString::fromLatin1(cells.toBase64())}}}};
}

// All cells are zero but the given ones. An index is row * columns + column and must be below
// count: on a grid 40 cells wide, column 3 of row 2 is 2 * 40 + 3 = 83.
QByteArray cellsWith(int count, std::initializer_list<std::pair<int, char>> set)
{
    QByteArray cells(count, '\0');
    for (const auto &[index, weight] : set)
        cells[index] = weight;
    return cells;
}

// A detector with its panel on a video area, fed and drawn like a stream does.
struct Rig
{
    explicit Rig(QSize area = QSize(640, 480))
    {
        video.resize(area);
        detector.createInfoWidget(&video);
    }
    // The frame's size sets the size of the picture, the stream's size sets the grid of cells, so
    // the two may differ. The event must have been added before this call.
    void frame(int cols, int rows, int streamWidth, int streamHeight, double time = 1.0)
    {
        // cv::Mat takes rows before columns, the reverse of this method's arguments.
        cv::Mat mat(rows, cols, CV_8UC3, cv::Scalar(9, 8, 7));
        detector.drawOnFrame(mat, 0, streamWidth, streamHeight, time);
        detector.updateInfoWidget();
        waitForPicture();
    }
    // The paint runs on a worker and comes back by a queued call.
    void waitForPicture()
    {
        // The macro runs the event loop while it waits, which is what lets the queued result
        // arrive; a blocking wait would hold it back.
        QTRY_VERIFY(!detector.renderOutstanding());
    }
    QImage picture() const
    {
        // One fixed format for all pictures: QImage's comparison calls images of different formats
        // unequal, even with the same pixels.
        return detector.heatmapLabel()->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
    }
    // Declared before the detector and so destroyed after it: the widget under the panel outlives
    // the detector that uses it.
    QWidget video;
    ActivityIndexerDetector detector;
};

// Also true for an image without pixels, so a case that expects an empty picture has to check its
// size as well.
bool fullyTransparent(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

} // namespace

// Each case, and each data row, runs between the isolation's begin() and end(); when end() returns
// false, the case fails with the text it filled in.
class TestActivityIndexerDetector : public QObject
{
    Q_OBJECT

    brenvik::test::CaseIsolation isolation_;

private slots:
    void init() { isolation_.begin(); }
    void cleanup()
    {
        QString left;
        QVERIFY2(isolation_.end(&left), qPrintable(left));
    }
    void registryCreatesIt();
    void cellsBecomeBlobs_data();
    void cellsBecomeBlobs();
    void emptyEventsRenderNothing_data();
    void emptyEventsRenderNothing();
    void waitsUntilDue();
    void paintsAfterTheCallReturns();
    void pictureAsPaintedInPlace_data();
    void pictureAsPaintedInPlace();
    void frameStaysUntouched();
    void panelCoversTheVideo();
    void settings_data();
    void settings();
    void settingsAfterLoad();
    void wizardRunsTheDialog();
    void tileDoubleClickPassesThePanel();
};

void TestActivityIndexerDetector::registryCreatesIt()
{
    // The caller owns what createDetector() returns.
    std::unique_ptr<analytics::VideoAnalyticsDetector> detector(analytics::createDetector("ActivityIndexer"));
    QVERIFY(qobject_cast<ActivityIndexerDetector *>(detector.get()));
    QCOMPARE(detector->type(), 7);
}

// Each row names points that must show a blob at full strength and points that must stay clear.
// The grid has stream width / 16 columns and stream height / 16 rows, rounded down.
void TestActivityIndexerDetector::cellsBecomeBlobs_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("stream");
    QTest::addColumn<QByteArray>("cells");
    QTest::addColumn<QVector<QPoint>>("hot"); // alpha at the cap
    QTest::addColumn<QVector<QPoint>>("cold"); // transparent

    const QSize vga(640, 480);
    // 640 x 480: 40 x 30 cells of 16 px; cell (k, j) sits at (1 + 16k, 1 + 16j).
    QTest::newRow("first cell at position 1") << vga << vga << cellsWith(1200, {{0, 5}})
                                              << QVector<QPoint>{{1, 1}} << QVector<QPoint>{{31, 1}, {639, 479}};
    QTest::newRow("k = 3, j = 2") << vga << vga << cellsWith(1200, {{83, 5}}) << QVector<QPoint>{{49, 33}}
                                  << QVector<QPoint>{{1, 1}, {49 + 31, 33}};
    // Weight 127 here and weight 1 in the next row must give the same alpha: the strength at a
    // lone cell's own point does not depend on its weight.
    QTest::newRow("first row, last column") << vga << vga << cellsWith(1200, {{39, 127}})
                                            << QVector<QPoint>{{625, 1}} << QVector<QPoint>{{1, 1}};
    // Index 1199 is 29 * 40 + 39, so the blob sits at (1 + 39 * 16, 1 + 29 * 16) = (625, 465).
    QTest::newRow("last cell") << vga << vga << cellsWith(1200, {{1199, 1}}) << QVector<QPoint>{{625, 465}}
                               << QVector<QPoint>{{1, 1}};
    // Ten bytes for 1200 cells: cell 9 is still marked, at 1 + 9 * 16 = 145, and the cells without
    // a byte stay clear.
    QTest::newRow("short data") << vga << vga << cellsWith(10, {{9, 3}}) << QVector<QPoint>{{145, 1}}
                                << QVector<QPoint>{{400, 240}};
    // Cell 40 opens the second row, at (1, 17). Index 1250 lies past the grid's 1200 cells.
    QTest::newRow("surplus ignored") << vga << vga << cellsWith(1300, {{40, 2}, {1250, 2}})
                                     << QVector<QPoint>{{1, 17}} << QVector<QPoint>{{300, 300}};
    // Read as signed, 0x80 is -128 and 0xff is -1. Cell 600 = 15 * 40 shows that the cells after
    // them are still read.
    QTest::newRow("negative bytes mark nothing")
        << vga << vga << cellsWith(1200, {{0, char(0x80)}, {1, char(0xff)}, {600, 4}})
        << QVector<QPoint>{{1, 1 + 15 * 16}} << QVector<QPoint>{{1, 1}, {17, 1}};
    // The frame is scaled from the stream: steps of 8 px on a 320 x 240 frame.
    QTest::newRow("frame half the stream") << QSize(320, 240) << vga << cellsWith(1200, {{83, 5}})
                                           << QVector<QPoint>{{25, 17}} << QVector<QPoint>{{100, 100}};
    // Sides that 16 does not divide: 62 columns and 12 rows are stretched over the whole frame, so
    // a step is 1000 / 62 = 16.13 px across and 200 / 12 = 16.67 px down. Column 61 of row 1 lands
    // on (984, 17).
    QTest::newRow("odd stream 1000 x 200") << QSize(1000, 200) << QSize(1000, 200)
                                           << cellsWith(62 * 12, {{62 + 61, 9}})
                                           << QVector<QPoint>{{1 + int(61 * (1000.0 / 62)), 1 + int(200.0 / 12)}}
                                           << QVector<QPoint>{{1, 1}};
}

void TestActivityIndexerDetector::cellsBecomeBlobs()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, stream);
    QFETCH(QByteArray, cells);
    QFETCH(QVector<QPoint>, hot);
    QFETCH(QVector<QPoint>, cold);

    Rig rig;
    rig.detector.addEvent(activityEvent(cells));
    rig.frame(frame.width(), frame.height(), stream.width(), stream.height());
    const QImage picture = rig.picture();
    QCOMPARE(picture.size(), frame);
    for (const QPoint &p : hot) {
        const QRgb c = picture.pixel(p);
        QVERIFY2(qAlpha(c) == ActivityIndexerDetector::BlobOpacity,
                 qPrintable(QStringLiteral("(%1, %2) alpha %3").arg(p.x()).arg(p.y()).arg(qAlpha(c))));
        // The top of the palette: red.
        QVERIFY2(qRed(c) > 240 && qGreen(c) < 16 && qBlue(c) < 16, qPrintable(QColor(c).name()));
    }
    for (const QPoint &p : cold)
        QCOMPARE(qAlpha(picture.pixel(p)), 0);
    // The event was used up by this one frame.
    QVERIFY(!rig.detector.hasPendingEvent());
}

void TestActivityIndexerDetector::emptyEventsRenderNothing_data()
{
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<QSize>("stream");

    const QSize vga(640, 480);
    // This event and the next three have no PTS, and must still be taken at time 1.0.
    QTest::newRow("no Activity") << QJsonObject{{"ActivityIndexerEvent", QJsonObject{}}} << vga;
    QTest::newRow("Activity not text")
        << QJsonObject{{"ActivityIndexerEvent", QJsonObject{{"Activity", 12345}}}} << vga;
    // None of these characters is in the Base64 alphabet, so there is no byte to decode.
    QTest::newRow("Activity not Base64")
        << QJsonObject{{"ActivityIndexerEvent", QJsonObject{{"Activity", "@@@@ ***"}}}} << vga;
    QTest::newRow("event not an object") << QJsonObject{{"ActivityIndexerEvent", QJsonArray{1, 2}}} << vga;
    // The cells are all weighted, but 15 / 16 rounds down to no column, so there is no grid to put
    // them on. In the next row 0 / 16 leaves no row.
    QTest::newRow("stream narrower than a cell") << activityEvent(QByteArray(1200, 5)) << QSize(15, 480);
    QTest::newRow("stream lower than a cell") << activityEvent(QByteArray(1200, 5)) << QSize(640, 0);
}

void TestActivityIndexerDetector::emptyEventsRenderNothing()
{
    QFETCH(QJsonObject, event);
    QFETCH(QSize, stream);

    Rig rig;
    // A picture from an earlier event is replaced by an empty one.
    rig.detector.addEvent(activityEvent(QByteArray(1200, 3)));
    rig.frame(640, 480, 640, 480);
    // Without a visible picture first, the transparency checked below could mean that nothing was
    // ever painted.
    QVERIFY(!fullyTransparent(rig.picture()));

    rig.detector.addEvent(event);
    rig.frame(640, 480, stream.width(), stream.height());
    // The empty picture still has the frame's full size; a label left without a picture would fail
    // here.
    QCOMPARE(rig.picture().size(), QSize(640, 480));
    QVERIFY(fullyTransparent(rig.picture()));
}

void TestActivityIndexerDetector::waitsUntilDue()
{
    Rig rig;
    rig.detector.addEvent(activityEvent(cellsWith(1200, {{0, 5}}), 5000));
    // 4.9 s is 4900 ms, short of 5000: nothing is painted, and the event must stay in the queue.
    rig.frame(640, 480, 640, 480, 4.9);
    QVERIFY(rig.detector.heatmapLabel()->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(rig.detector.queuedEventCount(), 1);

    // The bound is inclusive: at exactly 5000 ms the event is taken.
    rig.frame(640, 480, 640, 480, 5.0);
    QCOMPARE(qAlpha(rig.picture().pixel(1, 1)), 128);

    // Later frames without a new event keep the picture.
    rig.frame(640, 480, 640, 480, 6.0);
    QCOMPARE(qAlpha(rig.picture().pixel(1, 1)), 128);
}

void TestActivityIndexerDetector::paintsAfterTheCallReturns()
{
    Rig rig;
    QSignalSpy shown(&rig.detector, &ActivityIndexerDetector::heatmapShown);
    cv::Mat mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    // Both events are taken before the event loop runs again. The paint is started by a queued
    // call, so the second event replaces the first before any painting begins.
    for (const int cell : {0, 83}) {
        rig.detector.addEvent(activityEvent(cellsWith(1200, {{cell, 5}})));
        rig.detector.drawOnFrame(mat, 0, 640, 480, 1);
        rig.detector.updateInfoWidget(); // under the caller's mutex: takes the event only
        QVERIFY(!rig.detector.hasPendingEvent());
        QVERIFY(rig.detector.heatmapLabel()->pixmap(Qt::ReturnByValue).isNull());
    }
    rig.waitForPicture();
    // One paint, of the newest event.
    QCOMPARE(shown.count(), 1);
    // Cell 0 would show at (1, 1) and cell 83 at (49, 33): only the newer one was painted.
    QCOMPARE(qAlpha(rig.picture().pixel(1, 1)), 0);
    QCOMPARE(qAlpha(rig.picture().pixel(49, 33)), 128);

    // Events taken while a paint runs: the newest is painted next, the rest never.
    for (const int cell : {0, 40, 83}) {
        rig.detector.addEvent(activityEvent(cellsWith(1200, {{cell, 5}})));
        rig.detector.drawOnFrame(mat, 0, 640, 480, 1);
        rig.detector.updateInfoWidget();
        // Delivers the queued start by hand, so cell 0 is already with the worker when cells 40
        // and 83 come. Cell 40 then waits and is replaced by cell 83.
        if (cell == 0)
            QCoreApplication::sendPostedEvents(&rig.detector, QEvent::MetaCall); // the paint starts
    }
    rig.waitForPicture();
    // One picture from the first round, then cell 0 and cell 83 from the second; cell 40 would
    // have made it 4.
    QCOMPARE(shown.count(), 3);
    QCOMPARE(qAlpha(rig.picture().pixel(1, 1)), 0);
    QCOMPARE(qAlpha(rig.picture().pixel(1, 17)), 0);
    QCOMPARE(qAlpha(rig.picture().pixel(49, 33)), 128);

    // The detector deleted while its picture is painted: nothing reaches it.
    auto *going = new ActivityIndexerDetector;
    QWidget video;
    going->createInfoWidget(&video);
    // A 1080p stream has 120 x 67 = 8040 cells, so these bytes weight every cell and leave a row
    // over. The large picture keeps the worker busy long enough for the deletion below to come
    // first.
    going->addEvent(activityEvent(QByteArray(8160, 100)));
    cv::Mat large(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
    going->drawOnFrame(large, 0, 1920, 1080, 1);
    going->updateInfoWidget();
    QCoreApplication::sendPostedEvents(going, QEvent::MetaCall); // the paint starts
    QVERIFY(going->renderOutstanding());
    delete going;
    // Lets the worker finish, then delivers whatever it posted: a result still bound for the
    // deleted detector would be handled here, inside this case.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}

// The worker's picture is today's, pixel for pixel: the cells painted by
// renderActivity on the GUI thread and put on a pixmap.
void TestActivityIndexerDetector::pictureAsPaintedInPlace_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("stream");
    QTest::addColumn<int>("active"); // one cell in `active` carries a weight
    QTest::newRow("1080p, every cell") << QSize(1920, 1080) << QSize(1920, 1080) << 1;
    // The stream's 120 columns share 476 px, so neighbouring cells lie under 4 px apart, at
    // fractional positions.
    QTest::newRow("tile of a 1080p stream, a quarter") << QSize(476, 268) << QSize(1920, 1080) << 4;
    QTest::newRow("odd sizes, a few") << QSize(1001, 333) << QSize(720, 576) << 13;
}

void TestActivityIndexerDetector::pictureAsPaintedInPlace()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, stream);
    QFETCH(int, active);
    // A fixed seed gives the same cells in every run, so a mismatch can be repeated.
    std::mt19937 rng(57);
    QByteArray cells((stream.width() / 16) * (stream.height() / 16), '\0');
    // With `active` 4, cells 0, 4, 8 and so on get a random byte and the rest stay zero; about
    // half of the random bytes are negative.
    for (int i = 0; i < cells.size(); ++i)
        cells[i] = i % active == 0 ? char(rng() % 256) : '\0'; // negative bytes mark nothing
    const QJsonObject event = activityEvent(cells);

    QImage reference(frame, QImage::Format_ARGB32);
    reference.fill(Qt::transparent);
    analytics::HeatMapPalette palette(255);
    ActivityIndexerDetector::setUpPalette(&palette);
    ActivityIndexerDetector::renderActivity(event.value("ActivityIndexerEvent").toObject(), stream.width(),
                                            stream.height(), &palette, &reference);
    // The reference takes the same way through a pixmap as the label's picture, so any rounding in
    // that conversion is equal on both sides.
    const QImage expected = QPixmap::fromImage(reference).toImage().convertToFormat(QImage::Format_ARGB32);

    Rig rig(frame);
    rig.detector.addEvent(event);
    rig.frame(frame.width(), frame.height(), stream.width(), stream.height());
    const QImage picture = rig.picture();
    QCOMPARE(picture.size(), frame);
    // Two blank pictures would also be equal, so the match below counts only if something was
    // painted.
    QVERIFY(!fullyTransparent(picture));
    QCOMPARE(picture, expected);
}

void TestActivityIndexerDetector::frameStaysUntouched()
{
    ActivityIndexerDetector detector;
    detector.addEvent(activityEvent(QByteArray(1200, 7)));
    cv::Mat frame(480, 640, CV_8UC3);
    // Random pixels, so that a write to the frame is unlikely to leave the old value in place.
    cv::randu(frame, 0, 256);
    // A deep copy: plain assignment of a cv::Mat shares the pixels and would follow any change to
    // the frame.
    const cv::Mat before = frame.clone();
    QCOMPARE(detector.drawOnFrame(frame, 0, 640, 480, 1), 0);
    detector.addEvent(activityEvent(QByteArray(1200, 7)));
    QCOMPARE(detector.drawOnFrame(frame, 142, 640, 480, 1), 142); // the chain passes through
    // The largest difference over all pixels and channels, so a single changed value fails the
    // case.
    QCOMPARE(cv::norm(frame, before, cv::NORM_INF), 0.0);
    detector.updateInfoWidget(); // no panel: nothing to do
}

void TestActivityIndexerDetector::panelCoversTheVideo()
{
    Rig rig(QSize(800, 600));
    QFrame *panel = rig.detector.infoWidget();
    QVERIFY(panel && !panel->isHidden());
    QCOMPARE(panel->objectName(), QStringLiteral("va-frame"));
    // Both the panel and its label must let the mouse through, or they would take the clicks meant
    // for the video beneath them.
    QVERIFY(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
    QLabel *label = rig.detector.heatmapLabel();
    QCOMPARE(label->objectName(), QStringLiteral("heatmap-label"));
    QVERIFY(label->hasScaledContents());
    QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));

    rig.frame(640, 480, 1920, 1080);
    // The panel takes the frame's size, not the stream's, and is centred: (800 - 640) / 2 = 80 and
    // (600 - 480) / 2 = 60.
    QCOMPARE(panel->geometry(), QRect(80, 60, 640, 480));
    rig.video.resize(1000, 500);
    // The panel's place is worked out anew with a frame after the resize: (1000 - 640) / 2 = 180
    // and (500 - 480) / 2 = 10.
    rig.frame(640, 480, 1920, 1080);
    QCOMPARE(panel->geometry(), QRect(180, 10, 640, 480));
}

// The dialog shows a sensitivity and the JSON holds its complement, 100 - sensitivity, with the
// sensitivity held to 0..100 first: 95 gives 5, 150 counts as 100 and gives 0, -20 counts as 0 and
// gives 100. Text that is no number counts as 0.
void TestActivityIndexerDetector::settings_data()
{
    QTest::addColumn<QString>("sensitivity");
    QTest::addColumn<int>("threshold");

    QTest::newRow("default 95") << "95" << 5;
    QTest::newRow("not a number") << "abc" << 100;
    QTest::newRow("above 100") << "150" << 0;
    QTest::newRow("negative") << "-20" << 100;
    QTest::newRow("empty") << "" << 100;
}

void TestActivityIndexerDetector::settings()
{
    QFETCH(QString, sensitivity);
    QFETCH(int, threshold);
    ActivityIndexerDetector detector;
    // The dialog's controls are found by object name, so renaming one in the detector breaks these
    // cases.
    auto *edit = detector.settingsDialog()->findChild<QLineEdit *>("alarm-threshold-edit");
    QVERIFY(edit);
    edit->setText(sensitivity);
    detector.settingsDialog()->findChild<QCheckBox *>("heatmap-checkbox")->setChecked(true);
    const QJsonObject settings = detector.getSettings();
    // The whole object is compared, so an extra key fails too. The depth of 250 is the slider's
    // untouched default, and the outer parentheses keep the macro from splitting at the commas.
    QCOMPARE(settings, (QJsonObject{{"AccumulationDepth", 250}, {"DetectorThreshold", threshold}, {"Heatmap", 1}}));
}

void TestActivityIndexerDetector::settingsAfterLoad()
{
    ActivityIndexerDetector detector;
    QDialog *dialog = detector.settingsDialog();
    auto *slider = dialog->findChild<QSlider *>("accumulation-depth-slider");
    auto *edit = dialog->findChild<QLineEdit *>("alarm-threshold-edit");
    auto *check = dialog->findChild<QCheckBox *>("heatmap-checkbox");
    auto *label = dialog->findChild<QLabel *>("accumulation-depth-label");
    QCOMPARE(label->text(), QStringLiteral("Анализируемое количество кадров: 250"));
    QCOMPARE(dialog->size(), QSize(230, 200));

    detector.setSettingsAfterLoad({{"AccumulationDepth", 100}, {"DetectorThreshold", 30}, {"Heatmap", 1}});
    QCOMPARE(slider->value(), 100);
    // The way back from the stored threshold: 100 - 30 = 70.
    QCOMPARE(edit->text(), QStringLiteral("70"));
    QVERIFY(check->isChecked());
    QCOMPARE(label->text(), QStringLiteral("Анализируемое количество кадров: 100"));

    // Missing keys: the slider falls to its minimum, the others stay.
    detector.setSettingsAfterLoad({{"Heatmap", "1"}});
    QCOMPARE(slider->value(), 25);
    QCOMPARE(edit->text(), QStringLiteral("70"));
    // The value was the text "1", not the number, and does not count as set.
    QVERIFY(!check->isChecked());
}

// init() runs the dialog in a loop of its own and returns only when that ends, so whatever acts on
// the dialog must be scheduled beforehand. Each pass needs a fresh detector, because its dialog
// serves one run.
void TestActivityIndexerDetector::wizardRunsTheDialog()
{
    QLabel video;
    QPixmap picture(320, 240);
    picture.fill(Qt::darkGray);
    video.setPixmap(picture);

    for (const bool apply : {true, false}) {
        ActivityIndexerDetector detector;
        QSignalSpy finished(&detector, &ActivityIndexerDetector::settingsWizardFinished);
        QPointer<QDialog> dialog = detector.settingsDialog();
        // Fires once the dialog's loop is running. With the dialog as context, the call is dropped
        // if the dialog is gone by then.
        QTimer::singleShot(0, dialog, [&] {
            if (apply)
                dialog->findChild<QPushButton *>()->click();
            else
                dialog->reject();
        });
        detector.init(5, &video, QStringLiteral("{\"AccumulationDepth\": 50}"));
        QCOMPARE(finished.count(), 1);
        // The detector lets go of the dialog at once, while the object itself may live a little
        // longer.
        QVERIFY(!detector.settingsDialog());
        if (apply) {
            // The result joins the depth loaded from the text given to init() with the width of
            // the picture on the label.
            const QString json = finished.at(0).at(0).toString();
            QVERIFY2(json.contains("\"AccumulationDepth\":50") && json.contains("\"Image.width\":320"),
                     qPrintable(json));
        } else {
            // A rejected dialog still reports its end, once, with an empty text instead of
            // settings.
            QCOMPARE(finished.at(0).at(0).toString(), QString());
        }
        QTRY_VERIFY(!dialog); // released once its loop has returned
        detector.init(5, &video, QString()); // no dialog any more: returns at once
    }

    // The detector deleted while its dialog runs: the loop ends, nothing reaches it.
    auto *going = new ActivityIndexerDetector;
    QPointer<QDialog> dialog = going->settingsDialog();
    QSignalSpy finished(going, &ActivityIndexerDetector::settingsWizardFinished);
    // Deletes the detector from inside its own init(), which is still on the stack: after the loop
    // ends, init() must not touch the object again.
    QTimer::singleShot(0, [going] { delete going; });
    going->init(5, &video, QString());
    QTRY_VERIFY(!dialog);
    // The spy outlives its sender, so its count can still be read: no end was reported.
    QCOMPARE(finished.count(), 0);
}

void TestActivityIndexerDetector::tileDoubleClickPassesThePanel()
{
    // Declared before the tile and so destroyed after it: the lambda below holds a reference to
    // this list for as long as the tile can emit.
    QList<QEvent::Type> filtered;
    FakeHost host;
    FFmpegPlayer tile(&host);
    tile.resize(400, 300);
    tile.show();
    // The double click goes through the native window, which has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&tile));
    ActivityIndexerDetector detector;
    detector.createInfoWidget(tile.videoLabel());
    detector.addEvent(activityEvent(QByteArray(1200, 4)));
    cv::Mat frame(300, 400, CV_8UC3, cv::Scalar(0, 0, 0));
    detector.drawOnFrame(frame, 0, 640, 480, 1);
    detector.updateInfoWidget();
    // The frame is as large as the tile, so the centred panel covers the video label exactly. Its
    // geometry is set within the call, while the picture comes later.
    QCOMPARE(detector.infoWidget()->geometry(), tile.videoLabel()->rect());
    QTRY_VERIFY(!detector.heatmapLabel()->pixmap(Qt::ReturnByValue).isNull());

    const QPoint inside(200, 150);
    QCOMPARE(tile.childAt(inside), tile.videoLabel()); // the panel takes no mouse input
    connect(&tile, &FFmpegPlayer::eventFilterSignal, this, [&](QEvent *event) { filtered.append(event->type()); });
    QSignalSpy doubleClicks(&tile, &FFmpegPlayer::mouseDoubleClickEvent);
    // Sent to the window rather than to a widget, so that Qt itself picks the receiver under the
    // point; sent straight to the label, the click would pass even with the panel in the way.
    QTest::mouseDClick(tile.windowHandle(), Qt::LeftButton, Qt::NoModifier, inside);
    QTRY_COMPARE(doubleClicks.count(), 1);
    // The double click must reach the tile's event filter signal as well as its own double click
    // signal.
    QVERIFY(filtered.contains(QEvent::MouseButtonDblClick));
}

QTEST_MAIN(TestActivityIndexerDetector)
#include "tst_activityindexerdetector.moc"
