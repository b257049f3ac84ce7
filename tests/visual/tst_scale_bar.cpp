// The scale bar's choice of length, its label, where it is painted and how it is burned into a
// photo with the scale in the PNG's text chunks.
#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QtTest>

#include <cmath>

#include "visual/scale_bar.h"

namespace {

// Whiter than any specimen grey used below: the bar's fill.
bool isBar(QColor c) {
    return c.red() > 240 && c.green() > 240 && c.blue() > 240;
}

bool isOutline(QColor c) {
    return c.red() < 60 && c.green() < 60 && c.blue() < 60;
}

}  // namespace

class TestScaleBar : public QObject {
    Q_OBJECT
private slots:
    void lengthTable_data() {
        QTest::addColumn<double>("pixelsPerMicron");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("microns");
        QTest::addColumn<double>("pixels");
        QTest::addColumn<QString>("label");
        // Photos at the camera's resolution (the virtual microscope's scales).
        QTest::newRow("1920 photo") << 6.0 << 1920.0 << 50.0 << 300.0 << "50 мкм";
        QTest::newRow("1280 photo") << 4.0 << 1280.0 << 50.0 << 200.0 << "50 мкм";
        QTest::newRow("640 photo") << 2.0 << 640.0 << 50.0 << 100.0 << "50 мкм";
        // On screen: 1920 × 1080 fitted into 800 pixels (scale 5/12) and zoomed.
        QTest::newRow("fit") << 2.5 << 800.0 << 50.0 << 125.0 << "50 мкм";
        QTest::newRow("zoom 2") << 5.0 << 800.0 << 20.0 << 100.0 << "20 мкм";
        QTest::newRow("zoom 4") << 10.0 << 800.0 << 20.0 << 200.0 << "20 мкм";
        QTest::newRow("exactly a quarter") << 1.0 << 400.0 << 100.0 << 100.0 << "100 мкм";
        QTest::newRow("just under") << 1.0 << 399.0 << 50.0 << 50.0 << "50 мкм";
        QTest::newRow("millimetres") << 1.0 << 1000.0 << 200.0 << 200.0 << "0,2 мм";
        QTest::newRow("half a millimetre") << 0.4 << 2000.0 << 1000.0 << 400.0 << "1 мм";
        QTest::newRow("centimetres") << 0.01 << 1000.0 << 20000.0 << 200.0 << "20 мм";
        QTest::newRow("below a micrometre") << 100.0 << 250.0 << 0.5 << 50.0 << "0,5 мкм";
        QTest::newRow("shortest") << 1000.0 << 400.0 << 0.1 << 100.0 << "0,1 мкм";
        // Beyond the series' end the longest is kept, even under a tenth.
        QTest::newRow("longest") << 0.0001 << 1000.0 << 50000.0 << 5.0 << "50 мм";
    }
    void lengthTable() {
        QFETCH(double, pixelsPerMicron);
        QFETCH(double, width);
        QFETCH(double, microns);
        QFETCH(double, pixels);
        QFETCH(QString, label);
        const std::optional<ScaleBar::Length> length = ScaleBar::choose(pixelsPerMicron, width);
        QVERIFY(length);
        QCOMPARE(length->microns, microns);
        QVERIFY2(qAbs(length->pixels - pixels) < 1e-6, qPrintable(QString::number(length->pixels)));
        QCOMPARE(length->label, label);
    }

    void nothingFits_data() {
        QTest::addColumn<double>("pixelsPerMicron");
        QTest::addColumn<double>("width");
        QTest::newRow("too fine") << 1000.0 << 100.0;
        QTest::newRow("no scale") << 0.0 << 800.0;
        QTest::newRow("negative") << -2.0 << 800.0;
        QTest::newRow("not a number") << double(NAN) << 800.0;
        QTest::newRow("infinite") << double(INFINITY) << 800.0;
        QTest::newRow("no width") << 2.0 << 0.0;
    }
    void nothingFits() {
        QFETCH(double, pixelsPerMicron);
        QFETCH(double, width);
        QVERIFY(!ScaleBar::choose(pixelsPerMicron, width));
    }

