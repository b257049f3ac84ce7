/*
 * Shows a paged manual with a contents list, a search field and a choice of text size, and exports
 * the whole manual as one HTML file. The pages come from a JSON resource that is parsed once and
 * shared; page numbers start at 1, while array indexes and list rows start at 0. Search, links,
 * buttons and the list all end in goToPage(), which keeps the page number, the selected row, the
 * buttons and the text in step. Page HTML is wrapped by manual::document() for both the screen and
 * the export, but only the screen needs the heading sizes corrected afterwards.
 */
#include "help/manual_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QtMath>

#include "files/durable_file.h"
#include "help/help_log.h"
#include "visual/brand_typography.h"
#include "visual/palette.h"

namespace {

// Each @name stands for a colour that Palette::styleSheet() fills in. The font sizes 15, 26, 18
// and 30 px are found by their text and scaled in manual::document(), so a new font size here
// scales only if it is added to the list there. Margins and paddings keep their size.
const char* const kPageStyle =
    "body{font-family:'Segoe UI',sans-serif;color:@manualText;background:@white;line-height:1.55;"
    "font-size:15px;}h1{color:@manualHeading;font-size:26px;}h2{color:@manualSection;font-size:"
    "18px;"
    "margin-top:24px;}p,li{margin-bottom:10px;}p.lead{font-size:18px;color:@manualLead;}"
    "a{color:@manualLink;}table{border-collapse:collapse;width:100%;}td,th{border:1px solid "
    "@manualRule;padding:10px;text-align:left;}th{background:@manualTableHead;}.brand{font-family:'"
    "Segoe "
    "Script','Segoe Print',cursive;font-size:30px;font-weight:400;color:@helpBrand;}@media "
    "print{h1{page-break-before:always;}h1:first-child{page-break-before:auto;}}";

// The program version, from the build (the project's version).
const char* const kVersion = TESSA_VERSION;

// Out-of-range numbers go to the nearest end: 0 becomes 1, and pageCount + 1 becomes pageCount.
int clampPage(int page) {
    return qBound(1, page, ManualDialog::pageCount);
}

// A contents row: its usual size and the padding its style sheet rule gives the text.
const QSize kItemSize(190, 54);
// Both paddings go into the list's style sheet and into the height calculation of
// fitContentsItems(); the two must agree, or the text is cut.
const int kItemPaddingV = 11;
const int kItemPaddingH = 9;

// Gives the enumerator's name for the log, since errorString() is worded for people and may be
// translated. Values without a case fall through to the final return.
const char* fileErrorName(QFileDevice::FileError error) {
    switch (error) {
        case QFileDevice::NoError:
            return "NoError";
        case QFileDevice::ReadError:
            return "ReadError";
        case QFileDevice::WriteError:
            return "WriteError";
        case QFileDevice::FatalError:
            return "FatalError";
        case QFileDevice::ResourceError:
            return "ResourceError";
        case QFileDevice::OpenError:
            return "OpenError";
        case QFileDevice::AbortError:
            return "AbortError";
        case QFileDevice::TimeOutError:
            return "TimeOutError";
        case QFileDevice::UnspecifiedError:
            return "UnspecifiedError";
        case QFileDevice::RemoveError:
            return "RemoveError";
        case QFileDevice::RenameError:
            return "RenameError";
        case QFileDevice::PositionError:
            return "PositionError";
        case QFileDevice::ResizeError:
            return "ResizeError";
        case QFileDevice::PermissionsError:
            return "PermissionsError";
        case QFileDevice::CopyError:
            return "CopyError";
    }
    return "unknown error";
}

// The page is clamped first, so only a manual with too few pages can miss the array. It then
// yields an empty object, whose title and body read as empty strings; an array element that is not
// an object ends the same way.
QJsonObject entry(int page) {
    const QJsonArray& all = manual::sections();
    const int index = clampPage(page) - 1;
    return index < all.size() ? all.at(index).toObject() : QJsonObject();
}

// Qt's HTML import gives every heading a relative size step (h1 +3, h2 +2) that outranks any
// CSS font-size, so the headings would keep one size whatever the chosen text size. Where the
// style gave a heading a pixel size, the step is dropped so that size shows.
void applyStyledHeadingSizes(QTextDocument* document) {
    // A range of document positions, the end excluded, with the format it is to receive. For a
    // whole block only the start is used.
    struct Span {
        int from;
        int to;
        QTextCharFormat format;
    };
    QList<Span> spans;
    QList<Span> blockFormats;
    // Works on its own copy of the format and fills the span only when both the relative step and
    // a pixel size are set. Without a pixel size the step is the heading's only size information,
    // so it stays.
    auto styled = [](QTextCharFormat format, Span* span) {
        if (!format.hasProperty(QTextFormat::FontSizeAdjustment) ||
            !format.hasProperty(QTextFormat::FontPixelSize))
            return false;
        format.clearProperty(QTextFormat::FontSizeAdjustment);
        span->format = format;
        return true;
    };
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() <= 0)
            continue;
        Span whole{block.position(), block.position(), {}};
        // A block carries a character format of its own besides those of its fragments. In a
        // heading without text it is the only one there is.
        if (styled(block.charFormat(), &whole))
            blockFormats.append(whole);
        // Collected first: changing a format may merge fragments under a running iterator.
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            Span span{fragment.position(), fragment.position() + fragment.length(), {}};
            if (styled(fragment.charFormat(), &span))
                spans.append(span);
        }
    }
    if (spans.isEmpty() && blockFormats.isEmpty())
        return;
    // Switching undo off keeps this correction out of the undo history; the previous setting is
    // put back at the end.
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    // Only formats change here, never text, so the positions collected above stay valid through
    // both loops.
    for (const Span& span : blockFormats) {
        cursor.setPosition(span.from);
        cursor.setBlockCharFormat(span.format);
    }
    for (const Span& span : spans) {
        cursor.setPosition(span.from);
        cursor.setPosition(span.to, QTextCursor::KeepAnchor);
        // setCharFormat() replaces the format of the selection outright. A merge would only add
        // properties and leave the cleared size step in place.
        cursor.setCharFormat(span.format);
    }
    document->setUndoRedoEnabled(undo);
    // The format changes above mark the document as modified, although nobody has edited it.
    document->setModified(false);
}

}  // namespace

