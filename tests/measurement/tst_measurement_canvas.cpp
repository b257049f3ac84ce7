#include <QtTest>

#include <QDialog>
#include <QPainter>
#include <QSignalSpy>

#include "measurement/measurement_canvas.h"
#include "measurement/measurement_result.h"

namespace {

// A 400x300 frame in an 820x620 canvas is drawn at twice its size with a 10-pixel margin,
// so image point (x, y) sits at widget point (2x + 10, 2y + 10).
QPoint at(double x, double y) {
    return QPoint(qRound(2 * x + 10), qRound(2 * y + 10));
}

QImage grey(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    return image;
}

void wheel(QWidget* widget, int angle) {
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    QVERIFY(event.isAccepted());
}

void move(QWidget* widget, QPoint position, Qt::MouseButtons buttons) {
    QMouseEvent event(QEvent::MouseMove, QPointF(position), widget->mapToGlobal(QPointF(position)),
                      Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

MeasurementMark mark(QPointF a, QPointF b, MeasurementMark::Kind kind = MeasurementMark::Distance) {
    return MeasurementMark{kind, a, b, {}};
}

}  // namespace

class TestMeasurementCanvas : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void widgetSettings();
    void transformAndImagePoint();
    void clickInMarginDoesNothing();
    void placingNeedsTwoPixels();
    void newestMarkWinsWithinTwelveWidgetPixels();
    void draggingPinsToBorder();
    void deleteAndEscape();
    void referenceModeKeepsOneSegment();
    void labels_data();
    void labels();
    void wheelZoomSequence();
    void panLimits();
    void setImageStartsOver();
    void annotatedSizes_data();
    void annotatedSizes();
    void annotatedNeedsScaleAndMark();
    void labelStaysInsideFrame();
    void paints();
    void tools_data();
    void tools();
    void pathsNeedTheirPoints();
    void loupeWhileDragging();
    void arrowsNudgeTheSelectedPoint();
    void undoPutsRemovalsBack();
    void photoMarksAreNumberedWithTicks();
    void scaleBarIsDrawnByItsPainter();
    void selfCrossingOutlineIsRefused();
    void denseCountingCountsEveryClick_data();
    void denseCountingCountsEveryClick();
    void grabRadiusShrinksWithZoom_data();
    void grabRadiusShrinksWithZoom();
    void crowdedLabelsDoNotOverlap();

private:
    MeasurementCanvas* canvas = nullptr;
};

void TestMeasurementCanvas::init() {
    canvas = new MeasurementCanvas;
    canvas->resize(820, 620);
    canvas->setImage(grey(400, 300));
    canvas->show();
    QVERIFY(QTest::qWaitForWindowExposed(canvas));
}

void TestMeasurementCanvas::cleanup() {
    delete canvas;
    canvas = nullptr;
}

void TestMeasurementCanvas::widgetSettings() {
    MeasurementCanvas fresh;
    QCOMPARE(fresh.minimumSize(), QSize(300, 200));
    QCOMPARE(fresh.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(fresh.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(fresh.focusPolicy(), Qt::StrongFocus);
    QVERIFY(fresh.hasMouseTracking());
    QVERIFY(!fresh.testAttribute(Qt::WA_SetCursor));  // the wizard sets its own cursor
    QCOMPARE(fresh.accessibleName(),
             QString("Изображение для разметки: две точки, концы можно передвигать"));
    QCOMPARE(fresh.toolTip(), QString("Две точки — измерение. Потяните за конец, чтобы исправить. "
                                      "Колёсико — увеличение; правая кнопка мыши — сдвиг."));
}

void TestMeasurementCanvas::transformAndImagePoint() {
    const QTransform t = canvas->imageTransform();
    QCOMPARE(t.map(QPointF(0, 0)), QPointF(10, 10));
    QCOMPARE(t.map(QPointF(400, 300)), QPointF(810, 610));
    QCOMPARE(*canvas->imagePoint(QPointF(110, 210), false), QPointF(50, 100));
    QCOMPARE(*canvas->imagePoint(QPointF(808, 608), false), QPointF(399, 299));  // edge included
    QVERIFY(!canvas->imagePoint(QPointF(809, 300), false));
    QVERIFY(!canvas->imagePoint(QPointF(5, 300), false));
    QCOMPARE(*canvas->imagePoint(QPointF(5, 700), true), QPointF(0, 299));

    // Zoom acts about the widget centre; the pan is in widget pixels.
    canvas->setZoom(2);
    QCOMPARE(canvas->imageTransform().map(QPointF(200, 150)), QPointF(410, 310));
    QCOMPARE(canvas->imageTransform().map(QPointF(0, 0)), QPointF(-390, -290));

    // A wide frame is limited by the width.
    canvas->setImage(grey(1600, 300));
    QCOMPARE(canvas->imageTransform().map(QPointF(0, 150)), QPointF(10, 310));

    canvas->setImage(QImage());
    QVERIFY(canvas->imageTransform().isIdentity());
    QVERIFY(!canvas->imagePoint(QPointF(100, 100), true));
}

void TestMeasurementCanvas::clickInMarginDoesNothing() {
    QSignalSpy changed(canvas, &MeasurementCanvas::changed);
    canvas->restoreMarks({mark({0, 0}, {100, 0})}, -1);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(5, 12));  // 6 px from the end at (10, 10)
    QVERIFY(!canvas->hasPendingPoint());
    QCOMPARE(canvas->selectedIndex(), -1);
    QCOMPARE(changed.count(), 0);
}

void TestMeasurementCanvas::placingNeedsTwoPixels() {
    QSignalSpy changed(canvas, &MeasurementCanvas::changed);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(50, 50));
    QVERIFY(canvas->hasPendingPoint());
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(51.5, 50));
    QVERIFY(canvas->hasPendingPoint());
    QVERIFY(canvas->marks().isEmpty());
    QCOMPARE(changed.count(), 0);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(53, 50));
    QCOMPARE(canvas->marks().size(), 1);
    QCOMPARE(canvas->marks().first().a, QPointF(50, 50));
    QCOMPARE(canvas->marks().first().b, QPointF(53, 50));
    QCOMPARE(canvas->marks().first().kind, MeasurementMark::Distance);
    QCOMPARE(canvas->selectedIndex(), 0);
    QVERIFY(!canvas->hasPendingPoint());
    QCOMPARE(changed.count(), 1);

    canvas->setTool(MeasurementMark::Diameter, false);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(100, 100));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(200, 100));
    QCOMPARE(canvas->marks().size(), 2);  // measuring mode keeps the earlier mark
    QCOMPARE(canvas->marks().last().kind, MeasurementMark::Diameter);
    QCOMPARE(canvas->referencePixels(), 0.0);  // only defined for a single mark
}

