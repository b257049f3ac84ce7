// The main window without a camera: identity, view controls, optional panels, first-run hint,
// About box, notices and the controls in the "no camera" state.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

#include <cmath>

#include "app/control_state.h"
#include "app/platform_ui.h"
#include "app/window.h"
#include "app/window_style.h"
#include "capture/preview.h"
#include "help/connection_guide.h"
#include "help/manual_dialog.h"
#include "window_test_support.h"

// Drives the main window the way a user would and compares what it then shows. Apart from the
// style sheet and Qt translation tests, each test builds its own Workbench and Window, finds
// widgets by object name, visible text, tooltip or accessible name, then clicks them or emits the
// signals of the window's parts. The Russian strings and object names are therefore part of the
// contract: renaming one breaks a lookup. Qt Test runs the slots in the order they are declared,
// with init() before each. What outlives a test is the stored settings, which init() resets, and
// the process-wide Qt translation, so the test that installs it stays at the end.
class TestWindow : public QObject {
    Q_OBJECT

private:
    // The view buttons are enabled only with a live frame; these tests drive their handlers.
    static QAbstractButton* viewButton(Window& w, const QString& name) {
        // Two ways of lookup: the fit button is known by its visible text, the other view buttons
        // by their accessible name. The return type is QAbstractButton, so either kind of button
        // will do.
        auto* b = name == QStringLiteral("Вписать")
                      ? findByText<QAbstractButton>(&w, name)
                      : findByAccessibleName<QAbstractButton>(&w, name);
        // click() does nothing on a disabled button, so it is enabled first. A failed lookup comes
        // back as null for the caller to check, as zoomLimits() does.
        if (b)
            b->setEnabled(true);
        return b;
    }
    // The label's text is the value under test, so the full tooltip serves as the key. The tooltip
    // must match to the letter.
    static QString zoomText(Window& w) {
        return findByToolTip<QLabel>(
                   &w, QStringLiteral("Доля пикселей камеры: при 100% один пиксель камеры "
                                      "занимает один пиксель экрана"))
            ->text();
    }

private slots:
    // Qt Test calls this before each test, and again before each row of a data-driven one, so a
    // widened sidebar or a dismissed hint does not leak into the next. Called without an argument,
    // the reset leaves the first-run hint hidden; tests that need the hint call
    // resetSettings(false) afterwards.
    void init() { resetSettings(); }

    void identityAndLayout() {
        // The bench is declared before the window in all these tests. Locals are destroyed in
        // reverse order, so the window goes first and never outlives the bench it was built on.
        Workbench bench(false);
        Window w(bench);
        QCOMPARE(w.windowTitle(), QStringLiteral("Бравик Duz — Тесса 1.2.0.26"));
        // Read before any show(), so these are the sizes the constructor sets, untouched by a
        // window manager.
        QCOMPARE(w.size(), QSize(1240, 830));
        QCOMPARE(w.minimumSize(), QSize(980, 650));
        // The names are looked up at any depth, and a missing one is printed as the failure
        // message. Other tests rely on many of the same names.
        for (const char* name :
             {"firstCameraHint", "firstCameraSettings", "dismissFirstCameraHint", "sidebar",
              "modeButton", "connectButton", "searchCard", "identify", "tipCard", "nextHomeTip",
              "homeTipText", "status", "cameraControlsButton", "primary", "recordVideo",
              "measureButton", "calibrationButton", "brandTagline"})
            QVERIFY2(w.findChild<QWidget*>(QLatin1String(name)), name);
        // A rail of icons unless the user widens it; whole, it keeps its width.
        QVERIFY(w.findChild<QWidget*>(QStringLiteral("sidebar"))->width() <= 60);
        // The change must reach the open window at once: the width is compared on the next line
        // with no event loop in between, going from at most 60 to 280.
        bench.settings().setSidebarExpanded(true);
        QCOMPARE(w.findChild<QWidget*>(QStringLiteral("sidebar"))->width(), 280);
        QCOMPARE(w.findChild<QWidget*>(QStringLiteral("primary"))->size(), QSize(180, 54));
        QCOMPARE(w.findChild<QWidget*>(QStringLiteral("recordVideo"))->size(), QSize(190, 54));
        auto* notice = findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
        QVERIFY(notice);
        QCOMPARE(notice->text(), QStringLiteral("Подключите микроскоп и начните исследовать."));
        // isHidden() asks for the widget's own state. In a window that was never shown,
        // isVisible() is false for every child and would prove nothing about the hint.
        QVERIFY(w.findChild<QWidget*>(QStringLiteral("firstCameraHint"))->isHidden());
    }

