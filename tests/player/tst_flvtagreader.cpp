// The FLV tag reader through a recording sink: pieces split anywhere,
// access units, metadata, decoder configuration records, bad lengths, and
// the clips ffmpeg makes read against libavformat's own demuxer.

#include "flvbytes.h"
#include "player/flvtagreader.h"
#include "playertestsupport.h"

#include <QtTest>

using namespace flvtest;

namespace {

// Keeps the bytes, stamp and key flag of a unit apart from the text events, for tests that check
// them singly.
struct Unit
{
    QByteArray bytes;
    qint64 ts;
    bool key;
};

// The callbacks write into one list of text lines, so a single comparison covers the content and
// the order between video, sound, script tags and failures. A test that expects no failure would
// therefore show one as an extra line.
class RecordingSink : public FlvTagSink
{
public:
    void flvVideoCodec(int codecId) override { events << QStringLiteral("video-codec %1").arg(codecId); }
    void flvAudioCodec(int codecId) override { events << QStringLiteral("audio-codec %1").arg(codecId); }
    void flvScriptTag(const QByteArray& name) override { events << QStringLiteral("script ") + QString::fromLatin1(name); }
    void flvAccessUnit(QByteArray&& annexB, int64_t ts, bool key) override
    {
        // The key mark brings its own space, so a key unit reads "au 0 key 0000..." and another
        // one "au 40 0000...".
        events << QStringLiteral("au %1%2 %3").arg(ts).arg(key ? " key" : "").arg(QString::fromLatin1(annexB.toHex()));
        units.append({annexB, ts, key});
    }
    void flvAudio(uint8_t format, const char* data, int size, int64_t ts) override
    {
        // The pointer is turned into hex within the call, so nothing refers to the reader's data
        // afterwards.
        events << QStringLiteral("audio %1 %2 %3").arg(format).arg(ts).arg(QString::fromLatin1(QByteArray(data, size).toHex()));
    }
    void flvFailed(const QString& error) override { events << QStringLiteral("failed ") + error; }

    QStringList events;
    QList<Unit> units;
};

// The lengths are written out because some of these units contain zero bytes. The low five bits of
// the first byte give the type: 0x67 is 7 (SPS), 0x68 is 8 (PPS), 0x65 is 5 (IDR slice) and 0x41
// is 1 (other slice).
const QByteArray Sps("\x67\x42\x00\x1e\xaa", 5);
const QByteArray Pps("\x68\xce\x3c\x80", 4);
const QByteArray Idr("\x65\x88\x84\x00", 4);
const QByteArray Slice("\x41\x9a\x02", 3);

// Metadata, an AVC sequence header, key and inter frames, AAC audio.
QByteArray sampleStream()
{
    // Sound at 21 ms falls between the pictures at 0 and 40, and the picture at 80 has nothing
    // after it, so finish() has to release it.
    return header()
        + metadata({{"duration", 10.0}, {"width", 640.0}, {"height", 360.0}, {"videocodecid", 7.0},
                    {"audiocodecid", 10.0}, {"stereo", false}, {"encoder", QByteArray("Lavf59")}})
        + videoTag(0, 1, 7, 0, avcRecord({Sps}, {Pps}))
        + aacTag(0, 0, QByteArray("\x12\x08", 2))
        + videoTag(0, 1, 7, 1, nals({Idr}))
        + aacTag(21, 1, QByteArray("\x21\x10\x04", 3))
        + videoTag(40, 2, 7, 1, nals({Slice, Slice}))
        + videoTag(80, 2, 7, 1, nals({Slice}));
}

// The cuts are offsets from the start of the stream, in rising order. {3, 7} gives the bytes 0 to
// 2, 3 to 6 and the rest, and no cuts give the stream in one piece. Without finish the last unit
// stays in the reader.
QStringList readInPieces(const QByteArray& stream, const QList<int>& cuts, bool finish = true)
{
    RecordingSink sink;
    FlvTagReader reader(&sink);
    int pos = 0;
    for (int cut : cuts) {
        reader.parse(stream.mid(pos, cut - pos));
        pos = cut;
    }
    reader.parse(stream.mid(pos));
    if (finish)
        reader.finish();
    return sink.events;
}

} // namespace