void TestMeasurementCanvas::newestMarkWinsWithinTwelveWidgetPixels() {
    QSignalSpy changed(canvas, &MeasurementCanvas::changed);
    canvas->restoreMarks({mark({50, 50}, {150, 50}), mark({52, 50}, {150, 120})}, -1);
    QCOMPARE(changed.count(), 0);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(51, 50));
    QCOMPARE(canvas->selectedIndex(), 1);
    QVERIFY(!canvas->hasPendingPoint());
    // The end b of the older mark is the only one near here.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(150, 50) + QPoint(0, -11));
    QCOMPARE(canvas->selectedIndex(), 0);
    QCOMPARE(changed.count(), 0);

    // Selecting an end keeps a pending first point.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(300, 250));
    QVERIFY(canvas->hasPendingPoint());
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(150, 120));
    QCOMPARE(canvas->selectedIndex(), 1);
    QVERIFY(canvas->hasPendingPoint());

    // At zoom 8 one image pixel is 16 widget pixels, and the reach narrows to 6 widget pixels:
    // 11 pixels beside an end is no longer a hit.
    canvas->restoreMarks({mark({200, 150}, {300, 150})}, -1);
    canvas->setZoom(8);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(410 + 5, 310));
    QCOMPARE(canvas->selectedIndex(), 0);
    canvas->restoreMarks({mark({200, 150}, {300, 150})}, -1);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(410 + 11, 310));
    QCOMPARE(canvas->selectedIndex(), -1);
    QVERIFY(canvas->hasPendingPoint());
}

void TestMeasurementCanvas::draggingPinsToBorder() {
    canvas->restoreMarks({mark({50, 50}, {150, 80})}, -1);
    QSignalSpy changed(canvas, &MeasurementCanvas::changed);
    QTest::mousePress(canvas, Qt::LeftButton, {}, at(150, 80) + QPoint(3, 3));
    QCOMPARE(canvas->selectedIndex(), 0);
    move(canvas, at(120, 90), Qt::LeftButton);
    QCOMPARE(canvas->marks().first().b, QPointF(120, 90));
    move(canvas, QPoint(-50, 2000), Qt::LeftButton);
    QCOMPARE(canvas->marks().first().b, QPointF(0, 299));
    move(canvas, QPoint(5000, -7), Qt::LeftButton);
    QCOMPARE(canvas->marks().first().b, QPointF(399, 0));
    QCOMPARE(canvas->marks().first().a, QPointF(50, 50));
    QCOMPARE(changed.count(), 3);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(5000, -7));
    move(canvas, at(10, 10), Qt::NoButton);  // hovering after the release moves nothing
    QCOMPARE(canvas->marks().first().b, QPointF(399, 0));
    QCOMPARE(canvas->selectedIndex(), 0);
    QCOMPARE(changed.count(), 3);
}

void TestMeasurementCanvas::deleteAndEscape() {
    QSignalSpy changed(canvas, &MeasurementCanvas::changed);
    QTest::keyClick(canvas, Qt::Key_Delete);
    QCOMPARE(changed.count(), 1);

    const QList<MeasurementMark> two{mark({10, 10}, {100, 10}), mark({10, 50}, {100, 50})};
    canvas->restoreMarks(two, -1);
    QTest::keyClick(canvas, Qt::Key_Delete);
    QCOMPARE(canvas->marks().size(), 1);
    QCOMPARE(canvas->marks().first().b, QPointF(100, 10));

    canvas->restoreMarks(two, 0);
    QTest::keyClick(canvas, Qt::Key_Backspace);
    QCOMPARE(canvas->marks().size(), 1);
    QCOMPARE(canvas->marks().first().b, QPointF(100, 50));
    QCOMPARE(canvas->selectedIndex(), -1);

    // A pending point is cancelled first; the marks stay.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(300, 250));
    QVERIFY(canvas->hasPendingPoint());
    changed.clear();
    QTest::keyClick(canvas, Qt::Key_Delete);
    QVERIFY(!canvas->hasPendingPoint());
    QCOMPARE(canvas->marks().size(), 1);
    QCOMPARE(changed.count(), 1);

    // Escape cancels a pending point and otherwise reaches the dialog, which closes.
    QDialog dialog;
    canvas->setParent(&dialog);
    dialog.resize(820, 620);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(300, 250));
    QVERIFY(canvas->hasPendingPoint());
    QTest::keyClick(canvas, Qt::Key_Escape);
    QVERIFY(!canvas->hasPendingPoint());
    QCOMPARE(finished.count(), 0);
    QTest::keyClick(canvas, Qt::Key_Escape);
    QCOMPARE(finished.count(), 1);
    canvas->setParent(nullptr);
}

void TestMeasurementCanvas::referenceModeKeepsOneSegment() {
    canvas->setTool(MeasurementMark::Distance, true);
    QList<int> counts;
    connect(canvas, &MeasurementCanvas::changed, this,
            [&] { counts.append(canvas->marks().size()); });
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(10, 10));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(40, 50));
    QCOMPARE(canvas->marks().size(), 1);
    QCOMPARE(canvas->referencePixels(), 50.0);
    QCOMPARE(canvas->markText(canvas->marks().first()), QString("Выбранный отрезок"));
    canvas->setScale(0.5, false);
    QCOMPARE(canvas->markText(canvas->marks().first()), QString("Выбранный отрезок"));
    QCOMPARE(canvas->cursor().shape(), Qt::CrossCursor);  // set by the release

    // A click away from the ends removes the segment at once and starts a new one.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(200, 200));
    QVERIFY(canvas->marks().isEmpty());
    QVERIFY(canvas->hasPendingPoint());
    QCOMPARE(counts, (QList<int>{0, 1, 0}));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(200, 220));
    QCOMPARE(canvas->marks().size(), 1);
    QCOMPARE(canvas->referencePixels(), 20.0);
    QCOMPARE(counts, (QList<int>{0, 1, 0, 1}));
}