    void interfaceFontFallsBackToDejaVu() {
        // Asks for a font the test machine is expected to lack. QFont keeps the family that was
        // asked for, while QFontInfo tells which one is really used, so the fallback shows only
        // through the latter.
        QFont font(QStringLiteral("Segoe UI"));
        font.setPixelSize(14);
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
        Workbench bench(false);
        Window w(bench);
        auto* heading = w.findChild<QLabel*>(QStringLiteral("heading"));
        // Showing the window polishes its widgets, which is when style sheet fonts reach them, so
        // the heading's font is read after this.
        w.show();
        QCOMPARE(QFontInfo(heading->font()).family(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(heading->font().pixelSize(), 21);
    }

    // The buttons step by a quarter of the fitted size between fit and 4 × fit (the frame's
    // own pixels lie within that here); the label gives the share of camera pixels.
    void zoomLimits() {
        Workbench bench(false);
        Window w(bench);
        w.show();
        // Let the opening layout finish first. The preview is resized by hand below, and a later
        // layout pass would give it another size.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* preview = w.findChild<Preview*>();
        QAbstractButton* out = viewButton(w, QStringLiteral("Уменьшить изображение"));
        QAbstractButton* in = viewButton(w, QStringLiteral("Увеличить изображение"));
        QVERIFY(out && in && preview);
        QCOMPARE(zoomText(w), QStringLiteral("—"));  // no frame, no camera pixels
        // The numbers are chosen to fit exactly: 800 / 1280 and 450 / 720 are both 0.625. One
        // camera pixel per screen pixel is then zoom 1.6, below the limit of 4, so the limit stays
        // at 4 × fit.
        preview->setImage(QImage(1280, 720, QImage::Format_RGB32));
        preview->resize(800, 450);
        QCOMPARE(preview->maxZoom(), 4.0);
        // Builds the expected label from the preview's own share, rounded to a whole percent with
        // halves going up. At zoom 3.75 that is 3.75 × 0.625 = 2.34375, shown as 234%.
        const auto share = [&] {
            return QStringLiteral("%1%").arg(std::lround(preview->pixelShare() * 100));
        };
        // Already at the fitted size, so a step out must stop at 1.0. The share is 62.5%, which
        // rounds to 63%.
        out->click();
        QCOMPARE(preview->zoom(), 1.0);
        QCOMPARE(zoomText(w), QStringLiteral("63%"));  // 800 of 1280 pixels
        // Eleven steps of 0.25 from 1.0 give 3.75, one step short of the limit. Quarters are exact
        // in binary, so no rounding error builds up.
        for (int i = 0; i < 11; ++i)
            in->click();
        QCOMPARE(preview->zoom(), 3.75);
        QCOMPARE(zoomText(w), share());
        in->click();
        QCOMPARE(preview->zoom(), 4.0);
        // 4 × 0.625 = 2.5, so the top of the range reads 250%.
        QCOMPARE(zoomText(w), QStringLiteral("250%"));
        // A click past the limit must be dropped, not remembered: the next step out has to land on
        // 3.75 at once rather than first undo the surplus.
        in->click();
        QCOMPARE(preview->zoom(), 4.0);
        out->click();
        QCOMPARE(preview->zoom(), 3.75);
        QCOMPARE(zoomText(w), share());
    }

    void rotationAndFit() {
        Workbench bench(false);
        Window w(bench);
        auto* preview = w.findChild<Preview*>();
        QAbstractButton* in = viewButton(w, QStringLiteral("Увеличить изображение"));
        QAbstractButton* rotate = viewButton(w, QStringLiteral("Повернуть на 90 градусов"));
        QAbstractButton* fit = viewButton(w, QStringLiteral("Вписать"));
        // Two steps bring the zoom to 1.5, a value that differs from fit, so a turn that reset the
        // zoom would be noticed.
        in->click();
        in->click();
        // The fourth turn must come round to 0, not 360.
        const int expected[] = {90, 180, 270, 0};
        for (int degrees : expected) {
            rotate->click();
            QCOMPARE(preview->rotation(), degrees);
            QCOMPARE(preview->zoom(), 1.5);
        }
        // A fifth turn leaves the picture at 90 degrees, so the checks below can tell that fitting
        // resets the zoom and keeps the rotation.
        rotate->click();
        fit->click();
        QCOMPARE(preview->zoom(), 1.0);
        QCOMPARE(preview->rotation(), 90);
    }

    void escapeLeavesFullScreenOnly() {
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // In an ordinary window Escape must neither close it nor change its state.
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.isFullScreen());
        QVERIFY(w.isVisible());
        auto* full = findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Полный экран"));
        full->click();
        QVERIFY(w.isFullScreen());
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.isFullScreen());
        // Entering again after Escape also checks that the button kept step with the window. Had
        // it still believed the window was full screen, the first click would leave and the second
        // enter, and the check below would fail.
        full->click();
        full->click();  // the button toggles back too
        QVERIFY(!w.isFullScreen());
    }

