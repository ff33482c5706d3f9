#include "counting/vibe.h"
#include "counting/vibesubtractor.h"

#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <set>

using counting::VibeSubtractor;
using vibe::VIBE;

namespace {

// The subtractor's parameters.
VIBE makeModel(int channels)
{
    return VIBE(channels, 10, 1, 37, 2, 10);
}

// Values between low and high: any two pixels lie closer than the colour distance.
cv::Mat noise(cv::Size size, int type, int low, int high, uint64 seed)
{
    cv::Mat frame(size, type);
    cv::RNG rng(seed);
    rng.fill(frame, cv::RNG::UNIFORM, low, high + 1);
    return frame;
}

std::vector<uchar> modelBytes(const VIBE& model)
{
    const uchar* first = model.sample(0, 0, 0);
    return std::vector<uchar>(first, first + model.modelBytes());
}

bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

} // namespace

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(cv::Scalar)

class TestVibe : public QObject
{
    Q_OBJECT

private slots:
    void initFrameIsBackground_data()
    {
        QTest::addColumn<int>("channels");
        QTest::newRow("grey") << 1;
        QTest::newRow("colour") << 3;
        QTest::newRow("two channels") << 2;
    }

    void initFrameIsBackground()
    {
        QFETCH(int, channels);
        const cv::Mat frame = noise({64, 48}, CV_8UC(channels), 80, 110, 1);
        VIBE model = makeModel(channels);
        model.init(frame);
        QCOMPARE(model.modelBytes(), size_t(64 * 48 * 10 * channels));
        QCOMPARE(model.foreground().size(), frame.size());
        model.update(frame);
        QCOMPARE(cv::countNonZero(model.foreground()), 0);
    }

