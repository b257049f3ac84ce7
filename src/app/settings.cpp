#include "app/settings.h"

#include "share/broadcast.h"
#include "share/broadcast_address.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// How a stored value is read. Whatever the file holds is first taken as text, since an INI file
// holds nothing else and a value set in this process may be of any type.
enum class Type {
    Bool,    // true/false as QSettings writes it, or 1/0
    Number,  // an integer, clamped into [low, high]
    Choice,  // an integer in [low, high]; anything else reads as the default
    Text,    // a string, passed through `check` where only some strings are meant
    Bytes,   // a byte string
};

// The text as it is read, or nothing where the text cannot be meant.
using Check = std::optional<QString> (*)(const QString&);

struct Row {
    const char* key;  // as the file holds it; "*" stands for one level of a group
    Type type;
    QVariant fallback;
    int low = 0;
    int high = 0;
    Check check = nullptr;
};

// A relative path (only a hand-edited file holds one) is taken from the home folder, never the
// working folder; an empty one names no folder at all.
std::optional<QString> photoFolder(const QString& stored) {
    if (stored.isEmpty())
        return Settings::defaultPhotoDir();
    if (QDir::isAbsolutePath(stored))
        return stored;
    return QDir::cleanPath(QDir::home().filePath(stored));
}

// "1280x720@30 Jpeg" (a pixel format's name may have two words): anything else would never match a
// mode the camera offers and would only report the remembered mode as missing.
std::optional<QString> cameraMode(const QString& stored) {
    static const QRegularExpression form(
        QStringLiteral("^[1-9][0-9]*x[1-9][0-9]*@[0-9]+(\\.[0-9]+)?(e[+-]?[0-9]+)? "
                       "[A-Za-z][A-Za-z0-9]*( [A-Za-z]+)?$"));
    if (stored.isEmpty() || !form.match(stored).hasMatch())
        return std::nullopt;
    return stored;
}

constexpr char kAutomatic[] = "auto";

// A control's manual value, or its automatic mode. The range is the device's, known only once
// it is open.
std::optional<QString> controlValue(const QString& stored) {
    const QString text = stored.trimmed();
    if (text == QLatin1String(kAutomatic))
        return text;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return QString::number(value);
}

// A key typed with the address is cut off: the file holds the server only.
std::optional<QString> serverWithoutKey(const QString& stored) {
    return BroadcastAddress::split(stored).server;
}

const Settings::Series kSeries;

// One line per stored setting: its key in the file, how it is read, its default and the values
// it may take. A new setting is one more line here and an accessor pair whose bodies are
// `return read(QStringLiteral("key")).toInt();` and `write(QStringLiteral("key"), value);`:
// the table alone decides what a read may return, what is written and when changed() fires.
// Number rows clamp a value out of range; Choice rows drop it, for codes (modes, engines, units)
// and wherever the nearest allowed value would be a wrong one rather than a close one.
const Row kRows[] = {
    {"cameraId", Type::Bytes, QByteArray()},
    {"cameraKey", Type::Text, QString()},
    {"acceptedCamera", Type::Text, QString()},
    // Per camera (its identity, percent-encoded): the mode, and each control by its hex id.
    {"cameras/*/mode", Type::Text, QString(), 0, 0, cameraMode},
    {"cameras/*/controls/*", Type::Text, QString(), 0, 0, controlValue},
    {"autoUsb", Type::Bool, true},
    {"photoDir", Type::Text, QString(), 0, 0, photoFolder},  // the default: photoFolder()
    {"searchEngine", Type::Choice, 0, 0, 1},
    // As the calibration wizard offers them: 1x to 150x.
    {"measurementObjective", Type::Choice, 4, 1, 150},
    {"viewMirrorHorizontal", Type::Bool, false},
    {"viewMirrorVertical", Type::Bool, false},
    {"mirrorPhotosAndVideo", Type::Bool, false},
    {"liveScaleBar", Type::Bool, true},
    {"photoScaleBar", Type::Bool, true},
    {"firstRunCameraHintShown", Type::Bool, false},
    {"focusLayout", Type::Bool, false},
    // The main window's left column: a narrow rail of icons unless the user widened it.
    {"sidebarExpanded", Type::Bool, false},
    // The focus series window's ranges. Real focus motors need a few tenths of a second to get
    // where they were sent.
    {"stackSteps", Type::Number, 10, 3, 30},
    {"stackSettleMs", Type::Number, 300, 0, 5000},
    // Above the ports only root may open.
    {"sharePort", Type::Number, 8090, 1024, 65535},
    // The broadcast's server without its key, which never reaches this file; kilobits a second.
    {"broadcastServer", Type::Text, QString(), 0, 0, serverWithoutKey},
    {"broadcastBitrate", Type::Number, Broadcast::defaultBitrateKbps, Broadcast::minBitrateKbps,
     Broadcast::maxBitrateKbps},
    // The series window's ranges: an interval up to an hour, up to 10 000 hours.
    {"seriesInterval", Type::Number, kSeries.intervalSeconds, 1, 3600},
    {"seriesLimit", Type::Choice, kSeries.limit, 0, 2},
    {"seriesCount", Type::Number, kSeries.count, 1, 100000},
    {"seriesDuration", Type::Number, kSeries.durationSeconds, 60, 36000000},
    {"seriesOutput", Type::Choice, kSeries.output, 0, 2},
    {"seriesPlaybackRate", Type::Number, kSeries.playbackRate, 10, 30},
    {"fullResolutionPhoto", Type::Bool, false},
};

