// Getting the picture back without the user, on the virtual microscope: after a stall the window
// connects again by itself once frames come back, also while the calibration wizard holds the
// screen; it gives up after a few tries and says so; a recording shows that frames are missing and
// its last notice gives the reason it ended.
#include <QApplication>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include "app/platform_ui.h"
#include "capture/preview.h"
#include "e2e_window_support.h"
#include "measurement/calibration_wizard.h"
#include "recording/video_recording.h"
#include "virtual_microscope/virtual_microscope_control.h"

using VM = VirtualMicroscopeControl;

class TestE2eRecovery : public QObject {
    Q_OBJECT

private:
    QElapsedTimer steady;
    qint64 offset = 0;  // added to the capture's clock, to reach its deadlines at once

    const QString stalled = QStringLiteral(
        "Передача изображения прервалась. Проверьте подключение и подключитесь снова.");
    const QString retrying = QStringLiteral(
        "Нет кадров от камеры. Пробуем подключиться снова… Попытка 1 из 6 через 1 с, всего около "
        "2 мин.");

    // Live on the microscope, with the capture's clock in the test's hand and retries 50 ms
    // apart.
    void start(Window& w) {
        w.liveCapture().setClock([this] { return steady.elapsed() + offset; });
        w.setRetryInterval(50);
        w.show();
        QVERIFY(waitStreaming(w));
    }
    // Frames stop and the watchdog ends the session.
    void stall(Window& w) {
        QVERIFY(VM::stall());
        // The frames made before the stall have arrived; the watchdog's limit then passes.
        QTRY_COMPARE_WITH_TIMEOUT(VM::newestFrame().waiting, 0, 5000);
        offset += 11000;
        w.liveCapture().checkWatchdog();
        QVERIFY(!w.liveCapture().isRunning());
    }

private slots:
    void initTestCase() {
        QVERIFY2(VM::available(), "run under tools/virtual-microscope/run");
        steady.start();
    }
    void init() {
        resetSettings();
        VM::clearFaults();
    }

    void stallThenResumeConnectsAgain() {
        Workbench bench(true);
        Window w(bench);
        start(w);
        // In real time: the stopped picture is said within a few seconds, long before the
        // session is ended, and the pill no longer says it is on air.
        QVERIFY(VM::stall());
        auto* status = w.findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(waitUntil(
            w,
            [&] {
                return noticeOf(w)->text() ==
                           QStringLiteral("Нет кадров от камеры. Ждём изображение…") &&
                       status->text() == QStringLiteral("Нет кадров от камеры");
            },
            30000));
        QVERIFY(w.liveCapture().isRunning());
        stall(w);
        QCOMPARE(noticeOf(w)->text(), retrying);
        QVERIFY(journalOf(w).contains(stalled));
        // A retry while the camera is still silent waits its 15 s and fails like a first start.
        QVERIFY(waitUntil(
            w, [&] { return w.liveCapture().isRunning(); }, 2000));
        offset += 16000;
        w.liveCapture().checkWatchdog();
        QVERIFY(VM::resume());
        QVERIFY(waitStreaming(w));
        QCOMPARE(connectButtonOf(w)->text(), QStringLiteral("Остановить просмотр"));
        const QString journal = journalOf(w);
        QVERIFY2(journal.contains(QStringLiteral("Повторная попытка подключения (2 из 6).")),
                 qPrintable(journal));
        QVERIFY(journal.contains(QStringLiteral("Изображение снова идёт.")));
    }

    void stallUnderTheCalibrationWizard() {
        Workbench bench(true);
        Window w(bench);
        start(w);
        bool recovered = false;
        QTimer::singleShot(0, this, [&] {
            auto* wizard = qobject_cast<CalibrationWizard*>(QApplication::activeModalWidget());
            QVERIFY(wizard);
            auto close = qScopeGuard([wizard] { wizard->reject(); });
            auto* next = wizard->findChild<QPushButton*>(QStringLiteral("primary"));
            auto* freeze = wizard->findChild<QPushButton*>(QStringLiteral("calibrationFreeze"));
            next->click();  // the live image
            QTRY_VERIFY(freeze->isEnabled());
            stall(w);
            QTRY_VERIFY(!freeze->isEnabled());
            QVERIFY(VM::resume());
            // Nobody touches the main window: the wizard gets its frames back.
            QTRY_VERIFY_WITH_TIMEOUT(freeze->isEnabled(), 15000);
            recovered = true;
        });
        w.findChild<QPushButton*>(QStringLiteral("calibrationButton"))->click();
        QVERIFY(recovered);
        QVERIFY(w.liveCapture().isLive());
    }

