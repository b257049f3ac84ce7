#include "app/window_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

WindowDialogs WindowDialogs::system() {
    WindowDialogs d;
    d.folder = [](QWidget* parent, const QString& caption, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
    };
    d.saveFile = [](QWidget* parent, const QString& caption, const QString& proposed,
                    const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
    };
    d.warning = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    };
    d.about = [](QWidget* parent, const QString& title, const QString& text,
                 const QString& informative) {
        QMessageBox box(parent);
        box.setWindowTitle(title);
        box.setText(text);
        box.setInformativeText(informative);
        box.setIcon(QMessageBox::NoIcon);
        box.setIconPixmap(QIcon(QStringLiteral(":/assets/app-icon.png")).pixmap(64, 64));
        box.exec();
    };
    d.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return d;
}