void TestMeasurementCanvas::labels_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("millimetres");
    QTest::addColumn<double>("pixels");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    const int distance = MeasurementMark::Distance;
    const int diameter = MeasurementMark::Diameter;
    QTest::newRow("µm") << 0.5 << false << 200.0 << distance << "100,00 мкм";
    QTest::newRow("mm") << 0.5 << true << 200.0 << distance << "0,100 мм";
    QTest::newRow("diameter µm") << 0.5 << false << 200.0 << diameter << "Ø 100,00 мкм";
    QTest::newRow("diameter mm") << 0.625 << true << 200.0 << diameter << "Ø 0,125 мм";
    QTest::newRow("rounded") << 0.1235 << false << 100.0 << distance << "12,35 мкм";
    QTest::newRow("grouping") << 2.5 << false << 500.0 << distance
                              << QString::fromUtf8("1\u00a0250,00 мкм");
    QTest::newRow("no scale") << 0.0 << false << 200.0 << distance << "Нужна калибровка";
    QTest::newRow("NaN") << qQNaN() << false << 200.0 << diameter << "Нужна калибровка";
    QTest::newRow("negative") << -1.0 << true << 200.0 << distance << "Нужна калибровка";
    QTest::newRow("infinite") << qInf() << false << 200.0 << distance << "Нужна калибровка";
}

void TestMeasurementCanvas::labels() {
    QFETCH(double, scale);
    QFETCH(bool, millimetres);
    QFETCH(double, pixels);
    QFETCH(int, kind);
    QFETCH(QString, text);
    canvas->setScale(scale, millimetres);
    QVERIFY(std::isfinite(canvas->scale()) && canvas->scale() >= 0);
    const MeasurementMark m = mark({10, 30}, {10, 30 + pixels}, MeasurementMark::Kind(kind));
    QCOMPARE(canvas->markText(m), text);
}

void TestMeasurementCanvas::wheelZoomSequence() {
    QSignalSpy zoomed(canvas, &MeasurementCanvas::zoomChanged);
    QList<double> seen;
    double expected = 1;
    for (int i = 0; i < 12; ++i) {
        wheel(canvas, 120);
        seen.append(canvas->zoom());
        expected = std::min(expected * 1.25, 8.0);
        QCOMPARE(canvas->zoom(), expected);
    }
    QCOMPARE(seen.mid(0, 3), (QList<double>{1.25, 1.5625, 1.953125}));
    QCOMPARE(seen.at(8), 7.450580596923828);
    QCOMPARE(seen.at(9), 8.0);
    QCOMPARE(zoomed.count(), 12);
    QCOMPARE(zoomed.last().first().toDouble(), 8.0);

    canvas->setZoom(1.25);
    QTest::mousePress(canvas, Qt::RightButton, {}, QPoint(400, 300));
    move(canvas, QPoint(450, 320), Qt::RightButton);
    QTest::mouseRelease(canvas, Qt::RightButton, {}, QPoint(450, 320));
    QCOMPARE(canvas->panOffset(), QPointF(50, 20));
    wheel(canvas, -120);
    QCOMPARE(canvas->zoom(), 1.0);
    QCOMPARE(canvas->panOffset(), QPointF(0, 0));
    wheel(canvas, 0);  // a zero angle zooms out too
    QCOMPARE(canvas->zoom(), 1.0);
    canvas->setZoom(3);
    wheel(canvas, 0);
    QCOMPARE(canvas->zoom(), 3 * 0.8);
    canvas->setZoom(100);
    QCOMPARE(canvas->zoom(), 8.0);
}

void TestMeasurementCanvas::panLimits() {
    canvas->resize(800, 600);
    canvas->setZoom(2);
    QTest::mousePress(canvas, Qt::RightButton, {}, QPoint(400, 300));
    QCOMPARE(canvas->cursor().shape(), Qt::ClosedHandCursor);
    move(canvas, QPoint(400 + 5000, 300 + 30), Qt::RightButton);
    QCOMPARE(canvas->panOffset(), QPointF(800, 30));
    move(canvas, QPoint(400 - 5000, 300 - 5000), Qt::RightButton);
    QCOMPARE(canvas->panOffset(), QPointF(-800, -600));
    QTest::mouseRelease(canvas, Qt::RightButton, {}, QPoint(0, 0));
    QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(canvas->imageTransform().map(QPointF(200, 150)), QPointF(400 - 800, 300 - 600));

    // The middle button pans too and never places points.
    QTest::mousePress(canvas, Qt::MiddleButton, {}, QPoint(100, 100));
    move(canvas, QPoint(110, 100), Qt::MiddleButton);
    QTest::mouseRelease(canvas, Qt::MiddleButton, {}, QPoint(110, 100));
    QCOMPARE(canvas->panOffset(), QPointF(-790, -600));
    QVERIFY(!canvas->hasPendingPoint());
    QVERIFY(canvas->marks().isEmpty());
}

void TestMeasurementCanvas::setImageStartsOver() {
    canvas->restoreMarks({mark({10, 10}, {100, 10})}, 0);
    canvas->setZoom(3);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(300, 300));
    QVERIFY(canvas->hasPendingPoint());
    QSignalSpy changed(canvas, &MeasurementCanvas::changed);
    QSignalSpy zoomed(canvas, &MeasurementCanvas::zoomChanged);
    canvas->setImage(grey(640, 480));
    QVERIFY(canvas->marks().isEmpty());
    QVERIFY(!canvas->hasPendingPoint());
    QCOMPARE(canvas->selectedIndex(), -1);
    QCOMPARE(canvas->zoom(), 1.0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(zoomed.count(), 1);
    QCOMPARE(zoomed.first().first().toDouble(), 1.0);
}

