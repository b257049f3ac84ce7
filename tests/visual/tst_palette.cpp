#include <QColor>
#include <QFile>
#include <QtTest>

#include "visual/palette.h"

class TestPalette : public QObject {
    Q_OBJECT
private slots:
    void styleSheetFillsNames_data() {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("filled");
        QTest::newRow("one") << "QLabel { color:@body; }"
                             << "QLabel { color:#52666c; }";
        QTest::newRow("several, adjacent to punctuation")
            << "a{background:@white;border:1px solid @cardBorder}b{color:@primary}"
            << "a{background:#ffffff;border:1px solid #e2e7e4}b{color:#cc1935}";
        // The whole word decides: a name that begins another is not replaced inside it.
        QTest::newRow("longer name") << "@primaryHover @primary"
                                     << "#b6112d #cc1935";
        QTest::newRow("unknown stays") << "color:@nonsense; x:@tab"
                                       << "color:@nonsense; x:#eef2ec";
        QTest::newRow("lone at") << "a @ b @"
                                 << "a @ b @";
        QTest::newRow("no names") << "QWidget#sidebar{}"
                                  << "QWidget#sidebar{}";
    }
    void styleSheetFillsNames() {
        QFETCH(QString, sheet);
        QFETCH(QString, filled);
        QCOMPARE(Palette::styleSheet(sheet), filled);
    }

    // The painted translucent colours are written #AARRGGBB; each name's table entry and its
    // constant agree, and every entry is a colour QColor reads.
    void entriesAreColours() {
        QCOMPARE(Palette::colour(QStringLiteral("markHalo")), QString(Palette::markHalo));
        QCOMPARE(QColor(Palette::markHalo), QColor(10, 30, 35, 210));
        QCOMPARE(QColor(Palette::markLabel), QColor(16, 40, 46, 230));
        QVERIFY(Palette::colour(QStringLiteral("nonsense")).isEmpty());
#define CHECK_ENTRY(name, value)                      \
    QVERIFY2(QColor(Palette::name).isValid(), #name); \
    QCOMPARE(Palette::colour(QStringLiteral(#name)), QStringLiteral(value));
        TESSA_PALETTE(CHECK_ENTRY)
#undef CHECK_ENTRY
    }

    void chevronsAreInTheKit() {
        for (const char* name :
             {"chevron-down", "chevron-down-disabled", "chevron-up", "chevron-up-disabled"}) {
            const QString path = QStringLiteral(":/visual/%1.svg").arg(QLatin1String(name));
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }
    }
};

QTEST_GUILESS_MAIN(TestPalette)
#include "tst_palette.moc"
