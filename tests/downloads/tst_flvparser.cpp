// The FLV remuxer against real clips: its MP4 files are read back with
// ffprobe and decoded to the end with ffmpeg.

#include "downloads/flvparser.h"
#include "downloads/flvtags.h"
#include "downloads/mediaprobe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace brenvik::test;

namespace {

// Feeds `bytes` in pieces of `piece` bytes (0: whole, -1: random sizes).
bool remux(const QByteArray& bytes, int piece, const QString& out, QString* error = nullptr)
{
    // Each call gets a parser of its own, so no state from one way of cutting the body reaches the
    // next.
    FlvParser parser;
    parser.fileName = out;
    // The fixed seed gives the same random cuts on each run, so a failure with pieces of -1 can be
    // repeated.
    QRandomGenerator random(39);
    for (int pos = 0; pos < bytes.size();) {
        // bounded(1, 20000) returns 1 to 19999 and is never 0, so `pos` moves on with each turn
        // and the loop ends.
        int n = piece == 0 ? int(bytes.size()) : piece > 0 ? piece : int(random.bounded(1, 20000));
        // The last piece is cut to what is left: 10000 bytes in pieces of 4096 go in as 4096, 4096
        // and 1808.
        n = std::min<int>(n, int(bytes.size()) - pos);
        const QByteArray chunk = bytes.mid(pos, n);
        parser.parseData(chunk, n);
        pos += n;
    }
    // Called even if parsing has already failed, and before the error is read, so a failure while
    // the file is being finished counts too. With empty `bytes` this is the only call the parser
    // gets.
    parser.onStop();
    if (error)
        *error = parser.errorString();
    return !parser.failed();
}

} // namespace

// Qt Test calls a slot named with "_data" first to fill a table, then runs the slot of the same
// name once for each row. The tests that write files do so in a QTemporaryDir of their own, so
// rows can't see each other's output.
class TestFlvParser : public QObject
{
    Q_OBJECT
private slots:
    void remuxesRealClips_data();
    void remuxesRealClips();
    void refusesBadInput_data();
    void refusesBadInput();
    void skipsFrameTypesThreeToFive();
    void truncatedStreamGivesPlayableFile();
    void unwritableFileFails();
    void readsAmfNumbers();
    void g711SoundBecomesAac_data();
    void g711SoundBecomesAac();
    void steppedStampsReanchor_data();
    void steppedStampsReanchor();
    void sizeFromParameterSets_data();
    void sizeFromParameterSets();
    void soundOfEveryFormat_data();
    void soundOfEveryFormat();
    void equalStampsKeepEveryFrame_data();
    void equalStampsKeepEveryFrame();
};

void TestFlvParser::remuxesRealClips_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("source");  // what ffprobe reads the streams from
    for (const char* name : {"av.flv", "video.flv", "av-stereo.flv", "bframes.flv", "av-offset.flv"})
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(name);
    // FFmpeg's FLV reader does not know HEVC under id 10: its MP4 source instead.
    QTest::newRow("hevc.flv") << QStringLiteral("hevc.flv") << QStringLiteral("hevc.mp4");
}