namespace manual {

// The resource is read on the first call and the result is kept for the rest of the run, including
// an empty array after a failed load. The reference stays valid for callers to hold.
const QJsonArray& sections() {
    static const QJsonArray parsed = load(QStringLiteral(":/manual/AppGuide.json"));
    return parsed;
}

// A file that cannot be read, does not parse or holds no array gives an empty result. Wrong page
// counts and incomplete pages are only logged, and the array is returned as it is, because entry()
// copes with the gaps.
QJsonArray load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcHelp, "manual %s cannot be read: %s", qUtf8Printable(path),
                  qUtf8Printable(file.errorString()));
        return QJsonArray();
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcHelp, "manual %s does not parse: %s at offset %d", qUtf8Printable(path),
                  qUtf8Printable(parseError.errorString()), int(parseError.offset));
        return QJsonArray();
    }
    if (!document.isArray()) {
        qCWarning(lcHelp, "manual %s holds no array of pages", qUtf8Printable(path));
        return QJsonArray();
    }
    const QJsonArray pages = document.array();
    // What is wrong is shown as empty pages; the log says which.
    if (pages.size() != ManualDialog::pageCount)
        qCWarning(lcHelp, "manual %s has %d pages instead of %d", qUtf8Printable(path),
                  int(pages.size()), ManualDialog::pageCount);
    for (int index = 0; index < pages.size(); ++index) {
        const QJsonObject page = pages.at(index).toObject();
        if (!page.value(QStringLiteral("title")).isString() ||
            !page.value(QStringLiteral("body")).isString())
            qCWarning(lcHelp, "manual %s: page %d lacks a title or a body", qUtf8Printable(path),
                      index + 1);
    }
    qCInfo(lcHelp, "manual loaded from %s: %d pages", qUtf8Printable(path), int(pages.size()));
    return pages;
}

