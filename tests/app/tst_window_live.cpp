// The main window with a running capture session fed by the test (no camera): the live state of
// every control, stalls and stale frames on a driven clock, photographs, the frame handed to the
// measuring windows, and closing during a recording.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImageReader>
#include <QMediaDevices>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include "app/platform_ui.h"
#include "app/series_panel.h"
#include "app/window.h"
#include "capture/preview.h"
#include "help/connection_guide.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_dialog.h"
#include "window_test_support.h"

namespace {

// Builds a frame in ordinary memory with every pixel alike. Each pixel takes 4 bytes in both the
// image and the frame, but a frame's row may be padded, so rows are copied one at a time, each to
// its own offset by bytesPerLine. The 640-pixel row, for example, copies 2560 bytes however long
// the frame's row is.
QVideoFrame videoFrame(const QSize& size, QRgb colour) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_RGBA8888));
    // bits() and bytesPerLine() are valid only while the frame is mapped, so the copy has to stay
    // between map() and unmap().
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < size.height(); ++y)
        memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size.width() * 4);
    frame.unmap();
    return frame;
}

}  // namespace

// Every test builds its own Workbench and Window, starts a session with start(), hands it frames
// with feed() and reads the widgets by object name, accessible name or text. Settings a test needs
// are written before its Workbench is made. The capture reads its time from the member now, so
// real waiting does not age a frame: a test makes frames old by adding to now, then calls
// publish(), updateControls() or checkWatchdog() itself instead of waiting for a timer.
class TestWindowLive : public QObject {
    Q_OBJECT

private:
    // Milliseconds on the capture's clock. It is not reset between tests and is never set back;
    // only differences count, because each test starts a new session from the current value.
    qint64 now = 1000000;
    int stepPerCall = 0;  // when set, every reading of the clock moves it on

    QLabel* notice(Window& w) {
        return findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
    }
    // The label must exist: the lookup's result is used without a check. The name is the widget's
    // object name, not its accessible name as in notice().
    QString text(Window& w, const char* name) {
        return w.findChild<QLabel*>(QLatin1String(name))->text();
    }
    bool enabled(Window& w, const char* name) {
        return w.findChild<QWidget*>(QLatin1String(name))->isEnabled();
    }

    // Leaves the session running without a picture, the state in which the controls say they are
    // connecting; the first feed() makes it live.
    void start(Window& w) {
        // These sessions have no camera device, so any change under /dev (other tests make
        // and remove nodes there) would rightly end them as unplugged.
        w.workbench().findChild<QMediaDevices*>()->blockSignals(true);
        Capture& c = w.liveCapture();
        // Set before the session starts, so that its start and its frames are timed by the same
        // clock. The step is added before the value is returned: with a step of 6000 the first
        // reading is already 6 s later. The lambda holds this, which outlives every window of the
        // tests.
        c.setClock([this] {
            now += stepPerCall;
            return now;
        });
        c.startWithoutCamera(QStringLiteral("Test camera"));
    }
    // Passes the frame straight to the capture under the generation current at the call, so it
    // counts for the running session. Tests read the window right afterwards, with no event loop
    // in between.
    void feed(Window& w, const QSize& size = QSize(640, 480)) {
        Capture& c = w.liveCapture();
        c.receiveFrame(c.generation(), videoFrame(size, qRgb(40, 160, 120)));
    }
    // Returns bare names sorted by name, so callers join them to the folder again. A folder that
    // does not exist gives an empty list.
    QStringList files(const QString& dir, const QString& pattern) {
        return QDir(dir).entryList({pattern}, QDir::Files, QDir::Name);
    }

private slots:
    // Qt Test runs this before each test function, so a folder or objective stored by one test
    // does not reach the next. Tests with settings of their own write them after this.
    void init() {
        resetSettings();
        stepPerCall = 0;
    }

