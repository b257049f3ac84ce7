#include <QColor>
#include <QFile>
#include <QtTest>
#include <algorithm>
#include <cmath>

#include "visual/palette.h"

namespace {

// WCAG 2's relative luminance of an sRGB colour, and the contrast ratio of two of them.
double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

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

    // Every text colour on each surface it is set on. Text of 18 pt (24 px) and more would need
    // 3:1; the program's largest text, the brand line and the tip, is 22 px, so all need 4.5:1.
    // Disabled controls are left out, as WCAG leaves them out: their faintness is what says
    // that they cannot be used.
    void textReadsOnItsSurfaces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("surface");
        const auto add = [](const char* text, std::initializer_list<const char*> surfaces) {
            for (const char* surface : surfaces)
                QTest::addRow("%s on %s", text, surface) << text << surface;
        };
        // The home screen's labels sit on the window, on the cards and in the search and tip
        // cards.
        for (const char* text : {"homeText", "heading", "body", "homeMuted", "eyebrow", "brandInk",
                                 "brandTagline", "nextTip", "notice", "noticeError", "statusText"})
            add(text, {"homeBackground", "white", "searchCard", "tipCard"});
        add("statusText", {"statusBackground"});
        add("homeText", {"buttonHover", "tint", "logBackground", "hintBackground"});
        add("body", {"tab", "hintBackground"});
        add("checkedText", {"checked"});
        add("modeButtonText", {"modeButton"});
        add("selectionText", {"selection"});
        add("white", {"primary", "primaryHover", "primaryPressed", "tooltip"});
        add("recordingText", {"recording"});
        // The measuring windows: the dialog, its group boxes and fields, its buttons.
        for (const char* text : {"dialogText", "dialogLabel", "dialogMuted", "problem",
                                 "stepCurrent", "stepDone", "stepLater"})
            add(text, {"dialogBackground", "white"});
        add("dialogMuted", {"previewCard"});
        add("dialogText", {"dialogChecked"});
        add("dialogButtonText", {"white", "dialogHover", "dialogChecked"});
        add("white", {"dialogPrimary", "dialogPrimaryHover"});
        // The connection guide, its step buttons and picture; the manual's page and contents.
        for (const char* text : {"guideHero", "guideSub", "guideTitle", "guideText", "guideNote",
                                 "guideFeedback", "helpBrand"})
            add(text, {"guideBackground"});
        add("guideStepText", {"white"});
        add("guideStepCheckedText", {"guideStepChecked"});
        add("guideIllustrationText", {"guideIllustration"});
        for (const char* text : {"manualText", "manualHeading", "manualSection", "manualLead",
                                 "manualLink", "helpBrand"})
            add(text, {"white"});
        add("manualText", {"manualTableHead"});
        add("manualContentsText", {"manualContents"});
        add("manualContentsSelectedText", {"manualContentsSelected"});
        // The camera's image controls.
        add("cameraText",
            {"cameraPanel", "white", "cameraButton", "cameraButtonHover", "cameraButtonPressed"});
        add("cameraStatus", {"cameraPanel"});
        // The page the browser opens for the image search.
        add("handOverText", {"handOverPage"});
        add("handOverLink", {"handOverPage"});
        // The measuring canvas and the caption of a measurement photograph.
        add("canvasText", {"canvasBackground"});
        add("white", {"captionBand"});
    }
    void textReadsOnItsSurfaces() {
        QFETCH(QString, text);
        QFETCH(QString, surface);
        const QColor fore(Palette::colour(text));
        const QColor back(Palette::colour(surface));
        QVERIFY2(fore.isValid() && back.isValid(), qPrintable(text + QLatin1Char('/') + surface));
        const double ratio = contrast(fore, back);
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2 on %3 %4: %5:1")
                                              .arg(text, fore.name(), surface, back.name())
                                              .arg(ratio, 0, 'f', 2)));
    }

    // The formula against known values: black on white is 21:1, a colour on itself 1:1, and
    // the notice line's old green on the window the 4.09:1 that was measured on screen.
    void contrastAsWcagDefinesIt() {
        QCOMPARE(qRound(contrast(Qt::black, Qt::white) * 100), 2100);
        QCOMPARE(contrast(QColor(0x63, 0x7c, 0x71), QColor(0x63, 0x7c, 0x71)), 1.0);
        QCOMPARE(qRound(contrast(QColor(0x63, 0x7c, 0x71), QColor(0xf4, 0xf4, 0xf0)) * 100), 409);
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
