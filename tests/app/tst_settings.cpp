// The settings dialog, the camera check's closing rules without a camera, the journal and the
// diagnostics report written to real files.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform_ui.h"
#include "app/window.h"
#include "window_test_support.h"

// Drives the real main window and its settings dialog without needing a camera, and checks the
// result in three places: the widgets, the stored settings and files on disk. Each test builds a
// Workbench first and a Window on top of it, so the window goes away before the bench it uses.
// Widgets are found by visible text, accessible name or type, which makes the Russian texts part
// of the contract. Folder, save and warning dialogs are replaced by lambdas that record their
// arguments and return a prepared answer. The notice label serves as a probe: a test writes "-"
// into it and later sees whether something replaced it.
class TestSettings : public QObject {
    Q_OBJECT

private:
    // The search goes by type alone through all descendants, so a second QDialog under the window
    // could be returned instead. buildingWritesNothing checks the title of the one found.
    static QDialog* dialogOf(Window& w) { return w.findChild<QDialog*>(); }
    // The accessible name is the only handle on this label; changing it in the window breaks the
    // notice checks here.
    static QLabel* notice(Window& w) {
        return findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
    }
    // Also found by type alone, which works as long as the search meets no other plain text editor
    // first.
    static QPlainTextEdit* journal(Window& w) { return w.findChild<QPlainTextEdit*>(); }
    // The notice shown when a connection is tried with no camera selected. Both camera check tests
    // use it as proof that an attempt was made. The function-local static keeps the returned
    // reference valid.
    static const QString& missing() {
        static const QString text = QStringLiteral(
            "Микроскоп ещё не найден. Проверьте кабель или выберите камеру в настройках.");
        return text;
    }

private slots:
    // Qt Test runs a slot with this name before each test function, so stored values from one test
    // do not reach the next.
    void init() { resetSettings(); }

    // Starts from a store with no keys at all, builds the window, and requires the store to be
    // still empty after the dialog has filled its widgets with defaults. A widget whose change
    // handler fired while it was being filled would leave a key behind.
    void buildingWritesNothing() {
        appSettings().clear();
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        QDialog* d = dialogOf(w);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Настройки Тессы"));
        QVERIFY(d->isHidden());
        auto* tabs = d->findChild<QTabWidget*>();
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Микроскоп"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Фото, видео и поиск"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("Диагностика"));
        QVERIFY(findByText<QCheckBox>(d, QStringLiteral("Начинать просмотр при подключении Тессы"))
                    ->isChecked());
        auto* engines = findByAccessibleName<QComboBox>(d, QStringLiteral("Поисковик"));
        QCOMPARE(engines->currentText(), QStringLiteral("Яндекс"));
        // The default is derived here from the system's pictures folder, so the test holds for
        // whatever account runs it. The dialog's label and photoFolder() must both agree with it.
        const QString defaultFolder =
            QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                .filePath(QStringLiteral("Бравик Тесса"));
        QVERIFY(findByText<QLabel>(d, defaultFolder));
        QCOMPARE(w.photoFolder(), defaultFolder);
        auto* modes = findByAccessibleName<QComboBox>(d, QStringLiteral("Режим изображения"));
        // With no camera there are no modes to list, so the automatic entry stands alone.
        QCOMPARE(modes->count(), 1);
        QCOMPARE(modes->itemText(0), QStringLiteral("Автоматически — рекомендуется"));
        // A second QSettings with the same organisation and application names sees in-process
        // changes at once, so even a write that was not yet synced would show up here.
        QSettings fresh(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        QCOMPARE(fresh.allKeys(), QStringList());
    }

    void storedValuesAreShown() {
        appSettings().setValue(QStringLiteral("autoUsb"), false);
        appSettings().setValue(QStringLiteral("searchEngine"), 1);
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        QVERIFY(!findByText<QCheckBox>(dialogOf(w),
                                       QStringLiteral("Начинать просмотр при подключении Тессы"))
                     ->isChecked());
        QCOMPARE(findByAccessibleName<QComboBox>(dialogOf(w), QStringLiteral("Поисковик"))
                     ->currentIndex(),
                 1);

        // The first window is still alive here; the second one gets its own bench and must read
        // the new value while it is being built.
        appSettings().setValue(QStringLiteral("searchEngine"), 7);  // anything but 1 is Yandex
        appSettings().sync();
        Workbench otherBench(false);
        Window other(otherBench);
        QCOMPARE(findByAccessibleName<QComboBox>(dialogOf(other), QStringLiteral("Поисковик"))
                     ->currentIndex(),
                 0);
        // The list falls back to entry 0 for the unknown 7, but showing that fallback must not
        // write 0 over what was stored.
        QCOMPARE(QSettings(QStringLiteral("Bravik"), QStringLiteral("LabTessa"))
                     .value(QStringLiteral("searchEngine"))
                     .toInt(),
                 7);
    }

