#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

#include "capture/capture.h"
#include "panorama/panorama_dialog.h"

namespace {

QImage slide(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int v = 170 + int(random.bounded(40));
            row[x] = qRgb(v, v, v);
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < width * height / 3000; ++i) {
        painter.setBrush(QColor(60 + int(random.bounded(80)), 40, 120, 160));
        const double r = 6 + random.bounded(30);
        painter.drawEllipse(QPointF(random.bounded(width), random.bounded(height)), r, r);
    }
    return image;
}

}  // namespace

class TstPanoramaDialog : public QObject {
    Q_OBJECT

private slots:
    void tellsLossTakesBackAndSaves() {
        Capture capture;
        PanoramaDialog dialog(capture);
        auto* status = dialog.findChild<QLabel*>(QStringLiteral("panoramaStatus"));
        auto* undo = dialog.findChild<QPushButton*>(QStringLiteral("panoramaUndo"));
        auto* done = dialog.findChild<QPushButton*>(QStringLiteral("panoramaDone"));
        QVERIFY(status && undo && done);
        QVERIFY(!done->isEnabled());

        const QImage big = slide(1600, 600);
        for (int x = 0; x <= 480; x += 60)
            dialog.track(big.copy(QRect(x, 100, 640, 360)));
        const int placed = dialog.panorama().count();
        QVERIFY(placed >= 3);
        QVERIFY(done->isEnabled());

        // A jump onto a place never seen.
        dialog.track(slide(640, 360).mirrored(true, true));
        QCOMPARE(status->text(), QStringLiteral("Медленнее: потеряно место на препарате\n"
                                                "Вернитесь к уже снятому месту"));
        dialog.track(big.copy(QRect(420, 100, 640, 360)));
        QCOMPARE(dialog.panorama().state(), Panorama::State::Tracking);

        undo->click();
        QCOMPARE(dialog.panorama().count(), placed - 1);

        QImage saved;
        dialog.saver = [&](const QImage& mosaic, QString*) {
            saved = mosaic;
            return true;
        };
        done->click();
        QVERIFY(dialog.saved());
        QCOMPARE(saved.size(), dialog.panorama().bounds().size());
    }
};

QTEST_MAIN(TstPanoramaDialog)
#include "tst_panorama_dialog.moc"
