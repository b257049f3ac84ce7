/*
 * Checks the help texts and pictures built into the program, reading them through Qt resource
 * paths, HomeTips and the static functions of ManualDialog, so no dialog is ever created. The tips
 * are read twice, once as raw JSON and once through HomeTips, and both readings must give the same
 * count. Manual pages are held to a small set of tags and to links that lead to another page.
 * Pictures are judged by size and sampled pixels, not against a stored copy.
 */
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QResource>
#include <QSet>
#include <QtTest>

#include "help/home_tips.h"
#include "help/manual_dialog.h"

// The shipped bundle: what the tips, the manual and the window rely on.
class TestHelpResources : public QObject {
    Q_OBJECT
private slots:
    void fortyDistinctTipsOfTheRightLength() {
        QFile file(HomeTips::defaultResource());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray raw = QJsonDocument::fromJson(file.readAll()).array();
        QCOMPARE(raw.size(), 40);
        QSet<QString> distinct;
        for (const QJsonValue& value : raw) {
            QVERIFY(value.isString());
            const QString tip = value.toString();
            QCOMPARE(tip, tip.trimmed());
            // size() counts UTF-16 units, so a Cyrillic letter counts once; lengths 94 and 115
            // pass, 93 and 116 fail.
            QVERIFY2(tip.size() >= 94 && tip.size() <= 115,
                     qPrintable(QStringLiteral("%1: %2").arg(tip.size()).arg(tip)));
            distinct.insert(tip);
        }
        QCOMPARE(distinct.size(), 40);
        // HomeTips drops blank and repeated entries while loading, so a second count of 40 shows
        // that nothing in the bundle was dropped.
        HomeTips tips;
        QCOMPARE(tips.tipList().size(), 40);
    }

    void tenManualPagesWithTheirTitles() {
        const QStringList titles = {
            "Мир маленьких открытий", "Подключение по USB",      "Выбор объективов и калибровка",
            "Просмотр и измерения",   "Фотографии и видео",      "«Что я вижу в микроскоп?»",
            "Настройки программы",    "Если что-то не работает", "Первое наблюдение",
            "Краткая памятка"};
        QCOMPARE(manual::sections().size(), 10);
        QRegularExpression link(QStringLiteral("href=\"help:([^\"]*)\""));
        // Opening and closing tags both yield the bare name, so "<h1>" and "</h1>" give "h1"; case
        // matters, so "<P>" would be rejected.
        const QRegularExpression element(QStringLiteral("</?([a-zA-Z0-9]+)"));
        const QStringList allowed = {"h1", "h2", "p", "ol", "ul", "li", "b", "a"};
        int links = 0;
        for (int p = 1; p <= 10; ++p) {
            QCOMPARE(ManualDialog::sectionTitle(p), titles.at(p - 1));
            const QString body = ManualDialog::sectionHtml(p);
            QVERIFY(body.startsWith(QStringLiteral("<h1>")));
            // Headings, paragraphs, lists, bold and links between pages: nothing else.
            for (auto it = element.globalMatch(body); it.hasNext();) {
                const QString tag = it.next().captured(1);
                QVERIFY2(allowed.contains(tag),
                         qPrintable(QStringLiteral("%1: <%2>").arg(p).arg(tag)));
            }
            // This counts UTF-8 bytes, two for a Cyrillic letter, so 800 bytes is roughly 400
            // letters including markup.
            QVERIFY2(body.toUtf8().size() > 800, qPrintable(QString::number(p)));
            for (auto it = link.globalMatch(body); it.hasNext();) {
                bool number = false;
                // toInt() clears the flag for an empty or non-numeric target, so "help:" fails
                // even though the pattern accepts it.
                const int target = it.next().captured(1).toInt(&number);
                QVERIFY2(number && target >= 1 && target <= 10 && target != p, qPrintable(body));
                ++links;
            }
        }
        QVERIFY(links >= 5);
        QVERIFY(ManualDialog::fullHtml().contains(QStringLiteral("href=\"#section-7\"")));
    }

    void manualIsStoredCompressed() {
        QResource manualResource(QStringLiteral(":/manual/AppGuide.json"));
        QVERIFY(manualResource.isValid());
        QCOMPARE(manualResource.compressionAlgorithm(), QResource::ZstdCompression);
    }

    void picturesAndLogos() {
        const QImage icon(QStringLiteral(":/assets/app-icon.png"));
        QCOMPARE(icon.size(), QSize(128, 128));
        const QImage art(QStringLiteral(":/assets/microcosm-v1.png"));
        QCOMPARE(art.size(), QSize(1536, 1024));
        QVERIFY(art.hasAlphaChannel());
        // A transparent background with coloured organisms on it.
        int clear = 0, coloured = 0;
        // Sampling every eighth pixel gives 1536/8 = 192 columns and 1024/8 = 128 rows, 24576
        // samples in total.
        for (int y = 0; y < art.height(); y += 8)
            for (int x = 0; x < art.width(); x += 8) {
                const QColor c = art.pixelColor(x, y);
                if (c.alpha() == 0)
                    ++clear;
                else if (c.hsvSaturation() > 60)
                    ++coloured;
            }
        // More than 12288 samples, half of the grid, must be fully transparent.
        QVERIFY(clear > 192 * 128 / 2);
        QVERIFY(coloured > 500);
        for (const char* name : {":/assets/tessa-logo.svg", ":/assets/bravik-official.svg"}) {
            QFile file(QString::fromLatin1(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains("<svg"));
        }
    }
};

QTEST_MAIN(TestHelpResources)
#include "tst_help_resources.moc"
