// Screen profiles, the saved screens and the per-screen grid state, through
// the real settings files of this test process.

#include "service/settingskeys.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/screenprofiles.h"
#include "platform/settingsstores.h"
#include "support/testenvironment.h"

#include "windowcase.h"

#include <QJsonDocument>
#include <QPointer>
#include <QWidget>

namespace {

// Parses a literal for the expected values. Text that is malformed or holds an object gives an
// empty array instead of an error, so a typo in an expected literal would be compared as [].
QJsonArray array(const char* json) { return QJsonDocument::fromJson(json).array(); }
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

// Reads the text exactly as stored, past the profile functions, so a case can check the layout and
// whether anything was written. A key that was not set gives an empty string.
QString rawText(const QString& key)
{
    return brenvik::platform::openMainStore()->value(key).toString();
}

// Puts text into the store without going through the code under test. This is how damaged or oddly
// formatted values get in.
void setRawText(const QString& key, const QString& text)
{
    brenvik::platform::openMainStore()->setValue(key, text);
}

// Parses the stored text for comparisons that do not depend on layout. Text that is neither an
// array nor an object gives a null value, which differs from an empty array or object, so a
// missing setting cannot pass for an empty list.
QJsonValue stored(const QString& key)
{
    const QJsonDocument document = QJsonDocument::fromJson(rawText(key).toUtf8());
    if (document.isArray())
        return document.array();
    if (document.isObject())
        return document.object();
    return QJsonValue();
}

// The middle profile is the target of the index 1 cases. It holds a screen, a camera and an
// additional member, so a replacement shows that all of them go. The neighbours show that the
// other elements stay as they were.
const char* threeProfiles = R"([{"Name":"A","CameraScreens":[],"Cameras":[]},
                                {"Name":"B","CameraScreens":[{"ScreenIndex":0}],"Cameras":[{"CameraID":2}],"Extra":1},
                                {"Name":"C","CameraScreens":[],"Cameras":[]}])";

} // namespace

