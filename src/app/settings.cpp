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
const QString kMirrorHorizontal = QStringLiteral("viewMirrorHorizontal");
const QString kMirrorVertical = QStringLiteral("viewMirrorVertical");
const QString kMirrorMedia = QStringLiteral("mirrorPhotosAndVideo");
const QString kLiveScaleBar = QStringLiteral("liveScaleBar");
const QString kPhotoScaleBar = QStringLiteral("photoScaleBar");

constexpr int kGoogle = 1;
constexpr int kDefaultObjective = 4;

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

bool Settings::mirrorHorizontal() const {
    return store.value(kMirrorHorizontal, false).toBool();
}

void Settings::setMirrorHorizontal(bool on) {
    store.setValue(kMirrorHorizontal, on);
}

bool Settings::mirrorVertical() const {
    return store.value(kMirrorVertical, false).toBool();
}

void Settings::setMirrorVertical(bool on) {
    store.setValue(kMirrorVertical, on);
}

bool Settings::mirrorMedia() const {
    return store.value(kMirrorMedia, false).toBool();
}

void Settings::setMirrorMedia(bool on) {
    store.setValue(kMirrorMedia, on);
}

bool Settings::liveScaleBar() const {
    return store.value(kLiveScaleBar, true).toBool();
}

void Settings::setLiveScaleBar(bool on) {
    store.setValue(kLiveScaleBar, on);
}

bool Settings::photoScaleBar() const {
    return store.value(kPhotoScaleBar, true).toBool();
}

void Settings::setPhotoScaleBar(bool on) {
    store.setValue(kPhotoScaleBar, on);
}

bool Settings::cameraHintShown() const {
    return store.value(kHintShown, false).toBool();
}

void Settings::setCameraHintShown() {
    store.setValue(kHintShown, true);
    // Written at once: the hint must not come back after a crash in the first session.
    store.sync();
}

void Settings::reset() {
    store.clear();
    store.sync();
}
