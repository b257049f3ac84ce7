/*
 * Drives the camera panel through its real widgets and checks what reaches an in-memory camera.
 * The fixture hands the panel a fake backend but keeps a pointer to it, so a test can act on a
 * slider, field or button and then read the logged writes, or change the camera and watch the
 * widgets follow. Writes from sliders, fields and menus come after a short delay, so the tests
 * wait for them; writes caused by an automatic-mode box, by hiding the panel or by a reset are
 * checked at once. Geometry and visibility are meaningful only because the host window is really
 * shown.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include "camera_controls/camera_panel.h"
#include "fake_camera_backend.h"

using P = CameraProperty;

namespace {

// A panel over a top-level image widget of the given size, showing a camera in memory.
struct Fixture {
    // Owns the panel as its child widget, so the panel goes away with the fixture.
    QWidget host;
    FakeCameraBackend* fake = nullptr;
    CameraPanel* panel = nullptr;

    // The camera is filled before the panel gets its device, so the first rows are already built
    // from these controls.
    explicit Fixture(const CameraControls& controls, QSize size = QSize(900, 700)) {
        host.resize(size);
        auto backend = std::make_unique<FakeCameraBackend>();
        // Taken before the move below, after which the panel owns the backend; the pointer must
        // not be used once the panel is gone.
        fake = backend.get();
        fake->camera = controls;
        panel = new CameraPanel(&host, std::move(backend));
        panel->setDevice("/dev/video0", QStringLiteral("USB Microscope"));
        host.show();
        panel->show();
    }

    // Gives null when no such widget exists, which tests use to see that the rows were removed.
    template <typename T>
    T* find(const QString& name) const {
        return panel->findChild<T*>(name);
    }
    // Row widgets are named after the property's number, so brightness, number 0, has
    // cameraSlider_0, cameraValue_0 and cameraAuto_0. Changing the numbers or the name prefixes
    // breaks these lookups.
    QSlider* slider(P p) const {
        return find<QSlider>(QStringLiteral("cameraSlider_%1").arg(int(p)));
    }
    QSpinBox* spin(P p) const {
        return find<QSpinBox>(QStringLiteral("cameraValue_%1").arg(int(p)));
    }
    QCheckBox* autoBox(P p) const {
        return find<QCheckBox>(QStringLiteral("cameraAuto_%1").arg(int(p)));
    }
    QPushButton* more() const { return find<QPushButton>(QStringLiteral("moreCameraControls")); }
    QLabel* status() const { return find<QLabel>(QStringLiteral("cameraControlsStatus")); }
};

CameraControl brightness(int value = 128) {
    return makeControl(P::Brightness, 0, 255, 1, 128, value);
}
CameraControl contrast(int value = 32) {
    return makeControl(P::Contrast, 0, 64, 1, 32, value);
}

}  // namespace

// Lets a list of ints be carried as a column of test data.
Q_DECLARE_METATYPE(QList<int>)

class TestCameraPanel : public QObject {
    Q_OBJECT

private slots:
    void rowsAndMoreButton_data();
    void rowsAndMoreButton();
    void automaticModeLocksTheSlider();
    void typedValueSnapsToTheGrid();
    void oneWriteAfterTheLastMove();
    void hidingSendsThePendingChange();
    void reReadLeavesTheUserAlone();
    void failedReReadDropsTheRows();
    void placement_data();
    void placement();
    void placementFollowsTheVisiblePart();
    void resetReportsRefusedParameters();
    void sameDeviceDoesNotRebuild();
    void closeButtonDismisses();
    void wheelScrollsThePanelUnlessASliderHasFocus();
    void menuRowsAndRememberedChanges();
    void deviceNameIsPlainText();
};

// The lists hold property numbers. Extra parameters are folded away only when a main one is
// present: exposure and focus alone are shown directly and need no button, while next to
// brightness the gamma and focus rows start hidden behind it.
void TestCameraPanel::rowsAndMoreButton_data() {
    QTest::addColumn<CameraControls>("controls");
    QTest::addColumn<bool>("moreShown");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QList<int>>("hidden");

    QTest::newRow("brightness and contrast only")
        << CameraControls{brightness(), contrast()} << false << QList<int>{0, 1} << QList<int>{};
    QTest::newRow("no main parameter")
        << CameraControls{makeControl(P::Exposure, 3, 2047, 1, 156, 156),
                          makeControl(P::Focus, 0, 1023, 1, 0, 0)}
        << false << QList<int>{7, 8} << QList<int>{};
    QTest::newRow("main and extra")
        << CameraControls{brightness(), makeControl(P::Gamma, 72, 500, 1, 100, 100),
                          makeControl(P::Focus, 0, 1023, 1, 0, 0)}
        << true << QList<int>{0} << QList<int>{4, 8};
}

void TestCameraPanel::rowsAndMoreButton() {
    QFETCH(CameraControls, controls);
    QFETCH(bool, moreShown);
    QFETCH(QList<int>, shown);
    QFETCH(QList<int>, hidden);

    Fixture f(controls);
    QCOMPARE(f.more()->isVisible(), moreShown);
    for (int p : shown)
        QVERIFY2(f.slider(P(p))->isVisible(), qPrintable(QString::number(p)));
    for (int p : hidden) {
        // A folded row must exist already and merely be invisible; checking the pointer first also
        // keeps the next line from using null.
        QVERIFY(f.slider(P(p)));
        QVERIFY2(!f.slider(P(p))->isVisible(), qPrintable(QString::number(p)));
    }
    if (!moreShown)
        return;
    QCOMPARE(f.more()->text(), QStringLiteral("Ещё параметры"));
    f.more()->click();
    QCOMPARE(f.more()->text(), QStringLiteral("Свернуть параметры"));
    for (int p : hidden)
        QVERIFY(f.slider(P(p))->isVisible());
    // The second click must fold the same rows again.
    f.more()->click();
    for (int p : hidden)
        QVERIFY(!f.slider(P(p))->isVisible());
}

void TestCameraPanel::automaticModeLocksTheSlider() {
    // 42 is off the step grid of 5: the manual value written must be the slider's 40.
    Fixture f({withAuto(makeControl(P::Brightness, 0, 100, 5, 50, 42), true), contrast()});
    QCheckBox* box = f.autoBox(P::Brightness);
    QVERIFY(box->isVisible());
    QVERIFY(box->isChecked());
    QVERIFY(box->isEnabled());
    QVERIFY(!f.slider(P::Brightness)->isEnabled());
    QVERIFY(!f.spin(P::Brightness)->isEnabled());
    // The box exists in each row but shows only where the control has an automatic mode.
    QVERIFY(!f.autoBox(P::Contrast)->isVisible());

    // Leaving automatic mode writes within the click itself, with no delay. The camera's 42 lies
    // at position 42 / 5 = 8, rounded down, and 8 * 5 = 40 is what is written and shown.
    box->click();
    QCOMPARE(f.fake->writes.size(), 1);
    QCOMPARE(f.fake->writes[0].property, P::Brightness);
    QCOMPARE(f.fake->writes[0].value, 40);
    QCOMPARE(f.fake->writes[0].automatic, false);
    QVERIFY(!box->isChecked());
    QVERIFY(f.slider(P::Brightness)->isEnabled());
    QCOMPARE(f.spin(P::Brightness)->value(), 40);

    box->click();
    QCOMPARE(f.fake->writes.size(), 2);
    QCOMPARE(f.fake->writes[1].automatic, true);
    QVERIFY(!f.slider(P::Brightness)->isEnabled());
}

void TestCameraPanel::typedValueSnapsToTheGrid() {
    // The slider counts steps while the field shows camera values. A typed 7 in 0..10 with step 2
    // goes to position 3, so 6 is written and the field corrects itself to 6.
    Fixture f({brightness(), makeControl(P::Contrast, 0, 10, 2, 4, 4)});
    QSpinBox* spin = f.spin(P::Contrast);
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("7"));
    QVERIFY(f.fake->writes.isEmpty());  // keyboard tracking is off: nothing before Enter
    QTest::keyClick(spin, Qt::Key_Return);
    QCOMPARE(f.slider(P::Contrast)->value(), 3);
    QTRY_COMPARE(f.fake->writes.size(), 1);
    QCOMPARE(f.fake->writes[0].value, 6);
    QCOMPARE(spin->value(), 6);
}

void TestCameraPanel::oneWriteAfterTheLastMove() {
    Fixture f({brightness(), contrast()});
    QSlider* slider = f.slider(P::Brightness);
    // Started after the last move, so it measures the quiet time before the write rather than the
    // time since the first move.
    QElapsedTimer sinceLastMove;
    slider->setValue(10);
    slider->setValue(20);
    slider->setValue(30);
    sinceLastMove.start();
    QCOMPARE(f.spin(P::Brightness)->value(), 30);  // the number follows at once
    QVERIFY(f.fake->writes.isEmpty());

    QTRY_COMPARE(f.fake->writes.size(), 1);
    // The bound is a little under the panel's 70 ms, because the clock starts just after the move
    // and timers are not exact.
    QVERIFY2(sinceLastMove.elapsed() >= 60, qPrintable(QString::number(sinceLastMove.elapsed())));
    QCOMPARE(f.fake->writes[0].value, 30);
    // Longer than the delay, so a second write queued by an earlier move would show up here.
    QTest::qWait(120);
    QCOMPARE(f.fake->writes.size(), 1);
    QCOMPARE(f.status()->text(),
             QStringLiteral("Изменение применено к изображению, фото и видео."));
}

void TestCameraPanel::hidingSendsThePendingChange() {
    Fixture f({brightness(), contrast()});
    f.slider(P::Brightness)->setValue(77);
    f.panel->hide();
    // Compared without waiting: the pending value must go out during hide() itself, before the
    // device is closed.
    QCOMPARE(f.fake->writes.size(), 1);
    QCOMPARE(f.fake->writes[0].value, 77);
    QVERIFY(!f.fake->isOpen);  // the device is held only while the panel is visible
    // Long enough for the delayed write to have fired, which proves that hiding cancelled it and
    // 77 is not sent twice.
    QTest::qWait(100);
    QCOMPARE(f.fake->writes.size(), 1);
}

void TestCameraPanel::reReadLeavesTheUserAlone() {
    Fixture f({brightness(100), contrast()});
    QSlider* slider = f.slider(P::Brightness);

    // A change waiting for its 70 ms: the tick does not even read the camera.
    slider->setValue(110);
    // The counter shows whether the camera was read at all; an unchanged slider alone would not
    // prove that.
    const int before = f.fake->refreshes;
    f.panel->periodicRefresh();
    QCOMPARE(f.fake->refreshes, before);
    QTRY_COMPARE(f.fake->writes.size(), 1);

    // Held down: the write goes out, but neither re-read nor the write's echo move the slider.
    slider->setSliderDown(true);
    slider->setValue(50);
    QTRY_COMPARE(f.fake->writes.size(), 2);
    f.fake->camera[0].value = 200;  // something else changed the camera meanwhile
    f.panel->periodicRefresh();
    QCOMPARE(slider->value(), 50);
    QCOMPARE(f.spin(P::Brightness)->value(), 50);

    // Releasing the slider reads nothing by itself: it stays at 50 until a later re-read brings in
    // the camera's 200.
    slider->setSliderDown(false);
    // Someone typing into a value field: the tick waits for them.
    QSpinBox* contrastField = f.spin(P::Contrast);
    // A widget gets keyboard focus only in an active window, so the test must wait for activation
    // before relying on hasFocus().
    f.host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.host));
    contrastField->setFocus();
    QVERIFY(contrastField->hasFocus());
    // End only moves the cursor. The text stays the same, so the pending typing adds no write of
    // its own, and the count is still 2 further down.
    QTest::keyClick(contrastField, Qt::Key_End);
    const int beforeFocus = f.fake->refreshes;
    f.panel->periodicRefresh();
    QCOMPARE(f.fake->refreshes, beforeFocus);
    QCOMPARE(slider->value(), 50);

    // Enter ends the typing: the field keeps its focus, and the re-read shows the camera again.
    QTest::keyClick(contrastField, Qt::Key_Return);
    QVERIFY(contrastField->hasFocus());
    f.panel->periodicRefresh();
    QCOMPARE(slider->value(), 200);
    QCOMPARE(f.spin(P::Brightness)->value(), 200);
    QCOMPARE(f.fake->writes.size(), 2);  // showing the camera's value writes nothing back

    contrastField->clearFocus();
    f.fake->camera[0].value = 120;
    f.panel->periodicRefresh();
    QCOMPARE(slider->value(), 120);
}

void TestCameraPanel::failedReReadDropsTheRows() {
    // At this height the status line is normally hidden, as the placement cases show, so seeing it
    // below proves that an error overrides the rule.
    Fixture f({brightness(), contrast()}, QSize(900, 250));
    const QString gone =
        QStringLiteral("Микроскоп отключён. Подключите его и начните просмотр снова.");
    f.fake->refreshError = gone;
    f.panel->periodicRefresh();
    // The row must be gone, not just hidden, as soon as the refresh returns.
    QVERIFY(!f.slider(P::Brightness));
    QCOMPARE(f.status()->text(), gone);
    QVERIFY(f.status()->isVisible());  // kept on a short window: the user must read it
    QVERIFY(!f.find<QPushButton>(QStringLiteral("resetCameraControls"))->isEnabled());
}

// The `panel` column follows from a 12 pixel margin on each side. Width is at most 324 and at
// least 240: an area 200 wide leaves 176, so 240 is used. Height is capped at 310 folded and 440
// unfolded, and is at least 80: an area 250 high leaves 226, and one 90 high leaves 66, which
// becomes 80. The status line is hidden at 226 unless it reports an error, and shown at 276.
void TestCameraPanel::placement_data() {
    QTest::addColumn<QSize>("area");
    QTest::addColumn<bool>("expand");
    QTest::addColumn<bool>("error");
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<bool>("statusShown");

    QTest::newRow("narrow") << QSize(200, 400) << false << false << QSize(240, 310) << true;
    QTest::newRow("wide") << QSize(1000, 700) << false << false << QSize(324, 310) << true;
    QTest::newRow("wide expanded") << QSize(1000, 700) << true << false << QSize(324, 440) << true;
    QTest::newRow("250 high") << QSize(800, 250) << false << false << QSize(324, 226) << false;
    QTest::newRow("250 high expanded")
        << QSize(800, 250) << true << false << QSize(324, 226) << false;
    QTest::newRow("250 high with error")
        << QSize(800, 250) << false << true << QSize(324, 226) << true;
    QTest::newRow("300 high") << QSize(800, 300) << false << false << QSize(324, 276) << true;
    QTest::newRow("tiny") << QSize(800, 90) << false << false << QSize(324, 80) << false;
}

void TestCameraPanel::placement() {
    QFETCH(QSize, area);
    QFETCH(bool, expand);
    QFETCH(bool, error);
    QFETCH(QSize, panel);
    QFETCH(bool, statusShown);

    Fixture f({brightness(), contrast(), makeControl(P::Gamma, 72, 500, 1, 100, 100)}, area);
    if (expand)
        f.more()->click();
    // A refused parameter during a reset is the way to get an error into the status line.
    if (error) {
        f.fake->refused.insert(P::Gamma);
        f.find<QPushButton>(QStringLiteral("resetCameraControls"))->click();
    }
    // `panel` is the most it may take; it takes less when its rows need less, with no empty band
    // between the last row and the buttons.
    const auto checkPlaced = [&](const QSize& room, const QSize& most) {
        const QRect placed = f.panel->geometry();
        // The panel sits in the top right corner: in a room 1000 wide its left edge is at 1000 -
        // 12 - 324 = 664. In the 200 wide room the minimum width wins and the left edge is at -52,
        // outside the image.
        QCOMPARE(placed.topLeft(), QPoint(room.width() - 12 - most.width(), 12));
        QCOMPARE(placed.width(), most.width());
        QVERIFY2(placed.height() <= most.height(), qPrintable(QString::number(placed.height())));
        // At the minimum height the panel must not shrink to its rows, so the size is exact.
        if (most.height() == 80)
            QCOMPARE(placed.height(), 80);
        auto* scroll = f.panel->findChild<QScrollArea*>();
        // A panel below its limit shows all its rows, so there must be nothing left to scroll.
        if (placed.height() < most.height()) {
            QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
            int lastRow = 0;
            // Finds the bottom edge of the lowest visible row in panel coordinates. Folded rows
            // are skipped because their geometry says nothing about the space in use.
            for (QWidget* row : f.panel->findChildren<QWidget*>(QStringLiteral("cameraControlRow")))
                if (row->isVisible())
                    lastRow = qMax(lastRow, row->mapTo(f.panel, QPoint(0, row->height())).y());
            const QWidget* buttons =
                f.find<QPushButton>(QStringLiteral("resetCameraControls"))->parentWidget();
            const int gap = buttons->mapTo(f.panel, QPoint(0, 0)).y() - lastRow;
            QVERIFY2(gap >= 0 && gap <= 12, qPrintable(QString::number(gap)));
        }
    };
    checkPlaced(area, panel);
    QCOMPARE(f.status()->isVisible(), statusShown);

    // The panel follows its image when the window is resized.
    f.host.resize(1000, 700);
    checkPlaced(QSize(1000, 700), QSize(324, expand ? 440 : 310));
}

void TestCameraPanel::placementFollowsTheVisiblePart() {
    // An image larger than its window (as inside a scroll area) is only partly visible: the
    // panel keeps to the part that is on screen. The image gets its window only after the panel
    // was made, as when a page is assembled.
    auto* image = new QWidget;
    auto backend = std::make_unique<FakeCameraBackend>();
    backend->camera = {brightness(), contrast()};
    auto* panel = new CameraPanel(image, std::move(backend));
    panel->setDevice("/dev/video0", QStringLiteral("USB Microscope"));
    QWidget window;
    window.resize(500, 300);
    image->setParent(&window);
    image->setGeometry(-100, 0, 1000, 1000);
    window.show();
    panel->show();
    // Visible part of the image: x 100..599 in its own coordinates, 0..299 high.
    // Its height is what its two rows need, within the visible 276.
    const int height = panel->height();
    QVERIFY2(height > 80 && height <= 276, qPrintable(QString::number(height)));
    // In image coordinates the left edge is 100 + 500 - 12 - 324 = 264. Shrinking the window to
    // 400 moves it to 164 although the image gets no resize event, so the panel has to follow the
    // window as well.
    QCOMPARE(panel->geometry(), QRect(100 + 500 - 12 - 324, 12, 324, height));
    window.resize(400, 300);  // only the window changes; the image keeps its size
    QCOMPARE(panel->geometry(), QRect(100 + 400 - 12 - 324, 12, 324, height));
}

// A reset goes through the controls in order and carries on after a refusal. Gamma's default 7 is
// off its grid of 0, 2, 4 and so on, so it is skipped: five controls give four writes, the refused
// contrast among them, and only contrast is named in the message.
void TestCameraPanel::resetReportsRefusedParameters() {
    CameraControl gamma = makeControl(P::Gamma, 0, 10, 2, 7, 4);  // default off the grid
    QVERIFY(!gamma.defaultValid);
    Fixture f({withAuto(makeControl(P::Brightness, 0, 255, 1, 128, 10), false), contrast(5), gamma,
               withAuto(makeControl(P::WhiteBalance, 2800, 6500, 10, 4600, 3000), false),
               withAuto(makeControl(P::Exposure, 3, 2047, 1, 156, 300), false)});
    f.fake->refused.insert(P::Contrast);
    f.find<QPushButton>(QStringLiteral("resetCameraControls"))->click();

    QCOMPARE(f.status()->text(), QStringLiteral("Не удалось восстановить: Контраст."));
    QCOMPARE(f.fake->writes.size(), 4);
    const auto& w = f.fake->writes;
    QCOMPARE(w[0].property, P::Brightness);  // back to its manual default
    QCOMPARE(w[0].value, 128);
    QCOMPARE(w[0].automatic, false);
    QCOMPARE(w[1].property, P::Contrast);
    QCOMPARE(w[2].property, P::WhiteBalance);  // white balance and exposure go automatic
    QCOMPARE(w[2].automatic, true);
    QCOMPARE(w[3].property, P::Exposure);
    QCOMPARE(w[3].automatic, true);
    QCOMPARE(f.slider(P::Brightness)->value(), 128);
    // A colour temperature shows its unit; a value in the camera's own steps has none.
    QCOMPARE(f.spin(P::WhiteBalance)->text(), QStringLiteral("3000 К"));
    QCOMPARE(f.spin(P::Brightness)->suffix(), QString());
}

// Only the same path together with the same name leaves the rows alone. A new name on the same
// path reopens the device and rebuilds them, and an empty path closes it and removes them.
void TestCameraPanel::sameDeviceDoesNotRebuild() {
    Fixture f({brightness(), contrast()});
    // Turns null when the slider is deleted, so it tells a rebuilt row from a kept one even though
    // both have the same object name. The old row must be deleted before setDevice() returns.
    QPointer<QSlider> slider = f.slider(P::Brightness);
    QVERIFY(slider);
    f.panel->setDevice("/dev/video0", QStringLiteral("USB Microscope"));
    QVERIFY(slider);
    QCOMPARE(f.fake->opens, 1);

    f.panel->setDevice("/dev/video0", QStringLiteral("HD Webcam"));
    QVERIFY(!slider);
    QCOMPARE(f.fake->opens, 2);
    QVERIFY(f.slider(P::Brightness));
    QCOMPARE(f.status()->text(),
             QStringLiteral("HD Webcam. Изменения сразу видны на изображении."));

    f.panel->setDevice(QByteArray(), QString());
    QVERIFY(!f.slider(P::Brightness));
    QVERIFY(!f.fake->isOpen);
    QCOMPARE(f.status()->text(), QStringLiteral("Подключите микроскоп и начните просмотр."));
}

void TestCameraPanel::closeButtonDismisses() {
    Fixture f({brightness(), contrast()});
    // Must be attached before the click, as it records only signals sent after that.
    QSignalSpy dismissed(f.panel, &CameraPanel::dismissed);
    f.find<QPushButton>(QStringLiteral("closeCameraControls"))->click();
    QCOMPARE(dismissed.size(), 1);
    QVERIFY(!f.panel->isVisible());
    QVERIFY(!f.fake->isOpen);
}

namespace {

// Sends one wheel turn to the middle of the widget. The delta is in eighths of a degree, so 120 is
// one notch of a usual mouse, and a negative value scrolls down. The event is handled before the
// function returns, so callers can compare at once.
void wheel(QWidget* target, int delta) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

}  // namespace

void TestCameraPanel::wheelScrollsThePanelUnlessASliderHasFocus() {
    CameraControls all;
    // Uses the ten properties that makeControl has labels for. Unfolded in a window 300 high,
    // their rows do not fit, which gives the scroll bar something to do.
    for (int p = 0; p < 10; ++p)
        all.append(makeControl(P(p), 0, 100, 1, 50, 50));
    Fixture f(all, QSize(900, 300));
    f.more()->click();
    QScrollBar* bar = f.panel->findChild<QScrollArea*>()->verticalScrollBar();
    // The scroll range is set by the layout, which may settle only after events have run.
    QTRY_VERIFY(bar->maximum() > 0);
    QSlider* slider = f.slider(P::Contrast);
    QVERIFY(!slider->hasFocus());
    wheel(slider, -120);
    QCOMPARE(slider->value(), 50);
    QVERIFY(bar->value() > 0);

    // A slider the user clicked takes the wheel.
    f.host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.host));
    slider->setFocus(Qt::MouseFocusReason);
    const int scrolled = bar->value();
    wheel(slider, -120);
    // Only a change is required, since how far one notch moves a slider depends on system
    // settings.
    QVERIFY(slider->value() != 50);
    QCOMPARE(bar->value(), scrolled);
}

void TestCameraPanel::menuRowsAndRememberedChanges() {
    // Built by hand because this property is number 11, past the end of makeControl's labels.
    CameraControl flicker;
    flicker.property = P::PowerLineFrequency;
    // The camera's own id for the control; controlChanged reports this number rather than the
    // property.
    flicker.id = 0x00980918;
    flicker.label = QStringLiteral("Подавление мерцания");
    flicker.type = CameraControl::Type::Menu;
    flicker.minimum = 0;
    flicker.maximum = 2;
    flicker.defaultValue = 1;
    flicker.value = 1;
    flicker.manualAvailable = true;
    flicker.menu = {{0, QStringLiteral("Выключено")},
                    {1, QStringLiteral("50 Гц")},
                    {2, QStringLiteral("60 Гц")}};
    // A menu accepts the values of its entries: 1 is one of them, 3 is not.
    flicker.defaultValid = flicker.accepts(1);
    QVERIFY(!flicker.accepts(3));
    Fixture f({brightness(), flicker});
    QSignalSpy changed(f.panel, &CameraPanel::controlChanged);
    QSignalSpy restored(f.panel, &CameraPanel::defaultsRestored);
    f.more()->click();
    auto* menu = f.find<QComboBox>(QStringLiteral("cameraMenu_11"));
    QVERIFY(menu && menu->isVisible());
    QCOMPARE(menu->currentText(), QStringLiteral("50 Гц"));
    QVERIFY(!f.slider(P::PowerLineFrequency)->isVisible());
    QVERIFY(!f.spin(P::PowerLineFrequency)->isVisible());

    // Stands for the user's choice, as a combo box sends this signal only on user action. The
    // argument is an entry's index, which here equals its value.
    menu->activated(2);
    QTRY_COMPARE(f.fake->writes.size(), 1);
    QCOMPARE(f.fake->writes.first().property, P::PowerLineFrequency);
    QCOMPARE(f.fake->writes.first().value, 2);
    QCOMPARE(changed.size(), 1);
    // The arguments are the camera's id, the new value and whether the mode is automatic.
    QCOMPARE(changed.first().at(0).value<quint32>(), quint32(0x00980918));
    QCOMPARE(changed.first().at(1).toInt(), 2);
    QCOMPARE(changed.first().at(2).toBool(), false);

    // A refused change is not remembered.
    f.fake->refused.insert(P::Brightness);
    f.slider(P::Brightness)->setValue(10);
    // The refused attempt is logged too. Waiting for it makes the next check meaningful: the write
    // was tried and still gave no signal.
    QTRY_COMPARE(f.fake->writes.size(), 2);
    QCOMPARE(changed.size(), 1);

    // Brightness is still refused here, yet the signal is sent once and the menu goes back to its
    // default entry 1.
    f.find<QPushButton>(QStringLiteral("resetCameraControls"))->click();
    QCOMPARE(restored.size(), 1);
    QCOMPARE(menu->currentText(), QStringLiteral("50 Гц"));
}

void TestCameraPanel::deviceNameIsPlainText() {
    Fixture f({brightness()});
    f.panel->setDevice("/dev/video1", QStringLiteral("<b>Cam</b> &amp;"));
    // A label left to detect the format by itself would take this name for markup and show a bold
    // word instead of the literal characters.
    QCOMPARE(f.status()->textFormat(), Qt::PlainText);
    QVERIFY(f.status()->text().startsWith(QStringLiteral("<b>Cam</b> &amp;. ")));
}

// Creates the QApplication that widgets need before running the tests.
QTEST_MAIN(TestCameraPanel)
#include "tst_camera_panel.moc"
