/*
 * Drives the panorama window through its own buttons, from tracked frames to a saved or measured
 * mosaic. Frames are cut from one synthetic slide with large overlaps and handed to track(), so no
 * camera takes part. Pressing the done button starts work on another thread, and the tests then
 * either run the event loop until busy() turns false or hold that thread with semaphores to look
 * at the window in between. Several tests also check that the folder of tiles disappears when the
 * window closes or is destroyed.
 */
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "capture/capture.h"
#include "measurement/measurement_dialog.h"
#include "panorama/panorama_dialog.h"
#include "synthetic_slide.h"

namespace {

// The same default seed each time, so two calls with the same size give identical pictures.
QImage slide(int width, int height) {
    return syntheticSlide(width, height);
}

// A few frames of a slide moved right: three or more placed.
void scan(PanoramaDialog& dialog) {
    // x goes from 0 to 480 in steps of 60, which gives nine frames of 640 × 360. Neighbours share
    // 580 columns, and the last one ends at 1120, well inside the 1600.
    const QImage big = slide(1600, 600);
    for (int x = 0; x <= 480; x += 60)
        dialog.track(big.copy(QRect(x, 100, 640, 360)));
}

// What ImageJ reads of a file: "width height unit pixel-width".
QString imageJReads(const QString& file, const QString& folder) {
    // A null string means ImageJ could not be started here, and the caller turns it into a skip.
    // QSKIP would return only from this helper, not from the test.
    const QString jar = QStringLiteral("/usr/share/java/ij.jar");
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (!QFileInfo::exists(jar) || java.isEmpty() || xvfb.isEmpty())
        return QString();
    const QString macro = QDir(folder).filePath(QStringLiteral("scale.ijm"));
    QFile script(macro);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    script.write(
        "open(getArgument()); getPixelSize(u, pw, ph); "
        "print(getWidth() + \" \" + getHeight() + \" \" + u + \" \" + pw);\n");
    script.close();
    // ImageJ's open() needs a display; a headless JVM fails in it.
    QProcess imagej;
    imagej.start(xvfb, {QStringLiteral("-a"), java, QStringLiteral("-jar"), jar,
                        QStringLiteral("-batch"), macro, file});
    imagej.waitForFinished(180000);
    return QString::fromUtf8(imagej.readAllStandardOutput()).trimmed();
}

}  // namespace