    // Inside the series, 1-2-5 steps keep every bar between a tenth and a quarter of the width.
    void betweenATenthAndAQuarter() {
        for (double ppm = 0.002; ppm < 200; ppm *= 1.07) {
            const std::optional<ScaleBar::Length> length = ScaleBar::choose(ppm, 1000);
            QVERIFY(length);
            QVERIFY2(length->pixels <= 250 + 1e-6 && length->pixels >= 100 - 1e-6,
                     qPrintable(QString("%1 px/µm: %2 px").arg(ppm).arg(length->pixels)));
        }
    }

    void paintedInTheCornerWithAnOutline() {
        for (QColor specimen : {QColor(Qt::white), QColor(Qt::black), QColor(128, 128, 128)}) {
            QImage image(800, 600, QImage::Format_RGB32);
            image.fill(specimen);
            const ScaleBar::Length length{50, 125, QStringLiteral("50 мкм")};
            const QRectF area(100, 50, 600, 500);
            QPainter painter(&image);
            ScaleBar::paint(painter, area, length);
            painter.end();
            const QRectF bar = ScaleBar::barRect(area, length);
            QCOMPARE(bar, QRectF(700 - 16 - 125, 550 - 16 - 4, 125, 4));
            const int row = int(bar.center().y());
            int white = 0;
            for (int x = 0; x < image.width(); ++x)
                white += isBar(image.pixelColor(x, row)) ? 1 : 0;
            if (specimen != Qt::white)
                QVERIFY2(qAbs(white - 125) <= 1, qPrintable(QString::number(white)));
            // The dark edge just outside the bar shows on any background.
            QVERIFY(isOutline(image.pixelColor(int(bar.left()) - 1, row)));
            QVERIFY(isOutline(image.pixelColor(int(bar.right()), row)));
            // The label stands above the bar, within the area.
            bool labelled = false;
            for (int y = int(bar.top()) - 22; y < int(bar.top()) - 2; ++y)
                for (int x = int(bar.left()); x < int(area.right()); ++x)
                    labelled |= isBar(image.pixelColor(x, y)) && specimen != Qt::white;
            if (specimen != Qt::white)
                QVERIFY(labelled);
        }
    }

    void burnedIntoAPhotoWithItsScale() {
        QImage frame(1920, 1080, QImage::Format_RGB32);
        frame.fill(QColor(90, 60, 120));
        const QImage photo = ScaleBar::burnedIn(frame, 1 / 6.0);
        QCOMPARE(photo.size(), frame.size());
        QCOMPARE(frame.pixelColor(1800, 1040), QColor(90, 60, 120));  // the original is untouched
        // 50 µm at 6 pixels per micrometre, at twice the screen's proportions (1080 / 540).
        const double unit = ScaleBar::unitFor(photo.size());
        QCOMPARE(unit, 2.0);
        const QRectF bar = ScaleBar::barRect(QRectF(photo.rect()), {50, 300, QString()}, unit);
        int white = 0;
        for (int x = 0; x < photo.width(); ++x)
            white += isBar(photo.pixelColor(x, int(bar.center().y()))) ? 1 : 0;
        QVERIFY2(qAbs(white - 300) <= 1, qPrintable(QString::number(white)));
        QCOMPARE(bar.right(), 1920 - 32.0);

        QImage tagged = photo;
        ScaleBar::setScaleText(tagged, 1 / 6.0, 40, QStringLiteral("2025-03-14T09:26:53Z"));
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        QVERIFY(tagged.save(&png, "PNG"));
        QImage read;
        QVERIFY(read.loadFromData(png.data(), "PNG"));
        QVERIFY(qAbs(read.text(QStringLiteral("MicronsPerPixel")).toDouble() - 1 / 6.0) < 1e-11);
        QCOMPARE(read.text(QStringLiteral("Objective")), QStringLiteral("40"));
        QCOMPARE(read.text(QStringLiteral("CalibrationDate")),
                 QStringLiteral("2025-03-14T09:26:53Z"));
        QVERIFY(png.data().contains("tEXtMicronsPerPixel"));

        // Without a scale, or with one too fine for any length, the frame stays as it is.
        QCOMPARE(ScaleBar::burnedIn(frame, 0), frame);
        QCOMPARE(ScaleBar::burnedIn(frame, 1e-7), frame);
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestScaleBar test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scale_bar.moc"
