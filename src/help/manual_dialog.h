#pragma once

#include <QDialog>
#include <QJsonArray>
#include <QString>

#include <functional>

class QComboBox;
class QLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextBrowser;
class QUrl;
class QVBoxLayout;

namespace manual {

// The manual's pages, parsed once per process from ":/manual/AppGuide.json" (an array of
// {title, body}); empty when the resource is missing or broken.
const QJsonArray& sections();
// Reads a manual file as sections() does; empty when it cannot be read or is not an array.
// What is wrong with it goes to the developer log.
QJsonArray load(const QString& path);

// A body wrapped into a complete HTML page with the page style, its text sizes scaled to
// percent (100, 125 or 150).
QString document(const QString& body, int percent);

}  // namespace manual

// The offline manual: ten pages, a search that hides pages without the query, a text size
// choice, back and forward, and an export of the whole manual as one HTML file.
class ManualDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int pageCount = 10;

    explicit ManualDialog(QWidget* parent = nullptr);

    // Shows a page, clamped to 1..10.
    void goToPage(int page);
    int currentPage() const { return page; }
    // 100, 125 or 150.
    int textSize() const { return size; }

    // Title and HTML body of a page (clamped to 1..10); empty when the manual lacks it.
    static QString sectionTitle(int page);
    static QString sectionHtml(int page);
    // The whole manual as one HTML document, pages linked through "#section-N" anchors.
    static QString fullHtml();

    void filterSections(const QString& text);
    // Asks for a file and writes fullHtml() there atomically. False when cancelled or failed
    // (a failure has been shown to the user).
    bool saveGuide();

    // Dialog seams, so that a test can answer them. The defaults open the platform dialogs.
    // Returns the chosen file name, empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposed,
                          const QString& filter)>
        askSaveFileName;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> showInformation;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts of the window, top to bottom; each wires its own widgets.
    void addHeading(QVBoxLayout* layout);
    QLayout* buildSearchRow();
    QLayout* buildBody();
    QWidget* buildContents();
    QWidget* buildTextView();
    QLayout* buildButtons();

    void followLink(const QUrl& url);
    // Shows a rendered page in the text view, headings at the sizes its style gives them.
    void showDocument(const QString& html);
    // Grows a contents row beyond its usual height when its wrapped title needs more room in
    // the list's actual font and width, so that no title is cut.
    void fitContentsItems();

    int page = 1;
    int size = 100;
    QTextBrowser* text = nullptr;
    QListWidget* contents = nullptr;
    QLineEdit* search = nullptr;
    QPushButton* back = nullptr;
    QPushButton* forward = nullptr;
};