// The tests build their streams in memory and compare what a RecordingSink noted, except for the
// last one, which reads real clips and takes libavformat's packets as the reference.
class TestFlvTagReader : public QObject
{
    Q_OBJECT

private slots:
    void piecesSplitAnywhereReadAlike_data()
    {
        QTest::addColumn<QList<int>>("cuts");
        const int firstUnit = 13;  // header and PreviousTagSize0
        QTest::newRow("five header bytes first") << QList<int>{5};
        QTest::newRow("inside the header") << QList<int>{3, 7};
        // A tag header has 11 bytes. Four of them are the type and the 24-bit data size, so the
        // cut comes just before the time stamp.
        QTest::newRow("inside a tag header") << QList<int>{firstUnit + 4};
        QTest::newRow("inside the tag data") << QList<int>{firstUnit + 11 + 20, firstUnit + 11 + 40};
        // The stream ends with a four-byte back pointer, and this cut leaves two bytes of it on
        // either side.
        QTest::newRow("inside a back pointer") << QList<int>{int(sampleStream().size()) - 2};
        QList<int> sevens;
        for (int i = 7; i < sampleStream().size(); i += 7)
            sevens << i;
        QTest::newRow("every seven bytes") << sevens;
        QList<int> bytes;
        for (int i = 1; i < sampleStream().size(); ++i)
            bytes << i;
        QTest::newRow("byte by byte") << bytes;
    }
    void piecesSplitAnywhereReadAlike()
    {
        QFETCH(QList<int>, cuts);
        // This shows that the cuts make no difference, not that the reading is right.
        // streamIsReadInOrder() checks the same stream against written-out events.
        const QStringList whole = readInPieces(sampleStream(), {});
        QCOMPARE(readInPieces(sampleStream(), cuts), whole);
    }

    // A unit larger than a piece is gathered over several pieces, the units
    // after it in the last one are read from that piece, and what is kept
    // between pieces is never more than the unit begun.
    void aLargeUnitOverManyPieces()
    {
        // With 300001 bytes the unit needs at least five pieces of 65536.
        const QByteArray big = QByteArray(1, '\x65') + QByteArray(300000, '\x5a');
        const QByteArray bigTag = videoTag(40, 1, 7, 1, nals({big}));
        const QByteArray stream = header() + videoTag(0, 1, 7, 0, avcRecord({Sps}, {Pps}))
            + videoTag(0, 1, 7, 1, nals({Idr})) + bigTag + videoTag(80, 2, 7, 1, nals({Slice}))
            + videoTag(120, 2, 7, 1, nals({Slice, Slice}));
        const QStringList whole = readInPieces(stream, {});
        // One unit for each of the stamps 0, 40, 80 and 120. There is no metadata in this stream,
        // and no codec event is expected.
        QCOMPARE(whole.size(), 4);
        RecordingSink sink;
        FlvTagReader reader(&sink);
        constexpr int Piece = 64 * 1024;
        for (int pos = 0; pos < stream.size(); pos += Piece) {
            reader.parse(stream.mid(pos, Piece));
            // Checked after each piece, since a reader that kept finished tags would still give
            // the right events. The limit is the whole big tag with its framing.
            QVERIFY2(reader.bufferedBytes() <= bigTag.size(), qPrintable(QString::number(reader.bufferedBytes())));
        }
        reader.finish();
        QCOMPARE(sink.events, whole);
        QCOMPARE(reader.bufferedBytes(), 4); // the last back pointer
    }

    void streamIsReadInOrder()
    {
        const QStringList events = readInPieces(sampleStream(), {});
        const QString params = QString::fromLatin1(annexB({Sps, Pps}).toHex());
        // 174 is 0xae, the first byte of the sound tag, with 10 (AAC) in its upper half. The rest
        // of the tag is passed on, so the data opens with the AAC packet type, 00 or 01. The sound
        // at 0 comes before the picture at 0 because the picture is held until a later stamp.
        const QStringList expected = {
            "video-codec 7", "audio-codec 10", "script onMetaData",
            "audio 174 0 001208",
            // The sound of a later moment lets the picture before it out.
            "au 0 key " + params + QString::fromLatin1(annexB({Idr}).toHex()),
            "audio 174 21 01211004",
            "au 40 " + QString::fromLatin1(annexB({Slice, Slice}).toHex()),
            "au 80 " + QString::fromLatin1(annexB({Slice}).toHex()),
        };
        QCOMPARE(events, expected);
    }

