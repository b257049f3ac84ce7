/*
 * Drives the manual dialog through the widgets a reader uses, against a small fixture manual. Ui
 * finds those widgets; a test then types a query, picks a row, clicks a button or emits a link
 * click, and reads back the page number, the listed rows and the text view. List, search box and
 * shown page must stay in step, so a single action is often checked in several of them. Other
 * tests cover the page style and its drawn font sizes, the loading of broken files, and the
 * export, where two replaceable functions of the dialog take the place of real file and message
 * windows.
 */
#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QFontInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include "help/manual_dialog.h"
#include "support/log_capture.h"

// Runs against the fixture manual in fixtures/AppGuide.json (nine pages; page 10 missing).
class TestManualDialog : public QObject {
    Q_OBJECT

    struct Ui {
        // Holds plain pointers to children of the dialog, so build it after the dialog and do not
        // use it once the dialog is gone. The two buttons are told apart by their labels, so
        // renaming a label leaves its pointer null.
        explicit Ui(ManualDialog& dialog)
            : search(dialog.findChild<QLineEdit*>(QStringLiteral("manualSearch"))),
              contents(dialog.findChild<QListWidget*>(QStringLiteral("manualContents"))),
              text(dialog.findChild<QTextBrowser*>(QStringLiteral("manualText"))),
              sizes(dialog.findChild<QComboBox*>()) {
            for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
                if (b->text() == QStringLiteral("Назад"))
                    back = b;
                if (b->text() == QStringLiteral("Вперёд"))
                    forward = b;
            }
        }
        QStringList visiblePages() const {
            QStringList pages;
            // The search hides rows instead of removing them, so count() stays the same and only
            // isRowHidden() tells the result. Rows count from 0 and pages from 1: row 4 is
            // reported as "5".
            for (int row = 0; row < contents->count(); ++row)
                if (!contents->isRowHidden(row))
                    pages.append(QString::number(row + 1));
            return pages;
        }
        QString shown() const { return text->toPlainText(); }

        QLineEdit* search;
        QListWidget* contents;
        QTextBrowser* text;
        QComboBox* sizes;
        QPushButton* back = nullptr;
        QPushButton* forward = nullptr;
    };