void TestMeasurementCanvas::annotatedSizes_data() {
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<int>("font");
    QTest::addColumn<int>("outer");
    QTest::addColumn<double>("lineY");  // even widths on a pixel edge, odd ones on a centre
    // The labels' font is a share of the frame's diagonal (at least 16 pixels), the footer three
    // times the font (at least 70), and the lines grow with the font.
    QTest::newRow("640x480") << QSize(640, 480) << QSize(640, 550) << 16 << 4 << 100.0;
    QTest::newRow("1280x720") << QSize(1280, 720) << QSize(1280, 790) << 20 << 5 << 100.5;
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(1920, 1167) << 29 << 7 << 100.5;
    QTest::newRow("2592x1944") << QSize(2592, 1944) << QSize(2592, 2073) << 43 << 9 << 100.5;
    QTest::newRow("4000x3000") << QSize(4000, 3000) << QSize(4000, 3201) << 67 << 15 << 100.5;
}

void TestMeasurementCanvas::annotatedSizes() {
    QFETCH(QSize, frame);
    QFETCH(QSize, expected);
    QFETCH(int, font);
    QFETCH(int, outer);
    QFETCH(double, lineY);
    canvas->setImage(grey(frame.width(), frame.height()));
    canvas->setScale(0.5, false);
    canvas->restoreMarks({mark({100, lineY}, {frame.width() - 100.0, lineY})}, -1);
    const QImage image = canvas->annotated("Бравик Тесса");
    QCOMPARE(MeasurementCanvas::exportFontPixelSize(frame), font);
    QCOMPARE(image.size(), expected);
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);

    // The mark: the outline of its width, the colour in the middle.
    const QRgb background = qRgb(128, 128, 128);
    int markRows = 0;
    for (int y = 80; y < 130; ++y)
        markRows += image.pixel(150, y) != background ? 1 : 0;
    QCOMPARE(markRows, outer);
    const int middle = int(lineY);
    const QColor centre = image.pixelColor(150, lineY == middle ? middle - 1 : middle);
    QVERIFY2(qAbs(centre.green() - 0xf2) < 30 && qAbs(centre.red() - 0x81) < 30,
             qPrintable(centre.name()));

    // The footer: its colour, and caption text whose height follows the font size.
    const int h = frame.height();
    QCOMPARE(image.pixelColor(5, h + 2), QColor("#173b38"));
    int top = -1, bottom = -1, left = -1;
    for (int y = h; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 200) {
                top = top < 0 ? y : top;
                bottom = y;
                left = left < 0 ? x : std::min(left, x);
            }
        }
    }
    QVERIFY(top > h + 8 && bottom < image.height() - 9);
    QVERIFY(left >= 16 && left < 16 + font);
    const int textHeight = bottom - top + 1;
    QVERIFY2(textHeight > font / 2 && textHeight <= font, qPrintable(QString::number(textHeight)));
    // Vertically centred in the footer, give or take the font's descent.
    const double footerCentre = h + 8 + (image.height() - 9 - (h + 8)) / 2.0;
    QVERIFY(qAbs((top + bottom) / 2.0 - footerCentre) < font / 2.0);
}

void TestMeasurementCanvas::annotatedNeedsScaleAndMark() {
    QVERIFY(canvas->annotated("x").isNull());  // no mark
    canvas->restoreMarks({mark({10, 10}, {100, 10})}, -1);
    QVERIFY(canvas->annotated("x").isNull());  // no scale
    canvas->setScale(0.5, true);
    QCOMPARE(canvas->annotated("x").size(), QSize(400, 370));
    canvas->setScale(qQNaN(), true);
    QVERIFY(canvas->annotated("x").isNull());
    canvas->setScale(1, true);
    canvas->setImage(QImage());
    canvas->restoreMarks({mark({10, 10}, {100, 10})}, -1);
    QVERIFY(canvas->annotated("x").isNull());  // no image
}

void TestMeasurementCanvas::labelStaysInsideFrame() {
    // A mark in the top-right corner: its label would stick out above and to the right, so it is
    // pinned 2 pixels inside the frame's right and top edges, clear of the mark's ends.
    canvas->setScale(0.5, false);
    canvas->restoreMarks({mark({200, 30}, {399, 50})}, -1);
    const QImage image = canvas->annotated("x");
    const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 80; };
    int right = -1;
    for (int x = 399; x >= 0 && right < 0; --x)
        right = dark(x, 16) ? x : -1;
    QCOMPARE(right, 400 - 2 - 1);
    int top = -1;
    for (int y = 0; y < 300 && top < 0; ++y)
        top = dark(360, y) ? y : -1;
    QCOMPARE(top, 2);
}

void TestMeasurementCanvas::paints() {
    canvas->restoreMarks({mark({50, 50}, {150, 50}, MeasurementMark::Diameter)}, 0);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(300, 250));
    const QImage shot = canvas->grab().toImage();
    QCOMPARE(shot.pixelColor(3, 3), QColor("#172b32"));
    QCOMPARE(shot.pixelColor(at(350, 250)), QColor(128, 128, 128));
    // The selected mark is drawn in its highlight colour, the pending point too.
    QCOMPARE(shot.pixelColor(at(75, 50)), QColor("#ffe19b"));
    QCOMPARE(shot.pixelColor(at(300, 250)), QColor("#ffe19b"));
    // The diameter's circle passes through the top of the circle around the midpoint.
    QVERIFY(shot.pixelColor(at(100, 0)) != QColor(128, 128, 128));

    canvas->setImage(QImage());
    const QImage empty = canvas->grab().toImage();
    bool text = false;
    for (int x = 0; x < empty.width() && !text; ++x)
        text = empty.pixelColor(x, empty.height() / 2) != QColor("#172b32");
    QVERIFY(text);
}

// How a tool's last point is followed: nothing more (the tool ends itself), Enter, a double
// click on the last point, or (polygon) a click on the first point.
enum Finish { Itself, Enter, DoubleClick, FirstPoint };