class TestScreenProfiles : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row. The settings
    // and the static screen map are shared by the whole process, so without the reset one row
    // would see what the previous row stored.
    void init()
    {
        resetWindowState();
    }

    // --- Profiles ---

    void profilesRoundTripThroughTheSettingsFile()
    {
        // The return value is the index of the new profile. Profiles are appended, so the three
        // calls in this case give 0, 1 and 2.
        QCOMPARE(addScreenProfile(QStringLiteral("Hall")), 0);
        QCOMPARE(stored(keys::ScreenProfiles),
                 QJsonValue(array(R"([{"Name":"Hall","CameraScreens":[],"Cameras":[]}])")));
        // The comparison above parses the text and cannot see its layout, so the raw text is
        // searched for a line break followed by four spaces.
        QVERIFY2(rawText(keys::ScreenProfiles).contains(QLatin1String("\n    ")), "not the indented form");

        QCOMPARE(addScreenProfile(QStringLiteral("Склад")), 1);
        QCOMPARE(addScreenProfile(QStringLiteral("Двор")), 2);
        QCOMPARE(screenProfileNames(), (QStringList{"Hall", "Склад", "Двор"}));

        const QJsonArray entries = array(R"([{"ScreenIndex":0,"GridIndex":3,"FirstCameraIndex":4,"Fullscreen":false}])");
        const QJsonArray cameras = array(R"([{"CameraID":7,"Name":"Ворота"}])");
        updateScreenProfile(1, QStringLiteral("Склад 2"), entries, cameras);
        QCOMPARE(screenProfile(1), (QJsonObject{{"Name", "Склад 2"}, {"CameraScreens", entries}, {"Cameras", cameras}}));
        QCOMPARE(screenProfile(0).value("Name").toString(), QStringLiteral("Hall"));

        // Removing the first profile moves the others down: the one updated at index 1 is now read
        // at index 0 with its cameras. Two profiles are left, so index 2 is past the end and reads
        // as an empty object, as does -1.
        removeScreenProfile(0);
        QCOMPARE(screenProfileNames(), (QStringList{"Склад 2", "Двор"}));
        QCOMPARE(screenProfile(0).value("Cameras").toArray(), cameras);
        QCOMPARE(screenProfile(2), QJsonObject());
        QCOMPARE(screenProfile(-1), QJsonObject());

        setCurrentScreenProfileIndex(1);
        QCOMPARE(currentScreenProfileIndex(), 1);
    }

    void updateReplacesTheWholeProfile()
    {
        setRawText(keys::ScreenProfiles, QString::fromUtf8(threeProfiles));
        updateScreenProfile(1, QStringLiteral("B2"), QJsonArray(), QJsonArray());
        const QJsonArray profiles = stored(keys::ScreenProfiles).toArray();
        QCOMPARE(profiles.size(), 3);
        // The additional member of the old profile is gone: an update builds a new object from its
        // arguments and does not merge them into the stored one.
        QCOMPARE(profiles.at(1).toObject(), object(R"({"Name":"B2","CameraScreens":[],"Cameras":[]})"));
        QCOMPARE(profiles.at(0), array(threeProfiles).at(0));
        QCOMPARE(profiles.at(2), array(threeProfiles).at(2));
    }

    // Whether the stored text was written again: a compact text that stays
    // compact was not touched.
    void indexOutsideTheProfiles_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("written");

        QTest::newRow("remove past the end") << "remove" << 5 << false;
        // With three profiles the last valid index is 2, so 3 is the smallest index that must
        // leave the text alone.
        QTest::newRow("remove at the size") << "remove" << 3 << false;
        QTest::newRow("update past the end") << "update" << 3 << false;
        // Below the size: the list is rebuilt, no element matches.
        QTest::newRow("remove -1 rewrites unchanged") << "remove" << -1 << true;
        QTest::newRow("update -1 rewrites unchanged") << "update" << -1 << true;
    }
    void indexOutsideTheProfiles()
    {
        QFETCH(QString, operation);
        QFETCH(int, index);
        QFETCH(bool, written);

        const QString compact = QString::fromUtf8(QJsonDocument(array(threeProfiles)).toJson(QJsonDocument::Compact));
        setRawText(keys::ScreenProfiles, compact);
        if (operation == QLatin1String("remove"))
            removeScreenProfile(index);
        else
            updateScreenProfile(index, QStringLiteral("X"), QJsonArray(), QJsonArray());

        QCOMPARE(rawText(keys::ScreenProfiles) != compact, written);
        // The content must be the same whether or not the text was rewritten. For index -1 this
        // shows that the rebuilt list kept all three profiles, including the additional member of
        // the second.
        QCOMPARE(stored(keys::ScreenProfiles), QJsonValue(array(threeProfiles)));
    }

    // A damaged settings file never stops the start: the profile readers see
    // nothing stored, and adding a profile replaces the damaged text.
    void damagedProfilesReadAsNone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not JSON") << QStringLiteral("Hall;Склад");
        QTest::newRow("cut short") << QStringLiteral("[{\"Name\":\"Hall\",\"Camer");
        QTest::newRow("an object") << QStringLiteral(R"({"Name":"Hall"})");
        QTest::newRow("a number") << QStringLiteral("42");
        // This text is not damaged, but it has no element 0 either, so the readers, the update and
        // the removal must treat it like the damaged rows.
        QTest::newRow("empty array") << QStringLiteral("[]");
    }
    void damagedProfilesReadAsNone()
    {
        QFETCH(QString, text);
        setRawText(keys::ScreenProfiles, text);
        // Makes profile 0 the current one although it cannot be read. Loading the screens then has
        // to look for it, fall back to the saved setting and leave the camera order alone.
        setCurrentScreenProfileIndex(0);
        setRawText(keys::CameraScreens, QStringLiteral(R"([{"ScreenIndex":0,"GridIndex":2}])"));
        setProfileCameras(array(R"([{"CameraID":5}])"));

        QCOMPARE(screenProfileNames(), QStringList());
        QCOMPARE(screenProfile(0), QJsonObject());
        // The saved screens still load; the profile camera order stays.
        QCOMPARE(::loadCameraScreens(), array(R"([{"ScreenIndex":0,"GridIndex":2}])"));
        QCOMPARE(profileCameras(), array(R"([{"CameraID":5}])"));
        // Nothing to update or remove.
        updateScreenProfile(0, QStringLiteral("X"), QJsonArray(), QJsonArray());
        removeScreenProfile(0);
        // The raw text is compared, so even a rewrite with equal content would show: [] would come
        // back in the indented layout.
        QCOMPARE(rawText(keys::ScreenProfiles), text);

        // Index 0 shows that the unreadable text counted as an empty list and not as one existing
        // element.
        QCOMPARE(addScreenProfile(QStringLiteral("Hall")), 0);
        QCOMPARE(stored(keys::ScreenProfiles),
                 QJsonValue(array(R"([{"Name":"Hall","CameraScreens":[],"Cameras":[]}])")));
    }

    void profileElementsThatAreNotObjects()
    {
        setRawText(keys::ScreenProfiles, QStringLiteral(R"([7, "Hall", {"Name":"Двор"}, {"Cameras":[]}])"));
        // Elements without a usable name give an empty string and are not skipped. The position in
        // the list of names therefore stays the profile index: the third name belongs to profile
        // 2.
        QCOMPARE(screenProfileNames(), (QStringList{"", "", "Двор", ""}));
        QCOMPARE(screenProfile(0), QJsonObject());
        QCOMPARE(screenProfile(2).value("Name").toString(), QStringLiteral("Двор"));
    }

    void currentProfileIndex_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("index");
        QTest::newRow("absent") << QVariant() << -1;
        QTest::newRow("stored") << QVariant(2) << 2;
        QTest::newRow("as text") << QVariant(QStringLiteral("1")) << 1;
        // Text that is no number must read as -1, no profile. A plain conversion to int would give
        // 0 and select the first profile.
        QTest::newRow("not a number") << QVariant(QStringLiteral("первый")) << -1;
        QTest::newRow("negative") << QVariant(-7) << -1;
    }
    void currentProfileIndex()
    {
        QFETCH(QVariant, value);
        QFETCH(int, index);
        // An invalid value marks the row where the key must stay absent. The others go straight to
        // the store, so text and negative numbers arrive there unchanged.
        if (value.isValid())
            brenvik::platform::openMainStore()->setValue(keys::CurrentScreenProfilesIndex, value);
        QCOMPARE(currentScreenProfileIndex(), index);
    }

    // --- Saving and loading the screens ---

    void saveWritesEveryScreenAndTheCurrentProfile()
    {
        // Screen 0 gets a grid and a first camera, screen 1 only a wall. The expected entry of
        // screen 1 thus shows the unset values, -1 and -1, next to Fullscreen true.
        CameraScreen::setCurrent(0);
        CameraScreen::current()->setGrid(1, QStringLiteral("[2, 2, 0, 0]"));
        CameraScreen::current()->setFirstCameraIndex(3);
        CameraScreen::setCurrent(1);
        QPointer<QWidget> wall = new QWidget;
        CameraScreen::current()->setFullscreenWidget(wall);

        const QJsonArray entries = array(R"([
            {"ScreenIndex":0,"GridIndex":1,"FirstCameraIndex":3,"Fullscreen":false},
            {"ScreenIndex":1,"GridIndex":-1,"FirstCameraIndex":-1,"Fullscreen":true}])");

        // No current profile: only the screens are written. The window calls
        // save by name on a temporary object.
        {
            CameraScreen temporary;
            // The call finds the method by its name at run time, so renaming it or taking it out
            // of the meta-object breaks the call without a compile error; only the returned false
            // shows it. The temporary object adds no entry of its own to the saved list.
            QVERIFY(QMetaObject::invokeMethod(&temporary, "save", Qt::DirectConnection));
        }
        QCOMPARE(stored(keys::CameraScreens), QJsonValue(entries));
        QVERIFY(rawText(keys::ScreenProfiles).isEmpty());

        setRawText(keys::ScreenProfiles, QString::fromUtf8(threeProfiles));
        setCurrentScreenProfileIndex(1);
        const QJsonArray order = array(R"([{"CameraID":9},{"CameraID":4}])");
        // The order differs from the camera stored in profile B, so the check below shows that
        // saving takes the cameras from here and not from the old profile. Only the name of the
        // profile is kept.
        setProfileCameras(order);
        CameraScreen::save();

        const QJsonArray profiles = stored(keys::ScreenProfiles).toArray();
        QCOMPARE(profiles.at(1).toObject(),
                 (QJsonObject{{"Name", "B"}, {"CameraScreens", entries}, {"Cameras", order}}));
        QCOMPARE(profiles.at(0), array(threeProfiles).at(0));
        QCOMPARE(profiles.at(2), array(threeProfiles).at(2));

        // The profile follows and is loaded back, with its camera order.
        setProfileCameras(QJsonArray());
        // Empties both the setting and the camera order, so the entries and the order checked next
        // can only have come from the current profile.
        setRawText(keys::CameraScreens, QStringLiteral("[]"));
        QCOMPARE(::loadCameraScreens(), entries);
        QCOMPARE(profileCameras(), order);

        // A wall deleted elsewhere is no longer reported as open.
        delete wall;
        // Screen 1 is still current and was given this widget. It must report null after the
        // deletion, not a dangling pointer.
        QCOMPARE(CameraScreen::current()->fullscreenWidget(), nullptr);
    }

    void loadCameraScreens_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("profiles");
        QTest::addColumn<int>("current");
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<QJsonArray>("profileOrder");

        const QString saved = QStringLiteral(R"([{"ScreenIndex":0,"GridIndex":2,"FirstCameraIndex":0,"Fullscreen":false}])");
        // Index 0 has cameras but no screens, 1 has both, 2 has text in place of its screens and
        // no cameras, and 3 is not an object.
        const QString profiles = QStringLiteral(R"([
            {"Name":"empty screens","CameraScreens":[],"Cameras":[{"CameraID":3}]},
            {"Name":"own screens","CameraScreens":[{"ScreenIndex":1,"GridIndex":4}],"Cameras":[{"CameraID":1}]},
            {"Name":"no cameras","CameraScreens":"damaged"},
            "not a profile"])");
        // A marker that occurs in no profile. A row that expects it shows that loading left the
        // order alone, while an expected empty array means the order was replaced by nothing.
        const QJsonArray previous = array(R"([{"CameraID":99}])");

        QTest::newRow("no profile: the setting, order kept") << saved << profiles << -1 << array(saved.toUtf8()) << previous;
        QTest::newRow("profile with screens overrides") << saved << profiles << 1
                                                        << array(R"([{"ScreenIndex":1,"GridIndex":4}])")
                                                        << array(R"([{"CameraID":1}])");
        QTest::newRow("profile without screens: setting, its order") << saved << profiles << 0 << array(saved.toUtf8())
                                                                     << array(R"([{"CameraID":3}])");
        // The screens and the camera order are decided separately. Profile 2 has no usable
        // screens, so the setting supplies them, yet it is an object, so its missing camera list
        // still replaces the order with an empty one.
        QTest::newRow("damaged profile members: setting, empty order") << saved << profiles << 2
                                                                       << array(saved.toUtf8()) << QJsonArray();
        QTest::newRow("profile that is no object: order kept") << saved << profiles << 3 << array(saved.toUtf8()) << previous;
        QTest::newRow("index past the profiles: order kept") << saved << profiles << 9 << array(saved.toUtf8()) << previous;
        QTest::newRow("damaged setting") << QStringLiteral("[{\"ScreenIndex\":") << profiles << -1 << QJsonArray() << previous;
        QTest::newRow("setting is an object") << QStringLiteral(R"({"ScreenIndex":0})") << profiles << -1 << QJsonArray() << previous;
        QTest::newRow("entries that are not objects are left out")
            << QStringLiteral(R"([5, {"ScreenIndex":1}, null, "x"])") << profiles << -1
            << array(R"([{"ScreenIndex":1}])") << previous;
        QTest::newRow("nothing stored") << QString() << QString() << 0 << QJsonArray() << previous;
    }
    void loadCameraScreens()
    {
        QFETCH(QString, setting);
        QFETCH(QString, profiles);
        QFETCH(int, current);
        QFETCH(QJsonArray, entries);
        QFETCH(QJsonArray, profileOrder);

        setRawText(keys::CameraScreens, setting);
        setRawText(keys::ScreenProfiles, profiles);
        setCurrentScreenProfileIndex(current);
        setProfileCameras(array(R"([{"CameraID":99}])"));

        // The leading colons are needed: inside the class the plain name finds this test slot
        // first, which hides the free function.
        QCOMPARE(::loadCameraScreens(), entries);
        QCOMPARE(profileCameras(), profileOrder);
    }

    // --- The grid state of a screen ---

    void setGrid_data()
    {
        // The text is a JSON array in the order columns, rows, first column span, first row span.
        // The spans may be left out and then count as 1.
        QTest::addColumn<QString>("descriptor");
        QTest::addColumn<QList<int>>("grid");   // columns, rows, first column span, first row span

        QTest::newRow("2 x 2") << "[2, 2]" << QList<int>{2, 2, 1, 1};
        QTest::newRow("2 x 2 with zero spans") << "[2, 2, 0, 0]" << QList<int>{2, 2, 1, 1};
        QTest::newRow("3 x 3, 2 x 2 first cell") << "[3, 3, 2, 2]" << QList<int>{3, 3, 2, 2};
        // One span below 1 resets both: 0 and 2 become 1 and 1, not 1 and 2.
        QTest::newRow("one span below 1") << "[3, 3, 0, 2]" << QList<int>{3, 3, 1, 1};
        QTest::newRow("8 x 5") << "[8, 5, 0, 0]" << QList<int>{8, 5, 1, 1};
        QTest::newRow("not JSON") << "4x4" << QList<int>{0, 0, 1, 1};
        QTest::newRow("an object") << R"({"cols":2})" << QList<int>{0, 0, 1, 1};
        QTest::newRow("one element") << "[4]" << QList<int>{0, 0, 1, 1};
        // Each element is read by itself. The text "2" is not converted and gives 0 columns, while
        // the number 3 still gives 3 rows.
        QTest::newRow("text elements") << R"(["2", 3])" << QList<int>{0, 3, 1, 1};
        // Damaged values are held to what a grid can show.
        QTest::newRow("huge grid") << "[100000, 100000, 2, 2]" << QList<int>{8, 8, 2, 2};
        QTest::newRow("negative size") << "[-2, 3]" << QList<int>{0, 3, 1, 1};
        // Each span is limited by its own direction: 5 columns are cut to 2 and 9 rows to 3.
        QTest::newRow("first cell past the grid") << "[2, 3, 5, 9]" << QList<int>{2, 3, 2, 3};
    }
    void setGrid()
    {
        QFETCH(QString, descriptor);
        QFETCH(QList<int>, grid);

        CameraScreen screen;
        // Every call starts afresh, whatever the previous grid was.
        screen.setGrid(4, QStringLiteral("[4, 4, 3, 3]"));
        screen.setGrid(2, descriptor);
        // The grid index is taken over even when the descriptor cannot be read and the size
        // becomes 0 by 0.
        QCOMPARE(screen.gridIndex(), 2);
        QCOMPARE((QList<int>{screen.columns(), screen.rows(), screen.firstColSpan(), screen.firstRowSpan()}), grid);
    }

    void screenMapAndFirstCamera()
    {
        // Before any screen was made current, the entry of screen -1.
        CameraScreen* initial = CameraScreen::current();
        QCOMPARE(CameraScreen::currentIndex(), -1);
        QCOMPARE(initial->gridIndex(), -1);
        QCOMPARE(initial->firstCameraIndex(), -1);

        CameraScreen::setCurrent(2);
        CameraScreen::setCurrent(0);
        CameraScreen::setCurrent(2);
        // Going back to screen 2 reuses its entry, and the keys come in ascending order, not in
        // the order of the visits. The entry of screen -1 stays, and the pointer taken before the
        // switches is still the one in the map.
        QCOMPARE(CameraScreen::screens().keys(), (QList<int>{-1, 0, 2}));
        QCOMPARE(CameraScreen::screens().value(-1), initial);

        // The result is a position in the whole array, so the camera without an id counts too: id
        // 8 is at 2, not 1. Of the two cameras with id 5 the first wins, giving 0, and the unknown
        // id 77 leaves the previous 2 in place.
        const QJsonArray cameras = array(R"([{"CameraID":5},{"Name":"no id"},{"CameraID":8},{"CameraID":5}])");
        CameraScreen* screen = CameraScreen::current();
        screen->setFirstCameraIndexById(5, cameras);
        QCOMPARE(screen->firstCameraIndex(), 0);
        screen->setFirstCameraIndexById(8, cameras);
        QCOMPARE(screen->firstCameraIndex(), 2);
        screen->setFirstCameraIndexById(77, cameras);
        QCOMPARE(screen->firstCameraIndex(), 2);
    }

    void screenOwnsItsWall()
    {
        QPointer<QWidget> wall = new QWidget;
        {
            CameraScreen screen;
            screen.setFullscreenWidget(wall);
            QCOMPARE(screen.fullscreenWidget(), wall.data());
        }
        // No event loop runs between the end of the block and this check, so the screen has to
        // delete the widget at once; a deferred deletion would leave the pointer set. A widget
        // handed to a screen must therefore be on the heap.
        QVERIFY(wall.isNull());
    }

    // --- Category to grid button ---

    void objectGridIndexes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantMap>("indexes");
        QTest::newRow("absent") << QString() << QVariantMap();
        QTest::newRow("stored") << R"({"Офис":3,"Склад":0})" << QVariantMap{{"Офис", 3}, {"Склад", 0}};
        // A value of the wrong type reads as 0, even the text "3", and its category stays in the
        // map instead of being dropped.
        QTest::newRow("value not a number") << R"({"Офис":"3","Двор":[1]})" << QVariantMap{{"Офис", 0}, {"Двор", 0}};
        QTest::newRow("an array") << R"([{"Офис":3}])" << QVariantMap();
        QTest::newRow("not JSON") << "{\"Офис\":" << QVariantMap();
    }
    void objectGridIndexes()
    {
        QFETCH(QString, text);
        QFETCH(QVariantMap, indexes);
        setRawText(keys::ObjectGridIndexes2, text);
        // The result is copied into the type of the data column so that the two maps can be
        // compared directly.
        QVariantMap read;
        const QMap<QString, int> map = ::objectGridIndexes();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            read.insert(it.key(), it.value());
        QCOMPARE(read, indexes);
    }

    void objectGridIndexesRoundTrip()
    {
        const QMap<QString, int> indexes{{QStringLiteral("Офис на Тверской"), 4}, {QStringLiteral("Двор"), 1}};
        saveObjectGridIndexes(indexes);
        QCOMPARE(::objectGridIndexes(), indexes);
        // Saving replaces the whole stored map. An empty one is written as an empty object, which
        // the next check tells apart from a missing setting.
        saveObjectGridIndexes({});
        QCOMPARE(stored(keys::ObjectGridIndexes2), QJsonValue(QJsonObject()));
        QVERIFY(::objectGridIndexes().isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it; without that its meta-object would be undefined and the slots could not be
// run.
BRENVIK_TEST_MAIN(TestScreenProfiles)
#include "tst_screenprofiles.moc"