bool matches(const char* pattern, const QString& key) {
    if (!std::strchr(pattern, '*'))
        return key == QLatin1String(pattern);
    const QStringList want = QString::fromLatin1(pattern).split(QLatin1Char('/'));
    const QStringList have = key.split(QLatin1Char('/'));
    if (want.size() != have.size())
        return false;
    for (int i = 0; i < want.size(); ++i)
        if (want.at(i) != QLatin1String("*") && want.at(i) != have.at(i))
            return false;
    return true;
}

const Row* rowOf(const QString& key) {
    for (const Row& row : kRows)
        if (matches(row.key, key))
            return &row;
    return nullptr;
}

const Row& rowFor(const QString& key) {
    const Row* row = rowOf(key);
    // Only a misspelt key in an accessor gets here, and every accessor is under test.
    if (!row)
        qFatal("Settings: no row for the key %s", qPrintable(key));
    return *row;
}

QString textOf(const QVariant& value) {
    // An INI value with an unquoted comma comes back as a list; the text is what was written.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// "12", also "1e30" and beyond 64 bits, which clamp as well as any large number; not "12.5".
std::optional<qint64> integerOf(const QString& text) {
    bool ok = false;
    const qint64 whole = text.toLongLong(&ok);
    if (ok)
        return whole;
    const double number = text.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number != std::floor(number))
        return std::nullopt;
    constexpr double limit = 9e18;
    return number < -limit ? qint64(-limit) : number > limit ? qint64(limit) : qint64(number);
}

// The value as a read returns it, or nothing where the row does not accept it.
std::optional<QVariant> accepted(const Row& row, const QVariant& value) {
    switch (row.type) {
        case Type::Bool: {
            const QString text = textOf(value).trimmed().toLower();
            if (text == QLatin1String("true") || text == QLatin1String("1"))
                return QVariant(true);
            if (text == QLatin1String("false") || text == QLatin1String("0"))
                return QVariant(false);
            return std::nullopt;
        }
        case Type::Number:
        case Type::Choice: {
            const std::optional<qint64> number = integerOf(textOf(value).trimmed());
            if (!number)
                return std::nullopt;
            if (row.type == Type::Choice && (*number < row.low || *number > row.high))
                return std::nullopt;
            return QVariant(int(std::clamp<qint64>(*number, row.low, row.high)));
        }
        case Type::Text: {
            const QString text = textOf(value);
            if (!row.check)
                return QVariant(text);
            const std::optional<QString> checked = row.check(text);
            if (!checked)
                return std::nullopt;
            return QVariant(*checked);
        }
        case Type::Bytes:
            if (value.typeId() == QMetaType::QByteArray)
                return value;
            return QVariant(textOf(value).toUtf8());
    }
    return std::nullopt;
}

// The key changed() names for a stored key: a camera's controls are one setting.
QString signalledKey(const QString& key) {
    if (matches("cameras/*/controls/*", key))
        return key.section(QLatin1Char('/'), 0, -2);
    return key;
}

}  // namespace

Settings::Settings(QObject* parent)
    : QObject(parent), store(QStringLiteral("Bravik"), QStringLiteral("LabTessa")) {}

QVariant Settings::read(const QString& key) const {
    const Row& row = rowFor(key);
    const QVariant stored = store.value(key, row.fallback);
    return accepted(row, stored).value_or(accepted(row, row.fallback).value_or(row.fallback));
}