    // The dialog is neither accepted nor closed before the store is read: the click and the index
    // change must each write by themselves.
    void changesAreStoredAtOnce() {
        Workbench bench(false);
        Window w(bench);
        QDialog* d = dialogOf(w);
        findByText<QCheckBox>(d, QStringLiteral("Начинать просмотр при подключении Тессы"))
            ->click();
        findByAccessibleName<QComboBox>(d, QStringLiteral("Поисковик"))->setCurrentIndex(1);
        QSettings stored(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        QCOMPARE(stored.value(QStringLiteral("autoUsb")).toBool(), false);
        QCOMPARE(stored.value(QStringLiteral("searchEngine")).toInt(), 1);
    }

    void folderChooser() {
        Workbench bench(false);
        Window w(bench);
        QDialog* d = dialogOf(w);
        const QString before = w.photoFolder();
        QString caption, start;
        QWidget* parent = nullptr;
        QString answer;
        // The reply is read when the chooser is called, so assigning to answer before a click
        // decides what the next call returns. An empty string stands for a cancelled dialog.
        w.dialogs.folder = [&](QWidget* p, const QString& c, const QString& s) {
            parent = p;
            caption = c;
            start = s;
            return answer;
        };
        auto* choose = findByText<QPushButton>(d, QStringLiteral("Выбрать папку…"));
        choose->click();  // cancelled
        // The chooser belongs to the settings dialog, not to the main window behind it.
        QCOMPARE(parent, d);
        QCOMPARE(caption, QStringLiteral("Папка фото и видео"));
        // Before the first photograph the folder does not exist: the dialog starts in the
        // nearest folder above it that does, not in the working directory.
        QVERIFY(!QFileInfo::exists(before));
        QVERIFY(QFileInfo(start).isDir());
        // The added slash makes this a test for a real ancestor: "/home/u/Pic" is a text prefix of
        // "/home/u/Pictures/x", but "/home/u/Pic/" is not.
        QVERIFY(before.startsWith(start + QLatin1Char('/')));
        QCOMPARE(w.photoFolder(), before);
        QVERIFY(findByText<QLabel>(d, before));
        // Cancelling must not store the default either, so the key stays absent.
        QVERIFY(!appSettings().contains(QStringLiteral("photoDir")));

        // Not created or checked here: the first photograph does that. A name that looks like
        // markup is still shown as the path it is.
        answer = QStringLiteral("/nonexistent/<b>elsewhere</b>");
        choose->click();
        QCOMPARE(w.photoFolder(), answer);
        QLabel* shown = findByText<QLabel>(d, answer);
        QVERIFY(shown);
        // With automatic format detection the label could render the tags as bold text and hide
        // part of the path.
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        QCOMPARE(QSettings(QStringLiteral("Bravik"), QStringLiteral("LabTessa"))
                     .value(QStringLiteral("photoDir"))
                     .toString(),
                 answer);
        QVERIFY(!QFileInfo::exists(answer));

        answer.clear();
        choose->click();
        // This click is cancelled and serves only to read the starting folder. No level of the
        // stored path exists, so the climb to an existing folder ends at the root.
        QCOMPARE(start, QStringLiteral("/"));
        QTemporaryDir existing;
        QVERIFY(existing.isValid());
        answer = existing.path();
        choose->click();
        answer.clear();
        choose->click();
        // When the stored folder exists, the chooser starts in that folder itself and not in its
        // parent.
        QCOMPARE(start, existing.path());
    }

    void toolButtonOpensWithoutSideEffects() {
        Workbench bench(false);
        Window w(bench);
        findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Настройки"))->click();
        QDialog* d = dialogOf(w);
        QVERIFY(d->isVisible());
        findByText<QPushButton>(d, QStringLiteral("Готово"))->click();
        QVERIFY(d->isHidden());
        // The start-up notice is still there, so neither opening the dialog nor closing it with
        // the button tried to connect.
        QCOMPARE(notice(w)->text(), QStringLiteral("Подключите микроскоп и начните исследовать."));
    }

    // With the capture stopped: Escape ends the check without connecting, "Готово" connects to
    // whatever is selected (here nothing, which the notice tells).
    void cameraCheckClosingRules() {
        Workbench bench(false);
        Window w(bench);
        w.show();
        QDialog* d = dialogOf(w);
        auto* check = w.findChild<QPushButton*>(QStringLiteral("firstCameraSettings"));
        // The hint is shown by hand so that finding it hidden afterwards proves that the click on
        // the check button hid it.
        w.findChild<QWidget*>(QStringLiteral("firstCameraHint"))->show();
        check->click();
        QVERIFY(d->isVisible());
        QVERIFY(w.findChild<QWidget*>(QStringLiteral("firstCameraHint"))->isHidden());
        QCOMPARE(d->findChild<QTabWidget*>()->currentIndex(), 0);
        // reject() is what QDialog does on Escape. Nothing was running before the check, so there
        // is nothing to resume and the notice stays as it was.
        d->reject();
        QCOMPARE(notice(w)->text(), QStringLiteral("Подключите микроскоп и начните исследовать."));

        // A second check, this time ended through accept(). The attempt is made although no camera
        // can be selected, and the notice reports that.
        check->click();
        d->accept();
        QCOMPARE(notice(w)->text(), missing());

        // The check is over: another close through the tool button connects nothing.
        w.notify(QStringLiteral("-"), false);
        d->show();
        d->accept();
        // An attempt would have replaced the "-" with the missing-camera text, as it did just
        // above.
        QCOMPARE(notice(w)->text(), QStringLiteral("-"));
    }

    // With a session running: the check stops it, Escape starts a connection again (to the
    // camera selected in the list, none here), and with it stopped nothing is tried.
    void cameraCheckWhileViewing() {
        Workbench bench(false);
        Window w(bench);
        w.show();
        // No device behind this session: a change under /dev must not end it as unplugged.
        w.workbench().findChild<QMediaDevices*>()->blockSignals(true);
        QDialog* d = dialogOf(w);
        auto* check = w.findChild<QPushButton*>(QStringLiteral("firstCameraSettings"));
        auto* cameras = findByAccessibleName<QComboBox>(d, QStringLiteral("USB-камера"));
        w.liveCapture().startWithoutCamera(QStringLiteral("Test camera"));
        // Called by hand after the session was started directly on the capture object, so that the
        // controls are brought up to date before their state is read.
        w.updateControls();
        QVERIFY(cameras->isEnabled());  // another choice would restart the view

        check->click();
        QVERIFY(d->isVisible());
        QVERIFY(!w.liveCapture().isRunning());
        QVERIFY(cameras->isEnabled());
        // focusWidget() names the dialog's own focus child even when the window is not active, so
        // this does not depend on a window manager.
        QCOMPARE(d->focusWidget(), cameras);
        w.notify(QStringLiteral("-"), false);
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(d->isHidden());
        // The same Escape left the notice alone in cameraCheckClosingRules. The difference is that
        // a session was running when this check began, so closing must try to bring it back.
        QCOMPARE(notice(w)->text(), missing());

        // Through the tool button a running session is left alone.
        w.liveCapture().startWithoutCamera(QStringLiteral("Test camera"));
        findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Настройки"))->click();
        QVERIFY(w.liveCapture().isRunning());
        w.notify(QStringLiteral("-"), false);
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(w.liveCapture().isRunning());
        QCOMPARE(notice(w)->text(), QStringLiteral("-"));
        // Ends the simulated session before the window and the bench are destroyed.
        w.liveCapture().stop();
    }

    void journalLines() {
        Workbench bench(false);
        Window w(bench);
        QPlainTextEdit* view = journal(w);
        QVERIFY(view->isReadOnly());
        // A new window has already logged one line, the program name and version matched below.
        QCOMPARE(view->document()->blockCount(), 1);
        static const QRegularExpression first(
            QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  Бравик Duz — Тесса 1\\.2\\.0\\.26$"));
        QVERIFY2(first.match(view->toPlainText()).hasMatch(), qPrintable(view->toPlainText()));
        for (int i = 2; i <= 301; ++i)
            w.log(QStringLiteral("line %1").arg(i));
        QCOMPARE(view->document()->blockCount(), 300);
        const QStringList lines = view->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 300);
        QVERIFY(lines.first().endsWith(QStringLiteral("  line 2")));
        QVERIFY(lines.last().endsWith(QStringLiteral("  line 301")));
        // The time stamp hh:mm:ss takes 8 characters, so the two separating spaces begin at index
        // 8.
        QCOMPARE(lines.first().indexOf(QStringLiteral("  ")), 8);
    }

    void exportReport() {
        QTemporaryDir tmp;
        Workbench bench(false);
        Window w(bench);
        w.log(QStringLiteral("second line"));
        const QString path = tmp.filePath(QStringLiteral("report.txt"));
        QString proposed, filter, caption;
        w.dialogs.saveFile = [&](QWidget*, const QString& c, const QString& p, const QString& f) {
            caption = c;
            proposed = p;
            filter = f;
            return path;
        };
        bool warned = false;
        // The warning is replaced so that a failure sets a flag instead of opening a dialog that
        // would block the test.
        w.dialogs.warning = [&](QWidget*, const QString&, const QString&) { warned = true; };
        findByText<QPushButton>(dialogOf(w), QStringLiteral("Сохранить диагностику…"))->click();
        QCOMPARE(caption, QStringLiteral("Сохранить диагностику"));
        // A full path in a folder that exists (documents, else home), not a bare name that
        // the dialog would place in the working directory.
        const QFileInfo proposedFile(proposed);
        QVERIFY2(proposedFile.isAbsolute(), qPrintable(proposed));
        QCOMPARE(proposedFile.fileName(), QStringLiteral("Tessa-diagnostics.txt"));
        QVERIFY(proposedFile.dir().exists());
        QCOMPARE(filter, QStringLiteral("Текст (*.txt)"));
        QVERIFY(!warned);
        QCOMPARE(notice(w)->text(), QStringLiteral("Диагностика сохранена."));
        QCOMPARE(notice(w)->styleSheet(), QStringLiteral("color:#596f65;"));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Five fixed lines open the report: program, Qt version, ISO time, a blank line and the
        // camera heading. What follows the heading depends on the machine, so only the end of the
        // text is checked after that.
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.at(0), QStringLiteral("Бравик Duz — Тесса 1.2.0.26"));
        QCOMPARE(lines.at(1), QStringLiteral("Qt %1").arg(QLatin1String(qVersion())));
        QVERIFY(QDateTime::fromString(lines.at(2), Qt::ISODate).isValid());
        QCOMPARE(lines.at(3), QString());
        QCOMPARE(lines.at(4), QStringLiteral("Камеры системы:"));
        // The report closes with the whole journal and one newline. The success notice must
        // therefore not add a journal line after the text was gathered, or the two would differ.
        QVERIFY(text.endsWith(journal(w)->toPlainText() + QLatin1Char('\n')));
        QVERIFY(text.endsWith(QStringLiteral("  second line\n")));
    }