    void givesUpAfterAFewTries() {
        Workbench bench(true);
        Window w(bench);
        start(w);
        stall(w);
        QVERIFY(VM::setBusy(true));
        QVERIFY(VM::resume());
        // The camera answers that it is taken: the last word names that cause.
        const QString gaveUp = QStringLiteral(
            "Камера занята другой программой, повторные попытки прекращены. Закройте её и нажмите "
            "«Начать просмотр».");
        // Each try is refused at once (a camera error) or sends nothing (the 15 s rule).
        QVERIFY(waitUntil(w, [&] {
            if (w.liveCapture().isRunning()) {
                offset += 16000;
                w.liveCapture().checkWatchdog();
            }
            return noticeOf(w)->text() == gaveUp;
        }));
        // Six retry intervals in which a seventh try would show.
        QTest::qWait(300);
        QVERIFY(!w.liveCapture().isRunning());
        QVERIFY(journalOf(w).contains(QStringLiteral("Повторная попытка подключения (6 из 6).")));
        QVERIFY(!journalOf(w).contains(QStringLiteral("(7 из 6)")));
        QVERIFY(VM::setBusy(false));
    }

    void damagedFramesCountAsNone() {
        Workbench bench(true);
        Window w(bench);
        start(w);
        auto* preview = w.findChild<Preview*>();
        QVERIFY(preview);
        const QString noFrames = QStringLiteral("Нет кадров от камеры");
        // Nothing but damaged frames: within a few seconds the picture counts as stopped, and it
        // does not move while they come.
        QVERIFY(VM::setDamage("order"));
        QVERIFY(waitUntil(
            w,
            [&] {
                return statusOf(w) == noFrames &&
                       noticeOf(w)->text() ==
                           QStringLiteral("Нет кадров от камеры. Ждём изображение…");
            },
            30000));
        const qint64 stopped = preview->image().cacheKey();
        const quint64 dequeued = VM::counters().dequeued;
        QVERIFY(waitUntil(w, [&] { return VM::counters().dequeued >= dequeued + 10; }));
        QCOMPARE(preview->image().cacheKey(), stopped);
        QVERIFY(w.liveCapture().isRunning());
        // Whole frames again: the picture moves on.
        QVERIFY(VM::setDamage("off"));
        QVERIFY(waitUntil(w, [&] {
            return preview->image().cacheKey() != stopped &&
                   noticeOf(w)->text() == QStringLiteral("Кадры снова идут.");
        }));
        QVERIFY(waitStreaming(w));

        // Damaged past the watchdog's limit: the session is ended as after a stall, and a try
        // while the frames are still damaged gets no picture.
        QVERIFY(VM::setDamage("size"));
        QVERIFY(waitUntil(
            w, [&] { return statusOf(w) == noFrames; }, 30000));
        // More than 2 s since the last whole frame, a frame period since the last damaged one:
        // 8.5 s on, only the whole frames count for the limit of 10 s.
        offset += 8500;
        w.liveCapture().checkWatchdog();
        QVERIFY(!w.liveCapture().isRunning());
        QCOMPARE(noticeOf(w)->text(), retrying);
        QVERIFY(waitUntil(w, [&] { return w.liveCapture().isRunning(); }));
        const quint64 retried = VM::counters().dequeued;
        QVERIFY(waitUntil(w, [&] { return VM::counters().dequeued >= retried + 10; }));
        QVERIFY(w.liveCapture().isRunning());
        QVERIFY(!w.liveCapture().isLive());
        QVERIFY(VM::setDamage("off"));
        QVERIFY(waitStreaming(w));
        QVERIFY(journalOf(w).contains(QStringLiteral("Изображение снова идёт.")));
    }

    void recordingShowsMissingFrames() {
        Workbench bench(true);
        Window w(bench);
        start(w);
        // The retry is not what is looked at here: its notice must not take the video's place
        // before the test has read it.
        w.setRetryInterval(60000);
        auto* record = w.findChild<QPushButton*>(QStringLiteral("recordVideo"));
        record->click();
        QVERIFY(
            waitUntil(w, [&] { return record->text().startsWith(QStringLiteral("Остановить")); }));
        // A few frames in the file: handed to its encoder, which writes what it was handed also
        // when the recording stops.
        VideoRecording& recorder = bench.recording();
        QVERIFY(waitUntil(w, [&] { return recorder.framesSent() >= 3; }));
        QVERIFY(VM::stall());
        QTRY_COMPARE_WITH_TIMEOUT(VM::newestFrame().waiting, 0, 5000);
        offset += 2500;
        w.updateControls();
        QCOMPARE(noticeOf(w)->text(),
                 QStringLiteral("Нет кадров от камеры. Запись ждёт изображение."));
        QVERIFY(w.liveCapture().isRunning());
        offset += 9000;
        w.liveCapture().checkWatchdog();
        QVERIFY(waitUntil(w, [&] {
            return noticeOf(w)->text().startsWith(QStringLiteral("Видео сохранено: "));
        }));
        QVERIFY2(noticeOf(w)->text().endsWith(QStringLiteral("Причина: ") + stalled),
                 qPrintable(noticeOf(w)->text()));
        QVERIFY(VM::resume());
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eRecovery test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_recovery.moc"
