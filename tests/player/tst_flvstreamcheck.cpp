// What an FLV stream may announce before it is played: the picture size of
// hand-built H.264 and HEVC parameter sets at the edges of the bound, and
// the stream check fed by the FLV reader as both stream threads feed it
// (metadata, configuration records, parameter sets in-band, tags without
// media); then the size guard in front of libavformat's own stream analysis.

#include "parametersetbytes.h"
#include "playertestsupport.h"

#include "player/ffmpegthread.h"
#include "player/flvstreamcheck.h"
#include "player/flvtagreader.h"
#include "player/parametersets.h"
#include "player/picturesizeguard.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace flvtest;
using playertest::mediaPath;

// Lets addColumn() and QFETCH carry the enum. The macro specialises a Qt template and has to stand
// outside the anonymous namespace below.
Q_DECLARE_METATYPE(AnnouncedSize::Kind)

namespace {

// The bound counts pixels. The rows below show that a side past 16384 is refused as well, however
// few pixels the picture has.
constexpr qint64 Bound = FFmpegThread::MaxPicturePixels;

// The reader and the check wired as the stream threads wire them.
class CheckingSink : public FlvTagSink
{
public:
    // The reader is handed this sink while the sink is still being built. Tags come through
    // feed(), by which time both members exist.
    CheckingSink() : reader(this), check(Bound) {}
    // The name of the script tag is ignored. The check gets what the reader has gathered from
    // metadata by the time of this call.
    void flvScriptTag(const QByteArray&) override { check.metadata(reader.metadata()); }
    void flvVideoTag(const char* data, int size) override { check.videoTag(data, size, reader.tagTimestampMs()); }
    // Assembled units are dropped because the check judges the raw tags, including those from
    // which the reader makes no unit.
    void flvAccessUnit(QByteArray&&, int64_t, bool) override {}
    void flvAudio(uint8_t format, const char* data, int size, int64_t ms) override
    {
        check.audioTag(format, data, size, ms);
    }
    // In pieces of a network read.
    void feed(const QByteArray& flv)
    {
        // Parsing comes before the byte count, so the time stamps of tags completed in this piece
        // reach the check before the bytes do. Reading stops at the first refusal. A tag of 16 MiB
        // is spread over about 512 pieces.
        for (int pos = 0; pos < flv.size() && !check.refused(); pos += 32768) {
            const QByteArray piece = flv.mid(pos, 32768);
            reader.parse(piece);
            check.bytesRead(piece.size());
        }
    }
    FlvTagReader reader;
    FlvStreamCheck check;
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array, which is why the data functions verify
    // what they get before building rows from it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Frame type 1 marks a key frame. Packet type 1 carries coded units and 0 a sequence header, so
// rows that announce a configuration record pass 0.
QByteArray keyFrame(quint32 ts, int codecId, const QByteArray& body, int packetType = 1)
{
    return videoTag(ts, 1, codecId, packetType, body);
}

// The stream of a small real clip, with tags put in after its first ones.
QByteArray spliced(const QByteArray& flv, const QByteArray& tags, int after = 3)
{
    // The clip is taken apart and written again tag by tag with its own time stamps. The new tags
    // follow the tag numbered by after, counted from 1. If the clip has fewer tags, nothing is put
    // in.
    QList<FlvTagView> all = tagsOf(flv);
    QByteArray out = header();
    for (int i = 0; i < all.size(); ++i) {
        out += tag(all[i].type, all[i].timestamp, all[i].data);
        if (i + 1 == after)
            out += tags;
    }
    return out;
}

} // namespace

// The tests climb from the parameter set parser to the stream check and then to libavformat behind
// the guard. The data functions give the expected refusal as the start of its text, and an empty
// one means the stream plays.
class TestFlvStreamCheck : public QObject
{
    Q_OBJECT

private slots:
    // The kind and the verdict are separate columns because a set that is unreadable or absent is
    // also not within the bound. Its width and height are placeholders that announcedSizes() does
    // not compare.
    void announcedSizes_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<QByteArray>("units");
        QTest::addColumn<AnnouncedSize::Kind>("kind");
        QTest::addColumn<bool>("within");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        const int h264 = AV_CODEC_ID_H264;
        const int hevc = AV_CODEC_ID_HEVC;
        // Explicit lengths keep the zero byte at the end of the slice, where a plain C string
        // would stop. The low five bits of the first byte are the unit type: 0x65 gives 5, an IDR
        // slice.
        const QByteArray slice("\x65\x88\x84\x00", 4);
        const QByteArray pps("\x68\xee\x3c\x80", 4);
        auto unit = [&](const QByteArray& sps) { return annexB({sps, pps, slice}); };
        QTest::newRow("1920x1080") << h264 << unit(h264Sps(1920, 1080)) << AnnouncedSize::Readable << true
                                   << qint64(1920) << qint64(1080);
        // H.264 counts its width in macroblocks of 16 pixels, so 16383 needs 1024 of them, or
        // 16384 pixels, less a crop. The expected width is the cropped one.
        QTest::newRow("side 16383") << h264 << unit(h264Sps(16383, 16)) << AnnouncedSize::Readable << true
                                    << qint64(16383) << qint64(16);
        QTest::newRow("side 16384") << h264 << unit(h264Sps(16384, 16)) << AnnouncedSize::Readable << true
                                    << qint64(16384) << qint64(16);
        // Refused for its side alone: 16385 x 16 is 262160 pixels, far fewer than the 2073600 of
        // the 1920x1080 row that passes.
        QTest::newRow("side 16385") << h264 << unit(h264Sps(16385, 16)) << AnnouncedSize::Readable << false
                                    << qint64(16385) << qint64(16);
        QTest::newRow("height 16385") << h264 << unit(h264Sps(16, 16385)) << AnnouncedSize::Readable << false
                                      << qint64(16) << qint64(16385);
        QTest::newRow("65536x1024") << h264 << unit(h264Sps(65536, 1024)) << AnnouncedSize::Readable << false
                                    << qint64(65536) << qint64(1024);
        QTest::newRow("20000x8000") << h264 << unit(h264Sps(20000, 8000)) << AnnouncedSize::Readable << false
                                    << qint64(20000) << qint64(8000);
        // Here the pixel count alone refuses. Both sides are half of the 16384 that passes above,
        // but their product is 67108864.
        QTest::newRow("8192x8192, sides inside") << h264 << unit(h264Sps(8192, 8192)) << AnnouncedSize::Readable
                                                 << false << qint64(8192) << qint64(8192);
        // The small set comes first and must not hide the large one behind it.
        QTest::newRow("the larger of two") << h264 << annexB({h264Sps(320, 240), h264Sps(20000, 8000), slice})
                                           << AnnouncedSize::Readable << false << qint64(20000) << qint64(8000);
        QTest::newRow("unreadable: cut short") << h264 << annexB({h264Sps(1920, 1080).left(5), pps, slice})
                                               << AnnouncedSize::Unreadable << false << qint64(0) << qint64(0);
        // One set that cannot be read decides the result, even next to a set with a good size.
        QTest::newRow("unreadable beside a good one")
            << h264 << annexB({h264Sps(320, 240), h264Sps(320, 240).left(4)}) << AnnouncedSize::Unreadable << false
            << qint64(0) << qint64(0);
        // Sixteen pixels for each of 2^32 - 1 macroblocks make 68719476720, which 32-bit
        // arithmetic would wrap to 4294967280, or -16 when signed. The result has to be Unreadable
        // and not some wrapped size.
        QTest::newRow("overflowing: 2^32 - 1 macroblocks")
            << h264 << unit(h264Sps(16, 16, 0xffffffffull)) << AnnouncedSize::Unreadable << false << qint64(0)
            << qint64(0);
        QTest::newRow("overflowing: a code past 32 bits")
            << h264 << unit(h264Sps(16, 16, 0x100000000ull)) << AnnouncedSize::Unreadable << false << qint64(0)
            << qint64(0);
        // No set at all is a kind of its own, so a caller can tell a size not yet announced from a
        // bad one, although neither is within the bound.
        QTest::newRow("no parameter set") << h264 << annexB({pps, slice}) << AnnouncedSize::None << false
                                          << qint64(0) << qint64(0);
        QTest::newRow("HEVC 1920x1080") << hevc << annexB({hevcSps(1920, 1080)}) << AnnouncedSize::Readable << true
                                        << qint64(1920) << qint64(1080);
        QTest::newRow("HEVC side 16385") << hevc << annexB({hevcSps(16385, 64)}) << AnnouncedSize::Readable << false
                                         << qint64(16385) << qint64(64);
        QTest::newRow("HEVC 8192x8192") << hevc << annexB({hevcSps(8192, 8192)}) << AnnouncedSize::Readable << false
                                        << qint64(8192) << qint64(8192);
        QTest::newRow("HEVC cut short") << hevc << annexB({hevcSps(1920, 1080).left(8)}) << AnnouncedSize::Unreadable
                                        << false << qint64(0) << qint64(0);
    }
    void announcedSizes()
    {
        QFETCH(int, codec);
        QFETCH(QByteArray, units);
        QFETCH(AnnouncedSize::Kind, kind);
        QFETCH(bool, within);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        const AnnouncedSize size = announcedPictureSize(AVCodecID(codec), units);
        QCOMPARE(size.kind, kind);
        QCOMPARE(pictureSizeWithinBound(size, Bound), within);
        if (kind == AnnouncedSize::Readable) {
            QCOMPARE(size.width, width);
            QCOMPARE(size.height, height);
        }
        // The same units behind length prefixes.
        QByteArray prefixed;
        // The units open with a four-byte start code, so the first begins at 4. Each round takes
        // the bytes up to the next start code and steps over it. Units of 5 and 4 bytes give the
        // ranges 4 to 9 and 13 to 17. This relies on no unit containing the start code's bytes
        // itself.
        int from = 4;
        while (from < units.size()) {
            int next = units.indexOf(QByteArray("\x00\x00\x00\x01", 4), from);
            if (next < 0)
                next = int(units.size());
            prefixed += nals({units.mid(from, next - from)});
            from = next + 4;
        }
        // The 4 is the size of the length prefixes and must match what nals() writes by default.
        const AnnouncedSize again = announcedPictureSize(AVCodecID(codec), prefixed.constData(), int(prefixed.size()), 4);
        QCOMPARE(again.kind, kind);
        // Both forms hold the same units, so the coded width must agree for unreadable and absent
        // sets too.
        QCOMPARE(again.codedWidth, size.codedWidth);
    }

