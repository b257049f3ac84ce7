// The live view of the main window with a session fed by the test: the keyboard, image-only
// full screen, the objective and the scale bar over the image, and photos with the scale bar,
// the scale's text chunks and the mirror.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QLayout>
#include <QLineEdit>
#include <QMediaDevices>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "../panorama/synthetic_slide.h"
#include "app/full_screen_view.h"
#include "app/platform_ui.h"
#include "app/right_column.h"
#include "app/sidebar.h"
#include "app/window.h"
#include "capture/capture_feed.h"
#include "capture/preview.h"
#include "help/connection_guide.h"
#include "help/manual_dialog.h"
#include "measurement/calibration_store.h"
#include "measurement/measurement_dialog.h"
#include "panorama/panorama_dialog.h"
#include "visual/scale_bar.h"
#include "window_test_support.h"

namespace {

// Left half red, right half blue: a mirror shows at once.
QImage halves(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < size.height(); ++y)
        for (int x = size.width() / 2; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    return image;
}

// 10 µm on every 40 pixels of a 1280 × 720 frame: 0.25 µm per pixel, for three objectives.
void calibrate(const QList<int>& objectives) {
    const MeasurementFrame frame = MeasurementFrame::fromCamera(halves(QSize(1280, 720)));
    QList<Calibration> set;
    for (int objective : objectives)
        set << *CalibrationStore::fromReference(objective, frame, QPointF(40, 360),
                                                QPointF(440, 360), 100);
    QString error;
    QVERIFY2(CalibrationStore().saveSet(set, &error), qPrintable(error));
}

int whiteRun(const QImage& image, int row) {
    int white = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, row);
        white += c.red() > 240 && c.green() > 240 && c.blue() > 240 ? 1 : 0;
    }
    return white;
}

}  // namespace

class TestWindowView : public QObject {
    Q_OBJECT

private:
    QTemporaryDir photos;