private slots:
    void sectionsAreClampedAndShortArraysGiveEmptyPages() {
        QCOMPARE(ManualDialog::sectionTitle(0), QStringLiteral("Первая страница"));
        QCOMPARE(ManualDialog::sectionTitle(-3), QStringLiteral("Первая страница"));
        QCOMPARE(ManualDialog::sectionTitle(9), QStringLiteral("Первое наблюдение"));
        // Page 10 is a valid number, but the fixture has only nine entries, so the title is empty
        // rather than that of the last page.
        QCOMPARE(ManualDialog::sectionTitle(10), QString());
        QCOMPARE(ManualDialog::sectionHtml(42), QString());
        QVERIFY(ManualDialog::sectionHtml(4).contains(QStringLiteral("Подсветка")));
    }

    void buildsTheContentsList() {
        ManualDialog dialog;
        Ui ui(dialog);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Инструкция — Бравик Duz — Тесса"));
        // The list has ten rows although the fixture has nine pages; the last row then shows its
        // number and a space with no title.
        QCOMPARE(ui.contents->count(), 10);
        QCOMPARE(ui.contents->item(1)->text(), QStringLiteral("2 Подключение по USB"));
        QCOMPARE(ui.contents->item(1)->toolTip(), QStringLiteral("Подключение по USB"));
        QCOMPARE(ui.contents->item(1)->sizeHint(), QSize(190, 54));
        QCOMPARE(ui.contents->item(9)->text(), QStringLiteral("10 "));
        QCOMPARE(ui.contents->currentRow(), 0);
        QCOMPARE(ui.sizes->count(), 3);
        // With both switched off, QTextBrowser does not open a clicked link itself but only emits
        // anchorClicked, which leaves the decision to the dialog.
        QVERIFY(ui.text->openLinks() == false && ui.text->openExternalLinks() == false);
    }

    void pagesAreClampedAndNavigationFollows() {
        ManualDialog dialog;
        Ui ui(dialog);
        dialog.goToPage(0);
        QCOMPARE(dialog.currentPage(), 1);
        QVERIFY(!ui.back->isEnabled() && ui.forward->isEnabled());
        QVERIFY(ui.shown().startsWith(QStringLiteral("Первая страница")));
        // A number beyond the end lands on page 10, which has no text in the fixture but can still
        // be shown and selected.
        dialog.goToPage(42);
        QCOMPARE(dialog.currentPage(), 10);
        QCOMPARE(ui.contents->currentRow(), 9);
        QVERIFY(ui.back->isEnabled() && !ui.forward->isEnabled());
        ui.back->click();
        QCOMPARE(dialog.currentPage(), 9);
        // Selecting a row is navigation too: row 3 opens page 4 without a call to goToPage().
        ui.contents->setCurrentRow(3);
        QCOMPARE(dialog.currentPage(), 4);
        QVERIFY(ui.shown().contains(QStringLiteral("Направьте свет")));
    }

    // Which pages stay listed for a query, and which page is then shown.
    void searchHidesPagesByTheirRenderedText_data() {
        QTest::addColumn<int>("startPage");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("selected");  // the first occurrence in the shown page
        // The last column is empty here because the page is found through its title and its own
        // text has nothing to select.
        QTest::newRow("word only in a title") << 1 << "зеркальце" << QStringList{"4"} << 4 << "";
        QTest::newRow("usb lower case") << 2 << "usb" << QStringList{"2"} << 2 << "";
        // The query is trimmed and compared without regard to case, so this finds the same page as
        // "usb".
        QTest::newRow("usb mixed case") << 1 << "  uSb " << QStringList{"2"} << 2 << "";
        // Pages 2 and 8 both match; the reader is already on 8, so the view does not jump to the
        // earlier hit.
        QTest::newRow("current page stays")
            << 8 << "КАБЕЛЬ" << QStringList{"2", "8"} << 8 << "кабель";
        // Page 1 does not match, so the dialog moves to the lowest page that does, here 5.
        QTest::newRow("moves to the first match")
            << 1 << "стекло" << QStringList{"5", "6"} << 5 << "стекло";
        // The pages contain links, so a search over their HTML would find "href"; a search over
        // the rendered text finds nothing, and the page number stays 1.
        QTest::newRow("markup is not text") << 1 << "href" << QStringList{} << 1 << "";
        // The source holds "&amp;", which becomes "&" when rendered, so the query is written the
        // way a reader sees the text.
        QTest::newRow("entity decoded") << 1 << "& решения" << QStringList{"8"} << 8 << "& решения";
        QTest::newRow("blank query lists all")
            << 3 << "   " << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"} << 3
            << "";
    }
    void searchHidesPagesByTheirRenderedText() {
        QFETCH(int, startPage);
        QFETCH(QString, query);
        QFETCH(QStringList, visible);
        QFETCH(int, page);
        QFETCH(QString, selected);
        ManualDialog dialog;
        Ui ui(dialog);
        // The start page must be set before the query, because going to a page that the filter
        // hides clears the search.
        dialog.goToPage(startPage);
        ui.search->setText(query);
        QCOMPARE(ui.visiblePages(), visible);
        QCOMPARE(dialog.currentPage(), page);
        // Without a match the view holds a notice instead of a page, so neither the current row
        // nor a selection is expected.
        if (!visible.isEmpty()) {
            QCOMPARE(ui.contents->currentRow(), page - 1);
            QCOMPARE(ui.text->textCursor().selectedText(), selected);
        }
    }

    void noMatchSaysSoAndClearingRestores() {
        ManualDialog dialog;
        Ui ui(dialog);
        dialog.goToPage(3);
        ui.search->setText(QStringLiteral("бегемот"));
        QVERIFY(ui.shown().startsWith(QStringLiteral("Ничего не найдено")));
        // Page 3 has neighbours on both sides, yet both buttons are off while the notice is shown.
        QVERIFY(!ui.back->isEnabled() && !ui.forward->isEnabled());
        QCOMPARE(ui.visiblePages(), QStringList());
        // The notice does not change the current page, which is what lets clearing the query bring
        // page 3 back.
        QCOMPARE(dialog.currentPage(), 3);
        ui.search->clear();
        QCOMPARE(ui.visiblePages().size(), 10);
        QCOMPARE(dialog.currentPage(), 3);
        QVERIFY(ui.shown().startsWith(QStringLiteral("Калибровка")));
        QVERIFY(ui.back->isEnabled() && ui.forward->isEnabled());
    }

    void pickingAPageWhileSearchingKeepsTheFilter() {
        ManualDialog dialog;
        Ui ui(dialog);
        ui.search->setText(QStringLiteral("стекло"));
        QCOMPARE(dialog.currentPage(), 5);
        // Row 5 is page 6, the other hit. Choosing a listed row keeps the query, and the first
        // occurrence is selected afresh in the new page.
        ui.contents->setCurrentRow(5);
        QCOMPARE(dialog.currentPage(), 6);
        QCOMPARE(ui.search->text(), QStringLiteral("стекло"));
        QCOMPARE(ui.visiblePages(), QStringList({"5", "6"}));
        const QTextCursor found = ui.text->textCursor();
        QCOMPARE(found.selectedText(), QStringLiteral("стекло"));
        // block() is the paragraph that holds the selection; its opening word proves that the
        // occurrence was marked in the expected place.
        QVERIFY(found.block().text().startsWith(QStringLiteral("Предметное")));
    }

    void backAndForwardClearTheSearch() {
        ManualDialog dialog;
        Ui ui(dialog);
        ui.search->setText(QStringLiteral("стекло"));
        // Page 6 is both the next page and the next hit, so the page number alone would prove
        // little; the ten visible rows show that the filter is gone.
        ui.forward->click();
        QCOMPARE(ui.search->text(), QString());
        QCOMPARE(ui.visiblePages().size(), 10);
        QCOMPARE(dialog.currentPage(), 6);
    }

    void goingToAHiddenPageClearsTheSearch() {
        ManualDialog dialog;
        Ui ui(dialog);
        ui.search->setText(QStringLiteral("стекло"));
        // Page 2 does not contain the word, so its row is hidden; the filter has to go before that
        // row can be shown as current.
        dialog.goToPage(2);
        QCOMPARE(ui.search->text(), QString());
        QCOMPARE(ui.visiblePages().size(), 10);
        QCOMPARE(ui.contents->currentRow(), 1);
    }

    void onlyHelpLinksToExistingPagesAreFollowed_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("page");
        QTest::newRow("page 3") << "help:3" << 3;
        // Page 5 is where the search puts the reader, so 5 in this column means that the link was
        // ignored. Out-of-range links are ignored, not clamped as in goToPage(): "help:11" does
        // not lead to page 10.
        QTest::newRow("page 11") << "help:11" << 5;
        QTest::newRow("page 0") << "help:0" << 5;
        QTest::newRow("not a number") << "help:abc" << 5;
        QTest::newRow("empty") << "help:" << 5;
        QTest::newRow("web") << "https://example.org/" << 5;
        QTest::newRow("anchor") << "#section-3" << 5;
        QTest::newRow("file") << "file:///etc/passwd" << 5;
    }
    void onlyHelpLinksToExistingPagesAreFollowed() {
        QFETCH(QString, link);
        QFETCH(int, page);
        ManualDialog dialog;
        Ui ui(dialog);
        ui.search->setText(QStringLiteral("стекло"));
        QCOMPARE(dialog.currentPage(), 5);
        // Emitting the signal directly runs the dialog's handler without having to find the link's
        // position on screen.
        emit ui.text->anchorClicked(QUrl(link));
        QCOMPARE(dialog.currentPage(), page);
        // Page 3 does not match the query, so following the link clears the search; an ignored
        // link must leave both page and query alone.
        QCOMPARE(ui.search->text().isEmpty(), page != 5);
        if (page != 5)
            QVERIFY(ui.shown().startsWith(QStringLiteral("Калибровка")));
    }

    void linksInTheShownPageReachTheRule() {
        ManualDialog dialog;
        Ui ui(dialog);
        // toHtml() writes out what the view kept after parsing. Both kinds of link must survive
        // there, so the web link is still present in the page and is turned down only when
        // clicked.
        const QString html = ui.text->toHtml();
        QVERIFY(html.contains(QStringLiteral("help:3")));
        QVERIFY(html.contains(QStringLiteral("https://example.org/")));
    }

    void textSizesScaleThePageStyle_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QStringList>("sizes");
        // The columns are body, h1, h2, p.lead and .brand. Sizes are scaled and rounded to whole
        // pixels with halves going up: at 125 %, 15 gives 18.75 and so 19, and 26 gives 32.5 and
        // so 33.
        QTest::newRow("100") << 100 << QStringList{"15px", "26px", "18px", "18px", "30px"};
        QTest::newRow("125") << 125 << QStringList{"19px", "33px", "23px", "23px", "38px"};
        QTest::newRow("150") << 150 << QStringList{"23px", "39px", "27px", "27px", "45px"};
    }
    void textSizesScaleThePageStyle() {
        QFETCH(int, percent);
        QFETCH(QStringList, sizes);
        const QString page = manual::document(QStringLiteral("<p>x</p>"), percent);
        // Finds the rule, then the first "font-size:" after it, skips those 10 characters and cuts
        // at the semicolon. A rule without a font size of its own would give the size of a later
        // rule.
        auto size = [&](const QString& rule) {
            const int at = page.indexOf(rule);
            const int from = page.indexOf(QStringLiteral("font-size:"), at) + 10;
            return page.mid(from, page.indexOf(QLatin1Char(';'), from) - from);
        };
        QCOMPARE(size(QStringLiteral("body{")), sizes[0]);
        QCOMPARE(size(QStringLiteral("h1{")), sizes[1]);
        QCOMPARE(size(QStringLiteral("h2{")), sizes[2]);
        QCOMPARE(size(QStringLiteral("p.lead{")), sizes[3]);
        QCOMPARE(size(QStringLiteral(".brand{")), sizes[4]);
        // Only the four base sizes scale.
        QVERIFY(page.contains(QStringLiteral("margin-top:24px")));
        // These fixed values are checked at 100, 125 and 150 percent, so a margin that scaled
        // along with the text would fail in two of the three rows.
        QVERIFY(page.contains(QStringLiteral("margin-bottom:10px")));
        QVERIFY(page.contains(QStringLiteral("border:1px solid")));
        QVERIFY(
            page.startsWith(QStringLiteral("<!DOCTYPE html><html lang=\"ru\"><head><meta "
                                           "charset=\"UTF-8\"><title>Бравик Duz — Тесса: "
                                           "инструкция</title><style>")));
        QVERIFY(page.endsWith(QStringLiteral("</style></head><body><p>x</p></body></html>")));
    }

    // The pixel size of the font the text view lays a block out in (not the size its HTML
    // asks for): the laid-out line must have that font's ascent.
    static int drawnPixelSize(QTextBrowser* view, const QTextBlock& block) {
        view->document()->documentLayout()->blockBoundingRect(block);  // lays the block out
        // Takes the format of the block's first piece of text, so the block must not be empty.
        const QFont font = block.begin().fragment().charFormat().font();
        const QTextLine line = block.layout()->lineAt(0);
        // If the line was laid out in another font than its format names, the ascents differ and
        // -1 is returned, which matches no expected size and so fails the caller's comparison.
        if (!line.isValid() || qAbs(line.ascent() - QFontMetricsF(font).ascent()) > 0.01)
            return -1;
        return QFontInfo(font).pixelSize();
    }

    void chosenSizeReachesTheTextView_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("h1");
        QTest::addColumn<int>("h2");
        QTest::addColumn<int>("paragraph");
        QTest::newRow("100") << 0 << 26 << 18 << 15;
        QTest::newRow("125") << 1 << 33 << 23 << 19;
        QTest::newRow("150") << 2 << 39 << 27 << 23;
    }
    void chosenSizeReachesTheTextView() {
        QFETCH(int, index);
        QFETCH(int, h1);
        QFETCH(int, h2);
        QFETCH(int, paragraph);
        ManualDialog dialog;
        Ui ui(dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.goToPage(4);
        // Changing the size builds the page again, and the checks below make sure that the reader
        // stays on page 4.
        ui.sizes->setCurrentIndex(index);
        QCOMPARE(dialog.textSize(), 100 + 25 * index);
        QCOMPARE(dialog.currentPage(), 4);
        QTextBlock block = ui.text->document()->firstBlock();
        QCOMPARE(block.blockFormat().headingLevel(), 1);
        QCOMPARE(drawnPixelSize(ui.text, block), h1);
        QCOMPARE(drawnPixelSize(ui.text, block.next()), paragraph);
        // Bold stays with the size.
        QVERIFY(block.begin().fragment().charFormat().font().bold());

        // Page 7 of the fixture opens with a second-level heading, so the h2 size can be read from
        // its first block.
        dialog.goToPage(7);
        // The block is fetched again after every change of page, because new content replaces the
        // old blocks of the document.
        block = ui.text->document()->firstBlock();
        QCOMPARE(block.blockFormat().headingLevel(), 2);
        QCOMPARE(drawnPixelSize(ui.text, block), h2);
        QCOMPARE(drawnPixelSize(ui.text, block.next()), paragraph);

        // The no-match page stays at 100 % whatever the size.
        ui.search->setText(QStringLiteral("бегемот"));
        block = ui.text->document()->firstBlock();
        QCOMPARE(drawnPixelSize(ui.text, block), 26);
        QCOMPARE(drawnPixelSize(ui.text, block.next()), 15);
    }

    // Titles wrap inside their rows and are never cut with "…", whatever font the window's
    // style sheet gives the list and whether its scroll bar takes part of the width.
    void contentsTitlesAreShownWhole_data() {
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<bool>("wraps");  // some title needs more than one line
        QTest::newRow("main window font") << 14 << QSize(1060, 800) << false;
        QTest::newRow("large font") << 22 << QSize(1060, 800) << true;
        QTest::newRow("large font, smallest window") << 22 << QSize(760, 560) << true;
    }
    void contentsTitlesAreShownWhole() {
        QFETCH(int, fontPixels);
        QFETCH(QSize, windowSize);
        QFETCH(bool, wraps);
        QWidget window;
        window.setStyleSheet(
            QStringLiteral("QWidget { font-family:'Segoe UI'; font-size:%1px; }").arg(fontPixels));
        // As a child of the window, the dialog takes on its style sheet, so the list font is set
        // from outside the dialog.
        ManualDialog dialog(&window);
        Ui ui(dialog);
        dialog.resize(windowSize);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();
        // Item views postpone their layout; forcing it here makes the row rectangles below final,
        // with any scroll bar already taken into account.
        ui.contents->doItemsLayout();
        // Makes sure that the style sheet reached the list; otherwise the rows below would be
        // measured with some other font.
        QCOMPARE(QFontInfo(ui.contents->font()).pixelSize(), fontPixels);

        QStyle* style = ui.contents->style();
        // Qt's common style leaves this margin on either side of an item's text, so it is taken
        // off the width twice below.
        const int textMargin =
            style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ui.contents) + 1;
        const QFontMetrics metrics(ui.contents->font());
        // Becomes true once a title needs more than one and a half line heights. With a spacing of
        // 20 the limit is 30, between 20 for one line and 40 for two.
        bool wrapped = false;
        int previousBottom = -1;
        for (int row = 0; row < ui.contents->count(); ++row) {
            QListWidgetItem* item = ui.contents->item(row);
            // Repeats what the list would pass to the style when drawing the row, so the returned
            // rectangle is the room the text really gets. HasDisplay says that there is text to
            // place, and WrapText that it may take several lines.
            QStyleOptionViewItem option;
            option.initFrom(ui.contents);
            option.rect = ui.contents->visualItemRect(item);
            option.text = item->text();
            option.font = ui.contents->font();
            option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::WrapText;
            option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
            option.decorationPosition = QStyleOptionViewItem::Left;
            option.textElideMode = ui.contents->textElideMode();
            option.widget = ui.contents;
            const QRect textRect =
                style->subElementRect(QStyle::SE_ItemViewItemText, &option, ui.contents);
            const int lineWidth = textRect.width() - 2 * textMargin;
            // The height of 10000 is simply more than enough, so the result is the height the
            // wrapped title needs at this width. Word wrap does not split a long word, so the
            // needed width can exceed the line and is checked too.
            const QRect needed =
                metrics.boundingRect(QRect(0, 0, lineWidth, 10000), Qt::TextWordWrap, item->text());
            QVERIFY2(needed.height() <= textRect.height() && needed.width() <= lineWidth,
                     qPrintable(QStringLiteral("%1: needs %2×%3, has %4×%5")
                                    .arg(item->text())
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(lineWidth)
                                    .arg(textRect.height())));
            // The rows keep their usual height where one line is enough.
            if (needed.height() > 1.5 * metrics.lineSpacing())
                wrapped = true;
            else
                QCOMPARE(option.rect.height(), 54);
            // bottom() of a QRect is its last pixel row, so a row of 54 from top 0 ends at 53 and
            // the next may start at 54; a smaller top than the previous bottom means overlapping
            // rows.
            QVERIFY(option.rect.top() >= previousBottom);
            previousBottom = option.rect.bottom();
        }
        // Without this the large-font cases could pass although no title ever wrapped, and so
        // prove nothing about wrapping.
        QCOMPARE(wrapped, wraps);
    }

    void wholeManualLinksPagesThroughAnchors() {
        const QString html = ManualDialog::fullHtml();
        QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
        QVERIFY(html.contains(QStringLiteral(
            "<h1>Бравик Duz — Тесса</h1><p><span class=\"brand\">Мир маленьких "
            "открытий</span> · инструкция программы 1.2.0.26</p><h2>Оглавление</h2><ol>")));
        // Runs to 10 although the fixture has nine pages: the empty last page also gets its
        // contents entry and its anchor.
        for (int p = 1; p <= 10; ++p) {
            QVERIFY(html.contains(QStringLiteral("<li><a href=\"#section-%1\">").arg(p)));
            QVERIFY(html.contains(
                QStringLiteral("<a id=\"section-%1\" name=\"section-%1\"></a>").arg(p)));
        }
        QVERIFY(html.contains(
            QStringLiteral("<a id=\"section-3\" name=\"section-3\"></a><h1>Калибровка</h1>")));
        QVERIFY(html.contains(QStringLiteral("<a href=\"#section-7\">настройках</a>")));
        QVERIFY(html.contains(QStringLiteral("<a href=\"#section-3\">третья</a>")));
        // Links between pages are rewritten from "help:7" to "#section-7", since a browser showing
        // the exported file could not follow the dialog's own scheme.
        QVERIFY(!html.contains(QStringLiteral("help:7")));
        QVERIFY(!html.contains(QStringLiteral("href=\"help:3\"")));
        // Titles are escaped in the table of contents, bodies kept as they are.
        QVERIFY(html.contains(QStringLiteral("<h1>Неполадки &amp; решения</h1>")));
    }

    void brokenManualFilesAreEmptyAndLogged_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("logged");
        QTest::newRow("missing") << QByteArray() << false << 0
                                 << QStringLiteral("cannot be read: No such file or directory");
        QTest::newRow("not json") << QByteArray("[{\"title\": \"обрыв") << true << 0
                                  << QStringLiteral("does not parse: unterminated string at");
        QTest::newRow("object") << QByteArray(R"({"title": "Одна"})") << true << 0
                                << QStringLiteral("holds no array of pages");
        // The second entry lacks a body but still counts, so load() returns two pages. This gives
        // two warnings, one for the incomplete page and one for the short count.
        QTest::newRow("short, one page without body")
            << QByteArray(R"([{"title": "Одна", "body": "<p>x</p>"}, {"title": "Вторая"}])") << true
            << 2 << QStringLiteral("page 2 lacks a title or a body");
    }
    void brokenManualFilesAreEmptyAndLogged() {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(int, pages);
        QFETCH(QString, logged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("AppGuide.json"));
        // In the missing case the folder exists but no file is written, which gives the "No such
        // file" error.
        if (exists) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Must be created before load(), whose warnings are checked below.
        LogCapture log("tessa.help");
        QCOMPARE(int(manual::load(path).size()), pages);
        QVERIFY2(log.has(QtWarningMsg, QStringLiteral("manual %1 ").arg(path)),
                 qPrintable(log.all()));
        QVERIFY2(log.has(QtWarningMsg, logged), qPrintable(log.all()));
        if (pages)
            QVERIFY(log.has(QtWarningMsg, QStringLiteral("has 2 pages instead of 10")));
    }

    void exportWritesTheWholeManual() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("инструкция.html"));
        ManualDialog dialog;
        QStringList asked;
        QWidget* askedOver = nullptr;
        int informed = 0;
        // saveGuide() asks for the target through this function, so no real file window blocks the
        // test, and the arguments are kept for the checks below.
        dialog.askSaveFileName = [&](QWidget* parent, const QString& caption,
                                     const QString& proposed, const QString& filter) {
            // Stored and compared later, because a failing QCOMPARE returns without a value and
            // this lambda has to return a string.
            askedOver = parent;
            asked << caption << proposed << filter;
            return target;
        };
        dialog.showInformation = [&](QWidget*, const QString&, const QString&) { ++informed; };
        QVERIFY(dialog.saveGuide());
        // The proposed name sits in a folder that exists, so the dialog does not open in the
        // process's working folder.
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked[0], QStringLiteral("Сохранить инструкцию"));
        const QFileInfo proposed(asked[1]);
        QVERIFY2(proposed.isAbsolute(), qPrintable(asked[1]));
        QCOMPARE(proposed.fileName(), QStringLiteral("Бравик Duz — Тесса — инструкция.html"));
        QVERIFY(proposed.dir().exists());
        QCOMPARE(asked[2], QStringLiteral("Инструкция HTML (*.html)"));
        QCOMPARE(askedOver, &dialog);
        // A successful export shows no message; only the true result and the written file tell of
        // it.
        QCOMPARE(informed, 0);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is decoded as UTF-8, the charset the document declares, and must hold the full
        // text unchanged.
        QCOMPARE(QString::fromUtf8(file.readAll()), ManualDialog::fullHtml());
    }

    void exportFailureIsShownAndCancelIsSilent() {
        QTemporaryDir dir;
        ManualDialog dialog;
        // The folder in this path does not exist, so opening the file for writing fails.
        QString answer = dir.filePath(QStringLiteral("нет такой папки/инструкция.html"));
        // The answer is captured by reference, so clearing it further down changes what this same
        // function returns.
        dialog.askSaveFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
            return answer;
        };
        QStringList shown;
        dialog.showInformation = [&](QWidget* parent, const QString& title, const QString& text) {
            QCOMPARE(parent, &dialog);
            shown << title << text;
        };
        LogCapture log("tessa.help");
        QVERIFY(!dialog.saveGuide());
        QCOMPARE(shown,
                 QStringList({"Инструкция", "Не удалось сохранить файл. Выберите другую папку."}));
        // A failed export leaves nothing behind; creating the absent folder would break this check
        // as well.
        QVERIFY(QDir(dir.path()).isEmpty());
        // The log keeps what the message leaves out: the file, the step and Qt's file error.
        QVERIFY2(log.has(QtWarningMsg, QStringLiteral("manual export to %1 failed at open: No "
                                                      "such file or directory "
                                                      "(QFileDevice::OpenError)")
                                           .arg(answer)),
                 qPrintable(log.all()));

        shown.clear();
        // An empty name is what a cancelled file window returns. The result is false, as after a
        // failure, so only the absent message sets the two apart.
        answer.clear();
        QVERIFY(!dialog.saveGuide());
        QVERIFY(shown.isEmpty());
    }
};

QTEST_MAIN(TestManualDialog)
#include "tst_manual_dialog.moc"