// The body goes in unescaped, so it must already be HTML; plain text has to be escaped by the
// caller.
QString document(const QString& body, int percent) {
    QString style = Palette::styleSheet(QString::fromUtf8(kPageStyle));
    // The replacements run one after another over the same text, so a scaled size must not equal a
    // base that is still to come. At 125% the sizes become 19, 33, 23 and 38, at 150% they become
    // 23, 39, 27 and 45, and neither set collides. At 120%, 15 would become 18 and then be scaled
    // once more to 22.
    for (const int base : {15, 26, 18, 30}) {
        // Rounded half away from zero; all sizes here are positive.
        const int scaled = (base * percent + 50) / 100;
        style.replace(QStringLiteral("%1px").arg(base), QStringLiteral("%1px").arg(scaled));
    }
    // Joining with + leaves anything in the style or body that looks like a %1 placeholder
    // untouched, which arg() would not.
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"UTF-8\">"
               "<title>Бравик Duz — Тесса: инструкция</title><style>") +
           style + QStringLiteral("</style></head><body>") + body +
           QStringLiteral("</body></html>");
}

}  // namespace manual

// The rows are built before the first page is shown, because goToPage() uses the search field, the
// list, the text view and both navigation buttons.
ManualDialog::ManualDialog(QWidget* parent) : QDialog(parent) {
    // saveGuide() reaches its file dialog and its message box only through these two function
    // members, so replacing them lets it run without a modal window. An empty file name means that
    // the user cancelled.
    askSaveFileName = [](QWidget* owner, const QString& caption, const QString& proposed,
                         const QString& filter) {
        return QFileDialog::getSaveFileName(owner, caption, proposed, filter);
    };
    showInformation = [](QWidget* owner, const QString& title, const QString& message) {
        QMessageBox::information(owner, title, message, QMessageBox::Ok);
    };

    setWindowTitle(QStringLiteral("Инструкция — Бравик Duz — Тесса"));
    resize(1060, 800);
    setMinimumSize(760, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(12);
    addHeading(layout);
    layout->addLayout(buildSearchRow());
    layout->addLayout(buildBody(), 1);
    layout->addLayout(buildButtons());

    goToPage(1);
}

void ManualDialog::addHeading(QVBoxLayout* layout) {
    auto* heading = new QLabel(QStringLiteral("Мир маленьких открытий"), this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setStyleSheet(QStringLiteral("font-family:'%1';font-size:%2px;font-weight:400;"
                                          "color:%3;padding:2px 6px 4px 0;")
                               .arg(BrandTypography::family())
                               .arg(29)
                               .arg(QLatin1String(Palette::helpBrand)));
    layout->addWidget(heading);
    auto* subtitle = new QLabel(
        QStringLiteral(
            "Инструкция «Бравик Duz — Тесса» · подключение и все функции · без Интернета"),
        this);
    subtitle->setObjectName(QStringLiteral("muted"));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);
}

QLayout* ManualDialog::buildSearchRow() {
    auto* searchRow = new QHBoxLayout;
    search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("manualSearch"));
    search->setPlaceholderText(QStringLiteral("Найти: фото, USB, калибровка…"));
    search->setAccessibleName(QStringLiteral("Поиск по инструкции"));
    search->setClearButtonEnabled(true);
    searchRow->addWidget(search, 1);
    auto* sizes = new QComboBox(this);
    sizes->setAccessibleName(QStringLiteral("Размер текста инструкции"));
    sizes->addItems({QStringLiteral("100%"), QStringLiteral("125%"), QStringLiteral("150%")});
    searchRow->addWidget(sizes);
    // A reader hears a list by its entry ("125%"); what it is for comes from a label whose buddy
    // it is. The row shows none, so this one is hidden.
    auto* sizesLabel = new QLabel(QStringLiteral("Размер текста инструкции"), this);
    sizesLabel->setBuddy(sizes);
    sizesLabel->hide();

    // Connected only once the entries are in: adding the first one selects it.
    connect(search, &QLineEdit::textChanged, this, &ManualDialog::filterSections);
    connect(sizes, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        // The percentage is computed from the position, not read from the entry: 0 gives 100, 1
        // gives 125, 2 gives 150. Entries added or reordered above must keep to steps of 25.
        size = 100 + 25 * index;
        // Running the unchanged search again redraws the page at the new size and keeps the filter
        // as it was.
        filterSections(search->text());
    });
    return searchRow;
}

QLayout* ManualDialog::buildBody() {
    auto* body = new QHBoxLayout;
    body->setSpacing(16);
    body->addWidget(buildContents());
    body->addWidget(buildTextView(), 1);
    return body;
}

