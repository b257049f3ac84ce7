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
const QString kCameraKey = QStringLiteral("cameraKey");
const QString kAcceptedCamera = QStringLiteral("acceptedCamera");
const QString kCameras = QStringLiteral("cameras");
const QString kMode = QStringLiteral("mode");
const QString kControls = QStringLiteral("controls");
const QString kAutomatic = QStringLiteral("auto");
const QString kStackSteps = QStringLiteral("stackSteps");
const QString kStackSettleMs = QStringLiteral("stackSettleMs");
const QString kMirrorHorizontal = QStringLiteral("viewMirrorHorizontal");
const QString kMirrorVertical = QStringLiteral("viewMirrorVertical");
const QString kMirrorMedia = QStringLiteral("mirrorPhotosAndVideo");
const QString kLiveScaleBar = QStringLiteral("liveScaleBar");
const QString kPhotoScaleBar = QStringLiteral("photoScaleBar");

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

QString Settings::cameraKey() const {
    return store.value(kCameraKey).toString();
}

void Settings::setCameraKey(const QString& identity) {
    store.setValue(kCameraKey, identity);
}

QString Settings::acceptedCamera() const {
    return store.value(kAcceptedCamera).toString();
}

void Settings::setAcceptedCamera(const QString& identity) {
    store.setValue(kAcceptedCamera, identity);
}

QString Settings::cameraGroup(const QString& camera) {
    // An identity holds slashes and colons; a group name must not split on them.
    return kCameras + QLatin1Char('/') + QString::fromLatin1(camera.toUtf8().toPercentEncoding());
}

QString Settings::cameraMode(const QString& camera) const {
    if (camera.isEmpty())
        return {};
    return store.value(cameraGroup(camera) + QLatin1Char('/') + kMode).toString();
}

void Settings::setCameraMode(const QString& camera, const QString& mode) {
    if (camera.isEmpty())
        return;
    const QString key = cameraGroup(camera) + QLatin1Char('/') + kMode;
    if (mode.isEmpty())
        store.remove(key);
    else
        store.setValue(key, mode);
}

QList<Settings::StoredControl> Settings::cameraControls(const QString& camera) const {
    QList<StoredControl> list;
    if (camera.isEmpty())
        return list;
    const QString group = cameraGroup(camera) + QLatin1Char('/') + kControls + QLatin1Char('/');
    store.beginGroup(group);
    const QStringList ids = store.childKeys();
    store.endGroup();
    for (const QString& name : ids) {
        bool ok = false;
        StoredControl c;
        c.id = name.toUInt(&ok, 16);
        if (!ok || c.id == 0)
            continue;
        const QString value = store.value(group + name).toString();
        if (value == kAutomatic) {
            c.automatic = true;
        } else {
            c.value = value.toInt(&ok);
            if (!ok)
                continue;
        }
        list.append(c);
    }
    return list;
}

void Settings::setCameraControl(const QString& camera, const StoredControl& control) {
    if (camera.isEmpty() || control.id == 0)
        return;
    store.setValue(cameraGroup(camera) + QLatin1Char('/') + kControls + QLatin1Char('/') +
                       QStringLiteral("%1").arg(control.id, 8, 16, QLatin1Char('0')),
                   control.automatic ? kAutomatic : QString::number(control.value));
}

void Settings::clearCameraControls(const QString& camera) {
    if (!camera.isEmpty())
        store.remove(cameraGroup(camera) + QLatin1Char('/') + kControls);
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
    const QString folder = store.value(kPhotoDir, defaultPhotoDir()).toString();
    if (folder.isEmpty() || QDir::isAbsolutePath(folder))
        return folder;
    return QDir::cleanPath(QDir::home().filePath(folder));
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
