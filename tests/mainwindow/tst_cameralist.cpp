// The camera list: the record readers, the merge of the service's list with
// the stored order, the exchange of two cameras and the analytics update.

#include "service/settingskeys.h"
#include "mainwindow/cameralist.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/screenprofiles.h"
#include "platform/settingsstores.h"
#include "support/testenvironment.h"

#include <QJsonDocument>

#include <functional>

namespace {

// Text that doesn't parse, or whose top level isn't an array, comes out as an empty array with no
// error, so a typo in an expected literal shows up as a comparison with nothing.
QJsonArray array(const char* json) { return QJsonDocument::fromJson(json).array(); }

// Records {"CameraID": id, "Name": "<prefix><id>"}.
QJsonArray records(const QList<int>& ids, const QString& prefix = QStringLiteral("camera "))
{
    QJsonArray list;
    for (int id : ids)
        list.append(QJsonObject{{"CameraID", id}, {"Name", prefix + QString::number(id)}});
    return list;
}

// Reduces a list to its ids so that tests can compare order alone. The ids go through
// cameraRecord::cameraId, so an entry that isn't an object, or whose id is text, counts as 0
// rather than being left out.
QList<int> ids(const QJsonArray& list)
{
    QList<int> result;
    for (const QJsonValue& record : list)
        result.append(cameraRecord::cameraId(record.toObject()));
    return result;
}

// Reads the settings store directly rather than asking a CameraList, so a test sees what was
// really written. Its counterpart setRawText can plant text that isn't JSON at all.
QString rawText(const QString& key) { return brenvik::platform::openMainStore()->value(key).toString(); }
void setRawText(const QString& key, const QString& text) { brenvik::platform::openMainStore()->setValue(key, text); }

// A missing key, broken text and a JSON object all give an empty array here, so a match with a
// non-empty list proves that a readable array was stored.
QJsonArray storedArray(const QString& key) { return QJsonDocument::fromJson(rawText(key).toUtf8()).array(); }

QString compact(const QJsonArray& list) { return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)); }

// A list loaded from a fixed service list, with no order stored.
CameraList loadedList(const QList<int>& serviceIds)
{
    // The callback holds its own copy of this array. The list is returned and keeps the callback,
    // so capturing the local by reference would leave it dangling at the next load.
    const QJsonArray service = records(serviceIds);
    CameraList list([service] { return service; });
    list.loadCameras();
    return list;
}

using Reader = std::function<QVariant(const QJsonObject&)>;

// Maps a name to the reader it stands for, with each result wrapped in a QVariant, so that a data
// row can say which readers it checks and with what values. A new reader in cameraRecord needs an
// entry here before a row can name it.
const QMap<QString, Reader>& readers()
{
    static const QMap<QString, Reader> map{
        {"CameraID", [](const QJsonObject& r) { return QVariant(cameraRecord::cameraId(r)); }},
        {"Name", [](const QJsonObject& r) { return QVariant(cameraRecord::name(r)); }},
        {"AccountObjectName", [](const QJsonObject& r) { return QVariant(cameraRecord::accountObjectName(r)); }},
        {"hasAccountGroups", [](const QJsonObject& r) { return QVariant(cameraRecord::hasAccountGroups(r)); }},
        {"AccountGroups", [](const QJsonObject& r) { return QVariant(cameraRecord::accountGroupNames(r)); }},
        {"AccountGroupID", [](const QJsonObject& r) { return QVariant(cameraRecord::accountGroupId(r)); }},
        {"ParentAccountGroupID", [](const QJsonObject& r) { return QVariant(cameraRecord::parentAccountGroupId(r)); }},
        {"ParentAccountGroupName", [](const QJsonObject& r) { return QVariant(cameraRecord::parentAccountGroupName(r)); }},
        {"Address", [](const QJsonObject& r) { return QVariant(cameraRecord::address(r)); }},
        {"PTZ", [](const QJsonObject& r) { return QVariant(cameraRecord::hasPtz(r)); }},
        {"Devices", [](const QJsonObject& r) { return QVariant(cameraRecord::devices(r)); }},
        {"Sound", [](const QJsonObject& r) { return QVariant(cameraRecord::hasSound(r)); }},
        {"Analytics", [](const QJsonObject& r) { return QVariant(cameraRecord::analytics(r)); }},
        {"Modules", [](const QJsonObject& r) { return QVariant(cameraRecord::analyticsModules(r)); }},
        {"LightStream", [](const QJsonObject& r) { return QVariant(cameraRecord::lightStream(r)); }},
        {"IsEditable", [](const QJsonObject& r) { return QVariant(cameraRecord::isEditable(r)); }},
        {"IsIntercom", [](const QJsonObject& r) { return QVariant(cameraRecord::isIntercom(r)); }},
        {"PermanentRecord", [](const QJsonObject& r) { return QVariant(cameraRecord::permanentRecord(r)); }},
        {"Quota", [](const QJsonObject& r) { return QVariant(cameraRecord::quota(r)); }},
    };
    return map;
}

} // namespace