QWidget* ManualDialog::buildContents() {
    contents = new QListWidget(this);
    contents->setObjectName(QStringLiteral("manualContents"));
    contents->setAccessibleName(QStringLiteral("Разделы инструкции"));
    contents->setWordWrap(true);
    contents->setFixedWidth(222);
    contents->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contents->setTextElideMode(Qt::ElideNone);
    contents->setResizeMode(QListView::Adjust);
    contents->setStyleSheet(
        Palette::styleSheet(
            QStringLiteral(
                "QListWidget{background:@manualContents;border:0;border-radius:12px;padding:6px;}"
                "QListWidget::item{padding:%1px %2px;border-radius:7px;color:@manualContentsText;}"
                "QListWidget::item:selected{background:@manualContentsSelected;"
                "color:@manualContentsSelectedText;}"))
            .arg(kItemPaddingV)
            .arg(kItemPaddingH));
    // Rows are added in page order, so row p - 1 belongs to page p; goToPage() and
    // filterSections() count on this.
    for (int p = 1; p <= pageCount; ++p) {
        const QString title = sectionTitle(p);
        auto* item = new QListWidgetItem(QStringLiteral("%1 %2").arg(p).arg(title), contents);
        item->setSizeHint(kItemSize);
        item->setToolTip(title);
    }
    // The list's font comes from the style sheets only when it is polished, and its width
    // shrinks when the scroll bar shows; the rows are fitted again on either.
    contents->installEventFilter(this);
    contents->viewport()->installEventFilter(this);
    fitContentsItems();

    // The row is -1 when the list has no current item. goToPage() blocks the list's signals while
    // it selects a row, so this handler answers the user's choice and is not entered again from
    // there. The search text stays, so the chosen page opens at its first match.
    connect(contents, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            goToPage(row + 1);
    });
    return contents;
}

QWidget* ManualDialog::buildTextView() {
    text = new QTextBrowser(this);
    text->setObjectName(QStringLiteral("manualText"));
    text->setAccessibleName(QStringLiteral("Текст инструкции"));
    // The browser must not follow links itself, because it cannot load a help: address; every
    // click arrives at followLink() instead.
    text->setOpenLinks(false);
    text->setOpenExternalLinks(false);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setStyleSheet(
        Palette::styleSheet(QStringLiteral("QTextBrowser{background:@white;border:1px solid "
                                           "@manualBorder;border-radius:12px;padding:16px;}")));
    connect(text, &QTextBrowser::anchorClicked, this, &ManualDialog::followLink);
    return text;
}

QLayout* ManualDialog::buildButtons() {
    auto* buttons = new QHBoxLayout;
    back = new QPushButton(QStringLiteral("Назад"), this);
    forward = new QPushButton(QStringLiteral("Вперёд"), this);
    auto* save = new QPushButton(QStringLiteral("Сохранить инструкцию…"), this);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    buttons->addWidget(back);
    buttons->addWidget(forward);
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(close);

    // Clearing a non-empty search runs filterSections(), which shows all the rows again and
    // reopens the current page without changing its number. The step to the neighbour is therefore
    // counted from the page the user was on. The forward button works the same way.
    connect(back, &QPushButton::clicked, this, [this] {
        search->clear();
        goToPage(page - 1);
    });
    connect(forward, &QPushButton::clicked, this, [this] {
        search->clear();
        goToPage(page + 1);
    });
    connect(save, &QPushButton::clicked, this, &ManualDialog::saveGuide);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    return buttons;
}

// An out-of-range number gives the title of the nearest page, and a page the manual lacks gives an
// empty string.
QString ManualDialog::sectionTitle(int page) {
    return entry(page).value(QStringLiteral("title")).toString();
}

QString ManualDialog::sectionHtml(int page) {
    return entry(page).value(QStringLiteral("body")).toString();
}

