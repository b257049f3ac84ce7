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
const QString kSeriesInterval = QStringLiteral("seriesInterval");
const QString kSeriesLimit = QStringLiteral("seriesLimit");
const QString kSeriesCount = QStringLiteral("seriesCount");
const QString kSeriesDuration = QStringLiteral("seriesDuration");
const QString kSeriesOutput = QStringLiteral("seriesOutput");
const QString kSeriesRate = QStringLiteral("seriesPlaybackRate");
const QString kFullResolution = QStringLiteral("fullResolutionPhoto");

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

bool Settings::cameraHintShown() const {
    return store.value(kHintShown, false).toBool();
}

void Settings::setCameraHintShown() {
    store.setValue(kHintShown, true);
    // Written at once: the hint must not come back after a crash in the first session.
    store.sync();
}

Settings::Series Settings::series() const {
    const Series defaults;
    Series s;
    s.intervalSeconds = store.value(kSeriesInterval, defaults.intervalSeconds).toInt();
    s.limit = store.value(kSeriesLimit, defaults.limit).toInt();
    s.count = store.value(kSeriesCount, defaults.count).toInt();
    s.durationSeconds = store.value(kSeriesDuration, defaults.durationSeconds).toInt();
    s.output = store.value(kSeriesOutput, defaults.output).toInt();
    s.playbackRate = store.value(kSeriesRate, defaults.playbackRate).toInt();
    return s;
}

void Settings::setSeries(const Series& s) {
    store.setValue(kSeriesInterval, s.intervalSeconds);
    store.setValue(kSeriesLimit, s.limit);
    store.setValue(kSeriesCount, s.count);
    store.setValue(kSeriesDuration, s.durationSeconds);
    store.setValue(kSeriesOutput, s.output);
    store.setValue(kSeriesRate, s.playbackRate);
}

bool Settings::fullResolutionPhoto() const {
    return store.value(kFullResolution, false).toBool();
}

void Settings::setFullResolutionPhoto(bool on) {
    store.setValue(kFullResolution, on);
}

void Settings::reset() {
    store.clear();
    store.sync();
}
