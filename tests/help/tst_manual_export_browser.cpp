/*
 * Saves the manual through ManualDialog with its two user-interface hooks replaced, hands the file
 * to a headless Chromium process and reads the DOM back from standard output. The checks are text
 * searches on that DOM: the ids are gathered first, then the section anchors and the internal
 * links are looked up in that set. Without Chromium on the search path the test is skipped.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <unistd.h>

#include "help/manual_dialog.h"

// The exported manual as a real browser reads it: the shipped manual, saved through the dialog,
// loaded into headless Chromium, and the DOM that Chromium built checked for the ten sections
// and for internal links that all land on an element of the page.
class TestManualExportBrowser : public QObject {
    Q_OBJECT
private slots:
    void chromiumShowsTenLinkedSections() {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("chromium is not installed");

        QTemporaryDir dir;
        // Spaces, dashes and Cyrillic in the name make both the save and the file URL handed to
        // the browser cope with non-ASCII paths.
        const QString target = dir.filePath(QStringLiteral("Бравик Duz — Тесса — инструкция.html"));
        ManualDialog dialog;
        dialog.askSaveFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
            return target;
        };
        // QFAIL records the failure but returns from this lambda only; the test itself goes on to
        // the check of saveGuide().
        dialog.showInformation = [](QWidget*, const QString&, const QString& text) {
            QFAIL(qPrintable(text));
        };
        QVERIFY(dialog.saveGuide());

        // The profile lies in the temporary folder, so the run shares no state with a user's
        // browser and is deleted with the folder.
        QStringList arguments = {QStringLiteral("--headless"),
                                 QStringLiteral("--disable-gpu"),
                                 QStringLiteral("--no-first-run"),
                                 QStringLiteral("--disable-background-networking"),
                                 QStringLiteral("--disable-component-update"),
                                 QStringLiteral("--disable-sync"),
                                 QStringLiteral("--user-data-dir=") + dir.filePath("profile"),
                                 QStringLiteral("--dump-dom"),
                                 QUrl::fromLocalFile(target).toString(QUrl::FullyEncoded)};
        // Chromium refuses to start as root while its sandbox is on.
        if (geteuid() == 0)
            arguments.prepend(QStringLiteral("--no-sandbox"));
        QProcess browser;
        browser.start(chromium, arguments);
        QVERIFY(browser.waitForFinished(120000));
        QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
        const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
        // The closing tag shows that a whole page was printed; if it is missing, the browser's own
        // error output becomes the failure text.
        QVERIFY2(dom.contains(QStringLiteral("</html>")),
                 qPrintable(QString::fromUtf8(browser.readAllStandardError())));

        QCOMPARE(dom.count(QStringLiteral("<h1>")), 11);  // the manual's own heading, then ten
        QSet<QString> ids;
        // The white space before id keeps attributes such as data-id out of the set.
        QRegularExpression idPattern(QStringLiteral("\\sid=\"([^\"]+)\""));
        for (auto it = idPattern.globalMatch(dom); it.hasNext();)
            ids.insert(it.next().captured(1));
        for (int p = 1; p <= 10; ++p) {
            QVERIFY(ids.contains(QStringLiteral("section-%1").arg(p)));
            QVERIFY(dom.contains(
                QStringLiteral("<a id=\"section-%1\" name=\"section-%1\"></a><h1>").arg(p)));
        }

        QRegularExpression hrefPattern(QStringLiteral("href=\"([^\"]*)\""));
        int internal = 0;
        for (auto it = hrefPattern.globalMatch(dom); it.hasNext();) {
            const QString href = it.next().captured(1);
            QVERIFY2(!href.startsWith(QStringLiteral("help:")), qPrintable(href));
            if (!href.startsWith(QLatin1Char('#')))
                continue;
            // mid(1) drops the leading #, so #section-3 is looked up as section-3.
            QVERIFY2(ids.contains(href.mid(1)), qPrintable(href));
            ++internal;
        }
        QVERIFY(internal > 10);  // the table of contents and the links between pages
        QVERIFY(dom.contains(QStringLiteral("<title>Бравик Duz — Тесса: инструкция</title>")));
    }
};

QTEST_MAIN(TestManualExportBrowser)
#include "tst_manual_export_browser.moc"
