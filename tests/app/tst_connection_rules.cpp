// The decisions of the connection flow over plain records: camera selection, mode texts, the
// classification of capture messages and the control-state tables.
#include <QTest>

#include "app/camera_selection.h"
#include "app/capture_notice.h"
#include "app/control_state.h"
#include "capture/capture.h"

// Lets Kind be a column of test data, which Qt Test keeps by meta-type. The macro has to stand
// outside any namespace and before the first addColumn() that uses the type.
Q_DECLARE_METATYPE(CaptureNotice::Kind)

namespace {

// Fills only the node id and the name and leaves the rest at its defaults, which is all that
// choosing by id or by name needs.
CameraRecord cam(const char* id, const char* description) {
    return {QByteArray(id), QString::fromUtf8(description), {}};
}

// The recogniser handed to choose(). It looks for a case-sensitive part of the name: "USB
// Microscope" and "Microscope A" pass, "HD Webcam" does not.
bool byName(const CameraRecord& c) {
    return c.description.contains(QStringLiteral("Microscope"));
}

}  // namespace

// Each test fills plain input, calls one function and compares the result, so no camera, window or
// event loop takes part. ControlState::compute() gets everything through Inputs, which lets a test
// change one field and compute again.
class TestConnectionRules : public QObject {
    Q_OBJECT

private slots:
    // The rows fix the order of precedence: the remembered id, then the stored id, then the first
    // camera the recogniser accepts. The expected value is an index into the list, or -1.
    void selection_data() {
        QTest::addColumn<QList<CameraRecord>>("cameras");
        QTest::addColumn<QByteArray>("remembered");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("expected");
        // The webcam stands first on purpose: a choice that simply took the first entry would give
        // 0 and fail the rows that expect 1.
        const QList<CameraRecord> two{cam("/dev/video0", "HD Webcam"),
                                      cam("/dev/video2", "USB Microscope")};
        QTest::newRow("webcam first, microscope second")
            << two << QByteArray() << QByteArray() << 1;
        // The user's earlier choice counts even for a camera that is not recognised as a
        // microscope.
        QTest::newRow("stored id wins over recognition")
            << two << QByteArray() << QByteArray("/dev/video0") << 0;
        // An id that is no longer in the list is no dead end: the search goes on by name and finds
        // index 1.
        QTest::newRow("stored id absent: recognised instead")
            << two << QByteArray() << QByteArray("/dev/video7") << 1;
        // Both ids are present and point to different cameras, so the result 1 shows which of them
        // is asked first.
        QTest::newRow("remembered before stored")
            << two << QByteArray("/dev/video2") << QByteArray("/dev/video0") << 1;
        // The stored id would give 0 here. Once a remembered entry is set but gone, the choice
        // goes straight to recognition, which gives 1.
        QTest::newRow("remembered gone: stored is not consulted")
            << two << QByteArray("/dev/video5") << QByteArray("/dev/video0") << 1;
        // An unrecognised camera is not chosen by itself; the card offers it instead, as
        // otherCameraTexts() checks.
        QTest::newRow("nothing recognised") << QList<CameraRecord>{cam("/dev/video0", "HD Webcam")}
                                            << QByteArray() << QByteArray() << -1;
        QTest::newRow("no cameras")
            << QList<CameraRecord>{} << QByteArray() << QByteArray("x") << -1;
        // Cameras 1 and 2 both pass the recogniser, and list order decides between them.
        QTest::newRow("first recognised of two")
            << QList<CameraRecord>{cam("/dev/video0", "HD Webcam"),
                                   cam("/dev/video1", "Microscope A"),
                                   cam("/dev/video2", "Microscope B")}
            << QByteArray() << QByteArray() << 1;
    }
    void selection() {
        QFETCH(QList<CameraRecord>, cameras);
        QFETCH(QByteArray, remembered);
        QFETCH(QByteArray, stored);
        QFETCH(int, expected);
        // This overload takes the two ids and the recogniser without identity keys.
        QCOMPARE(CameraSelection::choose(cameras, remembered, stored, byName), expected);
    }

    // An empty id is compared like any other: it matches a camera whose own id is empty, but it is
    // no wildcard for a list of named nodes and finds nothing in an empty list.
    void emptyIdMatchesEmptyId() {
        QVERIFY(CameraSelection::contains({cam("", "Odd camera")}, QByteArray()));
        QVERIFY(!CameraSelection::contains({cam("/dev/video0", "HD Webcam")}, QByteArray()));
        QVERIFY(!CameraSelection::contains({}, QByteArray()));
    }