    void optionalPanels() {
        Workbench bench(false);
        // Set before the window is built, so it has to start with the wide column;
        // identityAndLayout() covers the change while the window is open.
        bench.settings().setSidebarExpanded(true);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget* tipCard = w.findChild<QWidget*>(QStringLiteral("tipCard"));
        auto* footer = findByText<QLabel>(&w, QStringLiteral("Большой мир становится ближе."));
        QVERIFY(footer);
        // The panels give way one at a time. At 780 the tip card is gone and the footer stays, at
        // 810 both show, at 739 the footer is gone too. Going up before going down proves that the
        // card returns.
        w.resize(1240, 780);
        // Resizing a shown window may take effect only after a trip through the window system, so
        // the height is polled with events running before the panels are checked.
        QTRY_COMPARE(w.height(), 780);
        QVERIFY(tipCard->isHidden());
        QVERIFY(!footer->isHidden());
        w.resize(1240, 810);
        QTRY_COMPARE(w.height(), 810);
        QVERIFY(!tipCard->isHidden());
        QVERIFY(!footer->isHidden());
        w.resize(1240, 739);
        QTRY_COMPARE(w.height(), 739);
        QVERIFY(footer->isHidden());
    }

    // The hint is a notice: it sits with the notice line under the picture and takes no height
    // from the side column.
    void hintIsANotice() {
        // Undoes the default reset made by init(), so that the hint is due in this test.
        resetSettings(false);
        Workbench bench(false);
        bench.settings().setSidebarExpanded(true);
        Window w(bench);
        // The height at which optionalPanels() finds the tip card showing. If the hint took room
        // from the side column, the card could drop out here.
        w.resize(1240, 810);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget* hint = w.findChild<QWidget*>(QStringLiteral("firstCameraHint"));
        QWidget* tipCard = w.findChild<QWidget*>(QStringLiteral("tipCard"));
        auto* notice = findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
        QVERIFY(!hint->isHidden());
        QVERIFY(!tipCard->isHidden());
        QCOMPARE(hint->parentWidget(), notice->parentWidget());
        // Tab meets its buttons where they show: before the switch at the notice line's end.
        auto* dismiss = w.findChild<QAbstractButton*>(QStringLiteral("dismissFirstCameraHint"));
        // The cast gives both sides of the comparison the same pointer type, QWidget*, which
        // QCOMPARE needs.
        QCOMPARE(dismiss->nextInFocusChain(),
                 static_cast<QWidget*>(findByAccessibleName<QPushButton>(
                     &w, QStringLiteral("Переключить подсказки подключения"))));
        // Both positions are mapped to window coordinates, since the two widgets may have
        // different parents. The hint's top must not be above the bottom edge of the stacked
        // pages; the check is retried while the layout settles.
        QTRY_VERIFY(hint->mapTo(&w, QPoint()).y() >=
                    w.findChild<QStackedWidget*>()->mapTo(&w, QPoint(0, 0)).y() +
                        w.findChild<QStackedWidget*>()->height());
        dismiss->click();
        QVERIFY(hint->isHidden());
        QVERIFY(!tipCard->isHidden());
    }