    void start(Window& w) {
        w.workbench().findChild<QMediaDevices*>()->blockSignals(true);
        w.liveCapture().startWithoutCamera(QStringLiteral("Test camera"));
        feed(w);
        QVERIFY(w.liveCapture().hasCurrentFrame());
        // The screen's picture is decoded on a thread of its own and reaches the window later.
        QTRY_VERIFY(!preview(w)->image().isNull());
        w.updateControls();
    }
    void feed(Window& w) { QVERIFY(CaptureFeed::push(w.liveCapture(), halves(QSize(1280, 720)))); }
    QStringList pngs() {
        return QDir(photos.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    }
    QImage newestPhoto() {
        const QStringList all = pngs();
        QImageReader reader(QDir(photos.path()).filePath(all.value(all.size() - 1)));
        return reader.read();
    }
    Preview* preview(Window& w) { return w.findChild<Preview*>(); }

private slots:
    // The drop-down part of the scale-bar button is drawn as the rest of the view bar: the
    // bar's own background with a chevron, not a dark block, until it is hovered.
    void scaleBarMenuPartDrawnLikeTheBar() {
        Workbench bench(false);
        Window w(bench);
        w.resize(w.minimumSize());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        QApplication::processEvents();
        auto* button = w.findChild<QToolButton*>(QStringLiteral("scaleBarButton"));
        QVERIFY(button);
        QCursor::setPos(w.mapToGlobal(QPoint(1, 1)));
        QApplication::processEvents();
        // Grabbed from the window: a transparent button alone would be grabbed on black.
        const QRect place(button->mapTo(&w, QPoint(0, 0)), button->size());
        const QImage picture = w.grab(place).toImage();
        if (!qEnvironmentVariableIsEmpty("TESSA_SHOTS"))
            w.grab().save(qEnvironmentVariable("TESSA_SHOTS") + QStringLiteral("/viewbar.png"));
        QVERIFY(!picture.isNull());
        const qreal ratio = picture.devicePixelRatio();
        const int menuWidth = qRound(16 * ratio);
        int dark = 0;
        int total = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = picture.width() - menuWidth; x < picture.width(); ++x, ++total) {
                const QColor c = picture.pixelColor(x, y);
                dark += c.red() < 60 && c.green() < 60 && c.blue() < 60;
            }
        }
        // The chevron's stroke is thin: far less than a tenth of the part.
        QVERIFY2(dark * 10 < total,
                 qPrintable(QStringLiteral("%1 of %2 dark").arg(dark).arg(total)));
        // Its corner is the background the button stands on.
        QCOMPARE(picture.pixelColor(picture.width() - 2, picture.height() / 4).name(),
                 picture.pixelColor(2, picture.height() / 4).name());
        // The chevron is there: the part is not one flat colour.
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = picture.width() - menuWidth; x < picture.width(); ++x)
                colours.insert(picture.pixel(x, y));
        QVERIFY(colours.size() > 1);
    }

    // At the smallest window the problem cards' headings and bodies are whole (wrapped, not cut,
    // not cut off by what holds them) wherever they show: in the side column's card when it is
    // wide, at the image's edge while it is a rail; and the guide beside a card shows the step
    // that matches it.
    void problemCardsFitAndAgree() {
        Workbench bench(false);
        Window w(bench);
        w.workbench().findChild<QMediaDevices*>()->blockSignals(true);
        w.resize(w.minimumSize());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(980, 650));
        auto* sidebar = w.findChild<Sidebar*>();
        auto* column = w.findChild<RightColumn*>();
        auto* guide = w.findChild<ConnectionGuide*>();

        struct Case {
            const char* name;
            ControlState::Inputs in;
            int guideStep;  // -1: not set by the card
        };
        ControlState::Inputs other;
        other.otherCamera = QStringLiteral("HD Webcam");
        ControlState::Inputs denied;
        denied.accessDenied = true;
        ControlState::Inputs stalled;
        stalled.running = stalled.fresh = stalled.usbReady = stalled.selectable = true;
        stalled.noFrames = true;
        stalled.frameSize = QSize(1920, 1080);
        ControlState::Inputs retrying;
        retrying.selectable = true;
        retrying.retryAttempt = 2;
        retrying.retryCount = 6;
        ControlState::Inputs reconnecting;
        reconnecting.running = reconnecting.selectable = true;
        reconnecting.retryAttempt = 1;
        reconnecting.retryCount = 6;
        ControlState::Inputs nothing;
        const QList<Case> cases = {{"other camera", other, 1},         {"access denied", denied, 1},
                                   {"no frames", stalled, -1},         {"retrying", retrying, -1},
                                   {"reconnecting", reconnecting, -1}, {"nothing", nothing, -1}};
        // Whole: as tall as its wrapped text, every word within its width, and inside every
        // widget that holds it.
        const auto whole = [&w](QLabel* label, const QString& text, const QString& where) {
            const QString name = where + QStringLiteral(": ") + text;
            QVERIFY2(label && label->isVisible(), qPrintable(name));
            QCOMPARE(label->text(), text);
            const QFontMetrics metrics(label->font());
            for (const QString& word : text.split(QLatin1Char(' ')))
                QVERIFY2(metrics.horizontalAdvance(word) <= label->contentsRect().width(),
                         qPrintable(name));
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(name));
            for (QWidget* holder = label->parentWidget(); holder; holder = holder->parentWidget()) {
                const QRect inHolder(label->mapTo(holder, QPoint(0, 0)), label->size());
                QVERIFY2(holder->rect().contains(inHolder), qPrintable(name));
                if (holder == &w)
                    break;
            }
        };
        for (bool wide : {true, false}) {
            bench.settings().setSidebarExpanded(wide);
            for (const Case& c : cases) {
                guide->setStep(3);
                const ControlState s = ControlState::compute(c.in);
                sidebar->render(s);
                column->render(s, c.in);
                for (int i = 0; i < 3; ++i)
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                if (wide) {
                    whole(sidebar->findChild<QLabel*>(QStringLiteral("heading")), s.heading,
                          QStringLiteral("card"));
                    QLabel* body = nullptr;
                    for (QLabel* label : sidebar->findChildren<QLabel*>(QStringLiteral("body")))
                        if (label->text() == s.body)
                            body = label;
                    whole(body, s.body, QStringLiteral("card"));
                } else {
                    QVERIFY2(s.needsUser, c.name);
                    whole(column->findChild<QLabel*>(QStringLiteral("noteHeading")), s.heading,
                          QStringLiteral("edge"));
                    whole(column->findChild<QLabel*>(QStringLiteral("noteBody")), s.body,
                          QStringLiteral("edge"));
                }
                if (c.guideStep >= 0) {
                    QCOMPARE(guide->currentStep(), c.guideStep);
                    QCOMPARE(guide->problemText(), s.guideProblem);
                } else {
                    QCOMPARE(guide->currentStep(), 3);
                }
            }
        }
        // A live picture asks nothing: the image's edge is clear.
        ControlState::Inputs live;
        live.running = live.fresh = live.usbReady = live.selectable = true;
        live.frameSize = QSize(1920, 1080);
        const ControlState s = ControlState::compute(live);
        column->render(s, live);
        QVERIFY(!column->findChild<QWidget*>(QStringLiteral("stateNote"))->isVisible());
    }

    // «Панорама» is on the view bar, reached by Tab and opened by the keyboard over the live
    // frames; its mosaic goes into the photo folder with the live frame's scale, and the notice
    // says so.
    void panoramaFromTheViewBar() {
        // An objective that the measuring window does not offer by default.
        calibrate({5, 20, 60});
        appSettings().setValue(QStringLiteral("measurementObjective"), 20);
        Workbench bench(false);
        Window w(bench);
        w.resize(w.minimumSize());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        auto* button = w.findChild<QToolButton*>(QStringLiteral("panoramaButton"));
        QVERIFY(button && button->isVisible() && button->isEnabled());
        QCOMPARE(button->accessibleName(), QStringLiteral("Панорама"));
        QVERIFY(button->focusPolicy() & Qt::TabFocus);
        const QImage slide = syntheticSlide(2000, 900);
        bool opened = false;
        QString measured;
        QTimer::singleShot(0, &w, [&] {
            auto* dialog = w.findChild<PanoramaDialog*>();
            QVERIFY(dialog && dialog->isVisible());
            opened = true;
            for (int x = 0; x <= 700; x += 100)
                dialog->track(slide.copy(QRect(x, 90, 1280, 720)));
            // «Измерить» first: its window is looked for from its own loop, once it is open.
            auto* poll = new QTimer(dialog);
            connect(poll, &QTimer::timeout, dialog, [&, dialog, poll] {
                auto* measuring = dialog->findChild<MeasurementDialog*>();
                if (!measuring || !measuring->isVisible())
                    return;
                poll->stop();
                measured = measuring->statusText();
                measuring->reject();
            });
            poll->start(20);
            dialog->findChild<QPushButton*>(QStringLiteral("panoramaMeasure"))->click();
            // Blended on the dialog's thread first.
            QTRY_VERIFY_WITH_TIMEOUT(!measured.isEmpty() && !dialog->busy(), 120000);
            dialog->findChild<QPushButton*>(QStringLiteral("panoramaDone"))->click();
        });
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        QVERIFY(opened);
        QVERIFY(!w.findChild<PanoramaDialog*>());
        const QStringList saved = pngs();
        QCOMPARE(saved.size(), 1);
        QVERIFY2(saved.first().startsWith(QStringLiteral("Tessa-panorama-")),
                 qPrintable(saved.first()));
        const QImage mosaic = newestPhoto();
        QVERIFY2(mosaic.width() > 1280 + 400, qPrintable(QString::number(mosaic.width())));
        QVERIFY(qAbs(mosaic.text(QStringLiteral("MicronsPerPixel")).toDouble() - 0.25) < 1e-12);
        // Beside it the TIFF with the same scale, and the measuring window had it too.
        const QString tiff = QDir(photos.path()).filePath(saved.first().chopped(4) + ".tif");
        QFile tiffFile(tiff);
        QVERIFY2(tiffFile.open(QIODevice::ReadOnly), qPrintable(tiff));
        QCOMPARE(tiffFile.read(4), QByteArray("II*\0", 4));
        QVERIFY(tiffFile.size() > 10000);
        QVERIFY2(measured.contains(QStringLiteral("Объектив 20× откалиброван")),
                 qPrintable(measured));
        QVERIFY2(measured.contains(QStringLiteral("0,25 мкм/пикс")), qPrintable(measured));
        QCOMPARE(
            findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"))->text(),
            QStringLiteral("Панорама сохранена! Откройте «Фото и видео», чтобы посмотреть её."));
    }

    // A TIFF that cannot be written leaves the PNG of the mosaic where it is, and says so.
    void panoramaKeepsItsPngWithoutTiff() {
        calibrate({5, 20, 60});
        appSettings().setValue(QStringLiteral("measurementObjective"), 20);
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        w.writePanoramaTiff = [](const QImage&, const QString&, double, QString* error) {
            *error = QStringLiteral("No space left on device");
            return false;
        };
        const QImage slide = syntheticSlide(2000, 900);
        QTimer::singleShot(0, &w, [&] {
            auto* dialog = w.findChild<PanoramaDialog*>();
            QVERIFY(dialog);
            for (int x = 0; x <= 700; x += 100)
                dialog->track(slide.copy(QRect(x, 90, 1280, 720)));
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 120000);
            dialog->findChild<QPushButton*>(QStringLiteral("panoramaDone"))->click();
        });
        w.showPanorama();
        QCOMPARE(pngs().size(), 1);
        QVERIFY(QDir(photos.path()).entryList({QStringLiteral("*.tif")}, QDir::Files).isEmpty());
        const QString notice =
            findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"))->text();
        QVERIFY2(notice.startsWith(QStringLiteral("Панорама сохранена в PNG, без TIFF.")),
                 qPrintable(notice));
    }

    void init() {
        resetSettings();
        QDir(photos.path()).removeRecursively();
        QDir().mkpath(photos.path());
        appSettings().setValue(QStringLiteral("photoDir"), photos.path());
        QFile::remove(CalibrationStore().path());
    }

    void keysDoTheirActions() {
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        Preview* view = preview(w);
        view->setFocus();
        QTest::keyClick(&w, Qt::Key_Plus);
        QCOMPARE(view->zoom(), 1.25);
        QTest::keyClick(&w, Qt::Key_Equal);
        QCOMPARE(view->zoom(), 1.5);
        QTest::keyClick(&w, Qt::Key_Minus);
        QCOMPARE(view->zoom(), 1.25);
        QTest::keyClick(&w, Qt::Key_0);
        QCOMPARE(view->zoom(), 1.0);
        QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(view->rotation(), 90);
        QTest::keyClick(&w, Qt::Key_M);
        QVERIFY(view->mirrorHorizontal());
        QCOMPARE(appSettings().value(QStringLiteral("viewMirrorHorizontal")).toBool(), true);
        QTest::keyClick(&w, Qt::Key_M, Qt::ShiftModifier);
        QVERIFY(view->mirrorVertical());
        QVERIFY(w.findChild<QToolButton*>(QStringLiteral("mirrorButton"))->isChecked());

        QTest::keyClick(&w, Qt::Key_P);
        w.finishPhotos();
        QCOMPARE(pngs().size(), 1);
        QTest::keyClick(view, Qt::Key_Space);  // Space while the image has the focus
        w.finishPhotos();
        QCOMPARE(pngs().size(), 2);

        auto* record = w.findChild<QPushButton*>(QStringLiteral("recordVideo"));
        QSignalSpy recordClicked(record, &QPushButton::clicked);
        QTest::keyClick(&w, Qt::Key_R);
        QCOMPARE(recordClicked.count(), 1);
        feed(w);
        QTest::keyClick(&w, Qt::Key_R);
        QCOMPARE(recordClicked.count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("Записать видео"), 10000);

        QTest::keyClick(&w, Qt::Key_F11);
        QVERIFY(w.imageOnly());
        QTest::keyClick(&w, Qt::Key_F11);
        QVERIFY(!w.imageOnly());
        QTest::keyClick(&w, Qt::Key_F1);
        auto* manual = w.findChild<ManualDialog*>();
        QVERIFY(manual && manual->isVisible());
        QCOMPARE(manual->currentPage(), 4);  // "Просмотр и измерения" over the image
        manual->hide();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_Comma, Qt::ControlModifier);
        bool settingsShown = false;
        for (QWidget* top : QApplication::topLevelWidgets())
            settingsShown |= top != &w && top->isVisible() && top->inherits("SettingsDialog");
        QVERIFY(settingsShown);

        // The tooltips name the keys.
        QCOMPARE(findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Увеличить изображение"))
                     ->toolTip(),
                 QStringLiteral("Увеличить изображение (+)"));
        QCOMPARE(
            findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Полный экран"))->toolTip(),
            QStringLiteral("Полный экран (F11)"));
        QCOMPARE(findByText<QAbstractButton>(&w, QStringLiteral("Вписать"))->toolTip(),
                 QStringLiteral("Показать кадр целиком (0)"));
    }

    // A field that takes text keeps the keys; Space on a focused button presses that button.
    void keysStayWithFieldsAndButtons_data() {
        QTest::addColumn<QString>("field");
        QTest::newRow("line edit") << "line";
        QTest::newRow("spin box") << "spin";
        QTest::newRow("editable combo box") << "combo";
    }
    void keysStayWithFieldsAndButtons() {
        QFETCH(QString, field);
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        QWidget* editor = nullptr;
        if (field == "line")
            editor = new QLineEdit(w.centralWidget());
        else if (field == "spin")
            editor = new QSpinBox(w.centralWidget());
        else {
            auto* combo = new QComboBox(w.centralWidget());
            combo->setEditable(true);
            editor = combo;
        }
        editor->show();
        editor->setFocus();
        QVERIFY(editor->hasFocus());
        for (Qt::Key key : {Qt::Key_P, Qt::Key_Plus, Qt::Key_M, Qt::Key_0, Qt::Key_F11, Qt::Key_F1,
                            Qt::Key_Space})
            QTest::keyClick(QApplication::focusWidget(), key);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(pngs().size(), 0);
        QCOMPARE(preview(w)->zoom(), 1.0);
        QCOMPARE(preview(w)->rotation(), 0);
        QVERIFY(!preview(w)->mirrorHorizontal());
        QVERIFY(!w.imageOnly());
        QVERIFY(!w.findChild<ManualDialog*>());
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            QCOMPARE(line->text(), QStringLiteral("p+m0 "));

        // Space on a focused button presses it and takes no photo.
        preview(w)->zoomAtCentre(2);
        auto* fit = findByText<QPushButton>(&w, QStringLiteral("Вписать"));
        fit->setFocus();
        QTest::keyClick(fit, Qt::Key_Space);
        QCOMPARE(preview(w)->zoom(), 1.0);
        QCOMPARE(pngs().size(), 0);
    }

    void imageOnlyFullScreen() {
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        auto* pages = w.findChild<QStackedWidget*>();
        QWidget* card = pages->parentWidget();
        w.findChild<QPushButton*>(QStringLiteral("cameraControlsButton"))->setChecked(true);
        findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Полный экран"))->click();
        QVERIFY(w.imageOnly());
        QVERIFY(w.isFullScreen());
        auto* full = w.findChild<FullScreenView*>();
        QVERIFY(full->isVisible());
        QVERIFY(!w.centralWidget()->isVisible());  // nothing of the home screen
        QVERIFY(full->isAncestorOf(preview(w)));
        QVERIFY(preview(w)->isVisible());
        QVERIFY(preview(w)->isBare());
        QVERIFY(!w.findChild<QPushButton*>(QStringLiteral("cameraControlsButton"))->isChecked());
        QCOMPARE(preview(w)->mapTo(&w, QPoint(0, 0)), QPoint(0, 0));
        QCOMPARE(preview(w)->size(), w.size());

        // The bar shows, hides after a while, and comes back when the pointer moves.
        QVERIFY(full->bar()->isVisible());
        // The bar's record button is read as the main one is, not by its face.
        QCOMPARE(full->recordButton()->accessibleName(),
                 QStringLiteral("Записать видео без звука"));
        QVERIFY(full->barTimer().isActive());
        QCOMPARE(full->barTimer().interval(), FullScreenView::barHideMs);
        full->hideBar();
        QVERIFY(!full->bar()->isVisible());
        QTest::mouseMove(preview(w), QPoint(100, 100));
        QTRY_VERIFY(full->bar()->isVisible());
        full->zoomInButton()->click();
        QCOMPARE(preview(w)->zoom(), 1.25);
        QCOMPARE(full->zoomLabel()->text(),
                 QStringLiteral("%1%").arg(std::lround(preview(w)->pixelShare() * 100)));
        full->photoButton()->click();
        w.finishPhotos();
        QCOMPARE(pngs().size(), 1);
        full->exitButton()->click();
        QVERIFY(!w.imageOnly());
        QVERIFY(!w.isFullScreen());
        QVERIFY(w.centralWidget()->isVisible());
        QCOMPARE(pages->parentWidget(), card);
        QVERIFY(!preview(w)->isBare());

        // Escape leaves it too, and so does the end of the session.
        QTest::keyClick(&w, Qt::Key_F11);
        QVERIFY(w.imageOnly());
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.imageOnly() && !w.isFullScreen());
        QTest::keyClick(&w, Qt::Key_F11);
        w.liveCapture().stop();
        QVERIFY(!w.imageOnly() && !w.isFullScreen());
        QCOMPARE(pages->parentWidget(), card);
    }

    void scaleBarAndObjective() {
        calibrate({4, 10, 40});
        appSettings().setValue(QStringLiteral("measurementObjective"), 10);
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        auto* objective = w.findChild<QComboBox*>(QStringLiteral("viewObjective"));
        QCOMPARE(objective->count(), 3);
        QCOMPARE(objective->currentText(), QStringLiteral("10×"));
        Preview* view = preview(w);
        QCOMPARE(view->micronsPerPixel(), 0.25);
        const std::optional<ScaleBar::Length> length = ScaleBar::choose(
            view->fitScale() / 0.25, std::min<double>(view->width(), 1280 * view->fitScale()));
        QVERIFY(length);
        QCOMPARE(view->scaleBarRect().width(), std::round(length->pixels));

        // The toggle hides it and is kept.
        auto* toggle = w.findChild<QToolButton*>(QStringLiteral("scaleBarButton"));
        toggle->click();
        QVERIFY(view->scaleBarRect().isEmpty());
        QCOMPARE(appSettings().value(QStringLiteral("liveScaleBar")).toBool(), false);
        toggle->click();
        QVERIFY(!view->scaleBarRect().isEmpty());

        // An objective without a calibration: no bar, and the selector says so. The choice is
        // the measurement window's objective too.
        appSettings().setValue(QStringLiteral("measurementObjective"), 100);
        QMetaObject::invokeMethod(&w, [&] { w.updateControls(); });
        QTRY_COMPARE_WITH_TIMEOUT(objective->currentText(),
                                  QStringLiteral("100× · не откалиброван"), 3000);
        QCOMPARE(view->micronsPerPixel(), 0.0);
        QVERIFY(view->scaleBarRect().isEmpty());
        objective->setCurrentIndex(objective->findData(40));
        emit objective->activated(objective->currentIndex());
        QCOMPARE(appSettings().value(QStringLiteral("measurementObjective")).toInt(), 40);
        QCOMPARE(view->micronsPerPixel(), 0.25);

        // Chosen elsewhere (the measuring window, the wizard), a setting shows at once.
        bench.settings().setMeasurementObjective(10);
        QCOMPARE(objective->currentText(), QStringLiteral("10×"));
        bench.settings().setLiveScaleBar(false);
        QVERIFY(!toggle->isChecked());
        QVERIFY(view->scaleBarRect().isEmpty());
        bench.settings().setLiveScaleBar(true);
        QVERIFY(toggle->isChecked());
        QVERIFY(!view->scaleBarRect().isEmpty());
    }

    // A hand-edited settings file cannot make up an objective.
    void handEditedObjectiveReadsAsDefault() {
        appSettings().setValue(QStringLiteral("measurementObjective"), -40);
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        auto* objective = w.findChild<QComboBox*>(QStringLiteral("viewObjective"));
        QCOMPARE(objective->currentData().toInt(), 4);
        for (int i = 0; i < objective->count(); ++i)
            QVERIFY2(objective->itemData(i).toInt() > 0, qPrintable(objective->itemText(i)));
    }

    void photoCarriesTheScale() {
        calibrate({4, 10, 40});
        appSettings().setValue(QStringLiteral("measurementObjective"), 40);
        Workbench bench(false);
        Window w(bench);
        start(w);
        w.savePhoto();
        w.finishPhotos();
        QImage photo = newestPhoto();
        QCOMPARE(photo.size(), QSize(1280, 720));
        QVERIFY(qAbs(photo.text(QStringLiteral("MicronsPerPixel")).toDouble() - 0.25) < 1e-12);
        QCOMPARE(photo.text(QStringLiteral("Objective")), QStringLiteral("40"));
        QVERIFY(!photo.text(QStringLiteral("CalibrationDate")).isEmpty());
        // 50 µm = 200 pixels, in the proportions of a 720-pixel screen.
        const QRectF bar = ScaleBar::barRect(QRectF(0, 0, 1280, 720), {50, 200, QString()},
                                             ScaleBar::unitFor(QSize(1280, 720)));
        QVERIFY2(qAbs(whiteRun(photo, int(bar.center().y())) - 200) <= 1,
                 qPrintable(QString::number(whiteRun(photo, int(bar.center().y())))));

        // Without the bar: the scale still travels in the text chunks.
        auto* toggle = w.findChild<QToolButton*>(QStringLiteral("scaleBarButton"));
        toggle->menu()->actions().first()->setChecked(false);
        QCOMPARE(appSettings().value(QStringLiteral("photoScaleBar")).toBool(), false);
        QTest::qWait(2);  // a new file name
        w.savePhoto();
        w.finishPhotos();
        photo = newestPhoto();
        QCOMPARE(whiteRun(photo, int(bar.center().y())), 0);
        QCOMPARE(photo.text(QStringLiteral("Objective")), QStringLiteral("40"));
    }

    // The mirror reaches photos only when chosen; measuring always gets the camera's frame.
    void mirrorOfPhotos() {
        Workbench bench(false);
        Window w(bench);
        start(w);
        auto* mirror = w.findChild<QToolButton*>(QStringLiteral("mirrorButton"));
        const QList<QAction*> actions = mirror->menu()->actions();
        QAction* horizontal = actions.value(0);
        QAction* media = actions.value(3);
        QCOMPARE(media->text(), QStringLiteral("Применять к фото и видео"));
        horizontal->setChecked(true);
        QVERIFY(preview(w)->mirrorHorizontal());
        w.savePhoto();
        w.finishPhotos();
        QCOMPARE(newestPhoto().pixelColor(10, 10), QColor(Qt::red));  // as the camera gives it
        media->setChecked(true);
        QTest::qWait(2);
        w.savePhoto();
        w.finishPhotos();
        QCOMPARE(pngs().size(), 2);
        QCOMPARE(newestPhoto().pixelColor(10, 10), QColor(Qt::blue));
        QCOMPARE(w.measurementFrame().image.pixelColor(10, 10), QColor(Qt::red));
        // Recorded frames pass the same mirror.
        QCOMPARE(w.mirroredForMedia(halves(QSize(64, 48))).pixelColor(1, 1), QColor(Qt::blue));
        media->setChecked(false);
        QCOMPARE(w.mirroredForMedia(halves(QSize(64, 48))).pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(appSettings().value(QStringLiteral("mirrorPhotosAndVideo")).toBool(), false);
    }

    // The manual, and so its export, names every key and every new control of the view.
    void manualNamesTheControls() {
        const QString html = ManualDialog::fullHtml();
        for (const char* text :
             {"<b>P</b>", "<b>R</b>", "<b>+ и −</b>", "<b>0</b>", "<b>Ctrl+R</b>",
              "<b>M и Shift+M</b>", "<b>F11</b>", "<b>Ctrl+,</b>", "<b>F1</b>", "<b>Esc</b>",
              "Отразить по горизонтали", "Отразить по вертикали", "Применять к фото и видео",
              "Масштабная линейка на фото", "не откалиброван", "Двойной щелчок", "Колёсико мыши"})
            QVERIFY2(html.contains(QString::fromUtf8(text)), text);
        QVERIFY(ManualDialog::sectionHtml(10).contains(QStringLiteral("<h2>Клавиши</h2>")));
    }

    // At the smallest and a large window every control of the view bar is there, none squeezed
    // or covered, with the side column as a rail (one row) or wide (two rows if need be), and
    // the action row beside the bar where it fits (a large window with the rail).
    void viewBarFitsTheWindow_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("wide");
        QTest::newRow("smallest, rail") << QSize(980, 650) << false;
        QTest::newRow("smallest, wide side column") << QSize(980, 650) << true;
        QTest::newRow("large, rail") << QSize(1900, 1150) << false;
        QTest::newRow("large, wide side column") << QSize(1900, 1150) << true;
    }
    void viewBarFitsTheWindow() {
        QFETCH(QSize, size);
        QFETCH(bool, wide);
        appSettings().setValue(QStringLiteral("sidebarExpanded"), wide);
        Workbench bench(false);
        Window w(bench);
        w.resize(size);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.size(), size);
        start(w);
        QWidget* bar = w.findChild<QComboBox*>(QStringLiteral("viewObjective"))->parentWidget();
        // Laid out for what the first frame changed, however late its events come.
        // Two rows take a second pass of the column's layout.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        bar->layout()->activate();
        QList<QRect> placed;
        for (QWidget* child : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible())
                continue;
            QVERIFY2(bar->rect().contains(child->geometry()), qPrintable(child->accessibleName()));
            QVERIFY2(child->width() >= child->minimumSizeHint().width() &&
                         child->width() >= child->sizeHint().width(),
                     qPrintable(QStringLiteral("%1 %2 %3: %4 < %5")
                                    .arg(QString::fromLatin1(child->metaObject()->className()),
                                         child->objectName(), child->accessibleName())
                                    .arg(child->width())
                                    .arg(child->sizeHint().width())));
            for (const QRect& other : std::as_const(placed))
                QVERIFY(!other.intersects(child->geometry()));
            placed << child->geometry();
        }
        QVERIFY(placed.size() >= 10);
        // One row: every control beside the first one.
        if (!wide || size.width() > 1240)
            for (const QRect& r : std::as_const(placed))
                QVERIFY(r.top() < placed.first().bottom() && placed.first().top() < r.bottom());
        QCOMPARE(w.findChild<RightColumn*>()->actionsBesideViewBar(), size.width() > 1240 && !wide);
    }

    // At the smallest window and at the default size, each action button shows its whole text,
    // none covers another and none leaves the window.
    void actionRowFitsEveryWindow_data() {
        QTest::addColumn<bool>("smallest");
        QTest::newRow("smallest") << true;
        QTest::newRow("default") << false;
    }
    void actionRowFitsEveryWindow() {
        QFETCH(bool, smallest);
        Workbench bench(false);
        Window w(bench);
        if (smallest)
            w.resize(w.minimumSize());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        w.layout()->activate();
        QList<QRect> placed;
        for (const QString& name :
             {QStringLiteral("primary"), QStringLiteral("recordVideo"),
              QStringLiteral("measureButton"), QStringLiteral("calibrationButton"),
              QStringLiteral("shareButton")}) {
            auto* button = w.findChild<QPushButton*>(name);
            QVERIFY2(button && button->isVisible(), qPrintable(name));
            const QRect inWindow(button->mapTo(&w, QPoint(0, 0)), button->size());
            QVERIFY2(w.rect().contains(inWindow), qPrintable(name));
            QVERIFY2(button->width() >= button->sizeHint().width() ||
                         button->width() >= button->minimumWidth(),
                     qPrintable(QStringLiteral("%1: %2 < %3")
                                    .arg(name)
                                    .arg(button->width())
                                    .arg(button->sizeHint().width())));
            for (const QRect& other : std::as_const(placed))
                QVERIFY2(!other.intersects(inWindow), qPrintable(name));
            placed << inWindow;
        }
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestWindowView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_view.moc"