    void streamCheck_data()
    {
        QTest::addColumn<QByteArray>("flv");
        QTest::addColumn<QString>("refusal");  // empty: plays
        const QByteArray clip = readFile(mediaPath("video.flv"));
        // A QVERIFY that fails leaves the data function at once, so no rows are built from a
        // missing clip.
        QVERIFY(!clip.isEmpty());
        // Harmless figures for the rows below whose parameter sets announce far more. A check that
        // trusted the metadata would let those streams through.
        const QByteArray meta = metadata({{"width", 320.0}, {"height", 240.0}, {"videocodecid", 7.0}});
        const QByteArray pps("\x68\xee\x3c\x80", 4);
        const QByteArray slice("\x65\x88\x84\x00", 4);
        const QString large = QStringLiteral("picture too large: ");

        QTest::newRow("a clip") << clip << QString();
        QTest::newRow("record 20000x8000") << withRecordSps(clip, h264Sps(20000, 8000)) << large + "20000x8000";
        QTest::newRow("record 65536x1024") << withRecordSps(clip, h264Sps(65536, 1024)) << large + "65536x1024";
        // Just past the edge in both respects: a side of 16400, and 67174400 pixels against the
        // 67108864 of 8192x8192.
        QTest::newRow("record 16400x4096") << withRecordSps(clip, h264Sps(16400, 4096)) << large + "16400x4096";
        QTest::newRow("record, unreadable set") << withRecordSps(clip, h264Sps(320, 240).left(4))
                                                << large + "unreadable size";
        const QByteArray bigSps = h264Sps(20000, 8000);
        // The record has six bytes up to its count of sets and two for the set's length, then the
        // set itself. Cutting at 8 plus the set's size ends it before the PPS count, and the size
        // must still be found.
        QTest::newRow("record cut after its set")
            << header() + meta + keyFrame(0, 7, avcRecord({bigSps}, {pps}).left(8 + bigSps.size()), 0)
            << large + "20000x8000";
        QTest::newRow("no record: Annex B parameter sets in place")
            << header() + meta + keyFrame(0, 7, annexB({h264Sps(8192, 8192), pps, slice})) << large + "8192x8192";
        QTest::newRow("no record: length-prefixed parameter sets")
            << header() + meta + keyFrame(0, 7, nals({h264Sps(8192, 8192), pps, slice})) << large + "8192x8192";
        QTest::newRow("no record: the clip in Annex B") << inBandAnnexB(clip) << QString();
        // The clip's own record is good and has been accepted by then, so the check has to go on
        // looking at later tags.
        QTest::newRow("a record, then another set in-band")
            << spliced(clip, keyFrame(200, 7, nals({h264Sps(20000, 8000), pps, slice}))) << large + "20000x8000";
        QTest::newRow("Annex B in place of a record")
            << header() + meta + keyFrame(0, 7, annexB({h264Sps(8192, 8192), pps}), 0) << large + "8192x8192";
        // Frame type 3 is a disposable inter frame. The reader delivers no unit from such a tag,
        // yet the size in it counts.
        QTest::newRow("a disposable frame carries it")
            << header() + meta + videoTag(0, 3, 7, 1, annexB({h264Sps(8192, 8192), pps, slice}))
            << large + "8192x8192";
        QTest::newRow("HEVC record 16385x64")
            << header() + keyFrame(0, 12, hevcRecord(QByteArray("\x40\x01\x0c", 3), hevcSps(16385, 64), pps), 0)
            << large + "16385x64";
        QTest::newRow("HEVC in-band Annex B 8192x8192")
            << header() + keyFrame(0, 12, annexB({hevcSps(8192, 8192), slice})) << large + "8192x8192";
        // H.264 and HEVC decoders take the size from the parameter sets: a
        // wrong one in the metadata is no reason to refuse a good stream.
        auto withMetadata = [&](const QByteArray& items) {
            QList<FlvTagView> all = tagsOf(clip);
            QByteArray out = header() + items;
            for (const FlvTagView& t : all) {
                if (t.type != 18)
                    out += tag(t.type, t.timestamp, t.data);
            }
            return out;
        };
        QTest::newRow("H.264 behind metadata 640x-5")
            << withMetadata(metadata({{"width", 640.0}, {"height", -5.0}, {"videocodecid", 7.0}})) << QString();
        QTest::newRow("H.264 behind metadata 20000x360")
            << withMetadata(metadata({{"width", 20000.0}, {"height", 360.0}, {"videocodecid", 7.0}})) << QString();
        // Without a codec id the metadata cannot be judged when it arrives. The video tags that
        // follow show H.264, and its size is then ignored.
        QTest::newRow("H.264 behind metadata 20000x360 without a codec id")
            << withMetadata(metadata({{"width", 20000.0}, {"height", 360.0}})) << QString();
        // Where the container's size is the decoder's, it is judged.
        QTest::newRow("metadata 20000x8000, codec id 1")
            << header() + metadata({{"width", 20000.0}, {"height", 8000.0}, {"videocodecid", 1.0}}) << large + "20000x8000";
        // The byte 0x11 holds frame type 1 and codec id 1, which settles that the earlier metadata
        // counts. The height was not given and stays 0, so the product is 0 and the side alone
        // brings the refusal.
        QTest::newRow("metadata side 65536 alone, no codec id, then a codec id 1 tag")
            << header() + metadata({{"width", 65536.0}}) + tag(9, 0, QByteArray("\x11\x00", 2)) << large + "65536x0";
        // Sorenson H.263: start code, version 0, reference 0, size code 1, 16-bit sides.
        BitWriter sorenson;
        // The 17-bit start code is followed by 13 zero bits for the version (5) and the reference
        // (8). The tag's first byte, 0x12, is a key frame of codec id 2.
        sorenson.bits(1, 17);
        sorenson.bits(0, 13);
        sorenson.bits(1, 3);
        sorenson.bits(20000, 16);
        sorenson.bits(8000, 16);
        sorenson.bits(0, 16);
        QTest::newRow("Sorenson H.263 20000x8000")
            << header() + tag(9, 0, QByteArray("\x12", 1) + sorenson.raw()) << large + "20000x8000";
        // MPEG-4 part 2: its video object layer header, in the sequence header or in-band.
        auto vol = [](int width, int height, bool cut = false) {
            BitWriter w;
            w.bits(0, 1);       // random_accessible_vol
            w.bits(1, 8);       // simple object
            w.bits(0, 1);
            w.bits(1, 4);       // square pixels
            w.bits(0, 1);
            w.bits(0, 2);       // rectangular
            w.bits(1, 1);
            w.bits(25, 16);     // vop_time_increment_resolution
            w.bits(1, 1);
            w.bits(0, 1);
            // A cut header leaves out the sides and the marker bits around them. The zero bits
            // written below then stand where the first marker should be 1, and the size counts as
            // unreadable.
            if (!cut) {
                w.bits(1, 1);
                w.bits(quint64(width), 13);
                w.bits(1, 1);
                w.bits(quint64(height), 13);
                w.bits(1, 1);
            }
            w.bits(0, 16);
            // The length of 9 is needed because the start codes contain zero bytes.
            return QByteArray("\x00\x00\x01\xb0\x01\x00\x00\x01\x20", 9) + w.raw();
        };
        const QByteArray vop("\x00\x00\x01\xb6\x10\x60", 6);
        QTest::newRow("MPEG-4 part 2, 640x360")
            << header() + keyFrame(0, 9, vol(640, 360), 0) + keyFrame(40, 9, vop) << QString();
        // A side has 13 bits here, so 8191 is the largest that can be written. Both sides are
        // below 16384, and the 67092481 pixels bring the refusal.
        QTest::newRow("MPEG-4 part 2, 8191x8191")
            << header() + keyFrame(0, 9, vol(8191, 8191), 0) << large + "8191x8191";
        QTest::newRow("MPEG-4 part 2, 8191x8191 in-band after a good start")
            << header() + keyFrame(0, 9, vol(640, 360), 0) + keyFrame(40, 9, vop) + keyFrame(80, 9, vol(8191, 8191) + vop)
            << large + "8191x8191";
        QTest::newRow("MPEG-4 part 2, header cut before its size")
            << header() + keyFrame(0, 9, vol(640, 360, true), 0) << large + "unreadable size";

        // More bytes than the media time carries: 16 MiB tags of filler
        // units 40 ms apart, behind the clip's first picture.
        QByteArray filler;
        // The low five bits of 0x0c give unit type 12, filler data. The 64 bytes taken off leave
        // room for the headers, because an FLV tag states its size in 24 bits and can hold
        // 16777215 bytes at most.
        const QByteArray fill = nals({QByteArray("\x0c", 1) + QByteArray(16 * 1024 * 1024 - 64, '\xff')});
        // The stamps run from 40 to 320 ms, so about 128 MiB would have to fit into a third of a
        // second.
        for (int i = 1; i <= 8; ++i)
            filler += videoTag(quint32(40 * i), 2, 7, 1, fill);
        QTest::newRow("16 MiB tags of filler, 40 ms apart") << spliced(clip.left(11000), filler) << QStringLiteral("too many bytes: ");

        QByteArray emptyTags;
        // The same empty tag twenty times among real media must pass, whereas a stream of nothing
        // but such tags is refused in the row before.
        const QByteArray empty = tag(9, 40, QByteArray());
        for (int i = 0; i < 20; ++i)
            emptyTags += empty;
        QTest::newRow("tags without media") << zeroLengthTags(160000) << QStringLiteral("no media: ");
        QTest::newRow("a clip with an occasional empty tag") << spliced(clip, emptyTags, 10) << QString();
    }
    void streamCheck()
    {
        QFETCH(QByteArray, flv);
        QFETCH(QString, refusal);
        CheckingSink sink;
        sink.feed(flv);
        if (refusal.isEmpty()) {
            QVERIFY2(!sink.check.refused(), qPrintable(sink.check.reason()));
            // Not being refused is too little, as a check that saw no media at all would pass as
            // well.
            QVERIFY(sink.check.mediaSeen());
        } else {
            // The reason may go on after the expected words, so its start is compared. An empty
            // reason fails here, which covers a stream that was not refused.
            QVERIFY2(sink.check.reason().startsWith(refusal), qPrintable(sink.check.reason()));
        }
    }