    void firstRunHintOnce() {
        resetSettings(false);
        {
            // The block destroys the first window and its bench before the settings are read, so
            // what follows sees only what was stored, as a new start of the program would.
            Workbench bench(false);
            Window w(bench);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QWidget* hint = w.findChild<QWidget*>(QStringLiteral("firstCameraHint"));
            QVERIFY(!hint->isHidden());
            w.hide();
            w.show();  // a second showing in the same run keeps the state the user left
            w.findChild<QAbstractButton*>(QStringLiteral("dismissFirstCameraHint"))->click();
            QVERIFY(hint->isHidden());
        }
        // Opens the store by organisation and application name, apart from the window. These names
        // and the key must stay the same, or users would meet the hint again.
        QSettings stored(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        QCOMPARE(stored.value(QStringLiteral("firstRunCameraHintShown")).toBool(), true);
        // No reset between the two windows: the stored flag alone has to keep the hint hidden.
        Workbench againBench(false);
        Window again(againBench);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QVERIFY(again.findChild<QWidget*>(QStringLiteral("firstCameraHint"))->isHidden());
    }

    void aboutBox() {
        Workbench bench(false);
        Window w(bench);
        QString title, text, info;
        // Replacing the hook keeps a real message box from opening and waiting for a user, and
        // hands its texts to the test.
        w.dialogs.about = [&](QWidget* parent, const QString& t, const QString& x,
                              const QString& i) {
            // A failed QCOMPARE returns only from this lambda. The three strings would then stay
            // empty and the comparisons after the click would fail as well.
            QCOMPARE(parent, &w);
            title = t;
            text = x;
            info = i;
        };
        findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Помощь"))->click();
        QCOMPARE(title, QStringLiteral("Рады маленьким открытиям"));
        QCOMPARE(text, QStringLiteral("Бравик Duz — Тесса 1.2.0.26"));
        QVERIFY(info.startsWith(QStringLiteral("Кабель: подключите микроскоп к ПК кабелем USB")));
        QVERIFY(info.contains(
            QStringLiteral("Камера, папка фотографий, поисковик и диагностика — в настройках.")));
        // Every button the text sends the user to is there under that name.
        for (const QString& button :
             {QStringLiteral("Сделать фото"), QStringLiteral("Фото и видео"),
              QStringLiteral("Измерить"), QStringLiteral("Калибровка"),
              QStringLiteral("К изображению")}) {
            // The name is matched with its quotation marks, so «Измерить» counts but the bare word
            // in a sentence does not.
            QVERIFY2(info.contains(QStringLiteral("«%1»").arg(button)), qPrintable(button));
            QVERIFY2(findByText<QAbstractButton>(&w, button), qPrintable(button));
        }
        QVERIFY(!info.contains(QStringLiteral("«Мои фото»")));
    }

    // Every colour of the window's sheet comes from the palette, every image it names exists.
    void styleSheetComplete() {
        const QString sheet = windowStyleSheet();
        // A leftover @ counts as a colour name that was not replaced; the whole sheet is printed
        // so it can be found.
        QVERIFY2(!sheet.contains(QLatin1Char('@')), qPrintable(sheet));
        // Captures what stands between the brackets as it is, so paths have to be written without
        // quotes: url(:/a.png) gives :/a.png, which QFile can look up.
        static const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
        int images = 0;
        for (auto it = url.globalMatch(sheet); it.hasNext(); ++images) {
            const QString path = it.next().captured(1);
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }
        // Without a minimum, a sheet with no matching url() would skip the loop and pass with
        // nothing checked.
        QVERIFY(images >= 2);
    }

    void notices() {
        Workbench bench(false);
        Window w(bench);
        auto* notice = findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
        w.notify(QStringLiteral("Что-то не так"), true);
        QCOMPARE(notice->text(), QStringLiteral("Что-то не так"));
        QCOMPARE(notice->styleSheet(), QStringLiteral("color:#b42840;"));
        // An ordinary notice straight after an error must bring the normal colour back, not keep
        // the red one.
        w.notify(QStringLiteral("Всё хорошо"), false);
        QCOMPARE(notice->styleSheet(), QStringLiteral("color:#596f65;"));
    }

    // A notice with a path names the file only and stays within two lines at the smallest
    // window; the whole path is in its tooltip and in the journal.
    void noticeNamesTheFileOnly_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Spaces and Cyrillic letters in the folder name mean that a path cannot be cut out simply
        // by splitting at spaces.
        const QString folder =
            QStringLiteral("/home/ученица/Изображения/Школьные опыты по биологии/7 класс");
        QTest::newRow("video saved")
            << QStringLiteral(
                   "Видео сохранено: %1/Tessa-video-2026-03-14_10-21-05.mp4 · "
                   "Просмотр камеры остановлен.")
                   .arg(folder)
            << QStringLiteral(
                   "Видео сохранено: Tessa-video-2026-03-14_10-21-05.mp4 · "
                   "Просмотр камеры остановлен.");
        // Here the path stands inside quotation marks, which must remain around the file name. The
        // folder's short name earlier in the sentence is no path and stays too.
        QTest::newRow("folder gone")
            << QStringLiteral(
                   "Папка «7 класс» пропала во время записи: видео "
                   "«%1/Tessa-video-2026-03-14_10-21-05.mp4» не сохранено. Выберите "
                   "папку в настройках.")
                   .arg(folder)
            << QStringLiteral(
                   "Папка «7 класс» пропала во время записи: видео "
                   "«Tessa-video-2026-03-14_10-21-05.mp4» не сохранено. Выберите "
                   "папку в настройках.");
        // One arg() call fills both %1 marks, so the text holds two full paths and each must be
        // shortened.
        QTest::newRow("series with two paths")
            << QStringLiteral(
                   "Серия остановлена. Видео сохранено: %1/Tessa-series.mp4 · Фото: "
                   "%1/Tessa-series-0001.png")
                   .arg(folder)
            << QStringLiteral(
                   "Серия остановлена. Видео сохранено: Tessa-series.mp4 · Фото: "
                   "Tessa-series-0001.png");
        // The slash in 1/2 must not be taken for a path: the text stays whole, and the tooltip is
        // expected to be empty.
        QTest::newRow("no path") << QStringLiteral(
                                        "Папка для фото не задана: выберите её в "
                                        "настройках. Ширина 1/2 кадра.")
                                 << QStringLiteral(
                                        "Папка для фото не задана: выберите её в "
                                        "настройках. Ширина 1/2 кадра.");
    }
    void noticeNamesTheFileOnly() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        Workbench bench(false);
        Window w(bench);
        // The smallest window gives the notice its narrowest line, the hardest case for the
        // two-line limit.
        w.resize(w.minimumSize());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* notice = findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
        emit w.imageSearch().message(text, true);
        QCOMPARE(notice->text(), shown);
        // The tooltip is set only when something was cut; otherwise it would merely repeat the
        // label.
        QCOMPARE(notice->toolTip(), text == shown ? QString() : text);
        // The journal must end with the full, uncut text after two spaces. What stands before them
        // in the entry is left open.
        QVERIFY(
            w.findChild<QPlainTextEdit*>()->toPlainText().endsWith(QStringLiteral("  ") + text));
        // The new text changes the layout, so pending events are handled before the label is
        // measured.
        QApplication::processEvents();
        // Lines counted on the label as drawn: its text's height at its own width.
        const QRect drawn = notice->fontMetrics().boundingRect(
            notice->contentsRect(), Qt::TextWordWrap | int(notice->alignment()), notice->text());
        // The drawn height need not be an exact multiple of the line spacing, so the quotient is
        // rounded: 33 pixels at a spacing of 17 would be 1.94, counted as 2 lines.
        const int lines = qRound(double(drawn.height()) / notice->fontMetrics().lineSpacing());
        QVERIFY2(lines <= 2, qPrintable(QStringLiteral("%1 lines at %2 px")
                                            .arg(lines)
                                            .arg(notice->contentsRect().width())));
        // Two lines are of use only if the label is tall enough to show them uncut.
        QVERIFY(notice->height() >= drawn.height());
    }

    // A screen reader reads the notice by its fixed name; the text itself travels as the
    // description (the change event it sends is checked through AT-SPI end to end).
    void noticeReachesScreenReaders() {
        Workbench bench(false);
        Window w(bench);
        auto* notice = findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
        // Checked before any notify() as well, so the opening text is covered too.
        QCOMPARE(notice->accessibleDescription(), notice->text());
        w.notify(QStringLiteral("Фото сохранено!"), false);
        QCOMPARE(notice->accessibleDescription(), QStringLiteral("Фото сохранено!"));
    }

    // What the search reports reaches the journal and the notice line; a result page that
    // cannot be opened is said so.
    void searchWiring() {
        Workbench bench(false);
        Window w(bench);
        auto* notice = findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
        emit w.imageSearch().message(QStringLiteral("Ищем похожие изображения…"), false);
        QCOMPARE(notice->text(), QStringLiteral("Ищем похожие изображения…"));
        QVERIFY(w.findChild<QPlainTextEdit*>()->toPlainText().endsWith(
            QStringLiteral("  Ищем похожие изображения…")));
        QUrl opened;
        // Returns false to play a browser that failed to start, and keeps the test from opening a
        // real one.
        w.dialogs.openUrl = [&](const QUrl& url) {
            opened = url;
            return false;
        };
        emit w.imageSearch().browserRequested(
            QUrl(QStringLiteral("https://example.invalid/result")));
        QCOMPARE(opened, QUrl(QStringLiteral("https://example.invalid/result")));
        QCOMPARE(notice->text(),
                 QStringLiteral("Не удалось открыть браузер. Проверьте браузер по умолчанию."));
        QCOMPARE(notice->styleSheet(), QStringLiteral("color:#b42840;"));
    }

    // The guide's own buttons: checking with nothing plugged in says so; the view is not shown
    // without a frame.
    void guideRequests() {
        Workbench bench(false);
        Window w(bench);
        auto* guide = w.findChild<ConnectionGuide*>();
        // The signals are emitted directly, which tests the window's side of the connection
        // without depending on the guide's buttons.
        emit guide->checkRequested();
        QCOMPARE(
            findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"))->text(),
            QStringLiteral(
                "Микроскоп ещё не найден. Проверьте кабель или выберите камеру в настройках."));
        // With no frame to show, the request is refused and the guide stays the current page.
        emit guide->viewRequested();
        QCOMPARE(w.findChild<QStackedWidget*>()->currentWidget(), guide);
    }

    void manualIsMadeOnceAndKept() {
        Workbench bench(false);
        Window w(bench);
        // The dialog is built on first use, so nothing of its type exists before the click.
        QVERIFY(!w.findChild<ManualDialog*>());
        findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Полная инструкция микроскопа"))
            ->click();
        auto* manual = w.findChild<ManualDialog*>();
        // Visible after click() has returned, so opening the manual does not block the main window
        // in a modal loop.
        QVERIFY(manual && manual->isVisible());
        QCOMPARE(manual->currentPage(), 1);
        // A request from the guide must turn the open manual to page 2, not build a second dialog.
        emit w.findChild<ConnectionGuide*>()->manualRequested(2);
        QCOMPARE(w.findChildren<ManualDialog*>().size(), 1);
        QCOMPARE(manual->currentPage(), 2);
    }

    // The semi-bold recording text, at its longest, fits the fixed-size button beside its icon
    // with the interface font's stand-in, DejaVu Sans, which is wider than the font asked for.
    void recordingTextFitsTheRecordButton() {
        Workbench bench(false);
        Window w(bench);
        auto* record = w.findChild<QPushButton*>(QStringLiteral("recordVideo"));
        // Style and text come straight from ControlState, so the recording look can be measured
        // without a camera or a real recording.
        ControlState::Inputs in;
        in.fresh = true;
        in.recording = true;
        in.elapsed = QStringLiteral("00:00");
        // No event loop from here on: the window's own refresh would put the idle style back.
        record->setStyleSheet(ControlState::compute(in).recordStyle);
        // The button was never shown, so its style sheet font is applied here by force; otherwise
        // the text would be measured in the wrong font.
        record->ensurePolished();
        QCOMPARE(QFontInfo(record->font()).family(), QStringLiteral("DejaVu Sans"));
        // Guards the measurement itself: a regular weight is usually narrower and could fit where
        // the semi-bold text does not.
        QVERIFY(record->font().weight() >= QFont::DemiBold);
        for (const QString& elapsed : {QStringLiteral("00:00"), QStringLiteral("99:59")}) {
            in.elapsed = elapsed;
            record->setText(ControlState::compute(in).recordText);
            // initFrom() takes over only the general widget state, such as rectangle and font
            // metrics. Text and icon have to be filled in by hand.
            QStyleOptionButton option;
            option.initFrom(record);
            option.text = record->text();
            option.icon = record->icon();
            option.iconSize = record->iconSize();
            // The style reports the room left for the content inside border and padding, which is
            // less than the button's full width.
            const QRect contents =
                record->style()->subElementRect(QStyle::SE_PushButtonContents, &option, record);
            // The style puts 4 pixels between icon and text.
            const int needed = record->iconSize().width() + 4 +
                               QFontMetrics(record->font()).horizontalAdvance(record->text());
            QVERIFY2(needed <= contents.width(), qPrintable(QStringLiteral("%1: %2 > %3")
                                                                .arg(record->text())
                                                                .arg(needed)
                                                                .arg(contents.width())));
        }
    }

    void noCameraState() {
        Workbench bench(false);
        Window w(bench);
        auto* connect = w.findChild<QPushButton*>(QStringLiteral("connectButton"));
        QCOMPARE(connect->text(), QStringLiteral("Начать просмотр"));
        // As the button is disabled, a click would do nothing; that is why the end of this test
        // calls connectSource() directly.
        QVERIFY(!connect->isEnabled());
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("heading"))->text(),
                 QStringLiteral("Начнём с кабеля"));
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("status"))->text(),
                 QStringLiteral("Ожидаем микроскоп"));
        // isEnabled() is also false when a parent is disabled, so this checks what the user can
        // really press. The next list is the counterpart: controls that must work without a
        // camera, settings and calibration among them.
        for (const char* name : {"primary", "recordVideo", "measureButton", "cameraControlsButton",
                                 "identify", "railConnect", "railSearch"})
            QVERIFY2(!w.findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);
        for (const char* name : {"calibrationButton", "firstCameraSettings",
                                 "dismissFirstCameraHint", "sidebarExpand", "railState"})
            QVERIFY2(w.findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);
        auto* toggle = findByAccessibleName<QPushButton>(
            &w, QStringLiteral("Переключить подсказки подключения"));
        QCOMPARE(toggle->text(), QStringLiteral("К изображению"));
        QVERIFY(!toggle->isEnabled());
        // Read as a property, so the test does not depend on the button's class.
        QVERIFY(w.findChild<QWidget*>(QStringLiteral("modeButton"))->property("checked").toBool());

        // Connecting with nothing selected says so and changes nothing else.
        w.connectSource();
        auto* notice = findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
        QCOMPARE(
            notice->text(),
            QStringLiteral(
                "Микроскоп ещё не найден. Проверьте кабель или выберите камеру в настройках."));
        QCOMPARE(notice->styleSheet(), QStringLiteral("color:#b42840;"));
        // A failed attempt must leave no trace: no capture running and no camera id in the stored
        // settings, which are opened afresh here.
        QVERIFY(!w.liveCapture().isRunning());
        QVERIFY(!QSettings(QStringLiteral("Bravik"), QStringLiteral("LabTessa"))
                     .contains(QStringLiteral("cameraId")));
    }

    void tipLabelKeepsItsHeight() {
        Workbench bench(false);
        Window w(bench);
        auto* tip = w.findChild<QLabel*>(QStringLiteral("homeTipText"));
        // Taken before the tip changes, to compare with the height afterwards.
        const int height = tip->height();
        const QString first = tip->text();
        QVERIFY(!first.isEmpty());
        w.findChild<QAbstractButton*>(QStringLiteral("nextHomeTip"))->click();
        QVERIFY(tip->text() != first);
        // Equal minimum and maximum mean a fixed height, so a longer tip cannot push the widgets
        // around it.
        QCOMPARE(tip->minimumHeight(), tip->maximumHeight());
        QCOMPARE(tip->height(), height);
    }

    // Last: Qt's own texts turn Russian for the rest of the process.
    void qtTextsInRussian() {
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        // The English text is the starting point. It holds only while no translation is installed,
        // which is why this test cannot run earlier and then be followed by another like it.
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
        QVERIFY(PlatformUi::installQtTranslation());
        // A new box is built so that its button text is looked up with the translation in place.
        QDialogButtonBox translated(QDialogButtonBox::Cancel);
        QCOMPARE(translated.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    }
};

int main(int argc, char** argv) {
    // Set before the application object exists, so that Qt Multimedia finds the choice when it
    // loads its backend.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    // Fonts need a running application object, and the font tests need them configured before the
    // first window is built.
    PlatformUi::configureFonts();
    TestWindow test;
    // The result is the number of failed tests, so the process exits with zero only when all pass.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window.moc"
