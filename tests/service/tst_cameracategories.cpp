// Filing camera records under their categories.

#include "service/cameracategories.h"
#include "support/testenvironment.h"

#include <QJsonDocument>

using Categories = QMap<QString, QList<int>>;
// The macro needs the alias: the comma inside QMap<QString, QList<int>> would split it into two
// arguments. The test table needs the metatype to store such a map.
Q_DECLARE_METATYPE(Categories)

class TestCameraCategories : public QObject {
    Q_OBJECT

private slots:
    // The integers in both expected outputs are positions in the JSON array, not camera IDs.
    void grouping_data()
    {
        QTest::addColumn<QByteArray>("cameras");
        QTest::addColumn<Categories>("categories");
        QTest::addColumn<QList<int>>("ungrouped");

        QTest::newRow("empty array") << QByteArray("[]") << Categories() << QList<int>();
        QTest::newRow("two groups, in array order")
            << QByteArray(R"([{"AccountGroups":[{"Name":"Склад"},{"Name":"Вход"}]},
                              {"AccountGroups":[{"Name":"Вход"}]}])")
            << Categories{{"Склад", {0}}, {"Вход", {0, 1}}} << QList<int>();
        // Camera 0 lands in neither output, since an empty group list still overrides its object
        // name. Of camera 1's three entries only one files it, under the empty name. Camera 2 has
        // no group list, so its object name counts.
        QTest::newRow("groups win over the object name; [] files nowhere")
            << QByteArray(R"([{"AccountGroups":[], "AccountObjectName":"Офис"},
                              {"AccountGroups":[{"ID":3}, 5, {"Name":""}]},
                              {"AccountObjectName":"Офис"}])")
            << Categories{{"", {1}}, {"Офис", {2}}} << QList<int>();
        // Skipped elements still use up a position: 42 is number 3, so the last camera is number
        // 4.
        QTest::newRow("ungrouped: empty, missing or non-text object name, not an object")
            << QByteArray(R"([{"AccountObjectName":""}, {"Name":"x"}, {"AccountObjectName":7}, 42,
                              {"AccountObjectName":"Дом"}])")
            << Categories{{"Дом", {4}}} << QList<int>{0, 1, 2, 3};
        QTest::newRow("a name listed twice files the camera twice")
            << QByteArray(R"([{"AccountGroups":[{"Name":"A"},{"Name":"A"}]}])")
            << Categories{{"A", {0, 0}}} << QList<int>();
    }
    void grouping()
    {
        QFETCH(QByteArray, cameras);
        QFETCH(Categories, categories);
        QFETCH(QList<int>, ungrouped);
        QJsonParseError error;
        const QJsonArray array = QJsonDocument::fromJson(cameras, &error).array();
        // Without this check a mistyped row would parse to an empty array and be tested as one.
        QCOMPARE(error.error, QJsonParseError::NoError);

        Categories gotCategories;
        QList<int> gotUngrouped;
        groupCamerasByCategory(array, &gotCategories, &gotUngrouped);
        QCOMPARE(gotCategories, categories);
        QCOMPARE(gotUngrouped, ungrouped);
    }

    void namesInCodeUnitOrderAndOutputsAppended()
    {
        const QJsonArray cameras{
            QJsonObject{{"AccountObjectName", "с-малая"}},
            QJsonObject{{"AccountObjectName", "a"}},
            QJsonObject{{"AccountObjectName", "С-большая"}},
            QJsonObject{{"AccountObjectName", "B"}},
            QJsonObject{},
        };
        // Neither 10 nor 9 can come from five cameras, so they show that earlier content is kept.
        Categories categories{{"a", {10}}};
        QList<int> ungrouped{9};
        groupCamerasByCategory(cameras, &categories, &ungrouped);
        // By code unit: B is 0x42, a 0x61, С 0x421, с 0x441.
        QCOMPARE(categories.keys(), (QStringList{"B", "a", "С-большая", "с-малая"}));
        QCOMPARE(categories.value("a"), (QList<int>{10, 1}));
        QCOMPARE(ungrouped, (QList<int>{9, 4}));
        // Passes by returning: both outputs may be null.
        groupCamerasByCategory(cameras, nullptr, nullptr);
    }
};

BRENVIK_TEST_MAIN(TestCameraCategories)
#include "tst_cameracategories.moc"