    // The tags of one time stamp make one unit; it goes out when a later
    // stamp comes, of a picture or of sound (sound of the same moment may
    // stand between the tags of one picture).
    void accessUnitGoesOutWhenTheNextTimeStampArrives()
    {
        RecordingSink sink;
        FlvTagReader reader(&sink);
        // Everything here has the stamp 0, with sound between two video tags. Nothing may go out
        // yet, as more of the picture could follow.
        reader.parse(header() + videoTag(0, 1, 7, 0, avcRecord({Sps}, {Pps}))
                     + videoTag(0, 1, 7, 1, nals({Idr})) + aacTag(0, 1, QByteArray("\x21", 1))
                     + videoTag(0, 2, 7, 1, nals({Slice})));
        QVERIFY(sink.units.isEmpty());
        reader.parse(videoTag(40, 2, 7, 1, nals({Slice})));
        QCOMPARE(sink.units.size(), 1);
        QCOMPARE(sink.units[0].ts, 0);
        // The unit joins a key frame tag and an inter frame tag, and the first is enough to make
        // it a key unit.
        QVERIFY(sink.units[0].key);
        QCOMPARE(sink.units[0].bytes, annexB({Sps, Pps, Idr, Slice}));
        // Sound at 63 ms is later than the picture held at 40 and releases it. That leaves nothing
        // for finish() to send, as the last check shows.
        reader.parse(aacTag(63, 1, QByteArray("\x21", 1)));
        QCOMPARE(sink.units.size(), 2);
        QCOMPARE(sink.units[1].ts, 40);
        QVERIFY(!sink.units[1].key);
        reader.finish();
        QCOMPARE(sink.units.size(), 2);
    }

    void metadataItemsAreReadInTheirOrder()
    {
        RecordingSink sink;
        FlvTagReader reader(&sink);
        reader.parse(header()
                     + metadata({{"duration", 12.5}, {"width", 1920.0}, {"height", 1080.0}, {"videocodecid", 7.0},
                                 {"audiocodecid", 10.0}, {"stereo", true}, {"encoder", QByteArray("Lavf59.27.100")},
                                 {"framerate", 29.97}, {"audiosamplerate", 44100.0}, {"audiosamplesize", 16.0}}));
        // The codecs are announced in the order of their items, and the script event follows once
        // the metadata has been read. A sink may therefore use the reader's metadata in
        // flvScriptTag().
        QCOMPARE(sink.events, (QStringList{"video-codec 7", "audio-codec 10", "script onMetaData"}));
        QCOMPARE(reader.metadata().width, 1920);
        QCOMPARE(reader.metadata().height, 1080);
        QCOMPARE(reader.metadata().audioSampleRate, 44100);
        QCOMPARE(reader.metadata().audioSampleSize, 16);
        QCOMPARE(reader.scriptTags(), 1);
    }

    void anObjectEndsTheMetadata()
    {
        RecordingSink sink;
        FlvTagReader reader(&sink);
        // The item given as the integer 3 stands for the object. What came before it is kept, and
        // the codec id behind it stays at -1, so no codec is announced.
        reader.parse(header() + metadata({{"width", 640.0}, {"keyframes", 3}, {"videocodecid", 7.0}}));
        QCOMPARE(sink.events, QStringList{"script onMetaData"});
        QCOMPARE(reader.metadata().width, 640);
        QCOMPARE(reader.metadata().videoCodecId, -1);
    }

    void aSecondMetadataOpensNothing()
    {
        RecordingSink sink;
        FlvTagReader reader(&sink);
        const QByteArray meta = metadata({{"width", 640.0}, {"videocodecid", 7.0}, {"audiocodecid", 10.0}});
        // The repeated metadata still gives its script event but does not announce the codecs
        // again. A script tag of another name is reported under that name.
        reader.parse(header() + meta + meta + metadata({{"x", 1.0}}, "onTextData"));
        QCOMPARE(sink.events, (QStringList{"video-codec 7", "audio-codec 10", "script onMetaData", "script onMetaData",
                                           "script onTextData"}));
    }

