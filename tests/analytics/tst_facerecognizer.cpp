/*
 * Tests FaceRecognizer, which frames tracked faces on the video and lists recognised ones in a
 * side panel. An event passes through three stages: addEvent queues it, drawOnFrame takes the due
 * ones and keeps them as pending, and updateInfoWidget collects the pending faces and queues a
 * call that builds the panel's items. The Panel helper runs these steps by hand, so tests can stop
 * between them. The order matters: a refresh without a draw before it has nothing to list. Further
 * tests cover how many faces fit, damaged pictures, the service clock and the journal link.
 */
#include "analytics/facerecognizer.h"
#include "support/canaryframe.h"
#include "service/servicesession.h"
#include "standin/faceplatefeed.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QDesktopServices>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QUrl>

#include <utility>

using analytics::FaceRecognizer;
using brenvik::test::CanaryFrame;

namespace {

const cv::Vec3b green(0, 200, 0);

// With the default "PTS" of 0 the event is due on any frame.
QJsonObject faceEvent(const QJsonArray &items, double pts = 0)
{
    return {{"PTS", pts}, {"FaceRecognitionEvents", items}};
}

// `extra` goes in last, so it can replace the defaults as well as add to them.
QJsonObject recognised(const QString &name, const QJsonObject &extra = {})
{
    QJsonObject item{{"TrackOnly", 0}, {"Face", QJsonArray{10, 10, 20, 20}},
                     {"Persons", QJsonArray{QJsonObject{{"Name", name}}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        item.insert(it.key(), it.value());
    return item;
}

QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGray);
    // The temporary painter is destroyed at the end of this statement, so painting is finished
    // before the image is saved.
    QPainter(&image).fillRect(0, 0, width / 2, height, Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A JPEG whose frame header declares another size than its data holds.
QByteArray declaring(QByteArray bytes, quint16 width, quint16 height)
{
    // Finds the baseline frame header, marker FF C0. After the marker come two bytes of length and
    // one of precision, so the height is at +5 and the width at +7, high byte first. The input
    // must contain this marker, or the writes would land at the wrong place.
    const int sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xff);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xff);
    return bytes;
}

// Stands in for the desktop browser.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls its handler by name, so this has to be a slot of a QObject.
    void open(const QUrl &url) { urls.append(url); }
};

// The panel of a detector on a video area of `height`.
struct Panel
{
    // Takes ownership of the detector passed in, or makes one. `video` is declared before
    // `detector` and so already exists when the panel is created in it.
    explicit Panel(int height, FaceRecognizer *d = nullptr) : detector(d ? d : new FaceRecognizer)
    {
        video.resize(640, height);
        detector->createInfoWidget(&video);
    }
    // The destructor's body runs before the members are destroyed, so the detector goes while
    // `video` still exists.
    ~Panel() { delete detector; }
    // Widgets from top to bottom. Layout entries that hold no widget are skipped.
    QList<QWidget *> items() const
    {
        QList<QWidget *> widgets;
        QLayout *layout = detector->infoWidget()->layout();
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget *w = layout->itemAt(i)->widget())
                widgets.append(w);
        return widgets;
    }
    // A face without a name label gives "-", which keeps the list as long as the panel.
    QStringList names() const
    {
        QStringList result;
        for (QWidget *item : items()) {
            auto *person = item->findChild<QLabel *>("person-label");
            result.append(person ? person->text() : QString("-"));
        }
        return result;
    }
    // The refresh under the stream's mutex, then the item building it queues.
    void refresh()
    {
        detector->updateInfoWidget();
        // Delivers the queued call at once and to this detector only, without running an event
        // loop.
        QCoreApplication::sendPostedEvents(detector, QEvent::MetaCall);
    }
    // The picture is thrown away. The call is made for its side effect of moving due events to the
    // pending ones.
    void draw(double time = 0)
    {
        CanaryFrame f(320, 180);
        detector->drawOnFrame(f.frame, 0, 1920, 1080, time);
    }
    QWidget video;
    FaceRecognizer *detector;
};

} // namespace