// Each test builds its own Capture and dialog. Widgets are looked up by object name, so renaming
// one in the dialog breaks the test at run time, not at compile time.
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
        // With no frames there is nothing to blend.
        QVERIFY(!done->isEnabled());

        const QImage big = slide(1600, 600);
        for (int x = 0; x <= 480; x += 60)
            dialog.track(big.copy(QRect(x, 100, 640, 360)));
        // Not every frame need be placed, so the number is remembered and not assumed.
        const int placed = dialog.panorama().count();
        QVERIFY(placed >= 3);
        QVERIFY(done->isEnabled());

        // A jump onto a place never seen.
        dialog.track(slide(640, 360).mirrored(true, true));
        QCOMPARE(status->text(), QStringLiteral("Медленнее: потеряно место на препарате\n"
                                                "Вернитесь к уже снятому месту"));
        // 420 is one of the scanned positions (7 × 60), so this is a true return to a known place
        // and tracking should resume.
        dialog.track(big.copy(QRect(420, 100, 640, 360)));
        QCOMPARE(dialog.panorama().state(), Panorama::State::Tracking);

        undo->click();
        // One less than after the scan: neither the jump nor the return may have added a frame.
        QCOMPARE(dialog.panorama().count(), placed - 1);

        QImage saved;
        // Takes the place of writing files, so the mosaic itself can be looked at.
        dialog.saver = [&](const QImage& mosaic, QString*) {
            saved = mosaic;
            return true;
        };
        done->click();
        // The click returns while the work is still going on. The macro keeps running the event
        // loop, which the dialog needs to learn that its thread has finished.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy(), 120000);
        QVERIFY(dialog.saved());
        // The bounds are read after the undo, so the mosaic must not cover the frame taken back.
        QCOMPARE(saved.size(), dialog.panorama().bounds().size());
    }

    // «Готово» blends and saves on a thread of its own: held there, the window runs on and says
    // how far it is, with nothing but «Закрыть» to press; closing then stops the blend.
    void blendsOnAThreadOfItsOwn() {
        QTemporaryDir out;
        Capture capture;
        {
            PanoramaDialog dialog(capture);
            dialog.setOutputFolder(out.path());
            scan(dialog);
            auto* status = dialog.findChild<QLabel*>(QStringLiteral("panoramaStatus"));
            // All start at zero. The thread releases the first two to say where it has got to, and
            // waits at the gate until the test lets it on.
            QSemaphore blending, saving, gate;
            // Runs on the blending thread. If it ran on the window's thread instead, acquire()
            // would block the test for good.
            dialog.beforeBlending = [&] {
                blending.release();
                gate.acquire();
            };
            QThread* savedOn = nullptr;
            dialog.saver = [&](const QImage&, QString*) {
                savedOn = QThread::currentThread();
                saving.release();
                gate.acquire();
                return true;
            };
            dialog.findChild<QPushButton*>(QStringLiteral("panoramaDone"))->click();
            // This waits without running the event loop, so it also shows that the thread gets
            // this far without help from the window.
            QVERIFY(blending.tryAcquire(1, 120000));
            const auto onlyCloseEnabled = [&] {
                // A button is wrong if it is enabled and not the closing one, or if it is the
                // closing one and disabled.
                for (auto* b : dialog.findChildren<QPushButton*>())
                    if (b->isEnabled() != (b->objectName() == QStringLiteral("panoramaClose")))
                        return false;
                return true;
            };
            // The window's own loop runs while the thread is held.
            bool ran = false;
            // Fires only if the window's event loop gets a turn.
            QTimer::singleShot(0, &dialog, [&] { ran = true; });
            QTRY_VERIFY(ran);
            QVERIFY(dialog.busy() && !dialog.saved());
            // The thread is still held before the blend, so no progress can have been reported.
            QCOMPARE(status->text(), QStringLiteral("Собираем панораму… 0 %"));
            QVERIFY(onlyCloseEnabled());

            // Opens the gate once for the hook. The saver stops at the same gate and needs the
            // second release further down.
            gate.release();
            QVERIFY(saving.tryAcquire(1, 120000));
            // The saver may already be running before the label has been updated through the event
            // loop, so the text is waited for.
            QTRY_COMPARE(status->text(), QStringLiteral("Сохраняем панораму…"));
            QVERIFY(onlyCloseEnabled());
            QVERIFY(savedOn && savedOn != QThread::currentThread());
            gate.release();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy(), 120000);
            QVERIFY(dialog.saved());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        {
            PanoramaDialog dialog(capture);
            dialog.setOutputFolder(out.path());
            scan(dialog);
            // Asked for before closing, since closing discards the tiles and the path is needed
            // for the check afterwards.
            const QString tiles = dialog.panorama().tileFolder();
            QSemaphore blending;
            // Held until closing asks the blend to stop.
            dialog.beforeBlending = [&] {
                // A semaphore would not do here: nobody could release it while the click on the
                // closing button waits for the thread. Polling stopping() lets the thread go on as
                // soon as closing asks it to.
                blending.release();
                while (!dialog.stopping())
                    QThread::yieldCurrentThread();
            };
            dialog.findChild<QPushButton*>(QStringLiteral("panoramaDone"))->click();
            QVERIFY(blending.tryAcquire(1, 120000));
            dialog.findChild<QPushButton*>(QStringLiteral("panoramaClose"))->click();
            // Checked with no event loop run in between, so the click itself must wait until the
            // thread has ended.
            QVERIFY(!dialog.busy());
            // What the thread told before it stopped changes nothing now.
            QCoreApplication::processEvents();
            QVERIFY(!dialog.saved());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(!QFileInfo::exists(tiles));
        }
        // The first dialog's saver wrote nothing and the second was stopped, so no file may be
        // left in the folder.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
    }

    void savesPngAndTiffWithTheScaleAndCleansUp() {
        QTemporaryDir out;
        Capture capture;
        // Kept outside the block because they are compared after the dialog has been destroyed.
        QString tiles;
        QStringList files;
        QSize size;
        {
            PanoramaDialog dialog(capture);
            dialog.setOutputFolder(out.path());
            // Micrometres per pixel, the objective and the time of the calibration.
            dialog.setScale({0.5, 10, QStringLiteral("2026-12-30T10:00:00Z")});
            scan(dialog);
            tiles = dialog.panorama().tileFolder();
            size = dialog.panorama().bounds().size();
            QVERIFY(QFileInfo::exists(tiles));
            dialog.findChild<QPushButton*>(QStringLiteral("panoramaDone"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy(), 120000);
            QVERIFY(dialog.saved());
            files = dialog.savedFiles();
        }
        // A window that finished by saving cleans up its tiles as well, by the time it is
        // destroyed.
        QVERIFY(!QFileInfo::exists(tiles));
        QCOMPARE(files.size(), 2);
        // The PNG comes first in the list and the TIFF second.
        const QImage png(files[0]);
        QCOMPARE(png.size(), size);
        QCOMPARE(png.text(QStringLiteral("MicronsPerPixel")).toDouble(), 0.5);
        QCOMPARE(png.text(QStringLiteral("Objective")), QStringLiteral("10"));
        // 1000000 µm in a metre divided by 0.5 µm per pixel.
        QCOMPARE(png.dotsPerMeterX(), 2000000);
        QVERIFY(files[1].endsWith(QStringLiteral(".tif")));
        const QString read = imageJReads(files[1], out.path());
        // The skip stands last, so the PNG and the cleaning up are checked even without ImageJ.
        if (read.isNull())
            QSKIP("ImageJ (Debian's imagej package) or xvfb-run is not installed");
        QCOMPARE(read, QStringLiteral("%1 %2 microns 0.5").arg(size.width()).arg(size.height()));
    }

    void closingTakesTheFramesAway() {
        Capture capture;
        PanoramaDialog dialog(capture);
        scan(dialog);
        const QString tiles = dialog.panorama().tileFolder();
        QVERIFY(QFileInfo::exists(tiles));
        dialog.findChild<QPushButton*>(QStringLiteral("panoramaClose"))->click();
        QVERIFY(!QFileInfo::exists(tiles));
        // The panorama can still be asked after closing, and it must be empty.
        QCOMPARE(dialog.panorama().count(), 0);
    }

    void measuresTheMosaicReducedWithItsScale() {
        // Reduced to the measuring window's side, the scale following.
        double scale = 0;
        // The pixels stay undefined, as only the size and the scale are looked at.
        const QImage huge(12000, 3000, QImage::Format_RGB888);
        const QImage reduced = PanoramaDialog::forMeasuring(huge, 0.25, &scale);
        // The longer side shrinks to the limit and the shorter keeps the proportion: 3000 is a
        // quarter of 12000, so 1024 is a quarter of 4096.
        QCOMPARE(reduced.size(), QSize(PanoramaDialog::kMeasuredSide, 1024));
        // Fewer pixels cover the same specimen, so each stands for more: 0.25 × 12000 / 4096 is
        // about 0.732 µm.
        QCOMPARE(scale, 0.25 * 12000 / PanoramaDialog::kMeasuredSide);

        // «Измерить» opens this program's measuring window on the mosaic, calibrated, whatever
        // the objective (63× is not among the measuring window's defaults).
        for (const int objective : {10, 63}) {
            Capture capture;
            PanoramaDialog dialog(capture);
            dialog.setScale({0.5, objective, QStringLiteral("2026-12-30T10:00:00Z")});
            scan(dialog);
            QString shown;
            QSize measured;
            // Looked for from the window's own loop, once it is open.
            QTimer poll;
            connect(&poll, &QTimer::timeout, &dialog, [&] {
                auto* measuring = dialog.findChild<MeasurementDialog*>();
                // The window can exist before it is shown, so both are checked and the next tick
                // tries again.
                if (!measuring || !measuring->isVisible())
                    return;
                // Stopped first, so that no further tick handles the same window while it closes.
                poll.stop();
                // Copied out while the window is open, because the checks run after it has been
                // dismissed.
                shown = measuring->statusText();
                measured = measuring->frame().image.size();
                measuring->reject();
            });
            poll.start(20);
            dialog.findChild<QPushButton*>(QStringLiteral("panoramaMeasure"))->click();
            // Blended on a thread first.
            QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 120000);
            // This mosaic is smaller than the measuring limit, so it must arrive at full size and
            // with its scale unchanged.
            QCOMPARE(measured, dialog.panorama().bounds().size());
            QVERIFY2(shown.contains(QStringLiteral("Объектив %1× откалиброван").arg(objective)),
                     qPrintable(shown));
            // The window writes numbers the Russian way, with a decimal comma.
            QVERIFY2(shown.contains(QStringLiteral("0,5 мкм/пикс")), qPrintable(shown));
        }
    }
};

// Widgets need a full QApplication, unlike the measurement tests that do without a GUI.
QTEST_MAIN(TstPanoramaDialog)
#include "tst_panorama_dialog.moc"
