// The connection rules on the workbench alone, without any window, against the virtual
// microscope with a webcam listed before it: starting by itself, unplugging and plugging, a
// stall and its retries, a camera that is not the microscope, one the user may not open, and the
// image mode remembered per camera.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "app/camera_selection.h"
#include "auto_start_wait.h"
#include "virtual_microscope/virtual_microscope_control.h"

using VM = VirtualMicroscopeControl;
using Decision = Workbench::AutoStart;

namespace {

const QString ready = QStringLiteral("Микроскоп готов. Сделайте первое открытие!");

QSettings& stored() {
    static QSettings settings(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
    return settings;
}

// Qt's own list, which the workbench reads: it follows /dev a little later.
bool qtListsExactly(const QList<QByteArray>& nodes) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        QList<QByteArray> listed;
        for (const QCameraDevice& c : QMediaDevices::videoInputs())
            listed.append(c.id());
        bool same = listed.size() == nodes.size();
        for (const QByteArray& node : nodes)
            same = same && listed.contains(node);
        if (same)
            return true;
        QTest::qWait(20);
    }
    return false;
}

bool listsExactly(const Workbench& bench, const QList<QByteArray>& nodes) {
    QList<QByteArray> listed;
    for (const QCameraDevice& c : bench.cameraDevices())
        listed.append(c.id());
    bool same = listed.size() == nodes.size();
    for (const QByteArray& node : nodes)
        same = same && listed.contains(node);
    return same;
}

// Every notice the workbench gave, in order.
QStringList notices(const QSignalSpy& messages) {
    QStringList texts;
    for (const QList<QVariant>& m : messages)
        texts.append(m.at(0).toString());
    return texts;
}

}  // namespace

class TestWorkbench : public QObject {
    Q_OBJECT

private:
    QElapsedTimer steady;
    qint64 offset = 0;  // added to the capture's clock, to reach its deadlines at once

    void drive(Workbench& bench) {
        bench.capture().setClock([this] { return steady.elapsed() + offset; });
    }
    // Frames come from the camera of `node`, and the ready notice has been given.
    bool waitLive(Workbench& bench, const QSignalSpy& messages, const QByteArray& node) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            if (bench.capture().hasCurrentUsbFrame() && bench.currentCameraId() == node &&
                !messages.isEmpty() && messages.last().at(0).toString() == ready)
                return true;
            QTest::qWait(20);
        }
        qWarning().noquote() << "notices:" << notices(messages) << "journal:\n"
                             << bench.journal().text();
        return false;
    }
    // Ends the session by the watchdog after the frames stopped; a frame still in flight when
    // the clock is moved on only puts the end off to the next look.
    bool stallEnds(Workbench& bench) {
        QElapsedTimer t;
        t.start();
        while (bench.capture().isRunning() && t.elapsed() < 10000) {
            offset += 11000;
            bench.capture().checkWatchdog();
            QTest::qWait(20);
        }
        return !bench.capture().isRunning();
    }

