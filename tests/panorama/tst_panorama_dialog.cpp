#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

#include "capture/capture.h"
#include "panorama/panorama_dialog.h"
#include "synthetic_slide.h"

namespace {

QImage slide(int width, int height) {
    return syntheticSlide(width, height);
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