// The settings store, the screens and the profile's camera list live outside any CameraList, so
// what one test leaves there would reach the next. init() puts them back, and each test then sets
// up only what it needs.
class TestCameraList : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so the rows of
    // one table can't influence each other either.
    void init()
    {
        brenvik::test::clearSettings();
        CameraScreen::resetForTesting();
        CameraScreen::setCurrent(0);
        setProfileCameras(QJsonArray());
    }

    // --- The camera record ---

    void recordReaders_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QVariantMap>("expected");   // reader -> value; readers not named: not checked

        // Most flags default to false, but Sound and LightStream default to true: a record that
        // doesn't mention them counts as having both.
        QTest::newRow("absent members read as their defaults") << QByteArray("{}")
            << QVariantMap{{"CameraID", 0}, {"Name", QString()}, {"AccountObjectName", QString()},
                           {"hasAccountGroups", false}, {"AccountGroups", QStringList()}, {"AccountGroupID", 0},
                           {"ParentAccountGroupID", 0}, {"ParentAccountGroupName", QString()}, {"Address", QString()},
                           {"PTZ", false}, {"Devices", QJsonArray()}, {"Sound", true}, {"Analytics", QJsonObject()},
                           {"Modules", QJsonArray()}, {"LightStream", true}, {"IsEditable", false},
                           {"IsIntercom", false}, {"PermanentRecord", false}, {"Quota", 0}};

        // Flags arrive as the numbers 1 and 0. The second group has no ID and still gives its
        // name, and Modules is taken from inside Analytics, not from the top level of the record.
        QTest::newRow("present members")
            << QByteArray(R"({"CameraID":1005,"Name":"Домофон","AccountObjectName":"Офис",
                "AccountGroups":[{"ID":1,"Name":"Вход"},{"Name":"Двор"}],"AccountGroupID":11,
                "ParentAccountGroupID":3,"ParentAccountGroupName":"Москва","Address":"Тверская, 1",
                "PTZ":1,"Devices":[{"ID":501,"Name":"Замок"}],"Sound":0,
                "Analytics":{"Modules":[{"ID":2}],"RO":1},"LightStream":0,"IsEditable":1,"IsIntercom":1,
                "PermanentRecord":1,"Quota":30})")
            << QVariantMap{{"CameraID", 1005}, {"Name", "Домофон"}, {"AccountObjectName", "Офис"},
                           {"hasAccountGroups", true}, {"AccountGroups", QStringList{"Вход", "Двор"}},
                           {"AccountGroupID", 11}, {"ParentAccountGroupID", 3}, {"ParentAccountGroupName", "Москва"},
                           {"Address", "Тверская, 1"}, {"PTZ", true}, {"Devices", array(R"([{"ID":501,"Name":"Замок"}])")},
                           {"Sound", false}, {"Analytics", QJsonDocument::fromJson(R"({"Modules":[{"ID":2}],"RO":1})").object()},
                           {"Modules", array(R"([{"ID":2}])")}, {"LightStream", false}, {"IsEditable", true},
                           {"IsIntercom", true}, {"PermanentRecord", true}, {"Quota", 30}};

        // Text isn't accepted for a flag or a camera id: "1" doesn't switch PTZ on, "0" doesn't
        // switch Sound off, and "12" reads as id 0. A damaged group still takes its place with an
        // empty name, so two entries give two names.
        QTest::newRow("members of the wrong type read as defaults")
            << QByteArray(R"({"CameraID":"12","Name":5,"PTZ":"1","Devices":{"ID":1},"Sound":"0",
                "Analytics":[1],"LightStream":"0","AccountGroups":[7,{"Name":3}],"Quota":true})")
            << QVariantMap{{"CameraID", 0}, {"Name", QString()}, {"PTZ", false}, {"Devices", QJsonArray()},
                           {"Sound", true}, {"Analytics", QJsonObject()}, {"LightStream", true},
                           {"hasAccountGroups", true}, {"AccountGroups", QStringList{"", ""}}, {"Quota", 0}};

        // hasAccountGroups asks whether the member is there, not whether it holds groups, so an
        // empty array gives true with an empty list of names.
        QTest::newRow("empty groups") << QByteArray(R"({"AccountGroups":[]})")
                                      << QVariantMap{{"hasAccountGroups", true}, {"AccountGroups", QStringList()}};
        // Unlike CameraID, a quota may be text, and spaces around the number are ignored.
        QTest::newRow("quota as text") << QByteArray(R"({"Quota":" 45 "})") << QVariantMap{{"Quota", 45}};
        // The whole text has to be a number; the leading 30 isn't picked out.
        QTest::newRow("quota text not a number") << QByteArray(R"({"Quota":"30 дней"})") << QVariantMap{{"Quota", 0}};
        // 1e12 doesn't fit in an int, whose largest value is 2147483647. It reads as 0 and is
        // neither cut to the maximum nor wrapped round.
        QTest::newRow("quota out of range") << QByteArray(R"({"Quota":1e12})") << QVariantMap{{"Quota", 0}};
        QTest::newRow("quota text out of range") << QByteArray(R"({"Quota":"99999999999"})") << QVariantMap{{"Quota", 0}};
        // The flag is compared with 1, so another non-zero number doesn't count as true.
        QTest::newRow("intercom only when 1") << QByteArray(R"({"IsIntercom":2})") << QVariantMap{{"IsIntercom", false}};
    }
    void recordReaders()
    {
        QFETCH(QByteArray, record);
        QFETCH(QVariantMap, expected);
        const QJsonObject object = QJsonDocument::fromJson(record).object();
        // With an empty map the loop below would check nothing and the row would pass.
        QVERIFY(!expected.isEmpty());
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            // For a misspelt name the map would return an empty std::function, and calling that
            // throws. This check fails the row first and prints the name.
            QVERIFY2(readers().contains(it.key()), qPrintable(it.key()));
            const QVariant value = readers().value(it.key())(object);
            QVERIFY2(value == it.value(), qPrintable(it.key() + QLatin1String(": ") + value.toString()));
        }
    }

    // --- Merging the service's list with the stored order ---

    void mergeCameraOrder_data()
    {
        // The order is kept as JSON text so that a row can hold entries that records() can't
        // produce, such as bare numbers and null.
        QTest::addColumn<QByteArray>("order");
        QTest::addColumn<QList<int>>("service");
        QTest::addColumn<QList<int>>("merged");

        QTest::newRow("no order: service order") << QByteArray("[]") << QList<int>{1, 2, 3} << QList<int>{1, 2, 3};
        // Cameras 3 and 1 take the first places as stored. Camera 2 isn't named there and follows
        // them.
        QTest::newRow("stored first, new cameras last") << QByteArray(R"([{"CameraID":3},{"CameraID":1}])")
                                                       << QList<int>{1, 2, 3} << QList<int>{3, 1, 2};
        // Camera 5 isn't in the service's list and leaves no gap. Camera 1 comes first, then 2 and
        // 3 in the service's order.
        QTest::newRow("vanished camera dropped") << QByteArray(R"([{"CameraID":5},{"CameraID":1}])")
                                                << QList<int>{1, 2, 3} << QList<int>{1, 2, 3};
        QTest::newRow("id named twice: first place") << QByteArray(R"([{"CameraID":2},{"CameraID":1},{"CameraID":2}])")
                                                    << QList<int>{1, 2, 3} << QList<int>{2, 1, 3};
        QTest::newRow("full reversal") << QByteArray(R"([{"CameraID":3},{"CameraID":2},{"CameraID":1}])")
                                      << QList<int>{1, 2, 3} << QList<int>{3, 2, 1};
        // The service alone decides which cameras exist; the stored order only arranges them.
        QTest::newRow("service has nothing") << QByteArray(R"([{"CameraID":3}])") << QList<int>() << QList<int>();
        // The entry with the id "2" as text is skipped as well. Had it counted, the result would
        // be 2, 3, 1 instead of 3, 1, 2.
        QTest::newRow("damaged entries skipped")
            << QByteArray(R"([7, "3", {"Name":"no id"}, null, {"CameraID":"2"}, {"CameraID":3}])")
            << QList<int>{1, 2, 3} << QList<int>{3, 1, 2};
    }
    void mergeCameraOrder()
    {
        QFETCH(QByteArray, order);
        QFETCH(QList<int>, service);
        QFETCH(QList<int>, merged);
        // The leading :: is needed because this slot has the same name and hides the free function
        // inside the class.
        QCOMPARE(ids(::mergeCameraOrder(QJsonDocument::fromJson(order).array(), records(service))), merged);
    }

    // An order can come from the stored text or from the profile. The rows cover each alone, both
    // together, neither, and stored text that can't be used, which must give the service's order.
    void loadCameras_data()
    {
        QTest::addColumn<QString>("storedOrder");     // the raw "Cameras" text
        QTest::addColumn<QList<int>>("profileOrder");
        QTest::addColumn<QList<int>>("loaded");

        const QString order31 = compact(records({3, 1}, QStringLiteral("stored ")));
        QTest::newRow("stored order") << order31 << QList<int>() << QList<int>{3, 1, 2};
        // The profile's 2, 3 leads although the stored text says 3, 1. Camera 1 is missing from
        // the profile's order and goes last.
        QTest::newRow("profile order wins") << order31 << QList<int>{2, 3} << QList<int>{2, 3, 1};
        QTest::newRow("profile order, nothing stored") << QString() << QList<int>{3} << QList<int>{3, 1, 2};
        QTest::newRow("nothing stored") << QString() << QList<int>() << QList<int>{1, 2, 3};
        QTest::newRow("not JSON") << QStringLiteral("3,1") << QList<int>() << QList<int>{1, 2, 3};
        // Cutting two characters removes the closing "}]", so the text no longer parses. Nothing
        // is rescued from the readable part, or camera 3 would come first.
        QTest::newRow("cut short") << order31.left(order31.size() - 2) << QList<int>() << QList<int>{1, 2, 3};
        // A single object isn't taken as a list of one, or camera 3 would lead here too.
        QTest::newRow("an object") << QStringLiteral(R"({"CameraID":3})") << QList<int>() << QList<int>{1, 2, 3};
        QTest::newRow("only ids that are gone") << compact(records({8, 9})) << QList<int>() << QList<int>{1, 2, 3};
    }
    void loadCameras()
    {
        QFETCH(QString, storedOrder);
        QFETCH(QList<int>, profileOrder);
        QFETCH(QList<int>, loaded);

        // Both orders have to be in place before loadCameras(), which reads them. In the "nothing
        // stored" rows this writes an empty text.
        setRawText(keys::Cameras, storedOrder);
        setProfileCameras(records(profileOrder, QStringLiteral("profile ")));
        // Counts calls of the callback, as one load must ask the service exactly once.
        int fetches = 0;
        CameraList list([&fetches] {
            ++fetches;
            return records({1, 2, 3});
        });
        list.loadCameras();

        QCOMPARE(fetches, 1);
        QCOMPARE(ids(list.cameras()), loaded);
        // The records are the service's, never the stored ones.
        for (const QJsonValue& record : list.cameras())
            QVERIFY(cameraRecord::name(record.toObject()).startsWith(QLatin1String("camera ")));
        // An empty unfilteredCameras() means that no filter is active, and loading alone must not
        // start one.
        QVERIFY(list.unfilteredCameras().isEmpty());
    }

    // The callback reports a failure as an empty array. The list then becomes empty: neither the
    // two cameras from the earlier load nor those in the stored order stand in for the answer.
    void failedRequestLeavesTheListEmpty()
    {
        setRawText(keys::Cameras, compact(records({1, 2})));
        bool failed = false;
        // The flag is captured by reference, so the same list gets a different answer on its
        // second load.
        CameraList list([&failed] { return failed ? QJsonArray() : records({1, 2}); });
        list.loadCameras();
        QCOMPARE(list.cameras().size(), 2);
        failed = true;
        list.loadCameras();
        QVERIFY(list.cameras().isEmpty());
        QVERIFY(list.currentCameras().isEmpty());
    }

    // --- Filters and the hand-out ---

    void currentCamerasIsTheCompleteListAndACopy()
    {
        CameraList list = loadedList({1, 2, 3});
        // A filter that refuses every camera separates "nothing matches" from "nothing loaded":
        // cameras() is empty while currentCameras() still has all three.
        list.applyFilter([](const QJsonObject&) { return false; });
        QVERIFY(list.cameras().isEmpty());
        QCOMPARE(ids(list.currentCameras()), (QList<int>{1, 2, 3}));

        // The second filter starts from the complete list and not from what the first one left.
        // That was nothing, yet cameras 1 and 3 appear.
        list.applyFilter([](const QJsonObject& r) { return cameraRecord::cameraId(r) != 2; });
        QCOMPARE(ids(list.cameras()), (QList<int>{1, 3}));
        QCOMPARE(ids(list.unfilteredCameras()), (QList<int>{1, 2, 3}));

        // The caller gets a list of its own, so removing an entry from it must not shorten the one
        // inside CameraList.
        QJsonArray copy = list.currentCameras();
        copy.removeAt(0);
        QCOMPARE(list.currentCameras().size(), 3);

        list.restoreAllCameras();
        QCOMPARE(ids(list.cameras()), (QList<int>{1, 2, 3}));
        QVERIFY(list.unfilteredCameras().isEmpty());
    }

    // A reload while a filter is active (a profile change) must not let the
    // end of the filter bring back the list from before the reload.
    void reloadEndsTheFilter()
    {
        // Captured by reference below, so assigning a new array later changes what the next load
        // receives.
        QJsonArray service = records({1, 2, 3});
        CameraList list([&service] { return service; });
        list.loadCameras();
        list.applyFilter([](const QJsonObject& r) { return cameraRecord::cameraId(r) == 2; });

        service = records({1, 2, 3, 4});
        setProfileCameras(records({3, 1}));
        list.loadCameras();
        // The reload has already ended the filter, so this call has nothing to bring back. The
        // order stays 3, 1 from the profile, then 2 and the new camera 4.
        list.restoreAllCameras();
        QCOMPARE(ids(list.cameras()), (QList<int>{3, 1, 2, 4}));
        QCOMPARE(ids(list.currentCameras()), (QList<int>{3, 1, 2, 4}));
    }

    // --- Exchanging two cameras ---

    void swapCamerasIn_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<QList<int>>("after");
        QTest::addColumn<bool>("swapped");

        // The ids are given in the reverse of their order in the list, and the result is the same
        // exchange.
        QTest::newRow("neighbours") << QList<int>{1, 2, 3} << 2 << 1 << QList<int>{2, 1, 3} << true;
        QTest::newRow("ends") << QList<int>{1, 2, 3} << 1 << 3 << QList<int>{3, 2, 1} << true;
        // Exchanging a camera with itself reports false, just as a missing id does, and the array
        // stays as it was.
        QTest::newRow("with itself") << QList<int>{1, 2, 3} << 2 << 2 << QList<int>{1, 2, 3} << false;
        QTest::newRow("a missing") << QList<int>{1, 2, 3} << 9 << 1 << QList<int>{1, 2, 3} << false;
        QTest::newRow("b missing") << QList<int>{1, 2, 3} << 1 << 9 << QList<int>{1, 2, 3} << false;
        // Id 1 stands at positions 0 and 2. Position 2 is exchanged with camera 3 at position 3,
        // which gives 1, 2, 3, 1. listedCamera() goes the other way and takes the first of a
        // repeated id.
        QTest::newRow("repeated id: the later counts") << QList<int>{1, 2, 1, 3} << 1 << 3 << QList<int>{1, 2, 3, 1} << true;
    }
    void swapCamerasIn()
    {
        QFETCH(QList<int>, before);
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(QList<int>, after);
        QFETCH(bool, swapped);
        QJsonArray list = records(before);
        // The function edits the array passed to it and returns whether anything moved, so both
        // the result and the array are checked.
        QCOMPARE(CameraList::swapCamerasIn(a, b, list), swapped);
        QCOMPARE(ids(list), after);
    }

    void swapStoresTheCompleteOrder()
    {
        CameraList list = loadedList({1, 2, 3, 4});
        // A grid of several cells. singleCellFollowsTheShownCamera covers the other case, where a
        // swap moves the first camera index.
        CameraScreen::current()->setGrid(1, QStringLiteral("[2, 2, 0, 0]"));
        CameraScreen::current()->setFirstCameraIndex(0);
        list.applyFilter([](const QJsonObject& r) { return cameraRecord::cameraId(r) % 2 == 1; });

        // The filter shows 1, 3, which becomes 3, 1. In the complete list 1, 2, 3, 4 the same two
        // cameras change places around the hidden camera 2, giving 3, 2, 1, 4.
        list.swapCameras(3, 1);
        QCOMPARE(ids(list.cameras()), (QList<int>{3, 1}));
        QCOMPARE(ids(list.unfilteredCameras()), (QList<int>{3, 2, 1, 4}));
        // The complete list, not the filtered one, everywhere it is kept.
        QCOMPARE(ids(storedArray(keys::Cameras)), (QList<int>{3, 2, 1, 4}));
        // Each record kept as its id alone, the one member read back.
        QCOMPARE(storedArray(keys::Cameras), array(R"([{"CameraID":3},{"CameraID":2},{"CameraID":1},{"CameraID":4}])"));
        QCOMPARE(profileCameras(), storedArray(keys::Cameras));
        // A swap also writes the state of the screens, not just the camera order.
        QCOMPARE(storedArray(keys::CameraScreens),
                 array(R"([{"ScreenIndex":0,"GridIndex":1,"FirstCameraIndex":0,"Fullscreen":false}])"));
        // Not a single cell: the first camera index stays.
        QCOMPARE(CameraScreen::current()->firstCameraIndex(), 0);

        // The next start loads that order.
        setProfileCameras(QJsonArray());
        // The profile's order was emptied first because it would win over the stored text that
        // this checks. Camera 5 isn't in that text and so comes last.
        CameraList next = loadedList({1, 2, 3, 4, 5});
        QCOMPARE(ids(next.cameras()), (QList<int>{3, 2, 1, 4, 5}));
    }

    // In these cases no camera moves, but swapCameras() must write the order all the same.
    void swapWithNothingToExchangeStillStores_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::newRow("with itself") << 2 << 2;
        QTest::newRow("unknown id") << 2 << 42;
    }
    void swapWithNothingToExchangeStillStores()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        CameraList list = loadedList({1, 2, 3});
        // Planted after the load so that it can't affect the order. It isn't JSON and would read
        // back as an empty array, so the ids found below can only come from the swap.
        setRawText(keys::Cameras, QStringLiteral("sentinel"));
        list.swapCameras(a, b);
        QCOMPARE(ids(list.cameras()), (QList<int>{1, 2, 3}));
        QCOMPARE(ids(storedArray(keys::Cameras)), (QList<int>{1, 2, 3}));
    }

    // With one cell, the first camera index decides which camera is on show. A swap moves that
    // camera to another position, so the index has to move with it or the picture would change to
    // a different camera.
    void singleCellFollowsTheShownCamera()
    {
        CameraList list = loadedList({1, 2, 3});
        CameraScreen* screen = CameraScreen::current();
        screen->setGrid(0, QStringLiteral("[1, 1, 0, 0]"));
        screen->setFirstCameraIndex(1);   // camera 2 on show

        // The list becomes 2, 1, 3. Camera 2 now stands at position 0, so the index goes from 1 to
        // 0.
        list.swapCameras(2, 1);   // moved up one place
        QCOMPARE(ids(list.cameras()), (QList<int>{2, 1, 3}));
        QCOMPARE(screen->firstCameraIndex(), 0);
        // Camera 2 changes places with camera 3, from 2, 1, 3 to 3, 1, 2, and the index follows it
        // from 0 to 2.
        list.swapCameras(2, 3);   // to the end
        QCOMPARE(ids(list.cameras()), (QList<int>{3, 1, 2}));
        QCOMPARE(screen->firstCameraIndex(), 2);
        list.swapCameras(2, 9);   // nothing exchanged
        QCOMPARE(screen->firstCameraIndex(), 2);
        // The stored screen must carry the moved index as well, or the next start would show
        // another camera.
        QCOMPARE(storedArray(keys::CameraScreens).at(0).toObject().value("FirstCameraIndex").toInt(), 2);
    }

    // --- Analytics modules ---

    void updateCameraAnalytics()
    {
        // Camera 2 has members beside "Modules" that an update must not lose; cameras 1 and 3 have
        // no "Analytics" at all.
        const QJsonArray service = array(R"([
            {"CameraID":1},
            {"CameraID":2,"Analytics":{"Modules":[{"ID":1}],"RO":1,"AllowedModules":[1,2]}},
            {"CameraID":3}])");
        CameraList list([service] { return service; });
        list.loadCameras();
        const QJsonArray modules = array(R"([{"ID":2,"Settings":{}}])");

        // A record without "Analytics" gains {"Modules": ...}.
        QCOMPARE(list.updateCameraAnalytics(1, modules), (QJsonObject{{"Modules", modules}}));
        QCOMPARE(cameraRecord::analytics(list.cameras().at(0).toObject()), (QJsonObject{{"Modules", modules}}));

        // One that has it keeps its other members.
        const QJsonObject kept{{"Modules", modules}, {"RO", 1}, {"AllowedModules", QJsonArray{1, 2}}};
        QCOMPARE(list.updateCameraAnalytics(2, modules), kept);
        QCOMPARE(cameraRecord::analytics(list.cameras().at(1).toObject()), kept);

        // While filtered out, the complete list is updated.
        list.applyFilter([](const QJsonObject& r) { return cameraRecord::cameraId(r) == 2; });
        // The filter leaves only camera 2, so camera 3 can be found and changed only in the
        // complete list.
        QCOMPARE(list.updateCameraAnalytics(3, modules), (QJsonObject{{"Modules", modules}}));
        QCOMPARE(cameraRecord::analyticsModules(list.unfilteredCameras().at(2).toObject()), modules);
        // Passing no modules leaves "Modules" in place as an empty array and keeps the other
        // members.
        QCOMPARE(list.updateCameraAnalytics(2, QJsonArray()),
                 (QJsonObject{{"Modules", QJsonArray()}, {"RO", 1}, {"AllowedModules", QJsonArray{1, 2}}}));
        // Camera 2 is in both lists while the filter is active, at position 0 in one and 1 in the
        // other. Both records must get the change, or ending the filter would bring back the old
        // modules.
        QCOMPARE(list.cameras().at(0), list.unfilteredCameras().at(1));
        // An unknown camera changes nothing.
        const QJsonArray before = list.currentCameras();
        list.updateCameraAnalytics(77, modules);
        QCOMPARE(list.currentCameras(), before);
    }

    // --- One camera's record ---

    // The record a tile asks for is the first of its id in the complete list,
    // as a walk of that list finds it, after every kind of change.
    void listedCameraFollowsEveryChange()
    {
        // The repeated id 1 checks that the first record wins, and the id "5" given as text checks
        // that it's found under the number 5.
        QJsonArray service = array(R"([
            {"CameraID":1,"Name":"first"}, {"CameraID":2,"Name":"two"}, {"CameraID":1,"Name":"repeat"},
            {"CameraID":"5","Name":"id as text"}, {"CameraID":3,"Name":"three"}])");
        CameraList list([&service] { return service; });
        // Besides listed ids this asks for 9, which appears only after the reload, and 0, which no
        // record has. Both must give an empty record when not listed.
        const QList<int> asked{1, 2, 3, 5, 9, 0};
        // Compares listedCamera() with a plain walk for each id asked. It returns an empty string
        // when they agree, otherwise the step and the camera, so a failing QCOMPARE says where it
        // went wrong.
        const auto check = [&](const char* step) {
            for (int id : asked) {
                QJsonObject walked;
                for (const QJsonValue& value : list.currentCameras()) {
                    // Reads the id through QVariant, which turns the text "5" into 5.
                    // cameraRecord::cameraId would give 0 for it, and this walk would then miss
                    // that camera.
                    if (value.toObject().value("CameraID").toVariant().toInt() == id) {
                        walked = value.toObject();
                        break;
                    }
                }
                if (list.listedCamera(id) != walked)
                    return QString("%1: camera %2").arg(QLatin1String(step)).arg(id);
            }
            return QString();
        };
        list.loadCameras();
        QCOMPARE(list.listedCamera(1).value("Name").toString(), QStringLiteral("first"));
        QCOMPARE(list.listedCamera(5).value("Name").toString(), QStringLiteral("id as text"));
        QVERIFY(list.listedCamera(9).isEmpty());
        QCOMPARE(check("loaded"), QString());
        // The swap changes positions, so a lookup that still went by the old ones would return the
        // wrong record.
        list.swapCameras(2, 3);
        QCOMPARE(check("swapped"), QString());
        // Only camera 3 passes the filter, yet the other cameras must still be found, since the
        // lookup goes by the complete list.
        list.applyFilter([](const QJsonObject& r) { return cameraRecord::cameraId(r) == 3; });
        QCOMPARE(check("filtered"), QString());
        // Camera 2 is hidden at this point. Its record is replaced in the complete list, and the
        // lookup must return the new one.
        list.updateCameraAnalytics(2, QJsonArray{QJsonObject{{"ID", 4}}});
        QCOMPARE(check("analytics set"), QString());
        list.restoreAllCameras();
        QCOMPARE(check("filter ended"), QString());
        // Cameras 1, 3 and 5 disappear, 9 arrives and 2 gets a new name, so a record or position
        // kept from before the reload would show up in the check.
        service = array(R"([{"CameraID":9,"Name":"new"}, {"CameraID":2,"Name":"renamed"}])");
        list.loadCameras();
        QCOMPARE(list.listedCamera(2).value("Name").toString(), QStringLiteral("renamed"));
        QCOMPARE(check("reloaded"), QString());
    }
};

BRENVIK_TEST_MAIN(TestCameraList)
#include "tst_cameralist.moc"