    void amfNumbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("1920") << 1920.0 << 1920;
        QTest::newRow("one million") << 1e6 << 1000000;
        // A fraction is not rounded or cut to 25 but gives 0, the same answer as for numbers that
        // do not fit an int (1e12 is past 2147483647) and for NaN.
        QTest::newRow("25.5") << 25.5 << 0;
        QTest::newRow("negative") << -3.0 << -3;
        QTest::newRow("past int") << 1e12 << 0;
        QTest::newRow("nan") << std::nan("") << 0;
    }
    void amfNumbers()
    {
        QFETCH(double, value);
        QFETCH(int, expected);
        QCOMPARE(FlvTagReader::amfNumberToInt(value), expected);
    }

    void nalLengthSizes_data()
    {
        QTest::addColumn<int>("lengthSize");
        QTest::addColumn<bool>("read");
        QTest::newRow("1") << 1 << true;
        QTest::newRow("2") << 2 << true;
        // H.264 allows length prefixes of 1, 2 or 4 bytes. A record that asks for 3 is not taken.
        QTest::newRow("3") << 3 << false;
        QTest::newRow("4") << 4 << true;
    }
    void nalLengthSizes()
    {
        QFETCH(int, lengthSize);
        QFETCH(bool, read);
        RecordingSink sink;
        FlvTagReader reader(&sink);
        reader.parse(header() + videoTag(0, 1, 7, 0, avcRecord({Sps}, {Pps}, lengthSize))
                     + videoTag(0, 1, 7, 1, nals({Idr, Slice}, lengthSize)));
        reader.finish();
        // A length size of 0 means that no usable record has been read, and the frames behind it
        // then give no units.
        QCOMPARE(reader.nalLengthSize(), read ? lengthSize : 0);
        if (read) {
            QCOMPARE(sink.units.size(), 1);
            QCOMPARE(sink.units[0].bytes, annexB({Sps, Pps, Idr, Slice}));
        } else {
            QVERIFY(sink.units.isEmpty());
        }
    }

    void hevcRecordGivesItsParameterSets_data()
    {
        QTest::addColumn<int>("codecId");
        QTest::newRow("10") << 10;
        QTest::newRow("12") << 12;
    }
    void hevcRecordGivesItsParameterSets()
    {
        QFETCH(int, codecId);
        // HEVC keeps the unit type in the six bits above the lowest: 0x40 gives 32 (VPS), 0x42 33
        // (SPS), 0x44 34 (PPS), 0x26 19 (IDR) and 0x02 1 (a trailing picture).
        const QByteArray vps("\x40\x01\x0c", 3), sps("\x42\x01\x01", 3), pps("\x44\x01\xc1", 3);
        const QByteArray idr("\x26\x01\xaf", 3), trail("\x02\x01\xd0", 3);
        RecordingSink sink;
        FlvTagReader reader(&sink);
        // Prefixes of two bytes show that the size is taken from the HEVC record and not assumed
        // to be 4.
        reader.parse(header() + videoTag(0, 1, codecId, 0, hevcRecord(vps, sps, pps, 2))
                     + videoTag(0, 1, codecId, 1, nals({idr}, 2)) + videoTag(40, 2, codecId, 1, nals({trail}, 2)));
        reader.finish();
        QCOMPARE(sink.units.size(), 2);
        QCOMPARE(sink.units[0].bytes, annexB({vps, sps, pps, idr}));
        QVERIFY(sink.units[0].key);
        // The parameter sets go in front of the key unit and are not repeated before the next
        // picture.
        QCOMPARE(sink.units[1].bytes, annexB({trail}));
        QVERIFY(!sink.units[1].key);
    }

    void inBandParameterSetsStillWork()
    {
        // A record without sets (only the length size): the sets come in the frames.
        RecordingSink sink;
        FlvTagReader reader(&sink);
        reader.parse(header() + videoTag(0, 1, 7, 0, avcRecord({}, {})) + videoTag(0, 1, 7, 1, nals({Sps, Pps, Idr})));
        reader.finish();
        QCOMPARE(sink.units.size(), 1);
        // The sets appear once, as they came in the frame. The empty record adds none of its own.
        QCOMPARE(sink.units[0].bytes, annexB({Sps, Pps, Idr}));
    }

    void timeStampsUseTheExtensionByte()
    {
        RecordingSink sink;
        FlvTagReader reader(&sink);
        // The tag header has 24 low bits of the stamp and a separate byte for the upper eight.
        // 0x1000000 has zeros in the low part, so without that byte the second picture would go
        // back to 0 in place of following 16777215 by a millisecond.
        reader.parse(header() + videoTag(0, 1, 7, 0, avcRecord({Sps}, {Pps}))
                     + videoTag(0xffffff, 1, 7, 1, nals({Idr})) + videoTag(0x1000000, 2, 7, 1, nals({Slice}))
                     + aacTag(0xffffff, 1, "x"));
        reader.finish();
        QCOMPARE(sink.units.size(), 2);
        QCOMPARE(sink.units[0].ts, 0xffffff);
        QCOMPARE(sink.units[1].ts, 0x1000000);
        // The sound arrives after a picture with a later stamp and must still keep its own. 0178
        // is the packet type 1 followed by the letter x.
        QVERIFY(sink.events.contains(QStringLiteral("audio 174 16777215 0178")));
    }

    void badInputEndsItsItem_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("expected");
        const QByteArray seq = videoTag(0, 1, 7, 0, avcRecord({Sps}, {Pps}));
        const QString idr = QString::fromLatin1(annexB({Sps, Pps, Idr}).toHex());

        QByteArray pastTag = nals({Idr});
        pastTag.append(nals({Slice}).left(5));  // a second NAL whose length runs past the tag
        // The first unit takes 8 bytes, a 4-byte length and 4 of data, so index 8 is the top byte
        // of the second length. It turns 3 into 0x7f000003. The unit before it must still come
        // out.
        pastTag[8] = char(0x7f);
        QTest::newRow("NAL length past the tag") << header() + seq + videoTag(0, 1, 7, 1, pastTag)
                                                 << QStringList{"au 0 key " + idr};
        // Eight bytes reach as far as the length of the first set, with nothing of the set itself.
        // The key frame that follows then has no record to be read with.
        QTest::newRow("short configuration record")
            << header() + videoTag(0, 1, 7, 0, avcRecord({Sps}, {Pps}).left(8)) + videoTag(0, 1, 7, 1, nals({Idr}))
            << QStringList{};
        // Thirteen bytes are those eight and the five of Sps, so the record ends where its PPS
        // count should be. The reader takes no part of such a record.
        QTest::newRow("record with a set past its end")
            << header() + videoTag(0, 1, 7, 0, avcRecord({Sps}, {Pps}).left(13)) + videoTag(0, 1, 7, 1, nals({Idr}))
            << QStringList{};
        // The frame is dropped and not kept for later, so the record that follows does not bring
        // it back.
        QTest::newRow("frames before any sequence header") << header() + videoTag(0, 1, 7, 1, nals({Idr})) + seq
                                                           << QStringList{};
        // The skipped tags have unknown types, codec id 2 or frame type 3. The good frame at the
        // end shows that they are passed over without losing the place in the stream.
        QTest::newRow("unknown tag types and codec ids")
            << header() + tag(7, 0, "zz") + tag(31, 0, "") + seq + videoTag(0, 1, 2, 1, nals({Idr}))
                   + videoTag(0, 3, 7, 1, nals({Idr})) + videoTag(0, 1, 7, 1, nals({Idr}))
            << QStringList{"au 0 key " + idr};
        // The video tag ends before its packet type, the sound tag is empty and the script tag
        // ends before its name. The last still gives an event, with an empty name.
        QTest::newRow("tags of one byte") << header() + tag(9, 0, "\x17") + tag(8, 0, "") + tag(18, 0, "\x02")
                                          << QStringList{"script "};
        // The name claims 0x30, or 48, bytes where the tag has 6 left.
        QTest::newRow("script name past its tag") << header() + tag(18, 0, QByteArray("\x02\x00\x30onMeta", 9))
                                                  << QStringList{"script "};
        QByteArray shortMeta = metadata({{"width", 640.0}, {"videocodecid", 7.0}});
        // Takes off the 11-byte tag header, the 4-byte back pointer and the last 12 bytes of the
        // data. The rest is wrapped in a new tag with a matching size, so the damage lies in the
        // metadata and not in the framing. The codec id comes last and is lost.
        shortMeta = tag(18, 0, shortMeta.mid(11, shortMeta.size() - 11 - 4 - 12));
        QTest::newRow("metadata cut inside a number") << header() + shortMeta << QStringList{"script onMetaData"};
        QTest::newRow("an HTML page") << QByteArray("<html><body>404 Not Found</body></html>")
                                      << QStringList{"failed not an FLV stream"};
        QByteArray hugeHeader = header();
        // Bytes 5 to 8 hold the header size, highest byte first. Setting the top one turns 9 into
        // 0x01000009, the 16777225 in the message.
        hugeHeader[5] = char(0x01);
        QTest::newRow("header size past the bound") << hugeHeader << QStringList{"failed FLV header size 16777225"};
    }
    void badInputEndsItsItem()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, expected);
        QCOMPARE(readInPieces(stream, {}), expected);
        QList<int> bytes;
        for (int i = 1; i < stream.size(); ++i)
            bytes << i;
        // Bad input must end in the same events when it comes byte by byte, so a length is judged
        // alike whether or not the data behind it has arrived.
        QCOMPARE(readInPieces(stream, bytes), expected);
    }

    // NAL units that never change their time stamp do not gather without end.
    void oneTimeStampIsBounded()
    {
        RecordingSink sink;
        FlvTagReader reader(&sink);
        reader.parse(header() + videoTag(0, 1, 7, 0, avcRecord({Sps}, {Pps})));
        // Each unit is 4 MiB and a byte, and its start code adds four more. Seven stay below the
        // 33554432 bytes of the bound and eight make 33554472, so nine rounds are enough.
        const QByteArray big = videoTag(0, 2, 7, 1, nals({QByteArray("\x41", 1) + QByteArray(4 * 1024 * 1024, '\x5a')}));
        for (int i = 0; i < 9 && !reader.failed(); ++i)
            reader.parse(big);
        QVERIFY(reader.failed());
        // The failure is the one event: the unit gathered so far is discarded and not delivered.
        QCOMPARE(sink.events, QStringList{QStringLiteral("failed access unit past 33554432 bytes")});
    }

    void aFailedStreamReadsNothingMore()
    {
        RecordingSink sink;
        FlvTagReader reader(&sink);
        // Nine bytes, as long as an FLV header, so the signature can be judged from this piece
        // alone.
        reader.parse(QByteArray("HTTP/1.1 "));
        QVERIFY(reader.failed());
        reader.parse(sampleStream());
        // The one event is the failure itself. The good stream fed afterwards is neither read nor
        // kept, as the empty buffer shows.
        QCOMPARE(sink.events.size(), 1);
        QCOMPARE(reader.bufferedBytes(), 0);
    }

    void aTagWaitsForItsData()
    {
        RecordingSink sink;
        FlvTagReader reader(&sink);
        const QByteArray stream = header() + videoTag(0, 1, 7, 0, avcRecord({Sps}, {Pps}));
        // The five bytes held back are the back pointer and the last byte of the record. The tag
        // is therefore one byte short, and its record must not be read yet, which the length size
        // of 0 shows.
        reader.parse(stream.left(stream.size() - 5));
        QVERIFY(reader.headerSeen());
        QCOMPARE(reader.nalLengthSize(), 0);
        QVERIFY(reader.bufferedBytes() > 0);
        reader.parse(stream.right(5));
        QCOMPARE(reader.nalLengthSize(), 4);
        QCOMPARE(reader.bufferedBytes(), 4);  // the back pointer of the next unit
    }

    // ffmpeg's clips: one access unit per video packet of libavformat's demuxer,
    // in the same order, with the same time stamps and key flags.
    void clipsReadAsLibavformatReadsThem_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("av.flv") << "av.flv";
        QTest::newRow("video.flv") << "video.flv";
    }
    void clipsReadAsLibavformatReadsThem()
    {
        QFETCH(QString, file);
        const QString path = playertest::mediaPath(file.toLatin1().constData());
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        RecordingSink sink;
        FlvTagReader reader(&sink);
        // Pieces of 1000 bytes cut the tags at arbitrary places, so the clips test the gathering
        // as well.
        for (int pos = 0; pos < bytes.size(); pos += 1000)
            reader.parse(bytes.mid(pos, 1000));
        reader.finish();
        QVERIFY(!reader.failed());

        playertest::VideoPackets packets(path);
        QVERIFY(packets.isValid());
        // This count needs the finish() above, because the reader holds the last picture until a
        // later stamp or the end.
        QCOMPARE(sink.units.size(), packets.count());
        for (int i = 0; i < packets.count(); ++i) {
            QCOMPARE(sink.units[i].ts, packets.at(i)->pts);
            QCOMPARE(sink.units[i].key, (packets.at(i)->flags & AV_PKT_FLAG_KEY) != 0);
        }
        // The first unit opens with the SPS and PPS of the record.
        QVERIFY(sink.units[0].bytes.startsWith(QByteArray("\x00\x00\x00\x01\x67", 5)));
        QCOMPARE(reader.metadata().width, 640);
        QCOMPARE(reader.metadata().height, 360);
        QCOMPARE(reader.metadata().videoCodecId, 7);
    }
};

QTEST_GUILESS_MAIN(TestFlvTagReader)
#include "tst_flvtagreader.moc"
