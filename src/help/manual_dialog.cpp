#include "help/manual_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "visual/brand_typography.h"

namespace {

const char* const kPageStyle =
    "body{font-family:'Segoe UI',sans-serif;color:#304a45;background:#fff;line-height:1.55;"
    "font-size:15px;}h1{color:#24473e;font-size:26px;}h2{color:#326753;font-size:18px;"
    "margin-top:24px;}p,li{margin-bottom:10px;}p.lead{font-size:18px;color:#6c8277;}"
    "a{color:#247561;}table{border-collapse:collapse;width:100%;}td,th{border:1px solid "
    "#dce7df;padding:10px;text-align:left;}th{background:#eaf3ed;}.brand{font-family:'Segoe "
    "Script','Segoe Print',cursive;font-size:30px;font-weight:400;color:#285b50;}@media "
    "print{h1{page-break-before:always;}h1:first-child{page-break-before:auto;}}";

// The program version, from the build (the project's version).
const char* const kVersion = TESSA_VERSION;

int clampPage(int page) {
    return qBound(1, page, ManualDialog::pageCount);
}

QJsonObject entry(int page) {
    const QJsonArray& all = manual::sections();
    const int index = clampPage(page) - 1;
    return index < all.size() ? all.at(index).toObject() : QJsonObject();
}

}  // namespace

namespace manual {

const QJsonArray& sections() {
    static const QJsonArray parsed = [] {
        QFile file(QStringLiteral(":/manual/AppGuide.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonArray();
        return QJsonDocument::fromJson(file.readAll()).array();
    }();
    return parsed;
}

QString document(const QString& body, int percent) {
    QString style = QString::fromUtf8(kPageStyle);
    for (const int base : {15, 26, 18, 30}) {
        // Rounded half away from zero; all sizes here are positive.
        const int scaled = (base * percent + 50) / 100;
        style.replace(QStringLiteral("%1px").arg(base), QStringLiteral("%1px").arg(scaled));
    }
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"UTF-8\">"
               "<title>Бравик Duz — Тесса: инструкция</title><style>") +
           style + QStringLiteral("</style></head><body>") + body +
           QStringLiteral("</body></html>");
}

}  // namespace manual

ManualDialog::ManualDialog(QWidget* parent) : QDialog(parent) {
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

    auto* heading = new QLabel(QStringLiteral("Мир маленьких открытий"), this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setStyleSheet(QStringLiteral("font-family:'%1';font-size:%2px;font-weight:400;"
                                          "color:%3;padding:2px 6px 4px 0;")
                               .arg(BrandTypography::family())
                               .arg(29)
                               .arg(QStringLiteral("#285b50")));
    layout->addWidget(heading);
    auto* subtitle = new QLabel(
        QStringLiteral(
            "Инструкция «Бравик Duz — Тесса» · подключение и все функции · без Интернета"),
        this);
    subtitle->setObjectName(QStringLiteral("muted"));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);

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
    layout->addLayout(searchRow);

    auto* body = new QHBoxLayout;
    body->setSpacing(16);
    contents = new QListWidget(this);
    contents->setObjectName(QStringLiteral("manualContents"));
    contents->setAccessibleName(QStringLiteral("Разделы инструкции"));
    contents->setWordWrap(true);
    contents->setFixedWidth(222);
    contents->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contents->setTextElideMode(Qt::ElideNone);
    contents->setResizeMode(QListView::Adjust);
    contents->setStyleSheet(
        QStringLiteral("QListWidget{background:#edf3ed;border:0;border-radius:12px;padding:6px;}"
                       "QListWidget::item{padding:11px 9px;border-radius:7px;color:#416052;}"
                       "QListWidget::item:selected{background:#d5e9dd;color:#215642;}"));
    for (int p = 1; p <= pageCount; ++p) {
        const QString title = sectionTitle(p);
        auto* item = new QListWidgetItem(QStringLiteral("%1 %2").arg(p).arg(title), contents);
        item->setSizeHint(QSize(190, 54));
        item->setToolTip(title);
    }
    body->addWidget(contents);
    text = new QTextBrowser(this);
    text->setObjectName(QStringLiteral("manualText"));
    text->setAccessibleName(QStringLiteral("Текст инструкции"));
    text->setOpenLinks(false);
    text->setOpenExternalLinks(false);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setStyleSheet(
        QStringLiteral("QTextBrowser{background:white;border:1px solid "
                       "#dfe8df;border-radius:12px;padding:16px;}"));
    body->addWidget(text, 1);
    layout->addLayout(body, 1);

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
    layout->addLayout(buttons);

    connect(contents, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            goToPage(row + 1);
    });
    connect(back, &QPushButton::clicked, this, [this] {
        search->clear();
        goToPage(page - 1);
    });
    connect(forward, &QPushButton::clicked, this, [this] {
        search->clear();
        goToPage(page + 1);
    });
    connect(search, &QLineEdit::textChanged, this, &ManualDialog::filterSections);
    connect(sizes, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        size = 100 + 25 * index;
        filterSections(search->text());
    });
    connect(text, &QTextBrowser::anchorClicked, this, &ManualDialog::followLink);
    connect(save, &QPushButton::clicked, this, &ManualDialog::saveGuide);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    goToPage(1);
}

