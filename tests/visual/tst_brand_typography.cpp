/*
 * Checks which font family is picked for brand text. choose() is tried on invented lists of
 * installed families, so those results don't depend on the machine; family() is then held against
 * choose() on the system's real list, and the label style against family().
 */
#include <QFontDatabase>
#include <QGuiApplication>
#include <QtTest>

#include "visual/brand_typography.h"

class TestBrandTypography : public QObject {
    Q_OBJECT
private slots:
    void choice_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList{"DejaVu Sans", "Liberation Serif"} << "DejaVu Sans";
        QTest::newRow("empty") << QStringList{} << "DejaVu Sans";
        QTest::newRow("print in other case")
            << QStringList{"Arial", "segoe PRINT", "Gabriola"} << "Segoe Print";
        // The order of preference decides, not the order of the list: the script face wins from
        // last place. The answer has the standard spelling, not the installed one.
        QTest::newRow("script first")
            << QStringList{"Gabriola", "Segoe Print", "SEGOE SCRIPT"} << "Segoe Script";
        QTest::newRow("gabriola") << QStringList{"gabriola"} << "Gabriola";
        QTest::newRow("no partial match") << QStringList{"Segoe Scripts", "Segoe"} << "DejaVu Sans";
    }
    void choice() {
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        QCOMPARE(BrandTypography::choose(installed), expected);
    }

    void familyIsStableAndFromTheSystem() {
        const QString first = BrandTypography::family();
        QCOMPARE(BrandTypography::family(), first);
        QCOMPARE(first, BrandTypography::choose(QFontDatabase::families()));
    }

    void labelStyle() {
        QCOMPARE(BrandTypography::labelStyle(16, "#3f7165"),
                 QString("font-family:'%1';font-size:16px;font-weight:400;color:#3f7165;"
                         "padding:2px 6px 4px 0;")
                     .arg(BrandTypography::family()));
    }
};

int main(int argc, char** argv) {
    // QFontDatabase needs a QGuiApplication; no widgets are made here, so QApplication isn't
    // required.
    QGuiApplication app(argc, argv);
    TestBrandTypography test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_brand_typography.moc"