class TestFaceRecognizer : public QObject
{
    Q_OBJECT

private slots:
    void trackedFacesFramed()
    {
        FaceRecognizer detector;
        CanaryFrame f(1920, 1080);
        QCOMPARE(detector.drawOnFrame(f.frame, 5, 1920, 1080, 0), 5); // nothing due
        detector.addEvent(faceEvent({QJsonObject{{"TrackOnly", 1}, {"Face", QJsonArray{10, 20, 30, 40}}}}));
        // The detector adds 30 to the running value when it has something to show: 5 + 30 = 35.
        QCOMPARE(detector.drawOnFrame(f.frame, 5, 1920, 1080, 0), 35);
        // 10% of 1920 is 192 and 20% of 1080 is 216. The opposite corner is at 40% and 60%, that
        // is (768, 648).
        QCOMPARE(f.at(192, 216), green);
        QCOMPARE(f.at(768, 648), green);
        QCOMPARE(f.at(192, 432), green);
        QCOMPARE(f.at(480, 432), cv::Vec3b(0, 0, 0));
        // Three pixels left of the line's centre, just beyond a 3 px line.
        QCOMPARE(f.at(189, 216), cv::Vec3b(0, 0, 0));
        // Held on the frames after it (how long: tst_facedetector), not given again.
        f.clear();
        QCOMPARE(detector.drawOnFrame(f.frame, 0, 1920, 1080, 0), 30);
        QCOMPARE(f.at(192, 216), green);
        // The second draw only repeated the held outline. Had it passed the event on again, two
        // would be pending and faces would be listed twice.
        QCOMPARE(detector.pendingEventCount(), 1);
        QCOMPARE(f.outsideWritten(), QString());
    }

    // "TrackOnly" non-zero: framed; 0: listed; absent: neither.
    void trackOnly_data()
    {
        QTest::addColumn<QJsonValue>("trackOnly");
        QTest::addColumn<bool>("framed");
        QTest::addColumn<bool>("listed");
        QTest::newRow("1") << QJsonValue(1) << true << false;
        QTest::newRow("0") << QJsonValue(0) << false << true;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false << false;
        // The text "1" is not a number and reads as 0, so the face is listed and not framed.
        QTest::newRow("text") << QJsonValue("1") << false << true;
    }
    void trackOnly()
    {
        QFETCH(QJsonValue, trackOnly);
        QJsonObject item{{"Face", QJsonArray{10, 10, 20, 20}}};
        // The "absent" row must leave the key out altogether, as a 0 would mean listed.
        if (!trackOnly.isUndefined())
            item.insert("TrackOnly", trackOnly);
        Panel p(400);
        p.detector->addEvent(faceEvent({item}));
        CanaryFrame f(320, 180);
        p.detector->drawOnFrame(f.frame, 0, 1920, 1080, 0);
        // (32, 18) is 10% of 320 x 180, the outline's upper left corner.
        QTEST(f.at(32, 18) == green, "framed");
        p.refresh();
        QTEST(!p.items().isEmpty(), "listed");
    }

    void dueEventsAllListed()
    {
        Panel p(1000);
        p.detector->addEvent(faceEvent({recognised("one")}, 1000));
        p.detector->addEvent(faceEvent({recognised("two"), recognised("three")}, 2000));
        p.detector->addEvent(faceEvent({QJsonObject{{"TrackOnly", 1}, {"Face", QJsonArray{50, 50, 10, 10}}}}, 3000));
        p.detector->addEvent(faceEvent({recognised("later")}, 9000));
        CanaryFrame f(320, 180);
        // A "PTS" of 3000 is due at frame time 3, so 1000 to 3000 are taken in one draw and 9000
        // stays queued.
        QCOMPARE(p.detector->drawOnFrame(f.frame, 0, 1920, 1080, 3), 30);
        QCOMPARE(f.at(160, 90), green); // the last due event is drawn
        QCOMPARE(p.detector->queuedEventCount(), 1);
        p.refresh();
        // Newest on top, and within one event the later face stands above the earlier one. The
        // event for time 3 only frames a face and adds no entry.
        QCOMPARE(p.names(), QStringList({"three", "two", "one"}));
        QCOMPARE(p.detector->pendingEventCount(), 0);
        p.refresh(); // nothing new
        QCOMPARE(p.items().size(), 3);
    }

    // Frames may outrun the panel's updates: every face still gets listed.
    void framesBetweenUpdates()
    {
        Panel p(1000);
        p.detector->addEvent(faceEvent({recognised("first")}, 1000));
        p.draw(1);
        p.detector->addEvent(faceEvent({recognised("second")}, 2000));
        p.draw(2);
        // A frame with no new event must not lose what the earlier frames left pending.
        p.draw(3);
        p.refresh();
        QCOMPARE(p.names(), QStringList({"second", "first"}));

        // Bounded: only the newest events wait.
        for (int i = 0; i < FaceRecognizer::MaxPendingEvents + 20; ++i) {
            p.detector->addEvent(faceEvent({recognised(QString::number(i))}));
            p.draw();
        }
        QCOMPARE(p.detector->pendingEventCount(), FaceRecognizer::MaxPendingEvents);
    }