void TestMeasurementCanvas::tools_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<int>("finish");
    QTest::addColumn<double>("value");  // at 0.5 µm per pixel
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("perimeter");
    QTest::addColumn<double>("zoom");
    const QList<QPointF> square{{150, 100}, {250, 100}, {250, 200}, {150, 200}};
    struct Case {
        const char* name;
        MeasurementMark::Kind kind;
        QList<QPointF> points;
        Finish finish;
        double value;
        const char* unit;
        double perimeter;
    };
    const QList<Case> cases = {
        {"distance", MeasurementMark::Distance, {{150, 150}, {250, 150}}, Itself, 50, "мкм", 0},
        {"diameter", MeasurementMark::Diameter, {{150, 150}, {250, 150}}, Itself, 50, "мкм", 0},
        {"right angle",
         MeasurementMark::Angle,
         {{250, 150}, {200, 150}, {200, 100}},
         Itself,
         90,
         "°",
         0},
        {"45°", MeasurementMark::Angle, {{250, 150}, {200, 150}, {250, 100}}, Itself, 45, "°", 0},
        {"polyline, Enter",
         MeasurementMark::Polyline,
         {{150, 100}, {250, 100}, {250, 200}},
         Enter,
         100,
         "мкм",
         0},
        {"polyline, double click",
         MeasurementMark::Polyline,
         {{150, 100}, {250, 100}, {250, 200}},
         DoubleClick,
         100,
         "мкм",
         0},
        {"square, closed on its first point", MeasurementMark::Polygon, square, FirstPoint, 2500,
         "мкм²", 200},
        {"triangle, Enter",
         MeasurementMark::Polygon,
         {{150, 200}, {250, 200}, {200, 100}},
         Enter,
         1250,
         "мкм²",
         50 + 50 * 2 * std::sqrt(1.25)},
        {"counter",
         MeasurementMark::Counter,
         {{150, 100}, {160, 110}, {250, 200}, {200, 150}},
         Enter,
         4,
         "шт.",
         0},
    };
    // Every case at rest, turned (the value does not depend on the direction) and zoomed in
    // (clicks land on other widget pixels for the same image points).
    for (const Case& c : cases) {
        for (const double degrees : {0.0, 30.0}) {
            for (const double zoom : {1.0, 2.0}) {
                QTransform turn;
                turn.translate(200, 150).rotate(degrees).translate(-200, -150);
                QList<QPointF> turned;
                for (const QPointF& p : c.points)
                    turned.append(turn.map(p));
                QTest::addRow("%s, %g°, zoom %g", c.name, degrees, zoom)
                    << int(c.kind) << turned << int(c.finish) << c.value << QString(c.unit)
                    << c.perimeter << zoom;
            }
        }
    }
}

void TestMeasurementCanvas::tools() {
    QFETCH(int, kind);
    QFETCH(QList<QPointF>, points);
    QFETCH(int, finish);
    QFETCH(double, value);
    QFETCH(QString, unit);
    QFETCH(double, perimeter);
    QFETCH(double, zoom);
    canvas->setZoom(zoom);
    canvas->setScale(0.5, false);
    canvas->setTool(MeasurementMark::Kind(kind), false);
    QSignalSpy changed(canvas, &MeasurementCanvas::changed);
    const auto widget = [&](QPointF p) { return canvas->imageTransform().map(p).toPoint(); };
    for (const QPointF& p : points)
        QTest::mouseClick(canvas, Qt::LeftButton, {}, widget(p));
    switch (Finish(finish)) {
        case Itself:
            break;
        case Enter:
            QTest::keyClick(canvas, Qt::Key_Return);
            break;
        case DoubleClick:
            // The last click above was the first press of the double click.
            QTest::mouseDClick(canvas, Qt::LeftButton, {}, widget(points.last()));
            break;
        case FirstPoint:
            QTest::mouseClick(canvas, Qt::LeftButton, {}, widget(points.first()) + QPoint(3, -2));
            break;
    }
    QVERIFY(!canvas->hasPendingPoint());
    QVERIFY(!canvas->counting());
    QCOMPARE(canvas->marks().size(), 1);
    const MeasurementMark mark = canvas->marks().first();
    QCOMPARE(int(mark.kind), kind);
    QCOMPARE(mark.vertexCount(), points.size());
    QVERIFY(changed.count() >= 1);

    // Clicks land on whole widget pixels: within half a widget pixel of the points meant.
    const double tolerance = 0.75 / canvas->imageTransform().m11();
    for (int i = 0; i < points.size(); ++i)
        QVERIFY2(QLineF(mark.vertices().at(i), points.at(i)).length() <= tolerance,
                 qPrintable(QString::number(i)));
    const MeasurementResult result = measurementResult(mark, 1, 0.5, false);
    QCOMPARE(result.unit, unit);
    QVERIFY2(qAbs(result.value - value) <= value * 0.01, qPrintable(QString::number(result.value)));
    if (perimeter > 0) {
        QVERIFY(result.perimeter);
        QVERIFY2(qAbs(*result.perimeter - perimeter) <= perimeter * 0.01,
                 qPrintable(QString::number(*result.perimeter)));
    } else {
        QVERIFY(!result.perimeter);
    }
    // The next mark of the same tool starts afresh.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, widget({120, 90}));
    QCOMPARE(canvas->marks().size(), kind == MeasurementMark::Counter ? 2 : 1);
}

void TestMeasurementCanvas::pathsNeedTheirPoints() {
    // A polygon of two points and a polyline of one are not done yet; Escape drops them.
    canvas->setTool(MeasurementMark::Polygon, false);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(50, 50));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(150, 50));
    QTest::keyClick(canvas, Qt::Key_Return);
    QVERIFY(canvas->marks().isEmpty());
    QCOMPARE(canvas->pendingPoints().size(), 2);
    // A second click closer than two image pixels to the last is not a new vertex.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(150.5, 50));
    QCOMPARE(canvas->pendingPoints().size(), 2);
    QTest::keyClick(canvas, Qt::Key_Escape);
    QVERIFY(!canvas->hasPendingPoint());

    canvas->setTool(MeasurementMark::Polyline, false);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(50, 50));
    QTest::keyClick(canvas, Qt::Key_Return);
    QVERIFY(canvas->marks().isEmpty());
    // Another tool drops what was begun.
    canvas->setTool(MeasurementMark::Distance, false);
    QVERIFY(!canvas->hasPendingPoint());

    // Angles and counters need no scale; lengths and areas do.
    canvas->setScale(0, false);
    QCOMPARE(
        canvas->markText(MeasurementMark::path(MeasurementMark::Angle, {{10, 0}, {0, 0}, {0, 10}})),
        QString("90,0°"));
    QCOMPARE(canvas->markText(MeasurementMark::path(MeasurementMark::Counter, {{1, 1}, {5, 5}})),
             QString("2 шт."));
    QCOMPARE(canvas->markText(
                 MeasurementMark::path(MeasurementMark::Polygon, {{0, 0}, {10, 0}, {10, 10}})),
             QString("Нужна калибровка"));
}