private slots:
    void initTestCase() {
        QVERIFY2(VM::available(), "run under tools/virtual-microscope/run --webcam-first");
        QVERIFY(!VM::webcamNode().isEmpty());
        steady.start();
    }
    void init() {
        stored().clear();
        stored().sync();
        VM::setDenied(false);
        VM::plug();
        VM::plug(VM::Device::Webcam);
        VM::resume();
        VM::setBusy(false);
        QVERIFY(qtListsExactly({VM::node(), VM::webcamNode()}));
    }

    void startsByItselfWithTheMicroscope() {
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        QSignalSpy messages(&bench, &Workbench::message);
        drive(bench);
        // The webcam is listed first; the microscope is the one selected.
        QCOMPARE(bench.cameraDevices().first().id(), VM::webcamNode());
        QCOMPARE(bench.camera().id(), VM::node());
        QVERIFY(bench.knownMicroscope());
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Connected));
        QVERIFY(waitLive(bench, messages, VM::node()));
        QCOMPARE(bench.capture().frameSize(), QSize(1920, 1080));
        QCOMPARE(stored().value(QStringLiteral("cameraId")).toByteArray(), VM::node());
        const ControlState::Inputs in = bench.controlInputs();
        QVERIFY(in.running && in.usbReady && in.microscope);
    }

    // A camera asked for that is not there is told, and stays told once the picture comes from
    // the program's own choice.
    void unknownStartCameraIsTold() {
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        drive(bench);
        const QString told = QStringLiteral(
            "Камера «abc» из командной строки не найдена, камера выбрана автоматически. Список "
            "камер: --list-cameras.");
        QVERIFY(!bench.setStartCamera("abc"));
        QCOMPARE(bench.lastNotice(), told);
        QVERIFY(bench.lastNoticeIsError());
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Connected));
        QTRY_VERIFY_WITH_TIMEOUT(bench.capture().hasCurrentUsbFrame(), 15000);
        QCOMPARE(bench.currentCameraId(), VM::node());
        QTRY_COMPARE(bench.lastNotice(), told);
    }

    // Not wanted by the user, or not allowed to the program: the microscope is found and left
    // alone, also when it is plugged in again.
    void noStartWhenNotWanted() {
        stored().setValue(QStringLiteral("autoUsb"), false);
        stored().sync();
        {
            Workbench bench(true);
            QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
            QCOMPARE(nextAutoStart(decided), std::optional(Decision::Disabled));
            QVERIFY(!bench.capture().isRunning());
            QVERIFY(bench.knownMicroscope());
        }
        stored().clear();
        stored().sync();
        Workbench bench(false);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Disabled));
        QVERIFY(VM::unplug());
        QTRY_VERIFY(listsExactly(bench, {VM::webcamNode()}));
        QVERIFY(VM::plug());
        QTRY_VERIFY(listsExactly(bench, {VM::node(), VM::webcamNode()}));
        // Any decision of the unplug came before; the one of the plug is still to come.
        decided.clear();
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Disabled));
        QVERIFY(!bench.capture().isRunning());
    }

    // Unplugged, the session ends and only the webcam is left, which is not ours to start;
    // plugged back, the microscope starts again. Stopped by hand, it stays stopped until it is
    // plugged in again, whatever other camera comes and goes.
    void unplugPlugAndStopByHand() {
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        QSignalSpy messages(&bench, &Workbench::message);
        drive(bench);
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Connected));
        QVERIFY(waitLive(bench, messages, VM::node()));

        QVERIFY(VM::unplug());
        QTRY_VERIFY(!bench.capture().isRunning());
        QVERIFY(notices(messages).contains(
            QStringLiteral("Кабель отключён. Подключите микроскоп снова.")));
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::NotRecognised));
        QVERIFY(!bench.hasCamera());
        QCOMPARE(bench.otherCamera(), 0);
        QVERIFY(
            bench.journal().text().contains(QStringLiteral("Камера отключена: USB Microscope")));

        QVERIFY(VM::plug());
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Connected));
        QVERIFY(waitLive(bench, messages, VM::node()));
        QVERIFY(
            bench.journal().text().contains(QStringLiteral("Камера подключена: USB Microscope")));

        bench.toggleView();
        QVERIFY(!bench.capture().isRunning());
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("Просмотр остановлен. Можно подключиться снова."));
        QVERIFY(VM::unplug(VM::Device::Webcam));
        QTRY_VERIFY(listsExactly(bench, {VM::node()}));
        QVERIFY(VM::plug(VM::Device::Webcam));
        QTRY_VERIFY(listsExactly(bench, {VM::node(), VM::webcamNode()}));
        decided.clear();
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::AlreadyDecided));
        QVERIFY(!bench.capture().isRunning());

        QVERIFY(VM::unplug());
        QTRY_VERIFY(listsExactly(bench, {VM::webcamNode()}));
        QVERIFY(VM::plug());
        QTRY_VERIFY(listsExactly(bench, {VM::node(), VM::webcamNode()}));
        decided.clear();
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Connected));
        QVERIFY(waitLive(bench, messages, VM::node()));
    }

    // A stall ends the session; the workbench connects again by itself, and a retry that gets no
    // picture either is followed by the next, until frames come again.
    void stallIsRetriedUntilThePictureIsBack() {
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        QSignalSpy messages(&bench, &Workbench::message);
        drive(bench);
        bench.setRetryInterval(50);
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Connected));
        QVERIFY(waitLive(bench, messages, VM::node()));

        QVERIFY(VM::stall());
        // The picture has stopped two seconds by the capture's clock: said before the session
        // ends, and shown by the controls.
        QElapsedTimer t;
        t.start();
        while (!bench.noFrames() && t.elapsed() < 10000) {
            offset += 2100;
            bench.publish();
            QTest::qWait(20);
        }
        QVERIFY(bench.noFrames());
        bench.publish();
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("Нет кадров от камеры. Ждём изображение…"));
        QCOMPARE(ControlState::compute(bench.controlInputs()).status,
                 QStringLiteral("Нет кадров от камеры"));
        QVERIFY(bench.capture().isRunning());
        QVERIFY(stallEnds(bench));
        QVERIFY(bench.journal().text().contains(QStringLiteral(
            "Передача изображения прервалась. Проверьте подключение и подключитесь снова.")));
        // The camera is still there: the notice says what the program does instead.
        QVERIFY2(notices(messages).contains(QStringLiteral(
                     "Нет кадров от камеры. Пробуем подключиться снова… Попытка 1 из 6 через 1 с, "
                     "всего около 2 мин.")),
                 qPrintable(notices(messages).join(QLatin1Char('\n'))));
        // The first retry, while the camera is still silent, waits its 15 s and fails.
        QTRY_VERIFY(bench.capture().isRunning());
        QVERIFY(bench.journal().text().contains(
            QStringLiteral("Повторная попытка подключения (1 из 6).")));
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral(
                     "Пробуем подключиться снова… Попытка 1 из 6: ждём изображение до 15 с."));
        QCOMPARE(ControlState::compute(bench.controlInputs()).heading,
                 QStringLiteral("Подключаемся снова"));
        offset += 16000;
        bench.capture().checkWatchdog();
        QVERIFY(VM::resume());
        QVERIFY(waitLive(bench, messages, VM::node()));
        const QString journal = bench.journal().text();
        QVERIFY2(journal.contains(QStringLiteral("Повторная попытка подключения (2 из 6).")),
                 qPrintable(journal));
        QVERIFY(journal.contains(QStringLiteral("Изображение снова идёт.")));
        // No automatic start was due meanwhile: the retries are the recovery's own.
        QVERIFY(decided.isEmpty());
    }

    // While viewing, another quality or camera restarts the view with it.
    void choiceWhileViewingRestartsTheView() {
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        QSignalSpy messages(&bench, &Workbench::message);
        drive(bench);
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Connected));
        QVERIFY(waitLive(bench, messages, VM::node()));
        QCOMPARE(bench.capture().frameSize(), QSize(1920, 1080));
        int small = -1;
        for (int i = 0; i < bench.cameraFormats().size(); ++i)
            if (bench.cameraFormats().at(i).resolution() == QSize(640, 480) &&
                bench.cameraFormats().at(i).pixelFormat() == QVideoFrameFormat::Format_Jpeg)
                small = i;
        QVERIFY(small >= 0);
        bench.chooseMode(small);
        QTRY_VERIFY_WITH_TIMEOUT(
            bench.capture().hasCurrentUsbFrame() && bench.capture().frameSize() == QSize(640, 480),
            30000);
        QVERIFY(bench.journal().text().contains(
            QStringLiteral("Просмотр перезапускается с новым выбором камеры или качества.")));

        int webcam = -1;
        for (int i = 0; i < bench.cameraDevices().size(); ++i)
            if (bench.cameraDevices().at(i).id() == VM::webcamNode())
                webcam = i;
        QVERIFY(webcam >= 0);
        bench.chooseCamera(webcam);
        QTRY_VERIFY_WITH_TIMEOUT(
            bench.capture().hasCurrentUsbFrame() && bench.currentCameraId() == VM::webcamNode(),
            30000);
    }

    // A camera not recognised is offered, not started; once the user takes it, it is remembered
    // as the microscope and the next start connects to it by itself.
    void unrecognisedCameraIsOfferedThenRemembered() {
        QVERIFY(VM::unplug());
        QVERIFY(qtListsExactly({VM::webcamNode()}));
        {
            Workbench bench(true);
            QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
            QSignalSpy messages(&bench, &Workbench::message);
            QCOMPARE(nextAutoStart(decided), std::optional(Decision::NotRecognised));
            QVERIFY(!bench.capture().isRunning());
            QVERIFY(!bench.hasCamera());
            QCOMPARE(bench.controlInputs().otherCamera, QStringLiteral("HD Webcam"));
            bench.toggleView();
            QVERIFY(waitLive(bench, messages, VM::webcamNode()));
            QVERIFY(!bench.controlInputs().microscope);
            QVERIFY(bench.journal().text().contains(QStringLiteral("вместо микроскопа")));
            QVERIFY(!stored().value(QStringLiteral("acceptedCamera")).toString().isEmpty());
        }
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        QSignalSpy messages(&bench, &Workbench::message);
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Connected));
        QVERIFY(waitLive(bench, messages, VM::webcamNode()));
    }

    // A microscope the user may not open is not listed by Qt; the workbench finds it, says why
    // and how to fix it, and does not try to start it.
    void deniedCameraIsExplained() {
        QVERIFY(VM::unplug(VM::Device::Webcam));
        QVERIFY(VM::unplug());
        QVERIFY(VM::setDenied(true));
        QVERIFY(VM::plug());
        QVERIFY(qtListsExactly({}));
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Denied));
        QVERIFY(!bench.capture().isRunning());
        QVERIFY(bench.controlInputs().accessDenied);
        const QString notice = bench.lastNotice();
        QVERIFY2(notice.contains(QString::fromLocal8Bit(VM::node())) &&
                     notice.contains(QStringLiteral("группу video")),
                 qPrintable(notice));
        QVERIFY(bench.lastNoticeIsError());
        const QString journal = bench.journal().text();
        QVERIFY2(journal.contains(QString::fromLocal8Bit(VM::node())) &&
                     journal.contains(QStringLiteral("нет прав доступа к устройству")),
                 qPrintable(journal));
        // Russian only, and after the program's own first line; the system's words are in the
        // developer log.
        QVERIFY(!journal.contains(QStringLiteral("Permission denied")));
        QVERIFY(!journal.contains(QStringLiteral("EACCES")));
        QVERIFY2(
            journal.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("Бравик Duz — Тесса")),
            qPrintable(journal));
        QVERIFY(VM::setDenied(false));
    }

    // The mode chosen for a camera is used at its next start; a stored mode the camera no longer
    // offers gives way to the automatic one, said once per camera and run.
    void modeIsRememberedPerCamera() {
        {
            Workbench bench(false);
            int chosen = -1;
            for (int i = 0; i < bench.cameraFormats().size(); ++i)
                if (CameraSelection::modeText(CameraRecord::Mode::from(bench.cameraFormats().at(
                        i))) == QStringLiteral("1280 × 720 · 30 к/с · Jpeg"))
                    chosen = i;
            QVERIFY(chosen >= 0);
            bench.chooseMode(chosen);
        }
        {
            Workbench bench(false);
            QSignalSpy messages(&bench, &Workbench::message);
            drive(bench);
            QVERIFY(bench.selectedMode() >= 0);
            QCOMPARE(bench.format().resolution(), QSize(1280, 720));
            bench.connectSource();
            QVERIFY(waitLive(bench, messages, VM::node()));
            QCOMPARE(bench.capture().frameSize(), QSize(1280, 720));
            bench.settings().setCameraMode(bench.cameraKey(), QStringLiteral("800x600@30 Jpeg"));
        }
        const QString lost =
            QStringLiteral("Сохранённый режим камеры недоступен, выбран автоматический.");
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        QSignalSpy messages(&bench, &Workbench::message);
        drive(bench);
        QVERIFY(bench.storedModeUnavailable());
        QCOMPARE(bench.selectedMode(), -1);
        QCOMPARE(nextAutoStart(decided), std::optional(Decision::Connected));
        QTRY_VERIFY_WITH_TIMEOUT(notices(messages).contains(lost), 15000);
        QCOMPARE(bench.capture().frameSize(), QSize(1920, 1080));
        bench.toggleView();
        messages.clear();
        bench.toggleView();
        QVERIFY(waitLive(bench, messages, VM::node()));
        QVERIFY(!notices(messages).contains(lost));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // No widgets: the workbench runs on a GUI application, as it would under any view.
    QGuiApplication app(argc, argv);
    TestWorkbench test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_workbench.moc"