    // The refresh runs under the analytics mutex: it only takes the faces;
    // pictures are decoded and items built by one queued call after it.
    void picturesDecodedAfterTheRefresh()
    {
        Panel p(1000);
        const QString picture = QString(jpeg(120, 160).toBase64());
        for (const char *name : {"a", "b"}) {
            p.detector->addEvent(faceEvent({recognised(name, {{"FaceImage", picture}})}));
            p.draw();
            // The pending faces are taken at once, but no item exists until the queued call is
            // delivered.
            p.detector->updateInfoWidget();
            QVERIFY(p.items().isEmpty());
            QCOMPARE(p.detector->pendingEventCount(), 0);
        }
        // Both refreshes are served here, and the later face still ends up on top.
        QCoreApplication::sendPostedEvents(p.detector, QEvent::MetaCall);
        QCOMPARE(p.names(), QStringList({"b", "a"}));
        for (QWidget *item : p.items())
            QVERIFY(!item->findChild<QLabel *>("image-label")->pixmap(Qt::ReturnByValue).isNull());
        // A detector deleted with its call queued: nothing runs.
        p.detector->addEvent(faceEvent({recognised("c")}));
        p.draw();
        p.detector->updateInfoWidget();
        // The exchange leaves a new detector in `p` for its destructor to delete. Qt drops the
        // events posted to a QObject when it is destroyed, so the queued call goes with the old
        // one.
        delete std::exchange(p.detector, new FaceRecognizer);
        QCoreApplication::sendPostedEvents();
    }

    void panelTrimmed()
    {
        Panel p(300); // 300 px: two faces (10 + 2 x 110 + 10 + 10 of margins and spacing)
        QCOMPARE(p.detector->infoWidget()->width(), 250);
        // A child of a window that was never shown reports itself as not visible, so visibility
        // can be asked for only when `video` is shown.
        QVERIFY(p.detector->infoWidget()->isVisible() || !p.video.isVisible());
        for (const char *name : {"a", "b", "c"}) {
            p.detector->addEvent(faceEvent({recognised(name)}));
            p.draw();
            p.refresh();
        }
        // Two faces need 10 + 110 + 10 + 110 + 10 = 250 px and a third would need 370, so the
        // oldest one is removed.
        QCOMPARE(p.names(), QStringList({"c", "b"}));
        QCOMPARE(p.detector->infoWidget()->height(), 300);
        // One event with more faces than fit: the last two stay and push out those already listed.
        p.detector->addEvent(faceEvent({recognised("d"), recognised("e"), recognised("f")}));
        p.draw();
        p.refresh();
        QCOMPARE(p.names(), QStringList({"f", "e"}));
        // The panel's 250 px less a margin of 10 on each side.
        QCOMPARE(p.items().first()->size(), QSize(230, 110));
    }

    // As many faces as the panel holds whole (margins and spacing 10): the
    // height / 110 count would cut the last one off on tall tiles.
    void panelHoldsWhatFits_data()
    {
        // n faces take 10 + n x 120 px. For 900 that is 850 with seven and 970 with eight, while
        // 900 / 110 would allow eight.
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("faces");
        QTest::newRow("250: two exactly") << 250 << 2;
        QTest::newRow("249: one") << 249 << 1;
        QTest::newRow("900 (a 1 x 1 tile): seven, not eight") << 900 << 7;
        QTest::newRow("100: none") << 100 << 0;
    }
    void panelHoldsWhatFits()
    {
        QFETCH(int, height);
        QFETCH(int, faces);
        Panel p(height);
        QJsonArray items;
        for (int i = 0; i < 10; ++i)
            items.append(recognised(QString::number(i)));
        p.detector->addEvent(faceEvent(items));
        p.draw();
        p.refresh();
        QCOMPARE(p.items().size(), faces);
        // The window is never shown, so the layout has to be run by hand before the items have
        // their real positions.
        p.detector->infoWidget()->layout()->activate();
        // QRect's bottom() is the last row inside the rectangle, so it must be strictly less than
        // the height.
        for (QWidget *item : p.items())
            QVERIFY2(item->geometry().bottom() < height, qPrintable(QString::number(item->geometry().bottom())));
    }