bool Settings::update(const QString& key, const QVariant& value) {
    const Row& row = rowFor(key);
    const QVariant before = read(key);
    const std::optional<QVariant> kept =
        value.isValid() ? accepted(row, value) : std::optional<QVariant>();
    if (!kept) {
        store.remove(key);
    } else if (!store.contains(key) || accepted(row, store.value(key)) != kept) {
        // Stored even where it equals the default: it has become the user's choice. A file
        // that already holds it, in whatever form, is left alone.
        store.setValue(key, *kept);
    }
    return read(key) != before;
}

void Settings::write(const QString& key, const QVariant& value) {
    if (update(key, value))
        emit changed(key);
}

QByteArray Settings::cameraId() const {
    return read(QStringLiteral("cameraId")).toByteArray();
}

void Settings::setCameraId(const QByteArray& id) {
    write(QStringLiteral("cameraId"), id);
}

QString Settings::cameraKey() const {
    return read(QStringLiteral("cameraKey")).toString();
}

void Settings::setCameraKey(const QString& identity) {
    write(QStringLiteral("cameraKey"), identity);
}

QString Settings::acceptedCamera() const {
    return read(QStringLiteral("acceptedCamera")).toString();
}

void Settings::setAcceptedCamera(const QString& identity) {
    write(QStringLiteral("acceptedCamera"), identity);
}

QString Settings::cameraGroup(const QString& camera) {
    // An identity holds slashes and colons; a group name must not split on them.
    return QStringLiteral("cameras/") + QString::fromLatin1(camera.toUtf8().toPercentEncoding());
}

QString Settings::cameraMode(const QString& camera) const {
    if (camera.isEmpty())
        return {};
    return read(cameraGroup(camera) + QStringLiteral("/mode")).toString();
}

void Settings::setCameraMode(const QString& camera, const QString& mode) {
    if (camera.isEmpty())
        return;
    // The automatic choice is stored as no key at all.
    write(cameraGroup(camera) + QStringLiteral("/mode"), mode.isEmpty() ? QVariant() : mode);
}

QList<Settings::StoredControl> Settings::cameraControls(const QString& camera) const {
    QList<StoredControl> list;
    if (camera.isEmpty())
        return list;
    const QString group = cameraGroup(camera) + QStringLiteral("/controls/");
    store.beginGroup(group);
    const QStringList ids = store.childKeys();
    store.endGroup();
    for (const QString& name : ids) {
        bool ok = false;
        StoredControl c;
        c.id = name.toUInt(&ok, 16);
        if (!ok || c.id == 0)
            continue;
        const QString value = read(group + name).toString();
        if (value.isEmpty())
            continue;
        if (value == QLatin1String(kAutomatic))
            c.automatic = true;
        else
            c.value = value.toInt();
        list.append(c);
    }
    return list;
}

void Settings::setCameraControl(const QString& camera, const StoredControl& control) {
    if (camera.isEmpty() || control.id == 0)
        return;
    const QString key = cameraGroup(camera) + QStringLiteral("/controls/") +
                        QStringLiteral("%1").arg(control.id, 8, 16, QLatin1Char('0'));
    if (update(key, control.automatic ? QString::fromLatin1(kAutomatic)
                                      : QString::number(control.value)))
        emit changed(signalledKey(key));
}

void Settings::clearCameraControls(const QString& camera) {
    if (camera.isEmpty())
        return;
    const QString group = cameraGroup(camera) + QStringLiteral("/controls");
    store.beginGroup(group);
    const bool held = !store.childKeys().isEmpty();
    store.endGroup();
    store.remove(group);
    if (held)
        emit changed(group);
}

bool Settings::autoConnect() const {
    return read(QStringLiteral("autoUsb")).toBool();
}

void Settings::setAutoConnect(bool on) {
    write(QStringLiteral("autoUsb"), on);
}

QString Settings::defaultPhotoDir() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
        .filePath(QStringLiteral("Бравик Тесса"));
}

QString Settings::photoDir() const {
    return read(QStringLiteral("photoDir")).toString();
}

void Settings::setPhotoDir(const QString& folder) {
    write(QStringLiteral("photoDir"), folder);
}

bool Settings::googleSearch() const {
    return read(QStringLiteral("searchEngine")).toInt() == 1;
}

void Settings::setGoogleSearch(bool google) {
    write(QStringLiteral("searchEngine"), google ? 1 : 0);
}

int Settings::measurementObjective() const {
    return read(QStringLiteral("measurementObjective")).toInt();
}

void Settings::setMeasurementObjective(int magnification) {
    write(QStringLiteral("measurementObjective"), magnification);
}

bool Settings::mirrorHorizontal() const {
    return read(QStringLiteral("viewMirrorHorizontal")).toBool();
}

void Settings::setMirrorHorizontal(bool on) {
    write(QStringLiteral("viewMirrorHorizontal"), on);
}