    void connectingThenLive() {
        Workbench bench(false);
        Window w(bench);
        start(w);
        // No frame has come to refresh the controls, so they are brought up to date by hand before
        // they are read.
        w.updateControls();
        QCOMPARE(text(w, "status"), QStringLiteral("Подключаемся…"));
        QCOMPARE(text(w, "heading"), QStringLiteral("Подключаемся"));
        auto* connect = w.findChild<QPushButton*>(QStringLiteral("connectButton"));
        QCOMPARE(connect->text(), QStringLiteral("Остановить просмотр"));
        QVERIFY(connect->isEnabled());
        // Between start and first frame the view can already be stopped, while taking a photo is
        // still off.
        QVERIFY(w.findChild<Preview*>()->isWaiting());
        QVERIFY(!enabled(w, "primary"));
        // Changeable while viewing: another choice restarts the view.
        auto* lists = findByAccessibleName<QComboBox>(&w, QStringLiteral("USB-камера"));
        QVERIFY(lists->isEnabled());
        QVERIFY(
            findByAccessibleName<QComboBox>(&w, QStringLiteral("Режим изображения"))->isEnabled());
        QVERIFY(findByText<QPushButton>(&w, QStringLiteral("Обновить список камер"))->isEnabled());

        feed(w, QSize(1280, 720));
        // No updateControls() here: the arrival of the first frame must by itself change the
        // notice, the status, the page and the buttons.
        QCOMPARE(notice(w)->text(), QStringLiteral("Микроскоп готов. Сделайте первое открытие!"));
        QCOMPARE(notice(w)->styleSheet(), QStringLiteral("color:#596f65;"));
        QCOMPARE(text(w, "status"), QStringLiteral("● В эфире · 1280 × 720"));
        QCOMPARE(text(w, "heading"), QStringLiteral("Всё готово"));
        auto* pages = w.findChild<QStackedWidget*>();
        QCOMPARE(pages->currentWidget(), w.findChild<Preview*>());
        QVERIFY(!w.findChild<Preview*>()->isWaiting());
        for (const char* name :
             {"primary", "recordVideo", "measureButton", "cameraControlsButton", "identify"})
            QVERIFY2(enabled(w, name), name);
        auto* toggle = findByAccessibleName<QPushButton>(
            &w, QStringLiteral("Переключить подсказки подключения"));
        QCOMPARE(toggle->text(), QStringLiteral("Как подключить"));
        // This window is never shown, so isVisible() would be false for everything in it.
        // isVisibleTo() asks whether the widget would be visible if the window were.
        QVERIFY(findByAccessibleName<QWidget>(&w, QStringLiteral("Полный экран"))->isVisibleTo(&w));

        // The page toggle goes to the guide and back while frames are fresh.
        auto* camera = w.findChild<QPushButton*>(QStringLiteral("cameraControlsButton"));
        // Switched on first, so that the check below proves that leaving the image for the guide
        // switches the camera controls off again.
        camera->setChecked(true);
        toggle->click();
        QCOMPARE(pages->currentWidget(), w.findChild<ConnectionGuide*>());
        QVERIFY(!camera->isChecked());
        QCOMPARE(toggle->text(), QStringLiteral("К изображению"));
        QVERIFY(toggle->isEnabled());
        QVERIFY(
            !findByAccessibleName<QWidget>(&w, QStringLiteral("Полный экран"))->isVisibleTo(&w));
        // Emitted in place of the guide's own control: the window has to answer the signal by
        // returning to the image.
        emit w.findChild<ConnectionGuide*>()->viewRequested();
        QCOMPARE(pages->currentWidget(), w.findChild<Preview*>());

        // Stopping by hand.
        connect->click();
        QCOMPARE(notice(w)->text(),
                 QStringLiteral("Просмотр остановлен. Можно подключиться снова."));
        QCOMPARE(pages->currentWidget(), w.findChild<ConnectionGuide*>());
        // The last picture must not stay behind in the preview after a stop, or it could pass for
        // a live one.
        QVERIFY(w.findChild<Preview*>()->image().isNull());
        QCOMPARE(text(w, "status"), QStringLiteral("Ожидаем микроскоп"));
    }