    void exportCancelledOrUnwritable() {
        QTemporaryDir tmp;
        Workbench bench(false);
        Window w(bench);
        QString title, message;
        int warnings = 0;
        w.dialogs.warning = [&](QWidget* parent, const QString& t, const QString& m) {
            // A failed QCOMPARE returns from this lambda only, before the counter is raised, so
            // the later check on warnings would fail as well.
            QCOMPARE(parent, dialogOf(w));
            title = t;
            message = m;
            ++warnings;
        };
        QString answer;
        w.dialogs.saveFile = [&](QWidget*, const QString&, const QString&, const QString&) {
            return answer;
        };
        auto* button =
            findByText<QPushButton>(dialogOf(w), QStringLiteral("Сохранить диагностику…"));
        w.notify(QStringLiteral("-"), false);
        button->click();  // cancelled: nothing at all
        QCOMPARE(warnings, 0);
        QCOMPARE(notice(w)->text(), QStringLiteral("-"));

        // Tests run as root, which may write anywhere: a parent that is a regular file stops
        // even root.
        const QString blocker = tmp.filePath(QStringLiteral("plain-file"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        answer = blocker + QStringLiteral("/report.txt");
        // Taken before the failing click, because the failure must leave the journal unchanged
        // too.
        const QString journalBefore = journal(w)->toPlainText();
        button->click();
        QCOMPARE(warnings, 1);
        QCOMPARE(title, QStringLiteral("Не удалось сохранить диагностику"));
        QVERIFY(!message.isEmpty());
        QCOMPARE(notice(w)->text(), QStringLiteral("-"));
        QVERIFY(!QFileInfo::exists(answer));
        // The folder holds just the blocking file, so the failed save left no partial or temporary
        // file in it.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"plain-file"});
        QCOMPARE(journal(w)->toPlainText(), journalBefore);
    }
};

// Written out instead of using QTEST_MAIN because steps are needed on both sides of the
// application object. The media backend must be chosen before Qt Multimedia loads one, and fonts
// can be configured only once QApplication exists but should be set before a window is built. The
// result of qExec becomes the exit code, so failing tests fail the process.
int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestSettings test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settings.moc"
