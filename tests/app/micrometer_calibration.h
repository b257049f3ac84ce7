#pragma once

// The calibration wizard driven on the virtual microscope's stage micrometer the way a user does
// it: at 1920 × 1080 the scale has one 10 µm division every 60 pixels on row 540, tick k at
// column (k + 1) × 60.
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLayout>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include "e2e_window_support.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_canvas.h"

// The window has connected by itself and is live at 1920 × 1080, where the ticks stand where
// micrometerTick() puts them.
inline void expectLiveOnMicrometer(Window& w) {
    QTRY_COMPARE_WITH_TIMEOUT(noticeOf(w)->text(),
                              QStringLiteral("Микроскоп готов. Сделайте первое открытие!"), 15000);
    QCOMPARE(statusOf(w), QStringLiteral("● В эфире · 1920 × 1080"));
}

inline QPointF micrometerTick(int k) {
    return QPointF((k + 1) * 60.0, 540.0);
}

// A dialog opened by exec() is on the screen and laid out, so that a canvas in it maps image
// points to where they are drawn, however late the window system's and the layouts' events come.
inline bool laidOut(QWidget* dialog) {
    if (!QTest::qWaitForWindowExposed(dialog))
        return false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (dialog->layout())
        dialog->layout()->activate();
    return true;
}

inline void clickImagePoint(MeasurementCanvas* canvas, const QPointF& imagePoint) {
    const QPoint at = canvas->imageTransform().map(imagePoint).toPoint();
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, at);
}

// Goes through the wizard's pages for every objective of the default set, marking ten divisions
// (100 µm) on each frozen frame, and saves the set. Runs inside the wizard's exec(); done tells
// whether the wizard closed accepted.
inline void calibrateEveryObjective(bool* done) {
    auto* wizard = qobject_cast<CalibrationWizard*>(QApplication::activeModalWidget());
    QVERIFY(wizard);
    auto closeOnFailure = qScopeGuard([wizard] {
        if (wizard->isVisible())
            wizard->reject();
    });
    auto* next = wizard->findChild<QPushButton*>(QStringLiteral("primary"));
    auto* freeze = wizard->findChild<QPushButton*>(QStringLiteral("calibrationFreeze"));
    auto* canvas = wizard->findChild<MeasurementCanvas*>(QStringLiteral("calibrationCanvas"));
    auto* length = wizard->findChild<QDoubleSpinBox*>(QStringLiteral("referenceLength"));
    auto* units = wizard->findChild<QComboBox*>(QStringLiteral("referenceUnits"));
    QVERIFY(next && freeze && canvas && length && units);
    for (int objective = 0; objective < 3; ++objective) {
        QVERIFY(next->isEnabled());
        next->click();  // page 0 → the live image
        // The live image shows a current frame of the microscope: Freeze can take it.
        QTRY_VERIFY(freeze->isVisible() && freeze->isEnabled());
        freeze->click();
        QTRY_VERIFY(canvas->isVisible());
        QVERIFY(laidOut(wizard));
        clickImagePoint(canvas, micrometerTick(5));
        clickImagePoint(canvas, micrometerTick(15));
        QCOMPARE(canvas->marks().size(), 1);
        units->setCurrentIndex(0);
        length->setValue(100);
        QTRY_VERIFY(next->isEnabled());
        next->click();  // confirms this objective
    }
    QTRY_COMPARE(next->text(), QStringLiteral("Сохранить калибровку всех объективов"));
    QVERIFY(next->isEnabled());
    next->click();  // the review page: save the set
    QTRY_VERIFY(!wizard->isVisible());
    *done = wizard->result() == QDialog::Accepted;
}
