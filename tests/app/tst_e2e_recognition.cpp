// The program's recognition of its microscope by USB identity, end to end: Qt's camera list, the
// camera records and the selection rules against the sysfs entries the virtual microscope lays.
// The run (--webcam-first --card "USB 2.0 Camera") gives the microscope a card name that the name
// pattern does not accept, so only its USB ids can tell it apart from the webcam listed first.
#include <QCameraDevice>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QtTest>

#include "app/camera_record.h"
#include "app/camera_selection.h"
#include "app/platform_ui.h"
#include "virtual_microscope/virtual_microscope_control.h"

namespace {

using VM = VirtualMicroscopeControl;

// The two cameras of this run, in Qt's order (nodes of parallel runs are left out).
QList<QCameraDevice> ourCameras() {
    QList<QCameraDevice> ours;
    const QList<QCameraDevice> all = QMediaDevices::videoInputs();
    for (const QCameraDevice& c : all)
        if (c.id() == VM::node() || c.id() == VM::webcamNode())
            ours.append(c);
    return ours;
}

int chosen(const QList<QCameraDevice>& cameras) {
    return CameraSelection::choose(
        CameraRecord::from(cameras), {}, {}, [](const CameraRecord& camera) {
            return CameraSelection::recognised(camera, PlatformUi::sysfsRootDefault());
        });
}

}  // namespace

class TstE2eRecognition : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(VM::available());
        QVERIFY2(VM::hasSysfs(), "no sysfs view: the launcher needs a private mount namespace");
    }

    void microscopeRecognisedByItsUsbIds() {
        const QList<QCameraDevice> cameras = ourCameras();
        QCOMPARE(cameras.size(), 2);
        QCOMPARE(cameras.at(0).id(), VM::webcamNode());
        const QCameraDevice& microscope = cameras.at(1);
        QCOMPARE(microscope.description(), QStringLiteral("USB 2.0 Camera"));
        QVERIFY(!PlatformUi::matchesNamePattern(microscope.description()));

        QVERIFY(PlatformUi::isTessaCamera(microscope));
        QVERIFY(!PlatformUi::isTessaCamera(cameras.at(0)));
        QVERIFY(CameraSelection::recognised(CameraRecord::from(microscope),
                                            PlatformUi::sysfsRootDefault()));
        QVERIFY(!CameraSelection::recognised(CameraRecord::from(cameras.at(0)),
                                             PlatformUi::sysfsRootDefault()));
        // With nothing stored, the list preselects the microscope, not Qt's default camera.
        QCOMPARE(chosen(cameras), 1);
    }

    void anotherProductIdIsNotRecognised() {
        QVERIFY(VM::setUsbId("055e:a183"));
        const QList<QCameraDevice> cameras = ourCameras();
        QCOMPARE(cameras.size(), 2);
        QVERIFY(!PlatformUi::isTessaCamera(cameras.at(1)));
        QCOMPARE(chosen(cameras), -1);
        QVERIFY(VM::setUsbId("055e:a182"));
        QVERIFY(PlatformUi::isTessaCamera(cameras.at(1)));
    }

    void unpluggedNodeIsNotRecognised() {
        const QByteArray id = VM::node();
        QVERIFY(PlatformUi::isTessaCamera(id));
        QVERIFY(VM::unplug());
        QVERIFY(!PlatformUi::isTessaCamera(id));
        QVERIFY(VM::plug());
        QVERIFY(PlatformUi::isTessaCamera(id));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    TstE2eRecognition test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_recognition.moc"