QString ManualDialog::sectionTitle(int page) {
    return entry(page).value(QStringLiteral("title")).toString();
}

QString ManualDialog::sectionHtml(int page) {
    return entry(page).value(QStringLiteral("body")).toString();
}

void ManualDialog::goToPage(int requested) {
    page = clampPage(requested);
    if (contents->isRowHidden(page - 1)) {
        const bool blocked = search->blockSignals(true);
        search->clear();
        search->blockSignals(blocked);
        for (int row = 0; row < contents->count(); ++row)
            contents->setRowHidden(row, false);
    }
    {
        const bool blocked = contents->blockSignals(true);
        contents->setCurrentRow(page - 1);
        contents->blockSignals(blocked);
    }
    back->setEnabled(page > 1);
    forward->setEnabled(page < pageCount);
    text->setHtml(manual::document(sectionHtml(page), size));
    text->verticalScrollBar()->setValue(0);
    const QString query = search->text().trimmed();
    if (!query.isEmpty())
        text->find(query);
}

void ManualDialog::filterSections(const QString& textValue) {
    const QString query = textValue.trimmed();
    int first = 0;
    for (int p = 1; p <= pageCount; ++p) {
        bool matches = query.isEmpty();
        if (!matches) {
            QTextDocument scratch;
            scratch.setHtml(sectionHtml(p));
            const QString searchable = sectionTitle(p) + QLatin1Char(' ') + scratch.toPlainText();
            matches = searchable.contains(query, Qt::CaseInsensitive);
        }
        contents->setRowHidden(p - 1, !matches);
        if (matches && first == 0)
            first = p;
    }
    if (first == 0) {
        text->setHtml(manual::document(
            QStringLiteral("<h1>Ничего не найдено</h1><p>Попробуйте другое слово или очистите "
                           "строку поиска.</p>"),
            100));
        back->setEnabled(false);
        forward->setEnabled(false);
        return;
    }
    goToPage(contents->isRowHidden(page - 1) ? first : page);
}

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
    for (int p = 1; p <= pageCount; ++p)
        html.replace(QStringLiteral("href=\"help:%1\"").arg(p),
                     QStringLiteral("href=\"#section-%1\"").arg(p));
    return manual::document(html, 100);
}

bool ManualDialog::saveGuide() {
    const QString fileName = askSaveFileName(this, QStringLiteral("Сохранить инструкцию"),
                                             QStringLiteral("Бравик Duz — Тесса — инструкция.html"),
                                             QStringLiteral("Инструкция HTML (*.html)"));
    if (fileName.isEmpty())
        return false;
    const QByteArray bytes = fullHtml().toUtf8();
    QSaveFile file(fileName);
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!saved) {
        showInformation(this, QStringLiteral("Инструкция"),
                        QStringLiteral("Не удалось сохранить файл. Выберите другую папку."));
    }
    return saved;
}