bool Settings::mirrorVertical() const {
    return read(QStringLiteral("viewMirrorVertical")).toBool();
}

void Settings::setMirrorVertical(bool on) {
    write(QStringLiteral("viewMirrorVertical"), on);
}

bool Settings::mirrorMedia() const {
    return read(QStringLiteral("mirrorPhotosAndVideo")).toBool();
}

void Settings::setMirrorMedia(bool on) {
    write(QStringLiteral("mirrorPhotosAndVideo"), on);
}

bool Settings::liveScaleBar() const {
    return read(QStringLiteral("liveScaleBar")).toBool();
}

void Settings::setLiveScaleBar(bool on) {
    write(QStringLiteral("liveScaleBar"), on);
}

bool Settings::photoScaleBar() const {
    return read(QStringLiteral("photoScaleBar")).toBool();
}

void Settings::setPhotoScaleBar(bool on) {
    write(QStringLiteral("photoScaleBar"), on);
}

bool Settings::cameraHintShown() const {
    return read(QStringLiteral("firstRunCameraHintShown")).toBool();
}

void Settings::setCameraHintShown() {
    write(QStringLiteral("firstRunCameraHintShown"), true);
    // Written at once: the hint must not come back after a crash in the first session.
    store.sync();
}

bool Settings::focusLayout() const {
    return read(QStringLiteral("focusLayout")).toBool();
}

void Settings::setFocusLayout(bool on) {
    write(QStringLiteral("focusLayout"), on);
}

bool Settings::sidebarExpanded() const {
    return read(QStringLiteral("sidebarExpanded")).toBool();
}

void Settings::setSidebarExpanded(bool on) {
    write(QStringLiteral("sidebarExpanded"), on);
}

int Settings::stackSteps() const {
    return read(QStringLiteral("stackSteps")).toInt();
}

void Settings::setStackSteps(int steps) {
    write(QStringLiteral("stackSteps"), steps);
}

int Settings::stackSettleMs() const {
    return read(QStringLiteral("stackSettleMs")).toInt();
}

void Settings::setStackSettleMs(int ms) {
    write(QStringLiteral("stackSettleMs"), ms);
}

int Settings::sharePort() const {
    return read(QStringLiteral("sharePort")).toInt();
}

void Settings::setSharePort(int port) {
    write(QStringLiteral("sharePort"), port);
}

QString Settings::broadcastServer() const {
    return read(QStringLiteral("broadcastServer")).toString();
}

void Settings::setBroadcastServer(const QString& server) {
    write(QStringLiteral("broadcastServer"), server);
}

int Settings::broadcastBitrate() const {
    return read(QStringLiteral("broadcastBitrate")).toInt();
}

void Settings::setBroadcastBitrate(int kbps) {
    write(QStringLiteral("broadcastBitrate"), kbps);
}

Settings::Series Settings::series() const {
    Series s;
    s.intervalSeconds = read(QStringLiteral("seriesInterval")).toInt();
    s.limit = read(QStringLiteral("seriesLimit")).toInt();
    s.count = read(QStringLiteral("seriesCount")).toInt();
    s.durationSeconds = read(QStringLiteral("seriesDuration")).toInt();
    s.output = read(QStringLiteral("seriesOutput")).toInt();
    s.playbackRate = read(QStringLiteral("seriesPlaybackRate")).toInt();
    return s;
}

void Settings::setSeries(const Series& s) {
    write(QStringLiteral("seriesInterval"), s.intervalSeconds);
    write(QStringLiteral("seriesLimit"), s.limit);
    write(QStringLiteral("seriesCount"), s.count);
    write(QStringLiteral("seriesDuration"), s.durationSeconds);
    write(QStringLiteral("seriesOutput"), s.output);
    write(QStringLiteral("seriesPlaybackRate"), s.playbackRate);
}

bool Settings::fullResolutionPhoto() const {
    return read(QStringLiteral("fullResolutionPhoto")).toBool();
}

void Settings::setFullResolutionPhoto(bool on) {
    write(QStringLiteral("fullResolutionPhoto"), on);
}

void Settings::reset() {
    QList<QPair<QString, QVariant>> before;
    const QStringList keys = store.allKeys();
    for (const QString& key : keys)
        if (rowOf(key))
            before.append({key, read(key)});
    store.clear();
    store.sync();
    QStringList told;
    for (const auto& [key, value] : std::as_const(before)) {
        const QString name = signalledKey(key);
        if (read(key) != value && !told.contains(name)) {
            told.append(name);
            emit changed(name);
        }
    }
}
