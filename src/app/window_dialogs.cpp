/*
 * Fills a set of replaceable callables with the real Qt dialogs and desktop services. The lambdas
 * capture nothing, so they share no state and depend on no other object's lifetime. The choosers
 * and boxes return only once the user has answered, while the folder query holds the calling
 * thread for a bounded time.
 */
#include "app/window_dialogs.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>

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
    d.hasFolderHandler = [] {
        QProcess query;
        query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                 QStringLiteral("inode/directory")});
        // This also fails when xdg-mime could not be started. After a timeout the child is killed
        // and waited for, so that the QProcess is not destroyed while it still runs.
        if (!query.waitForFinished(3000)) {
            query.kill();
            query.waitForFinished(1000);
            return false;
        }
        // An exit code of 0 is not enough: output of just a newline trims to nothing and counts as
        // no handler.
        return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
               !query.readAllStandardOutput().trimmed().isEmpty();
    };
    d.copyText = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    return d;
}