void TestMeasurementCanvas::loupeWhileDragging() {
    QImage image = grey(400, 300);
    image.setPixelColor(100, 100, Qt::red);
    canvas->setImage(image);
    canvas->restoreMarks({mark({100, 100}, {200, 100})}, -1);
    QVERIFY(!canvas->loupe());

    QTest::mousePress(canvas, Qt::LeftButton, {}, at(100, 100));
    std::optional<Loupe> loupe = canvas->loupe();
    QVERIFY(loupe);
    QCOMPARE(loupe->source.center(), QPointF(100, 100));
    // Two widget pixels per image pixel in the view: the loupe enlarges four times more.
    QCOMPARE(loupe->magnification, 4.0);
    QCOMPARE(loupe->target.width() / loupe->source.width(), 8.0);
    QVERIFY(QRectF(canvas->rect()).contains(loupe->target));
    QVERIFY(!loupe->target.contains(QPointF(at(100, 100))));  // beside the pointer, not under it

    // The red pixel sits right below and to the right of the cross-hair's centre, 8 × 8 wide.
    const QImage shot = canvas->grab().toImage();
    const QPointF c = loupe->target.center();
    QCOMPARE(shot.pixelColor((c + QPointF(4, 4)).toPoint()), QColor(Qt::red));
    QCOMPARE(shot.pixelColor((c + QPointF(-4, 4)).toPoint()), QColor(128, 128, 128));

    // It follows the point, also where the point is pinned to the frame's edge.
    move(canvas, at(150, 120), Qt::LeftButton);
    QCOMPARE(canvas->loupe()->source.center(), QPointF(150, 120));
    move(canvas, QPoint(-40, 300), Qt::LeftButton);
    QCOMPARE(canvas->loupe()->source.center(), canvas->marks().first().a);
    QCOMPARE(canvas->marks().first().a.x(), 0.0);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(-40, 300));
    QVERIFY(!canvas->loupe());

    // At zoom 8 one image pixel is 16 widget pixels already: the loupe adds the least, 4 times.
    canvas->setZoom(8);
    QTest::mousePress(canvas, Qt::LeftButton, {},
                      canvas->imageTransform().map(canvas->marks().first().b).toPoint());
    QVERIFY(canvas->loupe());
    QCOMPARE(canvas->loupe()->magnification, 4.0);
    QTest::mouseRelease(canvas, Qt::LeftButton);

    // In a small view the loupe enlarges up to 8 times.
    canvas->setZoom(1);
    canvas->setImage(grey(4000, 3000));
    canvas->restoreMarks({mark({2000, 1500}, {3000, 1500})}, -1);
    QTest::mousePress(canvas, Qt::LeftButton, {},
                      canvas->imageTransform().map(QPointF(2000, 1500)).toPoint());
    QVERIFY(canvas->loupe());
    QCOMPARE(canvas->loupe()->magnification, 8.0);
    QTest::mouseRelease(canvas, Qt::LeftButton);
}

void TestMeasurementCanvas::arrowsNudgeTheSelectedPoint() {
    QSignalSpy changed(canvas, &MeasurementCanvas::changed);
    // Without a grabbed point the arrows move nothing.
    canvas->restoreMarks({mark({100, 100}, {397, 1})}, 0);
    QTest::keyClick(canvas, Qt::Key_Right);
    QCOMPARE(canvas->marks().first().b, QPointF(397, 1));
    QCOMPARE(changed.count(), 0);

    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(397, 1));
    QCOMPARE(canvas->selectedVertex(), 1);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(canvas, Qt::Key_Right);
    QTest::keyClick(canvas, Qt::Key_Up);
    QTest::keyClick(canvas, Qt::Key_Up);
    QCOMPARE(canvas->marks().first().b, QPointF(399, 0));  // one image pixel a key, pinned
    QTest::keyClick(canvas, Qt::Key_Down);
    QTest::keyClick(canvas, Qt::Key_Left);
    QCOMPARE(canvas->marks().first().b, QPointF(398, 1));
    QCOMPARE(canvas->marks().first().a, QPointF(100, 100));
    QCOMPARE(changed.count(), 7);

    // After placing a mark its last point is the one the arrows move.
    canvas->setTool(MeasurementMark::Angle, false);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(50, 200));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(100, 200));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(100, 150));
    QCOMPARE(canvas->selectedIndex(), 1);
    QTest::keyClick(canvas, Qt::Key_Left);
    QCOMPARE(canvas->marks().at(1).points.at(2), QPointF(99, 150));
}

void TestMeasurementCanvas::undoPutsRemovalsBack() {
    const QList<MeasurementMark> three{mark({10, 10}, {100, 10}), mark({10, 50}, {100, 50}),
                                       mark({10, 90}, {100, 90})};
    canvas->restoreMarks(three, 1);
    QVERIFY(!canvas->canUndo());
    QTest::keyClick(canvas, Qt::Key_Delete);
    QCOMPARE(canvas->marks().size(), 2);
    // A mark added since stays; the removed one goes back to its place.
    canvas->setTool(MeasurementMark::Distance, false);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(200, 200));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(300, 200));
    QCOMPARE(canvas->marks().size(), 3);
    QSignalSpy changed(canvas, &MeasurementCanvas::changed);
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(canvas->marks().size(), 4);
    QCOMPARE(canvas->marks().at(1).a, QPointF(10, 50));
    QCOMPARE(canvas->marks().at(3).a, QPointF(200, 200));
    QCOMPARE(canvas->selectedIndex(), 1);
    QVERIFY(!canvas->canUndo());

    canvas->removeAll();
    QVERIFY(canvas->marks().isEmpty());
    canvas->undo();
    QCOMPARE(canvas->marks().size(), 4);
    QCOMPARE(canvas->marks().at(2).a, QPointF(10, 90));

    // Starting over forgets what was removed.
    canvas->removeSelected();
    QVERIFY(canvas->canUndo());
    canvas->clear();
    QVERIFY(!canvas->canUndo());
    canvas->removeSelected();
    canvas->setImage(grey(400, 300));
    QVERIFY(!canvas->canUndo());
}