void TestFlvParser::remuxesRealClips()
{
    QFETCH(QString, input);
    QFETCH(QString, source);
    const QByteArray bytes = readFile(media(input));
    QVERIFY2(!bytes.isEmpty(), qPrintable(input));
    const auto want = summarize(probe(media(source)));
    // Without this, a failed probe of the source could leave nothing to compare, and the loop
    // below would pass without checking a stream.
    QVERIFY(want.contains("video"));

    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("whole.mp4"));
    QString error;
    QVERIFY2(remux(bytes, 0, out, &error), qPrintable(error));
    const auto result = summarize(probe(out));
    // Compared before the loop, so a track that was lost or added fails here and the lookups below
    // find both sides.
    QCOMPARE(result.keys(), want.keys());
    for (const QString& kind : want.keys()) {
        const StreamSummary& w = want[kind];
        const StreamSummary& got = result[kind];
        QCOMPARE(got.codec, w.codec);
        QCOMPARE(got.packets, w.packets);
        QVERIFY2(got.ordered, qPrintable(kind));
        if (kind == "video") {
            QCOMPARE(got.keys, w.keys);
            QCOMPARE(got.pts, w.pts);  // composition times kept (B-frames)
        }
        // The limit is absolute, whatever the clip's length: 10.00 s against 10.04 s passes, 10.05
        // s fails.
        QVERIFY2(std::abs(got.duration - w.duration) <= 0.045,
                 qPrintable(QStringLiteral("%1: %2 s against %3 s").arg(kind).arg(got.duration).arg(w.duration)));
    }
    const QString errors = decodeErrors(out);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    // The same pictures, in the same order, as FFmpeg's own copy.
    const QString copy = dir.filePath("ffmpeg.mp4");
    // For an MP4 source the left side is true and no copy is made; the next line then hashes the
    // source itself.
    QVERIFY(source.endsWith(".mp4") || ffmpegCopy(media(source), copy));
    const QStringList pictures = pictureHashes(source.endsWith(".mp4") ? media(source) : copy);
    // Two empty lists would compare equal, so the reference must hold pictures before it is worth
    // comparing with.
    QVERIFY(!pictures.isEmpty());
    QCOMPARE(pictureHashes(out), pictures);

    // However the body is cut into pieces, the file is the same, byte for byte.
    const QByteArray whole = readFile(out);
    // Pieces of one byte split each multi-byte field of the stream, so the parser has to carry
    // half-read headers from call to call. The comparison also needs output that depends on the
    // input alone: a creation time written into the file would break it.
    for (int piece : {1, 7, 4096, -1}) {
        const QString cut = dir.filePath(QStringLiteral("out%1.mp4").arg(piece));
        QVERIFY2(remux(bytes, piece, cut, &error), qPrintable(error));
        QVERIFY2(readFile(cut) == whole, qPrintable(QStringLiteral("pieces of %1").arg(piece)));
    }
}

void TestFlvParser::refusesBadInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray av = readFile(media("av.flv"));
    QByteArray head;
    QByteArray noScript;
    // Type 18 is FLV script data, the tag that carries onMetaData. The remaining tags are joined
    // unchanged, so the "no script tag" row differs from the real clip in that one respect.
    for (const Tag& t : splitTags(av, &head))
        if (t.type != 18)
            noScript += t.bytes;
    // Seeded, so the "random" row holds the same 100000 bytes on each run.
    QRandomGenerator random(7);
    QByteArray noise(100000, 0);
    for (char& c : noise)
        c = char(random.bounded(256));
    QTest::newRow("html") << QByteArray("<html><body>Not found</body></html>\n");
    QTest::newRow("random") << noise;
    // 13 bytes are the 9-byte FLV header and the 4-byte previous-tag size that follows it, so no
    // tag has begun.
    QTest::newRow("header only") << av.left(13);
    // Ends after the signature, version and flags, before the 4-byte header length.
    QTest::newRow("five bytes") << av.left(5);
    // 13 bytes of head and the 11-byte tag header leave 16 bytes of the tag's body.
    QTest::newRow("cut in the script tag") << av.left(40);
    QTest::newRow("no script tag") << head + noScript;
    // The header length reads 0x7fffffff, the largest signed 32-bit value, so adding anything to
    // it in an int would overflow. The real clip follows from byte 9 on.
    QTest::newRow("huge header length") << QByteArray("FLV\x01\x05\x7f\xff\xff\xff", 9) + av.mid(9);
}

void TestFlvParser::refusesBadInput()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString out = dir.filePath("out.mp4");
    for (int piece : {0, 1, 4096}) {
        // The return value is left aside: what counts is that no file remains. The same path
        // serves all three piece sizes, as each turn has checked that it is free for the next.
        remux(bytes, piece, out);
        QVERIFY2(!QFile::exists(out), qPrintable(QString::number(piece)));
    }
}