    // The text shown to the user has the rate rounded to a whole number, with a half going up:
    // 29.97 becomes 30 and 7.5 becomes 8.
    void modeText() {
        CameraRecord::Mode mjpeg{QSize(1280, 720), 29.97f, QVideoFrameFormat::Format_Jpeg};
        QCOMPARE(CameraSelection::modeText(mjpeg), QStringLiteral("1280 × 720 · 30 к/с · Jpeg"));
        CameraRecord::Mode yuyv{QSize(640, 480), 7.5f, QVideoFrameFormat::Format_YUYV};
        QCOMPARE(CameraSelection::modeText(yuyv), QStringLiteral("640 × 480 · 8 к/с · YUYV"));
    }

    // classify() has only the message text and the running flag to go by, so the rows hold the
    // exact wording. Rewording such a message means checking that it still falls into the same
    // kind.
    void classification_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("running");
        QTest::addColumn<CaptureNotice::Kind>("kind");
        using K = CaptureNotice::Kind;
        QTest::newRow("first frame") << "Изображение получено: 1280 × 720." << true << K::Ready;
        // An error reported by the camera and the lack of any first frame both count as a failure
        // to open, unlike a transfer that breaks off later, which is a plain Error.
        QTest::newRow("camera error")
            << "Ошибка USB: Camera is in use. Закройте другие программы камеры и проверьте доступ "
               "к камере в системе."
            << false << K::OpenFailure;
        QTest::newRow("no frames in 15 s")
            << "Кадры не получены за 15 секунд. Проверьте режим микроскопа и подключение." << false
            << K::OpenFailure;
        QTest::newRow("transfer interrupted")
            << "Передача изображения прервалась. Проверьте подключение и подключитесь снова."
            << false << K::Error;
        QTest::newRow("no camera selected")
            << "USB-камера не выбрана. Подключите микроскоп и обновите список." << false
            << K::Error;
        // The view is running here as it is in the first row, so the flag alone does not make a
        // message Ready: the text has to report a picture.
        QTest::newRow("waiting for the first frame")
            << "USB: USB Microscope. Ожидание первого кадра…" << true << K::JournalOnly;
        // The word for an error counts only as the messages spell it, with a capital; in lower
        // case the text goes no further than the journal.
        QTest::newRow("case-sensitive") << "ошибка чего-то" << true << K::JournalOnly;
    }
    void classification() {
        QFETCH(QString, text);
        QFETCH(bool, running);
        QFETCH(CaptureNotice::Kind, kind);
        QCOMPARE(CaptureNotice::classify(text, running), kind);
    }

    // Status, heading and body in the four states of the card.
    void cardTexts_data() {
        // Running and fresh together mean live, and running without a fresh frame means
        // connecting. Only when nothing runs does selectable decide between a camera that was
        // found and the advice to begin with the cable.
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<bool>("selectable");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("body");
        QTest::newRow("live") << true << true << true << "● В эфире · 1280 × 720"
                              << "Всё готово"
                              << "Микроскоп подключён кабелем. Можно делать фото и искать похожие "
                                 "изображения.";
        QTest::newRow("connecting") << true << false << true << "Подключаемся…"
                                    << "Подключаемся"
                                    << "Ждём первое изображение с вашего микроскопа.";
        QTest::newRow("camera found") << false << false << true << "Ожидаем микроскоп"
                                      << "Микроскоп найден"
                                      << "Нажмите «Начать просмотр», чтобы заглянуть в микромир.";
        QTest::newRow("no camera") << false << false << false << "Ожидаем микроскоп"
                                   << "Начнём с кабеля"
                                   << "Подключите и включите Тессу. Если появится выбор режима, "
                                      "выберите камеру.";
    }
    // The microscope flag stays at its default, for which the texts speak of the microscope;
    // otherCameraTexts() turns it off.
    void cardTexts() {
        QFETCH(bool, running);
        QFETCH(bool, fresh);
        QFETCH(bool, selectable);
        ControlState::Inputs in;
        in.running = running;
        in.fresh = fresh;
        in.usbReady = fresh && running;
        in.selectable = selectable;
        // The size is set for every row, but only the live status may show it.
        in.frameSize = QSize(1280, 720);
        const ControlState s = ControlState::compute(in);
        // QTEST compares with the column of that name in the current row, which is why the
        // expected texts are not fetched above.
        QTEST(s.status, "status");
        QTEST(s.heading, "heading");
        QTEST(s.body, "body");
    }

    // A camera not recognised as the microscope, and one the user may not open: the card says
    // "камера" for the first and offers it when nothing else is there, and names the fix for
    // the second.
    void otherCameraTexts_data() {
        // The rows go through the same connection states for a camera that is not the microscope,
        // then add the two cases with nothing selectable: another camera to offer, and one that
        // may not be opened.
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<bool>("selectable");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("denied");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("connectText");
        QTest::addColumn<bool>("connectEnabled");
        QTest::newRow("webcam live")
            << true << true << true << "" << false << "Всё готово"
            << "Камера подключена кабелем. Можно делать фото и искать похожие изображения."
            << "Остановить просмотр" << true;
        QTest::newRow("webcam connecting") << true << false << true << "" << false << "Подключаемся"
                                           << "Ждём первое изображение с камеры."
                                           << "Остановить просмотр" << true;
        QTest::newRow("webcam selected")
            << false << false << true << "" << false << "Камера найдена"
            << "Нажмите «Начать просмотр», чтобы увидеть изображение камеры."
            << "Начать просмотр" << true;
        // The tags in the name must reach the body unchanged: compute() neither escapes nor strips
        // them, so whatever shows the text has to treat it as plain.
        QTest::newRow("webcam offered")
            << false << false << false << "HD <b>Webcam</b>" << false << "Найдена другая камера"
            << "«HD <b>Webcam</b>» не похожа на микроскоп. Если это он, нажмите «Использовать "
               "эту камеру»."
            << "Использовать эту камеру" << true;
        // Another camera is there and access is denied at once. The denial wins: the button goes
        // back to its usual text and is off, as starting a view could not succeed.
        QTest::newRow("denied before the offer")
            << false << false << false << "HD Webcam" << true << "Нет доступа к камере"
            << "Вашей учётной записи нельзя открывать камеру. Добавьте себя в группу video и "
               "войдите в систему снова."
            << "Начать просмотр" << false;
    }
    void otherCameraTexts() {
        QFETCH(bool, running);
        QFETCH(bool, fresh);
        QFETCH(bool, selectable);
        QFETCH(QString, other);
        QFETCH(bool, denied);
        ControlState::Inputs in;
        in.running = running;
        in.fresh = fresh;
        in.selectable = selectable;
        // Set in every row; without it the texts would be those of cardTexts().
        in.microscope = false;
        in.otherCamera = other;
        in.accessDenied = denied;
        const ControlState s = ControlState::compute(in);
        QTEST(s.heading, "heading");
        QTEST(s.body, "body");
        QTEST(s.connectText, "connectText");
        QTEST(s.connectEnabled, "connectEnabled");
        // True in the "webcam offered" row alone. It tells that a press on the button means the
        // offered camera and not the one selected in the list, so it must agree with the button's
        // text.
        QCOMPARE(s.connectUsesOther, !selectable && !denied && !other.isEmpty());
    }

    // The text is taken from Capture itself and then classified, so the two cannot drift apart
    // unnoticed. It has to name the node and the group the user must join.
    void accessDeniedIsItsOwnNotice() {
        const QString text = Capture::accessDeniedText(QStringLiteral("/dev/video3"));
        QVERIFY(text.contains(QStringLiteral("/dev/video3")));
        QVERIFY(text.contains(QStringLiteral("video")));
        QCOMPARE(CaptureNotice::classify(text, false), CaptureNotice::Kind::AccessDenied);
        // The interrupted transfer is an Error for classify(), and isStall() singles it out among
        // the errors.
        QVERIFY(CaptureNotice::isStall(
            QStringLiteral("Передача изображения прервалась. Проверьте подключение и "
                           "подключитесь снова.")));
    }

    // Enabled states per connection state, with the guide shown (the initial page).
    void enabling_data() {
        // One liveControls column stands for several outputs that must switch together. Waiting is
        // expected exactly where the view runs without a fresh frame.
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<bool>("selectable");
        QTest::addColumn<bool>("connectEnabled");
        QTest::addColumn<QString>("connectText");
        QTest::addColumn<QString>("connectIcon");
        QTest::addColumn<bool>("listsEnabled");
        QTest::addColumn<bool>("liveControls");  // photo, measure, view buttons, "Камера", record
        QTest::addColumn<bool>("waiting");
        // With no camera the connect button is off, yet the lists stay on.
        QTest::newRow("no camera") << false << false << false << false << "Начать просмотр"
                                   << "play" << true << false << false;
        QTest::newRow("camera found") << false << false << true << true << "Начать просмотр"
                                      << "play" << true << false << false;
        // While viewing the lists stay on: another choice restarts the view.
        QTest::newRow("connecting") << true << false << true << true << "Остановить просмотр"
                                    << "stop" << true << false << true;
        QTest::newRow("live") << true << true << true << true << "Остановить просмотр"
                              << "stop" << true << true << false;
        // The camera can vanish from the list while its view still runs. The button must stay on
        // although nothing is selectable, or the user could not stop the view.
        QTest::newRow("running after the list emptied")
            << true << false << false << true << "Остановить просмотр"
            << "stop" << true << false << true;
    }
    // A recording or a series keeps its camera: the lists are off and say why.
    void listsLockedByRecordingOrSeries() {
        // Starts from a live state in which the lists would be on, so the recording alone accounts
        // for the lock.
        ControlState::Inputs in;
        in.running = in.fresh = in.usbReady = in.selectable = true;
        in.recording = true;
        ControlState s = ControlState::compute(in);
        QVERIFY(!s.cameraListsEnabled);
        QCOMPARE(
            s.cameraListsReason,
            QStringLiteral("Во время записи камеру и качество сменить нельзя: остановите запись."));
        // The recording is switched off before the series is switched on, so each reason is seen
        // by itself; which one wins when both run is not settled here.
        in.recording = false;
        in.seriesRunning = true;
        s = ControlState::compute(in);
        QVERIFY(!s.cameraListsEnabled);
        QCOMPARE(
            s.cameraListsReason,
            QStringLiteral("Во время серии камеру и качество сменить нельзя: остановите серию."));
    }
    // The guide flag is not set, so the default page applies, and the check of toggleEnabled below
    // depends on that.
    void enabling() {
        QFETCH(bool, running);
        QFETCH(bool, fresh);
        QFETCH(bool, selectable);
        QFETCH(bool, liveControls);
        ControlState::Inputs in;
        in.running = running;
        in.fresh = fresh;
        in.usbReady = fresh && running;
        in.selectable = selectable;
        const ControlState s = ControlState::compute(in);
        QTEST(s.connectEnabled, "connectEnabled");
        QTEST(s.connectText, "connectText");
        QTEST(s.connectIcon, "connectIcon");
        QTEST(s.cameraListsEnabled, "listsEnabled");
        // Lists that are on must give no reason, otherwise an explanation of a lock would stay
        // behind after the lock has gone.
        QVERIFY(s.cameraListsReason.isEmpty());
        QTEST(s.previewWaiting, "waiting");
        QCOMPARE(s.photoEnabled, liveControls);
        QCOMPARE(s.measureEnabled, liveControls);
        QCOMPARE(s.viewControlsEnabled, liveControls);
        QCOMPARE(s.cameraButtonEnabled, liveControls);
        QCOMPARE(s.panelLive, liveControls);
        QCOMPARE(s.recordEnabled, liveControls);
        QCOMPARE(s.toggleEnabled, liveControls);  // guide shown: only with a fresh frame
        QCOMPARE(s.identifyEnabled, liveControls);
    }

    // No camera takes part. From the guide there is no picture to go to, so the toggle is off and
    // the view bar hidden; from the view the way back is open even without a frame.
    void pageToggle() {
        ControlState::Inputs in;
        in.showingGuide = true;
        ControlState s = ControlState::compute(in);
        QCOMPARE(s.toggleText, QStringLiteral("К изображению"));
        QVERIFY(!s.toggleEnabled);
        QVERIFY(!s.viewBarVisible);
        in.showingGuide = false;  // the view stays reachable back to the guide whatever happens
        s = ControlState::compute(in);
        QCOMPARE(s.toggleText, QStringLiteral("Как подключить"));
        QVERIFY(s.toggleEnabled);
        QVERIFY(s.viewBarVisible);
    }

    // Follows one search from ready to busy, then drops the session. The engine's name is put into
    // the hint, so the user reads where the picture will go before sending it.
    void search() {
        ControlState::Inputs in;
        in.running = in.fresh = in.usbReady = in.selectable = true;
        in.engineText = QStringLiteral("Google");
        ControlState s = ControlState::compute(in);
        QVERIFY(s.identifyEnabled);
        QVERIFY(s.engineEnabled);
        QCOMPARE(s.identifyText, QStringLiteral("Что я вижу\nв микроскоп?"));
        QCOMPARE(s.searchHint,
                 QStringLiteral("Снимок отправится в Google.\nНужен доступ в Интернет."));

        QCOMPARE(s.identifyTip, QString());

        // Busy: the button stays usable, to take the search back.
        in.searchBusy = true;
        s = ControlState::compute(in);
        QVERIFY(s.identifyEnabled);
        // The engine cannot be changed under a search that is already on its way.
        QVERIFY(!s.engineEnabled);
        QCOMPARE(s.identifyText, QStringLiteral("Ищем похожее…"));
        QCOMPARE(s.identifyTip, QStringLiteral("Нажмите ещё раз, чтобы отменить поиск"));

        in = {};
        in.fresh = true;  // fresh but not a running USB session
        s = ControlState::compute(in);
        QVERIFY(!s.identifyEnabled);
        QCOMPARE(s.searchHint,
                 QStringLiteral("Подключите микроскоп кабелем, чтобы искать похожие изображения."));
    }

    // When idle, the button needs a fresh frame. During a recording it stays on to stop it, until
    // the file is being finished or the program is waiting to close.
    void recordButton_data() {
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("finalising");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("styled");
        QTest::newRow("idle, no frame")
            << false << false << false << false << false << "Записать видео"
            << "video" << false;
        QTest::newRow("idle, fresh") << true << false << false << false << true << "Записать видео"
                                     << "video" << false;
        QTest::newRow("recording") << true << true << false << false << true << "Остановить · 00:07"
                                   << "stop" << true;
        // Frames that stop coming must not take away the means to end the recording.
        QTest::newRow("recording, frames stale")
            << false << true << false << false << true << "Остановить · 00:07"
            << "stop" << true;
        // The recording flag is still set while the file is finished, so finalising has to be
        // considered first for the text, and the button is off because the stop has already been
        // asked for.
        QTest::newRow("finalising, frames fresh")
            << true << true << true << false << false << "Сохранение…"
            << "stop" << true;
        // Off as in the row above, but the elapsed time stays in the text, since saving has not
        // begun.
        QTest::newRow("close requested")
            << true << true << false << true << false << "Остановить · 00:07"
            << "stop" << true;
    }
    void recordButton() {
        QFETCH(bool, fresh);
        QFETCH(bool, recording);
        QFETCH(bool, finalising);
        QFETCH(bool, closeAfter);
        QFETCH(bool, styled);
        ControlState::Inputs in;
        // The view runs in every row, so the two idle rows differ in the fresh frame alone.
        in.running = true;
        in.fresh = fresh;
        in.recording = recording;
        in.finalising = finalising;
        in.closeAfterRecording = closeAfter;
        // Given in every row; the idle and saving texts must leave it out.
        in.elapsed = QStringLiteral("00:07");
        const ControlState s = ControlState::compute(in);
        QTEST(s.recordEnabled, "enabled");
        QTEST(s.recordText, "text");
        QTEST(s.recordIcon, "icon");
        // The colour follows the recording flag alone, so it stays red through finalising and
        // closing.
        QCOMPARE(s.recordIconColor, QString(recording ? "#cc1935" : "#435366"));
        // An idle button has an empty style and so keeps the look it has from elsewhere.
        QCOMPARE(s.recordStyle.isEmpty(), !styled);
        // The style is compared as a whole string, so a change of any colour or border in
        // compute() has to be made here too.
        if (styled)
            QCOMPARE(s.recordStyle, QStringLiteral("QPushButton{background:#fff0f1;color:#b51d35;"
                                                   "border:1px solid #dd8c9a;font-weight:600;}"));
    }
};

// The functions under test return texts, flags and colour names without creating a widget, so the
// test runs without a display.
QTEST_GUILESS_MAIN(TestConnectionRules)
#include "tst_connection_rules.moc"
