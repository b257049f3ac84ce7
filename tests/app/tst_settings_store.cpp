// The stored settings: defaults, and the key names and value types earlier versions wrote.
#include <QSettings>
#include <QTest>

#include "app/settings.h"

class TestSettingsStore : public QObject {
    Q_OBJECT

private slots:
    // What earlier versions stored must read back the same, and what is written must stay in
    // their key names and types.
    void settingsKeepTheirStoredForm() {
        QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        raw.clear();
        Settings settings;
        QCOMPARE(settings.autoConnect(), true);
        QCOMPARE(settings.googleSearch(), false);
        QCOMPARE(settings.measurementObjective(), 4);
        QCOMPARE(settings.cameraHintShown(), false);
        QCOMPARE(settings.cameraId(), QByteArray());
        QCOMPARE(settings.photoDir(), Settings::defaultPhotoDir());
        QCOMPARE(settings.stackSteps(), 10);
        QCOMPARE(settings.stackSettleMs(), 300);
        QVERIFY(raw.allKeys().isEmpty());  // reading writes nothing

        raw.setValue(QStringLiteral("searchEngine"), 7);  // anything but 1 is Yandex
        QCOMPARE(settings.googleSearch(), false);
        raw.setValue(QStringLiteral("autoUsb"),
                     QStringLiteral("false"));  // as an INI file holds it
        QCOMPARE(settings.autoConnect(), false);

        settings.setCameraId("/dev/video2");
        settings.setGoogleSearch(true);
        settings.setMeasurementObjective(40);
        settings.setPhotoDir(QStringLiteral("/tmp/фото"));
        settings.setCameraHintShown();
        settings.setStackSteps(12);
        settings.setStackSettleMs(450);
        QCOMPARE(raw.value(QStringLiteral("stackSteps")).toInt(), 12);
        QCOMPARE(raw.value(QStringLiteral("stackSettleMs")).toInt(), 450);
        QCOMPARE(raw.value(QStringLiteral("cameraId")).toByteArray(), QByteArray("/dev/video2"));
        QCOMPARE(raw.value(QStringLiteral("searchEngine")).toInt(), 1);
        QCOMPARE(raw.value(QStringLiteral("measurementObjective")).toInt(), 40);
        QCOMPARE(raw.value(QStringLiteral("photoDir")).toString(), QStringLiteral("/tmp/фото"));
        QCOMPARE(raw.value(QStringLiteral("firstRunCameraHintShown")).toBool(), true);
        raw.clear();
    }

    void viewSettings() {
        QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        raw.clear();
        Settings settings;
        QCOMPARE(settings.mirrorHorizontal(), false);
        QCOMPARE(settings.mirrorVertical(), false);
        QCOMPARE(settings.mirrorMedia(), false);
        QCOMPARE(settings.liveScaleBar(), true);
        QCOMPARE(settings.photoScaleBar(), true);
        QVERIFY(raw.allKeys().isEmpty());
        settings.setMirrorHorizontal(true);
        settings.setMirrorVertical(true);
        settings.setMirrorMedia(true);
        settings.setLiveScaleBar(false);
        settings.setPhotoScaleBar(false);
        QCOMPARE(raw.value(QStringLiteral("viewMirrorHorizontal")).toBool(), true);
        QCOMPARE(raw.value(QStringLiteral("viewMirrorVertical")).toBool(), true);
        QCOMPARE(raw.value(QStringLiteral("mirrorPhotosAndVideo")).toBool(), true);
        QCOMPARE(raw.value(QStringLiteral("liveScaleBar")).toBool(), false);
        QCOMPARE(raw.value(QStringLiteral("photoScaleBar")).toBool(), false);
        raw.clear();
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
