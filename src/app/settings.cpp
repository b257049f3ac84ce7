#include "app/settings.h"

#include <QDir>
#include <QStandardPaths>

namespace {

const QString kCameraId = QStringLiteral("cameraId");
const QString kAutoConnect = QStringLiteral("autoUsb");
const QString kPhotoDir = QStringLiteral("photoDir");
const QString kSearchEngine = QStringLiteral("searchEngine");
const QString kObjective = QStringLiteral("measurementObjective");
const QString kHintShown = QStringLiteral("firstRunCameraHintShown");
const QString kStackSteps = QStringLiteral("stackSteps");
const QString kStackSettleMs = QStringLiteral("stackSettleMs");

constexpr int kGoogle = 1;
constexpr int kDefaultObjective = 4;
constexpr int kDefaultStackSteps = 10;
// Real focus motors need a few tenths of a second to get where they were sent.
constexpr int kDefaultStackSettleMs = 300;

}  // namespace

Settings::Settings() : store(QStringLiteral("Bravik"), QStringLiteral("LabTessa")) {}

QByteArray Settings::cameraId() const {
    return store.value(kCameraId).toByteArray();
}

void Settings::setCameraId(const QByteArray& id) {
    store.setValue(kCameraId, id);
}

bool Settings::autoConnect() const {
    return store.value(kAutoConnect, true).toBool();
}

void Settings::setAutoConnect(bool on) {
    store.setValue(kAutoConnect, on);
}

QString Settings::defaultPhotoDir() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
        .filePath(QStringLiteral("Бравик Тесса"));
}

QString Settings::photoDir() const {
    return store.value(kPhotoDir, defaultPhotoDir()).toString();
}

void Settings::setPhotoDir(const QString& folder) {
    store.setValue(kPhotoDir, folder);
}

bool Settings::googleSearch() const {
    return store.value(kSearchEngine, 0).toInt() == kGoogle;
}

void Settings::setGoogleSearch(bool google) {
    store.setValue(kSearchEngine, google ? kGoogle : 0);
}

int Settings::measurementObjective() const {
    return store.value(kObjective, kDefaultObjective).toInt();
}

void Settings::setMeasurementObjective(int magnification) {
    store.setValue(kObjective, magnification);
}

bool Settings::cameraHintShown() const {
    return store.value(kHintShown, false).toBool();
}

void Settings::setCameraHintShown() {
    store.setValue(kHintShown, true);
    // Written at once: the hint must not come back after a crash in the first session.
    store.sync();
}

int Settings::stackSteps() const {
    return store.value(kStackSteps, kDefaultStackSteps).toInt();
}

void Settings::setStackSteps(int steps) {
    store.setValue(kStackSteps, steps);
}

int Settings::stackSettleMs() const {
    return store.value(kStackSettleMs, kDefaultStackSettleMs).toInt();
}

void Settings::setStackSettleMs(int ms) {
    store.setValue(kStackSettleMs, ms);
}

void Settings::reset() {
    store.clear();
    store.sync();
}