    // libavformat's analysis of a file behind the guard, as the stream thread opens it.
    void guardEndsTheAnalysis_data()
    {
        QTest::addColumn<QByteArray>("flv");
        QTest::addColumn<QString>("refusal");
        const QByteArray clip = readFile(mediaPath("video.flv"));
        const QByteArray huge = readFile(mediaPath("huge.flv"));
        QVERIFY(!clip.isEmpty() && !huge.isEmpty());
        QTest::newRow("a clip") << clip << QString();
        QTest::newRow("the clip in Annex B, no record") << inBandAnnexB(clip) << QString();
        QTest::newRow("8192x8192 in-band, no record") << inBandAnnexB(huge) << QStringLiteral("picture too large: 8192x8192");
        QTest::newRow("record 20000x8000") << withRecordSps(clip, h264Sps(20000, 8000))
                                           << QStringLiteral("picture too large: 20000x8000");
        QTest::newRow("tags without media") << zeroLengthTags(200000) << QStringLiteral("no media: ");
    }
    void guardEndsTheAnalysis()
    {
        QFETCH(QByteArray, flv);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("stream.flv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(flv) == flv.size());
        // Closing writes out what QFile still buffers, before libavformat opens the file by its
        // path.
        file.close();

        AVFormatContext* format = nullptr;
        QCOMPARE(avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr), 0);
        // The guard goes in after the open and before the analysis, so it covers the reads that
        // avformat_find_stream_info() makes.
        std::unique_ptr<PictureSizeGuard> guard = PictureSizeGuard::install(format, Bound);
        QVERIFY(guard);
        const int rc = avformat_find_stream_info(format, nullptr);
        // The text is copied out while the guard exists. The guard then goes before the format it
        // was installed on is closed.
        const QString reason = guard->refusal();
        guard.reset();
        // The FLV demuxer may add streams as it meets their tags, so an analysis that ends early
        // can leave none to look at.
        const int width = format->nb_streams > 0 ? format->streams[0]->codecpar->width : 0;
        avformat_close_input(&format);
        if (refusal.isEmpty()) {
            QVERIFY2(reason.isEmpty(), qPrintable(reason));
            QVERIFY(rc >= 0);
            QCOMPARE(width, 640);
        } else {
            QVERIFY2(reason.startsWith(refusal), qPrintable(reason));
            // Not a byte of the tag that holds the size reached the demuxer.
            QVERIFY2(width == 0 || width == 640, qPrintable(QString::number(width)));
        }
    }
};

QTEST_GUILESS_MAIN(TestFlvStreamCheck)
#include "tst_flvstreamcheck.moc"