// Brings the page number, list selection, buttons and text in line for one page. Requests outside
// the range are clamped, so callers may pass page - 1 or page + 1 unchecked.
void ManualDialog::goToPage(int requested) {
    page = clampPage(requested);
    // A page hidden by the filter can be requested too, and then the filter gives way. The field
    // is cleared with its signals blocked, since textChanged would run filterSections() and enter
    // this method a second time; the rows are therefore shown again by hand.
    if (contents->isRowHidden(page - 1)) {
        const bool blocked = search->blockSignals(true);
        search->clear();
        search->blockSignals(blocked);
        for (int row = 0; row < contents->count(); ++row)
            contents->setRowHidden(row, false);
    }
    {
        // Without the block, selecting the row would emit currentRowChanged and call this method
        // again.
        const bool blocked = contents->blockSignals(true);
        contents->setCurrentRow(page - 1);
        contents->blockSignals(blocked);
    }
    back->setEnabled(page > 1);
    forward->setEnabled(page < pageCount);
    showDocument(manual::document(sectionHtml(page), size));
    // The scroll position is reset before the search below, because find() scrolls to its match
    // and a later reset would undo that.
    text->verticalScrollBar()->setValue(0);
    // The cursor stands at the start of the fresh document, so find() selects the first match. A
    // query that occurs only in the title may have none in the body, and the page then stays at
    // the top.
    const QString query = search->text().trimmed();
    if (!query.isEmpty())
        text->find(query);
}

// Hides the rows whose title and text lack the query, then picks a page to show. Surrounding
// blanks are ignored, case does not matter, and an empty query matches every page.
void ManualDialog::filterSections(const QString& textValue) {
    const QString query = textValue.trimmed();
    int first = 0;
    for (int p = 1; p <= pageCount; ++p) {
        bool matches = query.isEmpty();
        if (!matches) {
            // The body is turned into plain text first, so a query cannot match tag names or
            // attributes. The space after the title keeps its last word from running into the
            // first word of the body.
            QTextDocument scratch;
            scratch.setHtml(sectionHtml(p));
            const QString searchable = sectionTitle(p) + QLatin1Char(' ') + scratch.toPlainText();
            matches = searchable.contains(query, Qt::CaseInsensitive);
        }
        contents->setRowHidden(p - 1, !matches);
        if (matches && first == 0)
            first = p;
    }
    // With no match, only the text and the buttons change. The page number is kept, so clearing
    // the search brings the reader back to the same page.
    if (first == 0) {
        showDocument(manual::document(
            QStringLiteral("<h1>Ничего не найдено</h1><p>Попробуйте другое слово или очистите "
                           "строку поиска.</p>"),
            100));
        back->setEnabled(false);
        forward->setEnabled(false);
        return;
    }
    // The open page stays if it matches, otherwise the first match opens. If pages 2 and 3 match,
    // a reader on page 3 stays there and a reader on page 1 is taken to page 2.
    goToPage(contents->isRowHidden(page - 1) ? first : page);
}

// setHtml() builds all formats anew, so the heading correction has to follow every call; page text
// should reach the view only through here.
void ManualDialog::showDocument(const QString& html) {
    text->setHtml(html);
    applyStyledHeadingSizes(text->document());
}

// Only watches: each event is passed on to the base class, so the list and its viewport still
// handle it themselves.
bool ManualDialog::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Polish:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            if (watched == contents)
                fitContentsItems();
            break;
        case QEvent::Resize:
            if (watched == contents->viewport())
                fitContentsItems();
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

// Lays out each row's text at the width the list will give it and sets a height that holds all of
// its lines.
void ManualDialog::fitContentsItems() {
    // The list paints a row across the whole viewport, its text inside the rule's padding and
    // the style's text margins, and cuts the last line with "…" when the lines do not fit.
    const int textMargin =
        contents->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, contents) + 1;
    // The usual row width is the lower limit, for a viewport that is still narrow because it has
    // not been laid out. With a viewport of 210 and a text margin of 3, a line gets 210 - 18 - 6 =
    // 186 pixels.
    const int rowWidth = qMax(kItemSize.width(), contents->viewport()->width());
    const qreal lineWidth = rowWidth - 2 * kItemPaddingH - 2 * textMargin;
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    for (int row = 0; row < contents->count(); ++row) {
        QListWidgetItem* item = contents->item(row);
        QTextLayout layout(item->text(), contents->font());
        layout.setTextOption(wrap);
        qreal height = 0;
        layout.beginLayout();
        // createLine() returns an invalid line once the text is used up, which ends the loop. The
        // width must be set before the height is read, as it decides where the line breaks.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            height += line.height();
        }
        layout.endLayout();
        // The usual height is a minimum. Text 30 pixels high needs 30 + 22 = 52 and keeps 54,
        // while 40.5 is rounded up to 41 and gives 63.
        const QSize hint(kItemSize.width(),
                         qMax(kItemSize.height(), qCeil(height) + 2 * kItemPaddingV));
        // New heights can bring in the scroll bar, which narrows the viewport and leads back here
        // through the event filter; hints that already fit are left alone.
        if (item->sizeHint() != hint)
            item->setSizeHint(hint);
    }
}