    // Opened with the tool button, the dialog leaves a running capture alone.
    void settingsWhileViewing() {
        Workbench bench(false);
        Window w(bench);
        start(w);
        feed(w);
        findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Настройки"))->click();
        auto* dialog = w.findChild<QDialog*>();
        // click() has returned and the dialog is still open, so it does not block its caller, and
        // the checks below run with the dialog and the capture side by side.
        QVERIFY(dialog->isVisible());
        QVERIFY(w.liveCapture().isRunning());
        auto* cameras = findByAccessibleName<QComboBox>(&w, QStringLiteral("USB-камера"));
        QVERIFY(cameras->isEnabled());
        QVERIFY(
            findByAccessibleName<QComboBox>(&w, QStringLiteral("Режим изображения"))->isEnabled());
        findByText<QPushButton>(dialog, QStringLiteral("Готово"))->click();
        QVERIFY(w.liveCapture().isRunning());
        QVERIFY(w.liveCapture().hasCurrentFrame());
        QVERIFY(cameras->isEnabled());
    }

    // At the smallest window a running series shows its stop button whole and a status whose
    // lines fit, the estimated end kept; the whole status is in the tooltip.
    void seriesIndicatorFitsTheSmallestWindow() {
        QTemporaryDir tmp;
        appSettings().setValue(QStringLiteral("photoDir"), tmp.path());
        // Stored and synced before the Workbench exists, so that the program starts with the
        // temporary folder. The folder is declared first and therefore removed last, after the
        // window and the bench.
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        w.resize(w.minimumSize());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        // One frame is enough for the whole test: the capture's clock stands still, so the frame
        // stays fresh through all the waits below.
        feed(w);
        w.updateControls();
        auto* panel = w.findChild<SeriesPanel*>();
        auto* button = panel->findChild<QPushButton*>(QStringLiteral("seriesButton"));
        QTRY_VERIFY(button->isEnabled());
        button->click();
        QTRY_VERIFY(panel->dialog()->isVisible());
        panel->dialog()->findChild<QPushButton*>(QStringLiteral("startSeries"))->click();
        QVERIFY(panel->series().isRunning());
        auto* status = panel->findChild<QLabel*>(QStringLiteral("seriesStatus"));
        QTRY_VERIFY(status->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Стоп серии"));
        // A button narrower than its size hint would cut its text.
        QVERIFY2(
            button->width() >= button->sizeHint().width(),
            qPrintable(
                QStringLiteral("%1 < %2").arg(button->width()).arg(button->sizeHint().width())));
        const QFontMetrics metrics(status->font());
        // Each line is measured separately, because the width of the whole text says nothing about
        // a label with line breaks. contentsRect() leaves out the label's margins, which the text
        // cannot use.
        for (const QString& line : status->text().split(QLatin1Char('\n')))
            QVERIFY2(metrics.horizontalAdvance(line) <= status->contentsRect().width(),
                     qPrintable(line));
        // The first letter is left out so that the word matches with a capital at the start of a
        // line and with a small letter inside one.
        QVERIFY2(status->text().contains(QStringLiteral("онец ≈ ")), qPrintable(status->text()));
        // The label may show a shortened status to fit. Only then is the tooltip required to hold
        // the full one.
        if (status->text() != panel->statusText())
            QCOMPARE(status->toolTip(), panel->statusText());
        button->click();
        // A stopped series may still be finishing, so both states must end before the window and
        // the folder under it go away.
        QTRY_VERIFY_WITH_TIMEOUT(!panel->series().isRunning() && !panel->series().isFinishing(),
                                 15000);
    }

    // A button that is off says why in its tooltip, below its own tip, and only while off.
    void disabledButtonsSayWhy() {
        Workbench bench(false);
        Window w(bench);
        // start() does the same but comes later in this test; until then a change of devices could
        // disturb the controls.
        w.workbench().findChild<QMediaDevices*>()->blockSignals(true);
        auto* photo = w.findChild<QPushButton*>(QStringLiteral("primary"));
        const QString own =
            QStringLiteral("Сохранить кадр в PNG (P; пробел, когда выбрано изображение)");
        w.updateControls();
        QVERIFY(!photo->isEnabled());
        // Only the beginning is compared, since the reason after the colon is not fixed here. Once
        // a session waits for its first frame the reason is known exactly and compared whole.
        QVERIFY2(photo->toolTip().startsWith(own + QStringLiteral("\nНет изображения: ")),
                 qPrintable(photo->toolTip()));
        start(w);
        w.updateControls();
        QCOMPARE(photo->toolTip(), own + QStringLiteral("\nЖдём изображение с камеры."));
        QCOMPARE(w.findChild<QPushButton*>(QStringLiteral("recordVideo"))->toolTip(),
                 QStringLiteral("Начать или остановить запись видео (R)\nЖдём изображение с "
                                "камеры."));
        feed(w);
        w.updateControls();
        QVERIFY(photo->isEnabled());
        QCOMPARE(photo->toolTip(), own);
    }

    void stallAndStaleFrames() {
        Workbench bench(false);
        Window w(bench);
        start(w);
        feed(w);
        auto* pages = w.findChild<QStackedWidget*>();
        QCOMPARE(pages->currentWidget(), w.findChild<Preview*>());

        // Two seconds without a frame: said at once, by the capture's clock, while the session
        // and the picture go on; a frame takes it back.
        now += 2000;
        // The limit is exclusive: at exactly 2000 ms after the frame the view still counts as
        // live, and one millisecond more makes it a stall. publish() has the state worked out
        // again at the new time.
        bench.publish();
        QVERIFY(!bench.noFrames());
        QCOMPARE(text(w, "status"), QStringLiteral("● В эфире · 640 × 480"));
        now += 1;
        bench.publish();
        QVERIFY(bench.noFrames());
        QCOMPARE(text(w, "status"), QStringLiteral("Нет кадров от камеры"));
        QCOMPARE(notice(w)->text(), QStringLiteral("Нет кадров от камеры. Ждём изображение…"));
        QCOMPARE(pages->currentWidget(), w.findChild<Preview*>());
        QVERIFY(w.liveCapture().isRunning());
        feed(w);
        bench.publish();
        QCOMPARE(text(w, "status"), QStringLiteral("● В эфире · 640 × 480"));
        QCOMPARE(notice(w)->text(), QStringLiteral("Кадры снова идут."));
        // The notice has been replaced by the good news, but the journal keeps the earlier
        // warning.
        QVERIFY(w.findChild<QPlainTextEdit*>()->toPlainText().contains(
            QStringLiteral("Нет кадров от камеры. Ждём изображение…")));

        // Older than 9 999 ms: the controls go off at the next update, before the watchdog.
        now += 10000;
        // The last frame is now 10000 ms old, over the 9999 ms limit. The session itself still
        // runs, so the status falls back to connecting rather than to stopped.
        w.updateControls();
        QVERIFY(!enabled(w, "primary"));
        QCOMPARE(text(w, "status"), QStringLiteral("Подключаемся…"));

        now += 1;
        // At an age of 10001 ms the watchdog, called by hand, ends the session: the notice turns
        // to the error colour and the guide replaces the image.
        w.liveCapture().checkWatchdog();
        QCOMPARE(
            notice(w)->text(),
            QStringLiteral(
                "Передача изображения прервалась. Проверьте подключение и подключитесь снова."));
        QCOMPARE(notice(w)->styleSheet(), QStringLiteral("color:#b42840;"));
        QCOMPARE(pages->currentWidget(), w.findChild<ConnectionGuide*>());
        QVERIFY(w.findChild<QPlainTextEdit*>()->toPlainText().contains(
            QStringLiteral("Передача изображения прервалась")));
    }

    void noFirstFrame() {
        Workbench bench(false);
        Window w(bench);
        start(w);
        // No frame was ever fed, so the time counts from the start of the session: 15001 ms is
        // just past the 15 seconds named in the journal.
        now += 15001;
        w.liveCapture().checkWatchdog();
        // Nothing said the camera is taken: no advice to close other programs.
        const QString failure = QStringLiteral(
            "Не удалось получить изображение. Проверьте кабель и режим камеры и попробуйте снова.");
        QCOMPARE(notice(w)->text(), failure);
        auto* guide = w.findChild<ConnectionGuide*>();
        QCOMPARE(guide->currentStep(), 2);
        QCOMPARE(guide->problemText(), failure);
        QCOMPARE(w.findChild<QStackedWidget*>()->currentWidget(), guide);
        // The capture's detailed text is in the journal.
        QVERIFY(w.findChild<QPlainTextEdit*>()->toPlainText().contains(
            QStringLiteral("Кадры не получены за 15 секунд")));
    }

    void photos() {
        QTemporaryDir tmp;
        // Neither of the two levels exists yet; saving has to create the whole path.
        const QString folder = tmp.filePath(QStringLiteral("new/photos"));
        appSettings().setValue(QStringLiteral("photoDir"), folder);
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        start(w);
        feed(w, QSize(800, 600));
        auto* photo = w.findChild<QPushButton*>(QStringLiteral("primary"));
        // Two clicks with no clock movement between them must still give two files, so the names
        // may not collide and the second photo may not replace the first.
        photo->click();
        photo->click();
        // Waits for the photos still being written; without it the folder could be listed too
        // early.
        w.finishPhotos();
        const QStringList saved = files(folder, QStringLiteral("Tessa-*.png"));
        QCOMPARE(saved.size(), 2);
        // The photo has the size of the camera's frame, not of the preview on the screen.
        QCOMPARE(QImageReader(QDir(folder).filePath(saved.first())).size(), QSize(800, 600));
        QCOMPARE(notice(w)->text(),
                 QStringLiteral("Фото сохранено! Откройте «Фото и видео», чтобы посмотреть его."));
        const QString journal = w.findChild<QPlainTextEdit*>()->toPlainText();
        QVERIFY(journal.contains(
            QStringLiteral("  Фото сохранено: %1").arg(QDir(folder).filePath(saved.last()))));
        // Read through a separate settings object, to see what is stored: saving must leave the
        // chosen folder as it was.
        QCOMPARE(QSettings(QStringLiteral("Bravik"), QStringLiteral("LabTessa"))
                     .value(QStringLiteral("photoDir"))
                     .toString(),
                 folder);
    }

    void photoFolderCannotBeMade() {
        QTemporaryDir tmp;
        // An ordinary file stands where a parent folder would be needed, so creating the folder
        // fails whatever rights the user has.
        QFile blocker(tmp.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString folder = blocker.fileName() + QStringLiteral("/photos");
        appSettings().setValue(QStringLiteral("photoDir"), folder);
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        start(w);
        feed(w);
        // Taken before the click, to show that a failed save neither adds nor removes a stored
        // setting and keeps the chosen folder.
        const QStringList keys =
            QSettings(QStringLiteral("Bravik"), QStringLiteral("LabTessa")).allKeys();
        w.findChild<QPushButton*>(QStringLiteral("primary"))->click();
        QCOMPARE(notice(w)->text(),
                 QStringLiteral("Не удалось создать папку «photos»: фото не сохранено. Выберите "
                                "другую папку в настройках."));
        QCOMPARE(notice(w)->styleSheet(), QStringLiteral("color:#b42840;"));
        QSettings after(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        QCOMPARE(after.allKeys(), keys);
        QCOMPARE(after.value(QStringLiteral("photoDir")).toString(), folder);

        // The same folder for "Фото и видео".
        bool opened = false;
        // With a folder handler reported as present, the refusal can only come from the folder
        // that cannot be made, and openUrl must not be reached.
        w.dialogs.hasFolderHandler = [] { return true; };
        w.dialogs.openUrl = [&](const QUrl&) { return opened = true; };
        findByAccessibleName<QPushButton>(&w, QStringLiteral("Мои фото"))->click();
        QVERIFY(!opened);
        QCOMPARE(notice(w)->text(), QStringLiteral("Не удалось открыть папку фотографий."));
    }

    void frameGoesStaleDuringTheSave() {
        QTemporaryDir tmp;
        appSettings().setValue(QStringLiteral("photoDir"), tmp.path());
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        start(w);
        feed(w);
        // Each look at the clock now moves it 6 s on: fresh at the click, stale at the save.
        stepPerCall = 6000;
        // With the frame taken at T, the first reading gives T + 6000, still within 9999 ms, and
        // the second gives T + 12000, too old. The save must therefore check the age again and not
        // rely on the check at the click.
        w.savePhoto();
        stepPerCall = 0;
        QCOMPARE(notice(w)->text(),
                 QStringLiteral("Фото не сохранено: кадр от камеры устарел. Дождитесь "
                                "изображения и нажмите снова."));
        QVERIFY(w.findChild<QPlainTextEdit*>()->toPlainText().endsWith(
            QStringLiteral("  Нет актуального кадра для сохранения.")));
        // The refusal comes before anything is written, so the folder stays empty.
        QVERIFY(files(tmp.path(), QStringLiteral("*")).isEmpty());
    }

    void openPhotosCreatesTheFolder() {
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(QStringLiteral("a/b"));
        appSettings().setValue(QStringLiteral("photoDir"), folder);
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        QUrl asked;
        QString copied;
        // These three replace the desktop: the test decides what it can do and records what was
        // asked of it, and no file manager or real clipboard takes part.
        w.dialogs.hasFolderHandler = [] { return true; };
        w.dialogs.copyText = [&](const QString& text) { copied = text; };
        w.dialogs.openUrl = [&](const QUrl& url) {
            asked = url;
            return true;
        };
        findByText<QPushButton>(&w, QStringLiteral("Фото и видео"))->click();
        QCOMPARE(asked, QUrl::fromLocalFile(folder));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(copied, QString());

        // The desktop fails to open it, or has nothing for folders at all (Qt would still say it
        // opened): the notice names the folder, and its path is on the clipboard.
        const QString fallback =
            QStringLiteral("Не удалось открыть папку фотографий. Она здесь: %1 (путь скопирован).")
                .arg(folder);
        w.dialogs.openUrl = [](const QUrl&) { return false; };
        findByAccessibleName<QPushButton>(&w, QStringLiteral("Мои фото"))->click();
        QCOMPARE(notice(w)->text(), fallback);
        QCOMPARE(copied, folder);
        // Both records are emptied, so that the next case cannot pass on what the previous one
        // left.
        copied.clear();
        asked.clear();
        w.dialogs.hasFolderHandler = [] { return false; };
        w.dialogs.openUrl = [&](const QUrl& url) {
            asked = url;
            return true;
        };
        findByAccessibleName<QPushButton>(&w, QStringLiteral("Мои фото"))->click();
        // Without a folder handler openUrl must not even be tried, although this one would report
        // success.
        QCOMPARE(asked, QUrl());
        QCOMPARE(notice(w)->text(), fallback);
        QCOMPARE(copied, folder);
    }

    void measurementFrameIsTheCameraFrame() {
        Workbench bench(false);
        Window w(bench);
        QCOMPARE(w.measurementFrame().image.isNull(), true);
        QCOMPARE(w.measurementFrame().channel, QString());
        start(w);
        feed(w, QSize(1280, 720));
        // The view turned and enlarged changes nothing of what is measured.
        for (const QString& tip :
             {QStringLiteral("Повернуть на 90 градусов"), QStringLiteral("Увеличить изображение")})
            findByAccessibleName<QAbstractButton>(&w, tip)->click();
        QCOMPARE(w.findChild<Preview*>()->rotation(), 90);
        const MeasurementFrame frame = w.measurementFrame();
        // Still 1280 by 720 although the view is turned by 90 degrees; a frame taken from the view
        // would be 720 by 1280.
        QCOMPARE(frame.image.size(), QSize(1280, 720));
        QCOMPARE(frame.image.pixel(10, 10), w.liveCapture().latestFrame().pixel(10, 10));
        QCOMPARE(frame.channel, QStringLiteral("usb"));
        QVERIFY(!frame.demo);

        // "Измерить" gets that frame; closing the window in any way stores its objective.
        QSize handed;
        // Scheduled before the click, because the click does not return until the modal window
        // closes. The timer fires inside that window's own event loop, works the dialog and closes
        // it.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<MeasurementDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            handed = dialog->frame().image.size();
            for (QComboBox* list : dialog->findChildren<QComboBox*>()) {
                // The objective list is recognised by having an entry with the data 10. findData()
                // gives -1 for the other lists, which are left alone.
                const int ten = list->findData(10);
                if (ten >= 0)
                    list->setCurrentIndex(ten);
            }
            dialog->reject();
        });
        w.findChild<QPushButton*>(QStringLiteral("measureButton"))->click();
        QCOMPARE(handed, QSize(1280, 720));
        QCOMPARE(QSettings(QStringLiteral("Bravik"), QStringLiteral("LabTessa"))
                     .value(QStringLiteral("measurementObjective"))
                     .toInt(),
                 10);

        // Cancelling the wizard stores nothing.
        bool wizardSeen = false;
        QTimer::singleShot(0, this, [&] {
            auto* wizard = qobject_cast<CalibrationWizard*>(QApplication::activeModalWidget());
            // Only noted here and checked after the click, so that a wizard that never opened
            // fails the test itself.
            wizardSeen = wizard != nullptr;
            if (wizard)
                wizard->reject();
        });
        // A text no other message uses: finding it unchanged afterwards shows that cancelling
        // announced nothing.
        w.notify(QStringLiteral("-"), false);
        w.findChild<QPushButton*>(QStringLiteral("calibrationButton"))->click();
        QVERIFY(wizardSeen);
        QCOMPARE(appSettings().value(QStringLiteral("measurementObjective")).toInt(), 10);
        QCOMPARE(notice(w)->text(), QStringLiteral("-"));

        // The frame is now past the 9999 ms limit, so the measuring frame is empty again, image
        // and channel both, as before the session.
        now += 10000;
        QVERIFY(w.measurementFrame().image.isNull());
        QCOMPARE(w.measurementFrame().channel, QString());
        w.showMeasurements();  // nothing to measure: no window opens
        QVERIFY(!QApplication::activeModalWidget());
    }

    void closeWaitsForTheVideo() {
        QTemporaryDir tmp;
        appSettings().setValue(QStringLiteral("photoDir"), tmp.path());
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        w.show();
        start(w);
        feed(w);
        auto* record = w.findChild<QPushButton*>(QStringLiteral("recordVideo"));
        record->click();
        QTRY_VERIFY(record->text().startsWith(QStringLiteral("Остановить · ")));
        for (int i = 0; i < 5; ++i) {
            feed(w);
            QTest::qWait(40);  // paced as a camera's frames come: apart in time
        }
        QVERIFY2(w.liveCapture().isRunning(), qPrintable(notice(w)->text()));
        // close() is refused while the video is being finished. The window stays with its record
        // button off and then closes by itself, without a second request.
        QVERIFY2(!w.close(), qPrintable(notice(w)->text()));
        QVERIFY(w.isVisible());
        QVERIFY(!record->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
        const QStringList videos = files(tmp.path(), QStringLiteral("Tessa-video-*.mp4"));
        QCOMPARE(videos.size(), 1);
        QVERIFY(QFileInfo(QDir(tmp.path()).filePath(videos.first())).size() > 0);
    }

    // Ending the program without closing the window (for example when the session ends) still
    // finishes the video, and nothing left of the window runs in the meantime.
    void destroyedWhileRecording() {
        QTemporaryDir tmp;
        appSettings().setValue(QStringLiteral("photoDir"), tmp.path());
        appSettings().sync();
        {
            // The inner block destroys the window first and then the bench, with no close()
            // before. The files are listed straight after it without waiting, so the video must be
            // complete when the destructors return.
            Workbench bench(true);
            Window w(bench);
            w.show();
            start(w);
            feed(w);
            w.findChild<QPushButton*>(QStringLiteral("recordVideo"))->click();
            for (int i = 0; i < 3; ++i) {
                feed(w);
                QTest::qWait(40);  // paced as a camera's frames come: apart in time
            }
        }
        const QStringList videos = files(tmp.path(), QStringLiteral("Tessa-video-*.mp4"));
        QCOMPARE(videos.size(), 1);
        QVERIFY(QFileInfo(QDir(tmp.path()).filePath(videos.first())).size() > 0);
    }

    void closeStaysOpenWhenTheVideoFails() {
        QTemporaryDir tmp;
        appSettings().setValue(QStringLiteral("photoDir"), tmp.path());
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        w.show();
        start(w);
        feed(w);
        auto* record = w.findChild<QPushButton*>(QStringLiteral("recordVideo"));
        record->click();
        // No frame after the start: finishing fails and the window must stay for the message.
        QVERIFY(!w.close());
        // The button's return to its idle text marks the end of the failed finishing. The pending
        // close has to be dropped with it, leaving the window open and ready to record again.
        QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("Записать видео"), 10000);
        QTest::qWait(50);  // room for a close that must not come
        QVERIFY(w.isVisible());
        QVERIFY(record->isEnabled());
        // Only the beginning is compared, as the cause of the failure may follow it.
        QVERIFY(notice(w)->text().startsWith(QStringLiteral("Не удалось сохранить видео")));
    }
};

int main(int argc, char** argv) {
    // Qt Multimedia picks its backend from this variable when it is first used, so it is set
    // before the application and any media object exist.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestWindowLive test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_live.moc"