void TestMeasurementCanvas::photoMarksAreNumberedWithTicks() {
    // The same horizontal distance on a small and a large frame: the large photo's lines and
    // end ticks are as much thicker and longer as its font is larger.
    // Even widths sit on a pixel edge, odd ones on a pixel centre.
    const auto measure = [&](QSize size, double offset) {
        canvas->setImage(grey(size.width(), size.height()));
        canvas->setScale(0.5, false);
        const double y = size.height() / 2.0 + offset;
        canvas->restoreMarks({mark({100, y}, {size.width() - 100.0, y})}, -1);
        const QImage image = canvas->annotated("x");
        const QRgb background = qRgb(128, 128, 128);
        int lineRows = 0, tickRows = 0;
        for (int row = 0; row < size.height(); ++row) {
            lineRows += image.pixel(size.width() / 4, row) != background ? 1 : 0;
            tickRows += image.pixel(100, row) != background ? 1 : 0;
        }
        return std::pair<int, int>(lineRows, tickRows);
    };
    const auto [smallLine, smallTick] = measure(QSize(640, 480), 0);
    const auto [largeLine, largeTick] = measure(QSize(2592, 1944), 0.5);
    QCOMPARE(smallLine, 4);
    QCOMPARE(largeLine, 9);
    QVERIFY2(smallTick >= 2 * 6 && smallTick > smallLine * 2,
             qPrintable(QString::number(smallTick)));
    QVERIFY2(largeTick >= 43, qPrintable(QString::number(largeTick)));  // two half-fonts long

    // Each label starts with the mark's number: the second mark's box is as wide as "2 · 100,00
    // мкм" plus its padding.
    canvas->setImage(grey(640, 480));
    canvas->setScale(0.5, false);
    canvas->restoreMarks({mark({100, 100}, {300, 100}), mark({100, 300}, {300, 300})}, -1);
    const QImage image = canvas->annotated("x");
    int left = -1, right = -1;
    for (int x = 200; x < 640; ++x) {
        if (qGray(image.pixel(x, 275)) < 80) {
            left = left < 0 ? x : left;
            right = x;
        }
    }
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double numbered = metrics.horizontalAdvance(QStringLiteral("2 · 100,00 мкм")) + 16;
    QVERIFY2(qAbs(right - left + 1 - numbered) <= 2,
             qPrintable(QStringLiteral("%1 against %2").arg(right - left + 1).arg(numbered)));
}

void TestMeasurementCanvas::scaleBarIsDrawnByItsPainter() {
    canvas->setImage(grey(640, 480));
    canvas->setScale(0.25, false);
    canvas->restoreMarks({mark({100, 100}, {300, 100})}, -1);
    QRect frameSeen;
    double scaleSeen = 0;
    canvas->setScaleBarPainter([&](QPainter& painter, const QRect& frame, double micronsPerPixel) {
        frameSeen = frame;
        scaleSeen = micronsPerPixel;
        painter.fillRect(QRect(frame.right() - 50, frame.bottom() - 10, 40, 4), Qt::black);
    });
    const QImage image = canvas->annotated("x");
    QCOMPARE(frameSeen, QRect(0, 0, 640, 480));
    QCOMPARE(scaleSeen, 0.25);
    QCOMPARE(image.pixelColor(620, 470), QColor(Qt::black));
}

void TestMeasurementCanvas::selfCrossingOutlineIsRefused() {
    // A bow-tie: the shoelace formula would give 0. Closing it is refused with the reason on the
    // canvas, and the outline stays open to be corrected.
    canvas->setScale(0.5, false);
    canvas->setTool(MeasurementMark::Polygon, false);
    for (const QPointF& p : QList<QPointF>{{100, 100}, {150, 150}, {150, 100}, {100, 150}})
        QTest::mouseClick(canvas, Qt::LeftButton, {}, at(p.x(), p.y()));
    QTest::keyClick(canvas, Qt::Key_Return);
    QVERIFY(canvas->marks().isEmpty());
    QCOMPARE(canvas->notice(), QString("Контур пересекает сам себя"));
    QCOMPARE(canvas->pendingPoints().size(), 4);
    QTest::keyClick(canvas, Qt::Key_Escape);
    QVERIFY(canvas->notice().isEmpty());

    // A square closes; dragging a corner across the opposite side is refused and the corner
    // stays, nudging it there too.
    const QList<QPointF> square{{100, 100}, {150, 100}, {150, 150}, {100, 150}};
    for (const QPointF& p : square)
        QTest::mouseClick(canvas, Qt::LeftButton, {}, at(p.x(), p.y()));
    QTest::keyClick(canvas, Qt::Key_Return);
    QCOMPARE(canvas->marks().size(), 1);
    QVERIFY(canvas->notice().isEmpty());
    QTest::mousePress(canvas, Qt::LeftButton, {}, at(100, 150));
    move(canvas, at(170, 120), Qt::LeftButton);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(170, 120));
    QCOMPARE(canvas->marks().first().points, square);
    QCOMPARE(canvas->notice(), QString("Контур пересекает сам себя"));
    QCOMPARE(measurementResult(canvas->marks().first(), 1, 0.5, false).value, 625.0);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(100, 150));
    QCOMPARE(canvas->selectedVertex(), 3);
    for (int i = 0; i < 60; ++i)
        canvas->nudgeSelected(1, 0);
    QCOMPARE(canvas->marks().first().points.last(), QPointF(149, 150));
    QVERIFY(!canvas->notice().isEmpty());

    QVERIFY(!polygonCrossesItself(square));
    QVERIFY(polygonCrossesItself({{0, 0}, {10, 10}, {10, 0}, {0, 10}}));
    QVERIFY(!polygonCrossesItself({{0, 0}, {10, 10}, {10, 0}}));  // a triangle cannot
    QVERIFY(!polygonCrossesItself({{0, 0}, {10, 0}, {10, 10}, {5, 2}, {0, 10}}));  // concave
    QVERIFY(polygonCrossesItself({{0, 0}, {10, 0}, {10, 10}, {5, -2}, {0, 10}}));
}

