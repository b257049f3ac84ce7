#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

// The main window's ways out to the desktop: file choosers, message boxes and the desktop's URL
// handler. Each is a callable whose default opens the real thing, so that a test can answer.
struct WindowDialogs {
    // Folder chooser; an empty result means cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& start)> folder;
    // Save-file chooser; an empty result means cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposed,
                          const QString& filter)>
        saveFile;
    // Modal warning with a single OK button.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
    // Modal information box with an informative text.
    std::function<void(QWidget* parent, const QString& title, const QString& text,
                       const QString& informative)>
        about;
    // The desktop's default handler (browser, file manager); false when it could not be started.
    std::function<bool(const QUrl& url)> openUrl;
    // Whether the desktop has a program for folders. Qt reports success for a folder URL even
    // where nothing will open it, so this is asked first.
    std::function<bool()> hasFolderHandler;
    // Puts a text on the clipboard.
    std::function<void(const QString& text)> copyText;

    static WindowDialogs system();
};