void TestFlvParser::skipsFrameTypesThreeToFive()
{
    QByteArray head;
    QByteArray altered;
    int kept = 0;
    int index = 0;
    for (Tag t : splitTags(readFile(media("video.flv")), &head)) {
        // The tag header takes 11 bytes, so byte 11 is the first of the body: frame type in the
        // high four bits, codec id in the low four. Byte 12 is the AVC packet type, 1 for NAL
        // units and 0 for the sequence header, which must stay as it is for the video to decode.
        if (t.type == 9 && t.bytes.size() > 12 && uchar(t.bytes[12]) == 1) {  // NAL units
            // Inter frames (type 2) become types 3, 4, 5, 3 and so on, with codec id 7 kept: 0x27
            // turns into 0x37, 0x47, 0x57. One byte is overwritten in place, so the tag sizes
            // still hold.
            if ((uchar(t.bytes[11]) >> 4) == 2)
                t.bytes[11] = char(((3 + index++ % 3) << 4) | 7);
            else
                ++kept;
        }
        altered += t.bytes;
    }
    // The clip must have had frames of both kinds, or the test would prove nothing about skipping.
    QVERIFY(kept > 0 && index > 0);
    QTemporaryDir dir;
    const QString out = dir.filePath("keys.mp4");
    QVERIFY(remux(head + altered, 4096, out));
    const auto result = summarize(probe(out));
    QCOMPARE(result.value("video").packets, kept);
    // Packets and key frames both equal `kept`, so what remains is key frames alone.
    QCOMPARE(result.value("video").keys, kept);
}