    void faceItem_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<QString>("border");
        QTest::addColumn<QStringList>("texts"); // the labels after the time, without the link
        QTest::newRow("known") << recognised("Иван", {{"Gender", "M"}, {"Age", 41}}) << "#00ff00"
                               << QStringList{"Пол: мужской", "Возраст: 41", "Иван"};
        // It is the presence of "Persons" that makes the border green. An empty list gives neither
        // a name nor the label for an unknown face.
        QTest::newRow("persons empty")
            << QJsonObject{{"TrackOnly", 0}, {"Persons", QJsonArray()}} << "#00ff00" << QStringList{};
        QTest::newRow("names further down")
            << QJsonObject{{"TrackOnly", 0}, {"Persons", QJsonArray{QJsonObject{}, QJsonObject{{"Name", "Б"}}}}}
            << "#00ff00" << QStringList{"Б"};
        // Without "Persons" the face is unknown and its border is red.
        QTest::newRow("persons absent") << QJsonObject{{"TrackOnly", 0}} << "#ff0000" << QStringList{"Неизвестный"};
        // Only a capital "M" is read as male, other text as female. An age that is not a number
        // shows as 0.
        QTest::newRow("gender m") << QJsonObject{{"TrackOnly", 0}, {"Gender", "m"}, {"Age", "x"}} << "#ff0000"
                                  << QStringList{"Пол: женский", "Возраст: 0", "Неизвестный"};
        // A name comes from outside and must appear as typed. The labels are plain text, so Qt
        // does not interpret tags or entities in them.
        QTest::newRow("markup as typed")
            << recognised("<i>Ян</i> &amp;") << "#00ff00" << QStringList{"<i>Ян</i> &amp;"};
    }
    void faceItem()
    {
        QFETCH(QJsonObject, item);
        QFETCH(QString, border);
        QFETCH(QStringList, texts);
        Panel p(400);
        p.detector->addEvent(faceEvent({item}));
        p.draw();
        p.refresh();
        QCOMPARE(p.items().size(), 1);
        QWidget *face = p.items().first();
        QCOMPARE(face->objectName(), QString("face-item"));
        QVERIFY(face->styleSheet().contains("border: 1px solid " + border));
        QStringList shown;
        // The order of the labels is compared too, as findChildren returns them in the order of
        // the parent's child list.
        for (QLabel *label : face->findChildren<QLabel *>()) {
            if (label->objectName() == "time-label") {
                QVERIFY(QDateTime::fromString(label->text(), "HH:mm:ss dd.MM.yyyy").isValid());
            } else if (label->objectName() != "image-label" && label->objectName() != "browser-label") {
                QCOMPARE(label->textFormat(), Qt::PlainText);
                QCOMPARE(label->size(), QSize(120, 16));
                shown.append(label->text());
            }
        }
        QCOMPARE(shown, texts);
    }

    // A face card's time is the service's wall clock, here two days and
    // more ahead of this machine's.
    void faceTimeIsTheServiceClock()
    {
        brenvik::test::StandinFixture standin;
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        // 190800 seconds, well over a day, so a card that used this machine's clock could not pass
        // the last check.
        standin->setClockShift(2 * 86400 + 5 * 3600);
        // Asks for the time after the shift is set and before the face is built.
        QVERIFY(getCurrentTime().isValid());
        Panel p(400);
        p.detector->addEvent(faceEvent({recognised("Иван")}));
        p.draw();
        p.refresh();
        QCOMPARE(p.items().size(), 1);
        auto *time = p.items().first()->findChild<QLabel *>("time-label");
        QVERIFY(time);
        const QDateTime shown = QDateTime::fromString(time->text(), "HH:mm:ss dd.MM.yyyy");
        // A few seconds are allowed because the card shows whole seconds and time passes before
        // the comparison.
        QVERIFY2(qAbs(shown.secsTo(serverNow())) <= 5, qPrintable(time->text()));
        QVERIFY2(qAbs(shown.secsTo(QDateTime::currentDateTime())) > 86400, qPrintable(time->text()));
        // Ends the session so that the shifted service is not carried over into later tests.
        resetSession();
    }

    void faceImage_data()
    {
        QTest::addColumn<QString>("base64");
        QTest::addColumn<bool>("shown");
        // The picture is 120 x 160 but the result is 90 x 90, so it does not keep the source's
        // shape.
        QTest::newRow("jpeg") << QString(jpeg(120, 160).toBase64()) << true;
        QTest::newRow("not base64") << "@@@not base64@@@" << false;
        QTest::newRow("not a jpeg") << QString(QByteArray("GIF89a garbage").toBase64()) << false;
        QTest::newRow("cut short") << QString(jpeg(120, 160).left(200).toBase64()) << false;
        // Here the header promises 3.6 billion pixels for a 64 x 64 picture.
        QTest::newRow("declares 60000 x 60000") << QString(declaring(jpeg(64, 64), 60000, 60000).toBase64()) << false;
        // Only 50000 pixels in all, yet still refused, so a small total does not make up for one
        // long side.
        QTest::newRow("declares 5000 x 10") << QString(declaring(jpeg(64, 64), 5000, 10).toBase64()) << false;
        QTest::newRow("empty") << QString() << false;
    }
    void faceImage()
    {
        QFETCH(QString, base64);
        QFETCH(bool, shown);
        const QImage image = FaceRecognizer::decodeFaceImage(base64);
        QCOMPARE(!image.isNull(), shown);
        if (shown)
            QCOMPARE(image.size(), QSize(90, 90));

        // In the panel: a bad picture leaves the label empty, the rest is built.
        Panel p(400);
        // The same text goes through the panel as well. A picture that fails to decode must not
        // cost the face its card or its name.
        p.detector->addEvent(faceEvent({recognised("Анна", {{"FaceImage", base64}})}));
        p.draw();
        p.refresh();
        QCOMPARE(p.names(), QStringList{"Анна"});
        auto *label = p.items().first()->findChild<QLabel *>("image-label");
        QCOMPARE(label->size(), QSize(90, 90));
        QCOMPARE(!label->pixmap(Qt::ReturnByValue).isNull(), shown);
    }

    // The journal link opens the service's faces page in the desktop browser.
    void journalLink()
    {
        brenvik::test::StandinFixture standin;
        QVERIFY(standin.start());
        UrlRecorder handler;
        const QList<QUrl> &opened = handler.urls;
        // Registered for the whole process: from here on an http link calls open() on the recorder
        // and starts no browser.
        QDesktopServices::setUrlHandler("http", &handler, "open");

        Panel p(400);
        // Mouse clicks need a window that is really shown, unlike in the other panel tests.
        p.video.show();
        p.detector->addEvent(faceEvent({recognised("Анна")}));
        p.draw();
        p.refresh();
        auto *link = p.items().first()->findChild<QLabel *>("browser-label");
        QCOMPARE(link->textFormat(), Qt::RichText);
        QVERIFY(link->text().contains(">Журнал</a>"));
        QVERIFY(QTest::qWaitForWindowExposed(&p.video));
        // The click has to land on the link's text, near the left end of the label, or no link is
        // activated.
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(10, 8));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), QUrl(baseUrl() + "/account/analytics/faces"));
        QCOMPARE(opened.first().toString(), "http://" + standin.hostPort() + "/account/analytics/faces");
        QDesktopServices::unsetUrlHandler("http");
    }

    // What the demo's recognition module sends: tracked faces framed, a
    // recognised face with its picture every tenth reply.
    void standinFacesListed()
    {
        // 1000 px hold eight faces (10 + 8 x 120 = 970), so none of the four expected ones is
        // trimmed.
        Panel p(1000);
        for (int tick = 0; tick < 40; ++tick) {
            p.detector->addEvent(standin::faceRecognitionContent(tick));
            CanaryFrame f(320, 180);
            // 30 on each tick means there is an outline to draw on every frame, also on those
            // where a recognised face arrives.
            QCOMPARE(p.detector->drawOnFrame(f.frame, 0, 1920, 1080, 0), 30);
            QVERIFY(cv::countNonZero(f.frame.reshape(1)) > 0);
            QCOMPARE(f.outsideWritten(), QString());
            p.refresh();
        }
        // 40 replies with a recognised face in every tenth make four, newest first, so the list
        // reads backwards in time.
        QCOMPARE(p.names(), QStringList({"Неизвестный", "Петрова Анна", "Неизвестный", "Иванов Сергей"}));
        for (QWidget *item : p.items())
            QVERIFY(!item->findChild<QLabel *>("image-label")->pixmap(Qt::ReturnByValue).isNull());
    }

    void settingsAndFlags()
    {
        FaceRecognizer detector;
        analytics::FaceRecognizerWithDemographics demographics;
        QCOMPARE(detector.getSettings(), QJsonObject({{"FaceDetectorType", 1}}));
        QVERIFY(!detector.spareFlag());
        QCOMPARE(detector.maxFramesPerSecond(), 0);
        QCOMPARE(int(demographics.type()), 13);
        // An event of another module is neither drawn nor listed.
        Panel p(400);
        // The event is due, with a "PTS" of 0, but has no "FaceRecognitionEvents". The running
        // value of 4 comes back unchanged and the panel stays empty.
        p.detector->addEvent(QJsonObject{{"PTS", 0}, {"FaceDetectionEvents", QJsonArray()}});
        CanaryFrame f(64, 64);
        QCOMPARE(p.detector->drawOnFrame(f.frame, 4, 64, 64, 0), 4);
        p.refresh();
        QVERIFY(p.items().isEmpty());
    }
};

BRENVIK_TEST_MAIN(TestFaceRecognizer)
#include "tst_facerecognizer.moc"