// Accepts links of the form help:3, where the scheme is "help" and the path is the page number.
// Other schemes, paths that are not numbers and pages out of range are ignored, not clamped as in
// goToPage().
void ManualDialog::followLink(const QUrl& url) {
    if (url.scheme() != QLatin1String("help"))
        return;
    bool number = false;
    const int target = url.path().toInt(&number);
    if (!number || target < 1 || target > pageCount)
        return;
    search->clear();
    goToPage(target);
}

// Puts all pages into one document: a linked table of contents, then each body behind an anchor
// with its page number. Titles are plain text and get escaped, bodies are HTML and do not.
QString ManualDialog::fullHtml() {
    QString html = QStringLiteral(
                       "<h1>Бравик Duz — Тесса</h1><p><span class=\"brand\">Мир "
                       "маленьких открытий</span> · инструкция программы %1</p>"
                       "<h2>Оглавление</h2><ol>")
                       .arg(QString::fromLatin1(kVersion));
    for (int p = 1; p <= pageCount; ++p)
        html += QStringLiteral("<li><a href=\"#section-%1\">").arg(p) +
                sectionTitle(p).toHtmlEscaped() + QStringLiteral("</a></li>");
    html += QStringLiteral("</ol>");
    for (int p = 1; p <= pageCount; ++p)
        html +=
            QStringLiteral("<a id=\"section-%1\" name=\"section-%1\"></a>").arg(p) + sectionHtml(p);
    // Turns links between pages into jumps within the file. The closing quote is part of the
    // pattern, so help:1 does not also match the start of help:12. Links written in another form,
    // such as with single quotes, are not converted.
    for (int p = 1; p <= pageCount; ++p)
        html.replace(QStringLiteral("href=\"help:%1\"").arg(p),
                     QStringLiteral("href=\"#section-%1\"").arg(p));
    // The export has the normal text size, whatever size is chosen in the dialog.
    return manual::document(html, 100);
}

// Returns true only once the file is in place. Cancelling returns false silently; a failure is
// logged and shown to the user before false is returned.
bool ManualDialog::saveGuide() {
    // A bare name would open the dialog in, and save relative to, the process's working folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString fileName = askSaveFileName(
        this, QStringLiteral("Сохранить инструкцию"),
        QDir(folder).filePath(QStringLiteral("Бравик Duz — Тесса — инструкция.html")),
        QStringLiteral("Инструкция HTML (*.html)"));
    if (fileName.isEmpty())
        return false;
    const QByteArray bytes = fullHtml().toUtf8();
    // QSaveFile writes to a temporary file and puts it under the chosen name only in commit(), so
    // a failure before that leaves an existing file as it was.
    QSaveFile file(fileName);
    // Stays null when every step succeeds. The chain below stops at the first failing step and
    // keeps its name for the log; a write of fewer bytes than requested counts as a failure as
    // well.
    const char* failedStep = nullptr;
    if (!file.open(QIODevice::WriteOnly))
        failedStep = "open";
    else if (file.write(bytes) != bytes.size())
        failedStep = "write";
    // commit() of Qt 6.4 renames even when flushing its buffer failed (a full disk).
    else if (!file.flush())
        failedStep = "flush";
    else if (!file.commit())
        failedStep = "commit";
    if (failedStep) {
        qCWarning(lcHelp, "manual export to %s failed at %s: %s (QFileDevice::%s)",
                  qUtf8Printable(fileName), failedStep, qUtf8Printable(file.errorString()),
                  fileErrorName(file.error()));
        showInformation(this, QStringLiteral("Инструкция"),
                        QStringLiteral("Не удалось сохранить файл. Выберите другую папку."));
        return false;
    }
    // Reached only after commit() has succeeded, when the file already has its final name.
    syncFolderOf(fileName);
    qCInfo(lcHelp, "manual exported to %s (%lld bytes)", qUtf8Printable(fileName),
           qint64(bytes.size()));
    return true;
}
