#include <QApplication>
#include <QPainter>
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
        QVERIFY(preview.image.isNull());
        QCOMPARE(preview.zoom, 1.0);
        QCOMPARE(preview.rotation, 0);
        QVERIFY(!preview.waiting);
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
        preview.image = codedImage(1280, 720);
        preview.rotation = rotation;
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

    void zoomGrowsAroundTheCentre() {
        Preview preview;
        preview.resize(800, 600);
        preview.image = codedImage(1280, 720);
        preview.zoom = 4;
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
        preview.zoom = 2;
        preview.rotation = 90;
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
        preview.waiting = waiting;
        // A frame that is taken away again (the end of a session) leaves the placeholder.
        preview.image = codedImage(64, 48);
        paint(preview);
        preview.image = QImage();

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
        preview.zoom = zoom;
        preview.rotation = rotation;
        preview.image = codedImage(frame.width(), frame.height());
        QVERIFY(!preview.image.hasAlphaChannel());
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
            preview.image = frame;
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

    void roundedFrame() {
        Preview preview;
        preview.resize(400, 260);
        preview.image = codedImage(400, 260);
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