    // Every sample of a model made from a uniform frame is its value; a
    // sample matches only when every channel is closer than 37.
    void matchesBelowTheColourDistance_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<cv::Scalar>("shift");
        QTest::addColumn<int>("expected");
        QTest::newRow("grey +36") << 1 << cv::Scalar(36) << 0;
        QTest::newRow("grey +37") << 1 << cv::Scalar(37) << 255;
        QTest::newRow("grey -36") << 1 << cv::Scalar(-36) << 0;
        QTest::newRow("grey -37") << 1 << cv::Scalar(-37) << 255;
        QTest::newRow("colour 36 in all") << 3 << cv::Scalar(36, -36, 36) << 0;
        QTest::newRow("colour 37 in the first") << 3 << cv::Scalar(37, 0, 0) << 255;
        QTest::newRow("colour 37 in the last") << 3 << cv::Scalar(0, 0, -37) << 255;
    }

    void matchesBelowTheColourDistance()
    {
        QFETCH(int, channels);
        QFETCH(cv::Scalar, shift);
        QFETCH(int, expected);
        const cv::Mat base(20, 16, CV_8UC(channels), cv::Scalar::all(100));
        VIBE model = makeModel(channels);
        model.init(base);
        model.update(base + shift);
        QCOMPARE(cv::countNonZero(model.foreground() == expected), 20 * 16);
    }

    // Pixel (2, 2) of a model of black gets some samples of 200; the frame
    // of 200 is background there only from three matching samples on,
    // wherever they lie among the ten.
    void needsThreeMatchingSamples_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << 0 << 0 << 255;
        QTest::newRow("two at the start") << 0 << 2 << 255;
        QTest::newRow("two at the end") << 8 << 2 << 255;
        QTest::newRow("three at the start") << 0 << 3 << 0;
        QTest::newRow("three at the end") << 7 << 3 << 0;
        QTest::newRow("all ten") << 0 << 10 << 0;
    }

    void needsThreeMatchingSamples()
    {
        QFETCH(int, first);
        QFETCH(int, count);
        QFETCH(int, expected);
        VIBE model = makeModel(1);
        model.init(cv::Mat::zeros(5, 5, CV_8UC1));
        for (int s = first; s < first + count; ++s)
            *model.sample(2, 2, s) = 200;
        model.update(cv::Mat(5, 5, CV_8UC1, cv::Scalar(200)));
        const cv::Mat mask = model.foreground();
        QCOMPARE(int(mask.at<uchar>(2, 2)), expected);
        QCOMPARE(cv::countNonZero(mask), 24 + (expected ? 1 : 0));
    }

    // A frame the model cannot take raises OpenCV's assertion error and
    // changes nothing: mask, samples and random stream stay as they were,
    // so the model goes on exactly like a twin that never saw the frame.
    void refusesAFrameItCannotTake_data()
    {
        QTest::addColumn<cv::Mat>("frame");
        QTest::addColumn<QString>("text");
        const QString sizeOrChannels = "channels_ == img.channels() && size_ == img.size()";
        QTest::newRow("wider") << cv::Mat(cv::Mat::zeros(24, 33, CV_8UC1)) << sizeOrChannels;
        QTest::newRow("taller") << cv::Mat(cv::Mat::zeros(25, 32, CV_8UC1)) << sizeOrChannels;
        QTest::newRow("empty") << cv::Mat() << sizeOrChannels;
        QTest::newRow("colour") << cv::Mat(cv::Mat::zeros(24, 32, CV_8UC3)) << sizeOrChannels;
        QTest::newRow("16-bit") << cv::Mat(cv::Mat::zeros(24, 32, CV_16UC1)) << "img.depth() == CV_8U";
    }

    void refusesAFrameItCannotTake()
    {
        QFETCH(cv::Mat, frame);
        QFETCH(QString, text);
        const cv::Mat first = noise({32, 24}, CV_8UC1, 0, 255, 2);
        const cv::Mat second = noise({32, 24}, CV_8UC1, 0, 255, 3);
        VIBE model = makeModel(1);
        VIBE twin = makeModel(1);
        for (VIBE* m : {&model, &twin}) {
            m->init(first);
            m->update(second);
        }
        const cv::Mat maskBefore = model.foreground().clone();
        const std::vector<uchar> samplesBefore = modelBytes(model);

        try {
            model.update(frame);
            QFAIL("no error raised");
        } catch (const cv::Exception& e) {
            QCOMPARE(e.code, -215);
            QCOMPARE(QString::fromStdString(e.err), text);
            QCOMPARE(QString::fromStdString(e.func), QString("vibe::VIBE::update"));
        }
        QVERIFY(sameMat(model.foreground(), maskBefore));
        QVERIFY(modelBytes(model) == samplesBefore);

        model.update(first);
        twin.update(first);
        QVERIFY(sameMat(model.foreground(), twin.foreground()));
        QVERIFY(modelBytes(model) == modelBytes(twin));
    }

    void initRefusesAnotherChannelCount()
    {
        VIBE model = makeModel(1);
        const cv::Mat grey = noise({8, 6}, CV_8UC1, 0, 255, 4);
        model.init(grey);
        const std::vector<uchar> samplesBefore = modelBytes(model);
        try {
            model.init(cv::Mat::zeros(10, 10, CV_8UC3));
            QFAIL("no error raised");
        } catch (const cv::Exception& e) {
            QCOMPARE(e.code, -215);
            QCOMPARE(QString::fromStdString(e.err), QString("img.channels() == channels_"));
            QCOMPARE(QString::fromStdString(e.func), QString("vibe::VIBE::init"));
        }
        QCOMPARE(model.size(), cv::Size(8, 6));
        QVERIFY(modelBytes(model) == samplesBefore);
    }

    void neighboursFoldOntoTheBorder()
    {
        VIBE model = makeModel(1);
        model.init(cv::Mat::zeros(4, 5, CV_8UC1));
        const cv::Rect inside(0, 0, 5, 4);
        const int draws[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 12345, 32767};
        for (const cv::Point corner : {cv::Point(0, 0), cv::Point(4, 0), cv::Point(0, 3), cv::Point(4, 3)}) {
            for (int draw : draws)
                QVERIFY(inside.contains(model.neighbour(corner.x, corner.y, draw)));
        }
        // Row -1 and column -1 fold onto 0; the last of the block is the
        // pixel below and to the right.
        QCOMPARE(model.neighbour(0, 0, 0), cv::Point(0, 0));
        QCOMPARE(model.neighbour(0, 0, 8), cv::Point(1, 1));
        QCOMPARE(model.neighbour(4, 3, 8), cv::Point(4, 3));
        QCOMPARE(model.neighbour(4, 3, 0), cv::Point(3, 2));

        // Inside the frame the nine draws give the nine pixels of the block.
        std::set<std::pair<int, int>> block;
        for (int draw = 0; draw < 9; ++draw) {
            const cv::Point n = model.neighbour(2, 1, draw);
            QVERIFY(std::abs(n.x - 2) <= 1 && std::abs(n.y - 1) <= 1);
            block.insert({n.x, n.y});
        }
        QCOMPARE(block.size(), size_t(9));
    }

    // Background pixels refresh an own sample and a neighbour's in about one
    // frame in ten each, so about 2 % of the samples change per frame.
    void refreshesAboutOneInTen()
    {
        VIBE model = makeModel(1);
        model.init(cv::Mat(100, 100, CV_8UC1, cv::Scalar(100)));
        const cv::Mat brighter(100, 100, CV_8UC1, cv::Scalar(120));
        for (int frame = 0; frame < 10; ++frame) {
            model.update(brighter);
            QCOMPARE(cv::countNonZero(model.foreground()), 0);
        }
        const std::vector<uchar> samples = modelBytes(model);
        const double refreshed = double(std::count(samples.begin(), samples.end(), uchar(120))) / samples.size();
        // 1 - 0.98^10 = 0.183; own samples alone would give 0.096.
        QVERIFY2(refreshed > 0.15 && refreshed < 0.22, qPrintable(QString::number(refreshed)));
    }

    // The random table is the model's own: two models make the same masks
    // from the same frames, and making one leaves the C library's generator
    // where it was.
    void drawsTheSameOnEveryRun()
    {
        std::srand(7);
        const int expected = std::rand();
        std::srand(7);
        VIBE model = makeModel(1);
        VIBE twin = makeModel(1);
        QCOMPARE(std::rand(), expected);

        const cv::Mat first = noise({40, 30}, CV_8UC1, 0, 255, 5);
        model.init(first);
        twin.init(first);
        QVERIFY(modelBytes(model) == modelBytes(twin));
        int foreground = 0;
        for (int i = 0; i < 10; ++i) {
            const cv::Mat frame = noise({40, 30}, CV_8UC1, 0, 255, 6 + uint64(i % 3));
            model.update(frame);
            twin.update(frame);
            QVERIFY(sameMat(model.foreground(), twin.foreground()));
            foreground += cv::countNonZero(model.foreground());
        }
        QVERIFY(foreground > 0);
        QVERIFY(modelBytes(model) == modelBytes(twin));
    }

    // Frames of the model's channel count go as they are; colour becomes
    // grey for a grey model and grey becomes colour for a colour model; any
    // other frame is refused and leaves the mask as it was.
    void subtractorAdaptsTheFrame_data()
    {
        QTest::addColumn<int>("modelChannels");
        QTest::addColumn<int>("frameChannels");
        QTest::addColumn<bool>("taken");
        QTest::newRow("grey to grey") << 1 << 1 << true;
        QTest::newRow("colour to grey") << 1 << 3 << true;
        QTest::newRow("colour to colour") << 3 << 3 << true;
        QTest::newRow("grey to colour") << 3 << 1 << true;
        QTest::newRow("four channels to grey") << 1 << 4 << false;
        QTest::newRow("four channels to colour") << 3 << 4 << false;
    }

    void subtractorAdaptsTheFrame()
    {
        QFETCH(int, modelChannels);
        QFETCH(int, frameChannels);
        QFETCH(bool, taken);
        VibeSubtractor subtractor(modelChannels);
        const cv::Mat background(30, 40, CV_8UC(frameChannels), cv::Scalar::all(30));
        cv::Mat withBlock = background.clone();
        withBlock(cv::Rect(10, 5, 8, 6)).setTo(cv::Scalar::all(220));

        cv::Mat mask(1, 1, CV_8UC1, cv::Scalar(7));
        if (taken) {
            subtractor.init(background);
            subtractor.apply(withBlock, mask);
            QCOMPARE(subtractor.model().channels(), modelChannels);
            QCOMPARE(cv::countNonZero(mask), 8 * 6);
            QCOMPARE(cv::countNonZero(mask(cv::Rect(10, 5, 8, 6))), 8 * 6);
            return;
        }
        QVERIFY_EXCEPTION_THROWN(subtractor.init(background), cv::Exception);
        QVERIFY_EXCEPTION_THROWN(subtractor.apply(withBlock, mask), cv::Exception);
        QCOMPARE(mask.size(), cv::Size(1, 1));
        QCOMPARE(int(mask.at<uchar>(0, 0)), 7);
    }

    // A white box crossing a noisy dark scene in colour, with a speck and a
    // thin line that change every frame: after the opening the mask is the
    // box, clipped to the frame, and nothing else.
    void movingBoxIsTheMask()
    {
        const cv::Size size(160, 120);
        const cv::Size box(16, 12);
        auto makeFrame = [&](int step, cv::Rect* where) {
            cv::Mat frame = noise(size, CV_8UC3, 32, 48, 100 + uint64(step));
            const cv::Rect boxRect = cv::Rect(cv::Point(4 * step - 16, 20 + step), box) & cv::Rect({0, 0}, size);
            if (step > 0)
                frame(boxRect).setTo(cv::Scalar::all(255));
            frame.at<cv::Vec3b>(100 + step % 15, 2 + step) = cv::Vec3b(255, 255, 255);
            cv::line(frame, {150, 80 + step % 5}, {150, 110}, cv::Scalar::all(250), 1);
            frame(cv::Rect(120, 90 + step % 3, 20, 2)).setTo(cv::Scalar::all(250));
            *where = step > 0 ? boxRect : cv::Rect();
            return frame;
        };

        VibeSubtractor subtractor(1);
        cv::Rect boxRect;
        subtractor.init(makeFrame(0, &boxRect));
        cv::Mat mask;
        for (int step = 1; step <= 40; ++step) {
            const cv::Mat frame = makeFrame(step, &boxRect);
            subtractor.apply(frame, mask);
            cv::Mat expected = cv::Mat::zeros(size, CV_8UC1);
            expected(boxRect).setTo(255);
            QVERIFY2(sameMat(mask, expected), qPrintable(QString("step %1: %2 foreground pixels, box %3")
                                                             .arg(step)
                                                             .arg(cv::countNonZero(mask))
                                                             .arg(boxRect.area())));
            if (step == 20) {
                const QString dir = QCoreApplication::applicationDirPath();
                QVERIFY(cv::imwrite((dir + "/vibe-moving-box-frame.png").toStdString(), frame));
                QVERIFY(cv::imwrite((dir + "/vibe-moving-box-mask.png").toStdString(), mask));
                qInfo("mask of step 20 written to %s", qPrintable(dir + "/vibe-moving-box-mask.png"));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestVibe)
#include "tst_vibe.moc"
