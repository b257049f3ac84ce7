#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

#include "capture/preview.h"
#include "text_recorder.h"
#include "visual/brand_typography.h"

namespace {

const QColor background(0x14, 0x20, 0x2b);

// Red encodes the image column, green the row, blue marks the top-left quarter: any screen
// pixel tells which image point it shows.
QImage codedImage(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(
                x, y,
                qRgb(x * 255 / (w - 1), y * 255 / (h - 1), (x < w / 2 && y < h / 2) ? 255 : 0));
    return image;
}

QImage paint(Preview& preview) {
    QImage image(preview.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    preview.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Bounds of the painted frame: pixels that are neither the dark fill nor outside the clip.
QRect frameBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && c != background)
                bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

bool near(QRect a, QRect b, int tolerance = 1) {
    return qAbs(a.left() - b.left()) <= tolerance && qAbs(a.top() - b.top()) <= tolerance &&
           qAbs(a.right() - b.right()) <= tolerance && qAbs(a.bottom() - b.bottom()) <= tolerance;
}

// The image point shown at a screen pixel of a coded image of w × h.
QPointF shownPoint(const QImage& screen, QPoint at, int w, int h) {
    const QColor c = screen.pixelColor(at);
    return QPointF(c.red() * (w - 1) / 255.0, c.green() * (h - 1) / 255.0);
}

int distance(QColor a, QColor b) {
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

QRect boundsOf(const QImage& image, QColor colour, int tolerance) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (distance(image.pixelColor(x, y), colour) <= tolerance)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

QString joined(const QList<TextRecorder::Text>& texts, const QFont& font) {
    QStringList parts;
    for (const TextRecorder::Text& t : texts)
        if (t.font.family() == font.family() && t.font.pointSizeF() == font.pointSizeF() &&
            t.font.pixelSize() == font.pixelSize())
            parts << t.text;
    return parts.join(' ').simplified();
}

}  // namespace

class TestPreview : public QObject {
    Q_OBJECT
private slots:
    void sizePolicy() {
        Preview preview;
        QCOMPARE(preview.minimumSize(), QSize(400, 260));
        QCOMPARE(preview.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(preview.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QVERIFY(preview.image().isNull());
        QCOMPARE(preview.zoom(), 1.0);
        QCOMPARE(preview.rotation(), 0);
        QVERIFY(!preview.isWaiting());
    }

    void fitWithBars_data() {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<QRect>("bounds");
        // 1280 × 720 in 800 × 600: scale 0.625 (bars above and below), or 600 / 1280 turned.
        QTest::newRow("0") << 0 << QRect(0, 75, 800, 450);
        QTest::newRow("90") << 90 << QRect(231, 0, 338, 600);
        QTest::newRow("180") << 180 << QRect(0, 75, 800, 450);
        QTest::newRow("270") << 270 << QRect(231, 0, 338, 600);
    }
    void fitWithBars() {
        QFETCH(int, rotation);
        QFETCH(QRect, bounds);
        Preview preview;
        preview.resize(800, 600);
        preview.setImage(codedImage(1280, 720));
        preview.setRotation(rotation);
        const QImage screen = paint(preview);
        QVERIFY2(near(frameBounds(screen), bounds),
                 qPrintable(QString("%1,%2 %3x%4")
                                .arg(frameBounds(screen).x())
                                .arg(frameBounds(screen).y())
                                .arg(frameBounds(screen).width())
                                .arg(frameBounds(screen).height())));
        // The widget centre shows the image centre.
        const QPointF centre = shownPoint(screen, QPoint(400, 300), 1280, 720);
        QVERIFY(qAbs(centre.x() - 640) < 8 && qAbs(centre.y() - 360) < 8);
        // The image's top-left quarter (blue) lands where the rotation turns it, clockwise.
        const QPoint quarter = rotation == 0     ? QPoint(200, 180)
                               : rotation == 90  ? QPoint(480, 150)
                               : rotation == 180 ? QPoint(600, 420)
                                                 : QPoint(320, 450);
        QCOMPARE(screen.pixelColor(quarter).blue(), 255);
        QCOMPARE(screen.pixelColor(QPoint(800, 600) - quarter).blue(), 0);
    }

    // A picture decoded smaller for the screen stands for the whole frame: the geometry is the
    // frame's, and the screen looks as it would with the full-size frame. At exactly the size
    // shown it is copied as it is.
    void reducedPictureStandsForTheFrame_data() {
        QTest::addColumn<QSize>("reduced");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<double>("zoom");
        QTest::newRow("at the size shown") << QSize(800, 450) << 0 << 1.0;
        QTest::newRow("a half") << QSize(640, 360) << 0 << 1.0;
        QTest::newRow("a half, turned") << QSize(640, 360) << 90 << 1.0;
        QTest::newRow("a half, enlarged") << QSize(640, 360) << 0 << 2.0;
    }
    void reducedPictureStandsForTheFrame() {
        QFETCH(QSize, reduced);
        QFETCH(int, rotation);
        QFETCH(double, zoom);
        const QImage full = codedImage(1280, 720);
        Preview whole;
        whole.resize(800, 600);
        whole.setImage(full);
        whole.setRotation(rotation);
        whole.setZoom(zoom);
        Preview small;
        small.resize(800, 600);
        small.setImage(full.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                       full.size());
        small.setRotation(rotation);
        small.setZoom(zoom);
        QCOMPARE(small.imageTransform(), whole.imageTransform());
        QCOMPARE(small.pixelShare(), whole.pixelShare());
        const QImage a = paint(whole), b = paint(small);
        QVERIFY(near(frameBounds(a), frameBounds(b)));
        for (const QPoint& p : {QPoint(200, 180), QPoint(380, 280), QPoint(620, 420)})
            QVERIFY2(distance(a.pixelColor(p), b.pixelColor(p)) <= 12,
                     qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    }

    void zoomGrowsAroundTheCentre() {
        Preview preview;
        preview.resize(800, 600);
        preview.setImage(codedImage(1280, 720));
        preview.setZoom(4);
        const QImage screen = paint(preview);
        // No bars any more: the frame covers the whole widget inside the rounded clip.
        QVERIFY(near(frameBounds(screen), QRect(0, 0, 800, 600)));
        QCOMPARE(screen.pixelColor(400, 2).alpha(), 255);
        QVERIFY(screen.pixelColor(400, 2) != background);
        QCOMPARE(screen.pixelColor(0, 0).alpha(), 0);  // the rounded corner cuts it
        // Scale 0.625 × 4 = 2.5: 100 screen pixels right of the centre are 40 image columns.
        for (QPoint offset : {QPoint(100, 0), QPoint(-200, 0), QPoint(0, 150), QPoint(0, -250)}) {
            const QPointF shown = shownPoint(screen, QPoint(400, 300) + offset, 1280, 720);
            QVERIFY2(qAbs(shown.x() - (640 + offset.x() / 2.5)) < 7 &&
                         qAbs(shown.y() - (360 + offset.y() / 2.5)) < 5,
                     qPrintable(QString("%1,%2").arg(shown.x()).arg(shown.y())));
        }
        // Zoom 2 with a quarter turn: scale 600 / 1280 × 2.
        preview.setZoom(2);
        preview.setRotation(90);
        const QImage turned = paint(preview);
        const QPointF shown = shownPoint(turned, QPoint(400, 300 + 75), 1280, 720);
        QVERIFY(qAbs(shown.x() - (640 + 75 / (600.0 / 1280 * 2))) < 7);
        QVERIFY(qAbs(shown.y() - 360) < 5);
    }

    void placeholderTexts_data() {
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("idle") << false << "Мир маленьких открытий"
                              << "Подключите Тессу кабелем USB и выберите камеру в настройках";
        QTest::newRow("waiting") << true << "Знакомимся с микроскопом…"
                                 << "Ещё немного — здесь появится изображение";
    }
    void placeholderTexts() {
        QFETCH(bool, waiting);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        Preview preview;
        preview.resize(640, 480);
        preview.setWaiting(waiting);
        // A frame that is taken away again (the end of a session) leaves the placeholder.
        preview.setImage(codedImage(64, 48));
        paint(preview);
        preview.setImage(QImage());

        TextRecorder recorder(preview.size());
        preview.render(&recorder, QPoint(), QRegion(), QWidget::DrawChildren);
        QFont titleFont;
        if (waiting) {
            titleFont = QFont("Segoe UI");
            titleFont.setPointSize(18);
        } else {
            titleFont = QFont(BrandTypography::family());
            titleFont.setPixelSize(26);
        }
        QFont subtitleFont("Segoe UI");
        subtitleFont.setPointSize(11);
        QCOMPARE(joined(recorder.texts, titleFont), title);
        QCOMPARE(joined(recorder.texts, subtitleFont), subtitle.simplified());
        for (const TextRecorder::Text& t : recorder.texts) {
            const bool isTitle = t.font.family() == titleFont.family() &&
                                 t.font.pixelSize() == titleFont.pixelSize() &&
                                 t.font.pointSizeF() == titleFont.pointSizeF();
            QCOMPARE(t.colour, isTitle ? QColor(0xee, 0xf5, 0xf5) : QColor(0xa4, 0xb7, 0xc0));
            if (isTitle)
                QCOMPARE(t.font.weight(), waiting ? QFont::DemiBold : QFont::Normal);
        }
    }

    void placeholderIsAnchoredAboveTheCentre() {
        const QColor ink(0x9d, 0xd4, 0xc8);
        const QColor titleInk(0xee, 0xf5, 0xf5);
        QList<QRect> drawings;
        for (QSize size : {QSize(800, 600), QSize(500, 300), QSize(1001, 777)}) {
            Preview preview;
            preview.resize(size);
            const QImage screen = paint(preview);
            const QPoint a(size.width() / 2, size.height() / 2 - 52);
            // The glow is brightest at A.
            QVERIFY(distance(screen.pixelColor(a + QPoint(0, -70)), QColor(0x23, 0x3f, 0x4a)) <
                    distance(screen.pixelColor(a + QPoint(0, -170)), QColor(0x23, 0x3f, 0x4a)));
            drawings << boundsOf(screen, ink, 24).translated(-a);
            // The title's pixels are centred horizontally in their band below the drawing.
            const QRect title =
                boundsOf(screen.copy(0, a.y() + 92, size.width(), 55), titleInk, 30);
            QVERIFY(!title.isEmpty());
            QVERIFY2(qAbs(title.center().x() - size.width() / 2) <= 3,
                     qPrintable(QString::number(title.center().x())));
        }
        QVERIFY(!drawings.first().isEmpty());
        // The microscope sits within the inner ring, the same for every size.
        QVERIFY(QRect(-61, -61, 122, 122).contains(drawings.first()));
        for (const QRect& drawing : drawings)
            QVERIFY(near(drawing, drawings.first()));
    }

    // Under an opaque frame the dark fill is left out, so whatever lay beneath the widget must
    // not show anywhere inside the rounded frame: not at the frame's soft edges, not in the
    // bars. Only the antialiased rounded corners may let it through.
    void opaqueFrameCoversEverything_data() {
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("rotation");
        QTest::newRow("fit") << QSize(800, 600) << QSize(1280, 720) << 1.0 << 0;
        QTest::newRow("fit turned") << QSize(800, 600) << QSize(1280, 720) << 1.0 << 90;
        QTest::newRow("odd sizes") << QSize(1001, 777) << QSize(1279, 719) << 1.0 << 270;
        QTest::newRow("exact fit") << QSize(640, 480) << QSize(640, 480) << 1.0 << 180;
        QTest::newRow("zoomed") << QSize(800, 600) << QSize(1280, 720) << 4.0 << 0;
        QTest::newRow("zoomed turned") << QSize(703, 411) << QSize(1920, 1080) << 2.25 << 90;
    }
    void opaqueFrameCoversEverything() {
        QFETCH(QSize, widget);
        QFETCH(QSize, frame);
        QFETCH(double, zoom);
        QFETCH(int, rotation);
        Preview preview;
        preview.resize(widget);
        preview.setZoom(zoom);
        preview.setRotation(rotation);
        preview.setImage(codedImage(frame.width(), frame.height()));
        QVERIFY(!preview.image().hasAlphaChannel());
        QList<QImage> shown;
        for (QColor beneath : {QColor(Qt::magenta), QColor(Qt::white)}) {
            QImage screen(widget, QImage::Format_ARGB32);
            screen.fill(beneath);
            preview.render(&screen, QPoint(), QRegion(), QWidget::DrawChildren);
            QPainter blank(&screen);  // the rounded corners
            blank.setCompositionMode(QPainter::CompositionMode_Source);
            for (QPoint corner :
                 {QPoint(0, 0), QPoint(widget.width() - 16, 0), QPoint(0, widget.height() - 16),
                  QPoint(widget.width() - 16, widget.height() - 16)})
                blank.fillRect(QRect(corner, QSize(16, 16)), Qt::transparent);
            shown << screen;
        }
        QCOMPARE(shown[0], shown[1]);
    }

    // With a known surround the view owns every pixel, corners included, so Qt need not
    // repaint the widgets beneath it for each frame.
    void surroundMakesTheViewOpaque() {
        Preview preview;
        preview.resize(400, 260);
        QVERIFY(!preview.testAttribute(Qt::WA_OpaquePaintEvent));
        preview.setSurround(Qt::white);
        QVERIFY(preview.testAttribute(Qt::WA_OpaquePaintEvent));
        for (const QImage& frame : {QImage(), codedImage(640, 480), codedImage(400, 260)}) {
            preview.setImage(frame);
            QList<QImage> shown;
            for (QColor beneath : {QColor(Qt::magenta), QColor(Qt::black)}) {
                QImage screen(preview.size(), QImage::Format_ARGB32);
                screen.fill(beneath);
                preview.render(&screen, QPoint(), QRegion(), QWidget::DrawChildren);
                shown << screen;
            }
            QCOMPARE(shown[0], shown[1]);
            QCOMPARE(shown[0].pixelColor(0, 0), QColor(Qt::white));
            QCOMPARE(shown[0].pixelColor(399, 259), QColor(Qt::white));
        }
        preview.setSurround(QColor());
        QVERIFY(!preview.testAttribute(Qt::WA_OpaquePaintEvent));
    }

    // The frame point under the pointer stays there when the zoom changes around it, whatever
    // the rotation and the mirror; the painted pixels agree with the mapping.
    void zoomKeepsThePointUnderThePointer_data() {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("mirrorH");
        QTest::addColumn<bool>("mirrorV");
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<double>("to");
        QTest::newRow("plain") << 0 << false << false << QPointF(600, 200) << 2.0;
        QTest::newRow("turned") << 90 << false << false << QPointF(450, 150) << 3.0;
        QTest::newRow("mirrored") << 0 << true << false << QPointF(150, 400) << 2.5;
        QTest::newRow("turned and flipped") << 270 << true << true << QPointF(380, 420) << 4.0;
        QTest::newRow("upside down") << 180 << false << true << QPointF(700, 480) << 1.75;
    }
    void zoomKeepsThePointUnderThePointer() {
        QFETCH(int, rotation);
        QFETCH(bool, mirrorH);
        QFETCH(bool, mirrorV);
        QFETCH(QPointF, anchor);
        QFETCH(double, to);
        Preview preview;
        preview.resize(800, 600);
        preview.setImage(codedImage(1280, 720));
        preview.setRotation(rotation);
        preview.setMirror(mirrorH, mirrorV);
        // From an already zoomed and panned view, so that both steps count.
        preview.zoomAtCentre(1.5);
        preview.panBy(QPointF(-40, 30));
        const QPointF before = preview.imageTransform().inverted().map(anchor);
        const QPointF shownBefore = shownPoint(paint(preview), anchor.toPoint(), 1280, 720);
        preview.zoomAt(to, anchor);
        QCOMPARE(preview.zoom(), to);
        const QPointF after = preview.imageTransform().inverted().map(anchor);
        QVERIFY2(QLineF(before, after).length() < 1e-6, qPrintable(QString("%1,%2 → %3,%4")
                                                                       .arg(before.x())
                                                                       .arg(before.y())
                                                                       .arg(after.x())
                                                                       .arg(after.y())));
        const QPointF shownAfter = shownPoint(paint(preview), anchor.toPoint(), 1280, 720);
        QVERIFY(QLineF(shownBefore, shownAfter).length() < 8);
        QVERIFY(QLineF(shownBefore, before).length() < 8);
    }

    // Wheel notches from fit keep the frame point under the pointer, near the bars as well: the
    // frame may keep a bar on the side where the pointer is while it grows; a pan closes it.
    void wheelFromFitKeepsThePoint_data() {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<QPointF>("pointer");
        // 1280 × 720 in 800 × 600 fits as 800 × 450 at y 75 (bars above and below); turned, as
        // 338 × 600 at x 231 (bars left and right). The pointer is 50 px inside the picture.
        QTest::newRow("centre") << 0 << QPointF(400, 300);
        QTest::newRow("near the top") << 0 << QPointF(400, 125);
        QTest::newRow("near the bottom") << 0 << QPointF(400, 475);
        QTest::newRow("near the left") << 0 << QPointF(50, 300);
        QTest::newRow("near the right") << 0 << QPointF(750, 300);
        QTest::newRow("top left corner") << 0 << QPointF(50, 125);
        QTest::newRow("turned, centre") << 90 << QPointF(400, 300);
        QTest::newRow("turned, near the left") << 90 << QPointF(281, 300);
        QTest::newRow("turned, near the right") << 90 << QPointF(519, 300);
        QTest::newRow("turned, near the top") << 90 << QPointF(400, 50);
        QTest::newRow("turned, bottom right corner") << 90 << QPointF(519, 550);
    }
    void wheelFromFitKeepsThePoint() {
        QFETCH(int, rotation);
        QFETCH(QPointF, pointer);
        Preview preview;
        preview.resize(800, 600);
        preview.setImage(codedImage(1280, 720));
        preview.setRotation(rotation);
        int steps = 0;
        while (preview.zoom() < preview.maxZoom()) {
            const QPointF point = preview.imageTransform().inverted().map(pointer);
            QWheelEvent notch(pointer, preview.mapToGlobal(pointer), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&preview, &notch);
            const QPointF now = preview.imageTransform().map(point);
            QVERIFY2(QLineF(now, pointer).length() <= 1.0,
                     qPrintable(QString("step %1 at zoom %2: %3,%4")
                                    .arg(steps + 1)
                                    .arg(preview.zoom())
                                    .arg(now.x())
                                    .arg(now.y())));
            QVERIFY(++steps <= 12);
        }
        QCOMPARE(steps, 12);
        // A push away from a bar stops where it is; one towards it closes it, for good.
        preview.panBy(QPointF(-1e5, -1e5));
        preview.panBy(QPointF(1e5, 1e5));
        QRectF shown = preview.imageTransform().mapRect(QRectF(0, 0, 1280, 720));
        QVERIFY(shown.contains(QRectF(0, 0, 800, 600)));
        preview.panBy(QPointF(-1e5, -1e5));
        shown = preview.imageTransform().mapRect(QRectF(0, 0, 1280, 720));
        QVERIFY(shown.contains(QRectF(0, 0, 800, 600)));
        // Back to fit, the frame is centred again and does not pan.
        preview.fit();
        const QTransform fitted = preview.imageTransform();
        preview.panBy(QPointF(30, 30));
        QCOMPARE(preview.imageTransform(), fitted);
    }

    // A zoomed frame pans up to its edges and no further; a fitted one does not move at all.
    void panStopsAtTheEdges_data() {
        QTest::addColumn<int>("rotation");
        QTest::newRow("0") << 0;
        QTest::newRow("90") << 90;
    }
    void panStopsAtTheEdges() {
        QFETCH(int, rotation);
        Preview preview;
        preview.resize(800, 600);
        preview.setImage(codedImage(1280, 720));
        preview.setRotation(rotation);
        const QTransform fitted = preview.imageTransform();
        preview.panBy(QPointF(300, -200));
        QCOMPARE(preview.imageTransform(), fitted);

        preview.zoomAtCentre(4);
        preview.panBy(QPointF(50, 0));  // inside the room: follows the pointer exactly
        const QPointF centre = preview.imageTransform().map(QPointF(640, 360));
        QVERIFY(QLineF(centre, QPointF(450, 300)).length() < 1e-6);
        for (QPointF push : {QPointF(1e5, 1e5), QPointF(-1e5, 1e5), QPointF(-1e5, -1e5)}) {
            preview.panBy(push);
            const QRectF shown = preview.imageTransform().mapRect(QRectF(0, 0, 1280, 720));
            QVERIFY(shown.contains(QRectF(0, 0, 800, 600)));
            // The edge in the direction of the push has reached the widget's edge.
            QVERIFY(qAbs(push.x() > 0 ? shown.left() : shown.right() - 800) < 1e-6);
            QVERIFY(qAbs(push.y() > 0 ? shown.top() : shown.bottom() - 600) < 1e-6);
            QVERIFY(near(frameBounds(paint(preview)), QRect(0, 0, 800, 600)));
        }
        // A rotation keeps the frame within its edges too.
        preview.setRotation((rotation + 90) % 360);
        const QRectF turned = preview.imageTransform().mapRect(QRectF(0, 0, 1280, 720));
        QVERIFY(turned.contains(QRectF(0, 0, 800, 600)));
        // Fit centres it again.
        preview.fit();
        QCOMPARE(preview.zoom(), 1.0);
        QVERIFY(
            QLineF(preview.imageTransform().map(QPointF(640, 360)), QPointF(400, 300)).length() <
            1e-6);
    }

    void zoomLimitAndCameraPixels_data() {
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<double>("maxZoom");
        QTest::addColumn<double>("fitShare");
        // 1920 wide in 400: fitted at 0.208, so 100 % of the pixels lies beyond 4 ×.
        QTest::newRow("large frame") << QSize(400, 260) << QSize(1920, 1080) << 4.8 << 400 / 1920.0;
        QTest::newRow("4 x fit") << QSize(800, 600) << QSize(1280, 720) << 4.0 << 0.625;
        QTest::newRow("small frame") << QSize(800, 600) << QSize(640, 480) << 4.0 << 1.25;
    }
    void zoomLimitAndCameraPixels() {
        QFETCH(QSize, widget);
        QFETCH(QSize, frame);
        QFETCH(double, maxZoom);
        QFETCH(double, fitShare);
        Preview preview;
        preview.resize(widget);
        preview.setImage(codedImage(frame.width(), frame.height()));
        QCOMPARE(preview.maxZoom(), maxZoom);
        QCOMPARE(preview.pixelShare(), fitShare);
        preview.zoomAtCentre(100);
        QCOMPARE(preview.zoom(), maxZoom);
        preview.zoomAtCentre(0.2);
        QCOMPARE(preview.zoom(), 1.0);
        // 100 %: one camera pixel on one screen pixel.
        preview.zoomAtCentre(preview.pixelZoom());
        if (preview.pixelZoom() >= 1)
            QCOMPARE(preview.pixelShare(), 1.0);
    }

    // The wheel, a drag and a double-click, as a user gives them.
    void mouseAndWheel() {
        Preview preview;
        preview.resize(800, 600);
        preview.setImage(codedImage(1920, 1080));
        // Zoomed far enough that the frame is taller than the widget: a fitted frame stays
        // centred on the axis where it is smaller than the widget.
        preview.zoomAtCentre(2);
        QSignalSpy changed(&preview, &Preview::viewChanged);
        const QPointF at(600, 200);
        const QPointF point = preview.imageTransform().inverted().map(at);
        QWheelEvent notch(at, preview.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&preview, &notch);
        QCOMPARE(preview.zoom(), 2.25);
        QVERIFY(QLineF(preview.imageTransform().inverted().map(at), point).length() < 1e-6);
        QCOMPARE(changed.count(), 1);

        // Double-click: from a zoom back to fit, then 100 % of the camera's pixels around the
        // pointer.
        QTest::mouseDClick(&preview, Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QCOMPARE(preview.zoom(), 1.0);
        const QPointF fitted = preview.imageTransform().inverted().map(at);
        QTest::mouseDClick(&preview, Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QCOMPARE(preview.pixelShare(), 1.0);
        QVERIFY(QLineF(preview.imageTransform().inverted().map(at), fitted).length() < 1e-6);
        // A drag moves the picture with the pointer.
        const QPointF under = preview.imageTransform().inverted().map(QPointF(400, 300));
        QTest::mousePress(&preview, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
        QTest::mouseMove(&preview, QPoint(350, 280));
        QTest::mouseRelease(&preview, Qt::LeftButton, Qt::NoModifier, QPoint(350, 280));
        QVERIFY(QLineF(preview.imageTransform().map(under), QPointF(350, 280)).length() < 1e-6);
        QTest::mouseDClick(&preview, Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QCOMPARE(preview.zoom(), 1.0);
        QVERIFY(
            QLineF(preview.imageTransform().map(QPointF(960, 540)), QPointF(400, 300)).length() <
            1e-6);
    }

    void mirrorFlipsTheFrame() {
        Preview preview;
        preview.resize(800, 600);
        preview.setImage(codedImage(1280, 720));
        preview.setMirror(true, false);
        QImage screen = paint(preview);
        // The top-left quarter (blue) now shows top right.
        QCOMPARE(screen.pixelColor(600, 180).blue(), 255);
        QCOMPARE(screen.pixelColor(200, 180).blue(), 0);
        preview.setMirror(false, true);
        screen = paint(preview);
        QCOMPARE(screen.pixelColor(200, 420).blue(), 255);
        QCOMPARE(screen.pixelColor(200, 180).blue(), 0);
        // Mirrored, then turned clockwise: the quarter goes from top right to bottom right.
        preview.setMirror(true, false);
        preview.setRotation(90);
        screen = paint(preview);
        QCOMPARE(screen.pixelColor(480, 450).blue(), 255);
    }

    void spaceIsReported() {
        Preview preview;
        QSignalSpy space(&preview, &Preview::spacePressed);
        QTest::keyClick(&preview, Qt::Key_Space);
        QCOMPARE(space.count(), 1);
        QTest::keyClick(&preview, Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(space.count(), 1);
        QCOMPARE(preview.focusPolicy(), Qt::StrongFocus);
    }

    // With a scale, a bar of the chosen length is drawn in the corner of the visible frame.
    void liveScaleBar() {
        Preview preview;
        preview.resize(800, 600);
        QImage plain(1280, 720, QImage::Format_RGB32);
        plain.fill(QColor(90, 60, 120));
        preview.setImage(plain);
        QVERIFY(paint(preview).pixelColor(700, 500) == QColor(90, 60, 120));
        QVERIFY(preview.scaleBarRect().isEmpty());
        preview.setMicronsPerPixel(0.25);
        // Fitted at 0.625: 2.5 screen pixels per µm, a quarter of 800 is 80 µm → 50 µm.
        QRectF bar = preview.scaleBarRect();
        QCOMPARE(bar.width(), 125.0);
        QCOMPARE(bar.right(), 800 - 16.0);
        QCOMPARE(bar.bottom(), 75 + 450 - 16.0);  // in the frame's corner, above the bar
        const QImage screen = paint(preview);
        int white = 0;
        for (int x = 0; x < 800; ++x)
            white += screen.pixelColor(x, int(bar.center().y())) == Qt::white ? 1 : 0;
        QVERIFY2(qAbs(white - 125) <= 1, qPrintable(QString::number(white)));
        // Zoom 4: 10 pixels per µm, 20 µm.
        preview.zoomAtCentre(4);
        QCOMPARE(preview.scaleBarRect().width(), 200.0);
        preview.setScaleBarShown(false);
        QVERIFY(preview.scaleBarRect().isEmpty());
    }

    void roundedFrame() {
        Preview preview;
        preview.resize(400, 260);
        preview.setImage(codedImage(400, 260));
        const QImage screen = paint(preview);
        QCOMPARE(screen.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(screen.pixelColor(399, 259).alpha(), 0);
        QCOMPARE(screen.pixelColor(200, 0).alpha(), 255);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestPreview test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preview.moc"