void TestMeasurementCanvas::grabRadiusShrinksWithZoom_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<bool>("grabbed");  // by a Shift press 9 widget pixels beside the point
    QTest::newRow("fit: 12 pixels") << 1.0 << true;
    QTest::newRow("zoom 2: 8,5 pixels") << 2.0 << false;
    QTest::newRow("zoom 8: 6 pixels") << 8.0 << false;
}

void TestMeasurementCanvas::grabRadiusShrinksWithZoom() {
    QFETCH(double, zoom);
    QFETCH(bool, grabbed);
    canvas->setZoom(zoom);
    canvas->setTool(MeasurementMark::Counter, false);
    const QPoint point = canvas->imageTransform().map(QPointF(320, 240)).toPoint();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, point);
    QTest::keyClick(canvas, Qt::Key_Return);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, point + QPoint(9, 0));
    int points = 0;
    for (const MeasurementMark& mark : canvas->marks())
        points += mark.points.size();
    QCOMPARE(points, grabbed ? 1 : 2);
}

void TestMeasurementCanvas::denseCountingCountsEveryClick_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("spacing");  // image pixels between two clicks
    // 3 image pixels are 6 widget pixels at fit and 24 zoomed in, both inside the grab radius of
    // the old rule at fit.
    QTest::newRow("fit") << 1.0 << 3.0;
    QTest::newRow("zoom 4") << 4.0 << 1.0;
}

void TestMeasurementCanvas::denseCountingCountsEveryClick() {
    QFETCH(double, zoom);
    QFETCH(double, spacing);
    canvas->setZoom(zoom);
    canvas->setTool(MeasurementMark::Counter, false);
    const auto widget = [&](QPointF p) { return canvas->imageTransform().map(p).toPoint(); };
    for (int i = 0; i < 8; ++i)
        QTest::mouseClick(canvas, Qt::LeftButton, {}, widget({200 + i * spacing, 150}));
    QCOMPARE(canvas->marks().size(), 1);
    QCOMPARE(canvas->marks().first().points.size(), 8);
    QCOMPARE(canvas->markText(canvas->marks().first()), QString("8 шт."));

    // Shift grabs a counted point instead; the count stays.
    QTest::mousePress(canvas, Qt::LeftButton, Qt::ShiftModifier, widget({200 + 2 * spacing, 150}));
    move(canvas, widget({200 + 2 * spacing, 180}), Qt::LeftButton);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::ShiftModifier,
                        widget({200 + 2 * spacing, 180}));
    QCOMPARE(canvas->marks().first().points.size(), 8);
    QVERIFY(qAbs(canvas->marks().first().points.at(2).y() - 180) < 1);

    // A class of its own ends the count; the colours follow the classes.
    canvas->setCounterColours({Qt::red, Qt::green});
    canvas->setCounterGroup(1);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, widget({300, 100}));
    QCOMPARE(canvas->marks().size(), 2);
    QCOMPARE(canvas->marks().at(1).group, 1);
    QCOMPARE(canvas->marks().first().group, 0);
    canvas->setCounterGroup(0);

    // Another tool's click beside a counted point of a counter not selected starts its own mark.
    QTest::keyClick(canvas, Qt::Key_Return);
    canvas->setSelectedIndex(-1);
    canvas->setTool(MeasurementMark::Distance, false);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, widget({200, 150}));
    QVERIFY(canvas->hasPendingPoint());
    QCOMPARE(canvas->marks().first().points.first(), QPointF(200, 150));
}

void TestMeasurementCanvas::crowdedLabelsDoNotOverlap() {
    // Marks on top of one another, an angle inside an area, a counter on a segment: no two label
    // boxes meet, none covers a mark's end, each stays in the frame.
    canvas->setScale(0.5, false);
    const QList<MeasurementMark> marks = {
        mark({100, 100}, {200, 100}),
        mark({100, 102}, {200, 102}),
        mark({100, 104}, {200, 104}, MeasurementMark::Diameter),
        MeasurementMark::path(MeasurementMark::Polygon,
                              {{90, 60}, {210, 60}, {210, 140}, {90, 140}}),
        MeasurementMark::path(MeasurementMark::Angle, {{160, 100}, {150, 100}, {150, 90}}),
        MeasurementMark::path(MeasurementMark::Counter, {{140, 100}, {145, 101}, {150, 102}}),
        mark({380, 5}, {399, 0}),
    };
    canvas->restoreMarks(marks, -1);
    for (const bool numbers : {false, true}) {
        canvas->setNumbersOnly(numbers);
        const QList<QRectF> boxes = canvas->labelBoxes();
        QCOMPARE(boxes.size(), marks.size());
        const QRectF frame = canvas->imageTransform().mapRect(QRectF(0, 0, 400, 300));
        for (int i = 0; i < boxes.size(); ++i) {
            QVERIFY2(frame.contains(boxes.at(i)), qPrintable(QString::number(i)));
            for (int j = i + 1; j < boxes.size(); ++j)
                QVERIFY2(!boxes.at(i).intersects(boxes.at(j)),
                         qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
            for (const MeasurementMark& m : marks)
                for (const QPointF& end : m.vertices())
                    QVERIFY2(!boxes.at(i).contains(canvas->imageTransform().map(end)),
                             qPrintable(QString::number(i)));
        }
    }
    // Numbers only: the boxes hold the number alone and are narrower.
    canvas->setNumbersOnly(false);
    const double wide = canvas->labelBoxes().first().width();
    canvas->setNumbersOnly(true);
    QVERIFY(canvas->labelBoxes().first().width() < wide / 2);
    canvas->grab();  // paints with the placed labels
}

QTEST_MAIN(TestMeasurementCanvas)
#include "tst_measurement_canvas.moc"