void TestFlvParser::truncatedStreamGivesPlayableFile()
{
    const QByteArray bytes = readFile(media("av.flv"));
    QTemporaryDir dir;
    const QString out = dir.filePath("half.mp4");
    // The cut is made by byte count, without regard to where a tag ends. A body that stops early
    // still has to count as success.
    QVERIFY(remux(bytes.left(bytes.size() / 2 + 3), 7, out));
    const auto half = summarize(probe(out));
    const auto whole = summarize(probe(media("av.flv")));
    QVERIFY(half.value("video").packets > 0);
    // Shows that the file was made from the half: fewer pictures than the whole clip has.
    QVERIFY(half.value("video").packets < whole.value("video").packets);
    QVERIFY(half.value("audio").packets > 0);
    const QString errors = decodeErrors(out);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

void TestFlvParser::unwritableFileFails()
{
    QTemporaryDir dir;
    // The folder "missing" is not created, so the file can't be opened for writing.
    const QString out = dir.filePath("missing/out.mp4");
    FlvParser parser;
    parser.fileName = out;
    const QByteArray bytes = readFile(media("av.flv"));
    // Fed directly, not through remux(), so that the failure can be seen before onStop() is
    // called.
    parser.parseData(bytes, int(bytes.size()));
    QVERIFY(parser.failed());
    QVERIFY(!parser.errorString().isEmpty());
    // Stopping after a failure must be harmless and must not bring the file into being.
    parser.onStop();
    QVERIFY(!QFile::exists(out));
}

void TestFlvParser::readsAmfNumbers()
{
    // Writes a double as AMF0 does, most significant byte first: 1920 is 0x409E000000000000, so
    // the bytes are 40 9E and six zeros. The shifts give this order whatever the machine's own.
    auto bytesOf = [](double v) {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        QByteArray out(8, 0);
        for (int i = 0; i < 8; ++i)
            out[i] = char(bits >> (56 - 8 * i));
        return out;
    };
    QCOMPARE(FlvParser::readAmfNumber(bytesOf(1920).constData()), 1920);
    // A fraction gives 0 and is not cut down to 29; the next value, a whole number past the 32-bit
    // int range, gives 0 as well.
    QCOMPARE(FlvParser::readAmfNumber(bytesOf(29.97).constData()), 0);
    QCOMPARE(FlvParser::readAmfNumber(bytesOf(1e12).constData()), 0);
}

// G.711 from an IP camera: the video copied, the sound AAC of the same length.
void TestFlvParser::g711SoundBecomesAac_data()
{
    QTest::addColumn<QString>("clip");
    QTest::newRow("mu-law") << "mulaw.flv";
    QTest::newRow("A-law") << "alaw.flv";
}

void TestFlvParser::g711SoundBecomesAac()
{
    QFETCH(QString, clip);
    QTemporaryDir dir;
    const QString out = dir.filePath("g711.mp4");
    QString error;
    QVERIFY2(remux(readFile(media(clip)), 4096, out, &error), qPrintable(error));
    const auto want = summarize(probe(media(clip)));
    const auto got = summarize(probe(out));
    QCOMPARE(got.keys(), QStringList({"audio", "video"}));
    QCOMPARE(got.value("audio").codec, QStringLiteral("aac"));
    QCOMPARE(got.value("video").codec, want.value("video").codec);
    QCOMPARE(got.value("video").packets, want.value("video").packets);
    // The sound's packet count is not compared with the source's: AAC groups samples into frames
    // of its own, so the counts differ even when the length is right.
    QVERIFY(got.value("audio").ordered);
    // The helper returns a text that says what is wrong, and an empty one when the lengths fit.
    const QString lengths = soundAndVideoLengths(out, want.value("video").duration);
    QVERIFY2(lengths.isEmpty(), qPrintable(lengths));
    const QString errors = decodeErrors(out);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

// A camera reconnect inside the piece: the stamps of both tracks step back
// (or jump far ahead); the file plays the whole content at its own pace.
void TestFlvParser::steppedStampsReanchor_data()
{
    QTest::addColumn<qint64>("secondStart");  // the second part's first stamp, in ms
    QTest::addColumn<qint64>("received");     // the piece's length as the parser counts it
    // The clip lasts about 10 s. After a step back the second part counts on from the first: 10000
    // + 10000 = 20000 ms.
    QTest::newRow("back to 0") << qint64(0) << qint64(20000);
    QTest::newRow("back by 7 s") << qint64(3000) << qint64(20000);
    // A jump ahead stays in the parser's count, 70000 + 10000 = 80000 ms, though the file made
    // from it still plays for 20 s.
    QTest::newRow("a minute ahead") << qint64(70000) << qint64(80000);
}

void TestFlvParser::steppedStampsReanchor()
{
    QFETCH(qint64, secondStart);
    QFETCH(qint64, received);
    QByteArray head;
    const QList<Tag> tags = splitTags(readFile(media("av.flv")), &head);
    QByteArray first, second;
    for (Tag t : tags) {
        first += t.bytes;
        const bool media = t.type == 8 || t.type == 9;
        // Byte 12 is the packet type for AVC video and AAC sound alike, and 0 marks the decoder's
        // setup data.
        const bool sequenceHeader = t.bytes.size() > 12 && uchar(t.bytes[12]) == 0;
        // Script tags and sequence headers go into the first part alone, so the second has to play
        // with the setup already given.
        if (!media || sequenceHeader)
            continue;
        // Done after the unchanged bytes went into `first`. `t` is a copy, so the list keeps its
        // stamps: with a start of 3000, a tag at 40 ms moves to 3040.
        setStamp(&t.bytes, secondStart + stampOf(t.bytes));
        second += t.bytes;
    }
    QTemporaryDir dir;
    const QString out = dir.filePath("stepped.mp4");
    // remux() keeps its parser to itself, and receivedMs() is needed below.
    FlvParser parser;
    parser.fileName = out;
    const QByteArray bytes = head + first + second;
    for (int pos = 0; pos < bytes.size(); pos += 8192)
        parser.parseData(bytes.mid(pos, 8192), int(std::min<qsizetype>(8192, bytes.size() - pos)));
    parser.onStop();
    QVERIFY2(!parser.failed(), qPrintable(parser.errorString()));
    QVERIFY2(std::abs(parser.receivedMs() - received) <= 100, qPrintable(QString::number(parser.receivedMs())));
    const auto got = summarize(probe(out));
    const auto once = summarize(probe(media("av.flv")));
    for (const QString& kind : {QStringLiteral("video"), QStringLiteral("audio")}) {
        QVERIFY2(got.value(kind).ordered, qPrintable(kind));
        // Twice the packets means that no frame was dropped or merged where the stamps step.
        QCOMPARE(got.value(kind).packets, 2 * once.value(kind).packets);
        QVERIFY2(std::abs(got.value(kind).duration - 2 * once.value(kind).duration) <= 0.1,
                 qPrintable(QStringLiteral("%1: %2 s").arg(kind).arg(got.value(kind).duration)));
    }
    const QString errors = decodeErrors(out);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

// Metadata without "width" and "height": the size comes from the stream's SPS.
void TestFlvParser::sizeFromParameterSets_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("H.264") << "av.flv" << 640 << 360;
    QTest::newRow("HEVC") << "hevc.flv" << 320 << 180;
}

void TestFlvParser::sizeFromParameterSets()
{
    QFETCH(QString, clip);
    QFETCH(int, width);
    QFETCH(int, height);
    QByteArray head;
    QByteArray bytes;
    int renamed = 0;
    for (Tag t : splitTags(readFile(media(clip)), &head)) {
        if (t.type == 18) {  // keys of the same length the remuxer does not know
            for (const char* key : {"width", "height"}) {
                // Finds the key's first occurrence; -1 means that this tag has none. "width"
                // becomes "xidth" and "height" "xeight", so the length prefixes and the tag's size
                // stay true.
                const int at = int(t.bytes.indexOf(QByteArray(key)));
                if (at > 0) {
                    t.bytes[at] = 'x';
                    ++renamed;
                }
            }
        }
        bytes += t.bytes;
    }
    // If a key were left in place, the size could still come from the metadata and the test would
    // pass for the wrong reason.
    QCOMPARE(renamed, 2);
    QTemporaryDir dir;
    const QString out = dir.filePath("sized.mp4");
    QString error;
    QVERIFY2(remux(head + bytes, 4096, out, &error), qPrintable(error));
    const QJsonObject probed = probe(out);
    bool found = false;
    for (const QJsonValue& v : probed.value("streams").toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value("codec_type").toString() != "video")
            continue;
        found = true;
        QCOMPARE(o.value("width").toInt(), width);
        QCOMPARE(o.value("height").toInt(), height);
    }
    // Without a video stream the loop would have compared nothing and passed.
    QVERIFY(found);
    const QString errors = decodeErrors(out);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

// Every FLV sound: AAC and MP3 copied, the rest (Nellymoser, Speex, ADPCM,
// PCM) made AAC; the sound lasts as long as the picture, the picture is
// FFmpeg's own copy's.
void TestFlvParser::soundOfEveryFormat_data()
{
    // QTest stores a C string given to a row as a QString, so the columns have to be of that type
    // for QFETCH to match.
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("rate");
    // The rate is the one expected in the MP4, not the clip's: sound made AAC comes out at 16000
    // Hz, from 5512 Hz as from 22050 Hz, while copied sound keeps its 44100.
    const struct {
        const char* clip;
        const char* codec;
        int rate;
    } rows[] = {
        {"sound-nellymoser-8000.flv", "aac", 16000},  {"sound-nellymoser-11025.flv", "aac", 16000},
        {"sound-nellymoser-16000.flv", "aac", 16000}, {"sound-nellymoser-22050.flv", "aac", 16000},
        {"sound-libspeex-16000.flv", "aac", 16000},   {"sound-adpcm_swf-22050.flv", "aac", 16000},
        {"sound-pcm_s16le-11025.flv", "aac", 16000},  {"sound-pcm_u8-5512.flv", "aac", 16000},
        {"sound-libmp3lame-44100.flv", "mp3", 44100}, {"sound-aac-44100.flv", "aac", 44100},
    };
    for (const auto& row : rows)
        QTest::newRow(row.clip) << row.clip << row.codec << row.rate;
}

void TestFlvParser::soundOfEveryFormat()
{
    QFETCH(QString, clip);
    QFETCH(QString, codec);
    QFETCH(int, rate);
    const QString source = QStringLiteral(SMALL_MEDIA_DIR "/") + clip;
    QTemporaryDir dir;
    const QString out = dir.filePath("sound.mp4");
    QString error;
    QVERIFY2(remux(readFile(source), 4096, out, &error), qPrintable(error));
    const QJsonObject probed = probe(out);
    const auto got = summarize(probed);
    QCOMPARE(got.keys(), QStringList({"audio", "video"}));
    QCOMPARE(got.value("audio").codec, codec);
    // ffprobe writes the sample rate as a JSON string, so it goes through toString(); toInt() on
    // the value itself would give 0. Width and height are JSON numbers and need no such step.
    for (const QJsonValue& v : probed.value("streams").toArray())
        if (v.toObject().value("codec_type").toString() == "audio")
            QCOMPARE(v.toObject().value("sample_rate").toString().toInt(), rate);
    // All rows are held to one fixed length, not to a probe of their source.
    const QString lengths = soundAndVideoLengths(out, 3.9);
    QVERIFY2(lengths.isEmpty(), qPrintable(lengths));
    const QString copy = dir.filePath("ffmpeg.mp4");
    QVERIFY(ffmpegCopy(source, copy, true));
    QCOMPARE(pictureHashes(out), pictureHashes(copy));
    const QString errors = decodeErrors(out);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

// Tags that share a time stamp (as GStreamer's muxer stamps the first
// frames of x264 with B-frames 0) are a frame each: every picture of the
// piece, as FFmpeg's own copy has them.
void TestFlvParser::equalStampsKeepEveryFrame_data()
{
    QTest::addColumn<int>("first");   // the first of three video tags given one stamp
    QTest::newRow("the first three at 0") << 0;
    QTest::newRow("three in the middle") << 61;
}

void TestFlvParser::equalStampsKeepEveryFrame()
{
    QFETCH(int, first);
    int frames = 0;
    // The call also sets `frames`, the count that the packets and the reference pictures are
    // checked against.
    const QByteArray bytes = withEqualStamps(readFile(SMALL_MEDIA_DIR "/pyramid.flv"), first, &frames);
    // At least one frame has to follow the three. From 61 on they are 61, 62 and 63, so frame 64
    // must exist and the clip needs 65 frames or more.
    QVERIFY(frames > first + 3);
    QTemporaryDir dir;
    const QString built = dir.filePath("equal.flv");
    // FFmpeg reads from disk, so the altered clip is written out for it, and closed first so that
    // no bytes are still in the buffer.
    QFile file(built);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString out = dir.filePath("equal.mp4");
    QString error;
    QVERIFY2(remux(bytes, 4096, out, &error), qPrintable(error));
    const auto got = summarize(probe(out));
    QCOMPARE(got.value("video").packets, frames);
    QVERIFY(got.value("video").ordered);
    const QString copy = dir.filePath("ffmpeg.mp4");
    QVERIFY(ffmpegCopy(built, copy));
    const QStringList want = pictureHashes(copy);
    // Checks the reference itself: if FFmpeg's copy had lost frames too, two equally short lists
    // could match.
    QCOMPARE(want.size(), frames);
    QCOMPARE(pictureHashes(out), want);
    const QString errors = decodeErrors(out);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestFlvParser)
#include "tst_flvparser.moc"
