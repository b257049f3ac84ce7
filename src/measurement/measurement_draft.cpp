/*
 * Turns the frames and marks of a measuring session into one JSON document and back. On the way
 * out each image becomes PNG bytes in base64 inside its frame's object, so the file needs no
 * others beside it, and the finished text goes to writeFileAtomically in one piece. On the way in
 * the same keys are read again and checked. Writer and reader agree only through the spelling of
 * the keys, so a key changed in save or markJson must change in load or markFrom too.
 */
#include "measurement/measurement_draft.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "files/durable_file.h"

namespace {

// Frames are kept as PNG: a few frames of 2592 × 1944 stay well under it.
constexpr qint64 draftReadLimit = 512LL * 1024 * 1024;

QJsonArray pointJson(QPointF p) {
    return QJsonArray{p.x(), p.y()};
}

// Takes exactly two numbers, x first, as pointJson writes them: [12.5, 40] gives a point, [12.5]
// and [12.5, "40"] give nothing. A missing key reads as an empty array and fails the size check.
std::optional<QPointF> pointFrom(const QJsonValue& value) {
    const QJsonArray xy = value.toArray();
    if (xy.size() != 2 || !xy.at(0).isDouble() || !xy.at(1).isDouble())
        return std::nullopt;
    const QPointF p(xy.at(0).toDouble(), xy.at(1).toDouble());
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
        return std::nullopt;
    return p;
}

// The kind is stored as its enum number, so reordering MeasurementMark's kinds would change the
// meaning of drafts already on disk.
QJsonObject markJson(const MeasurementMark& mark) {
    QJsonArray points;
    for (const QPointF& p : mark.points)
        points << pointJson(p);
    QJsonObject object{
        {QStringLiteral("kind"), int(mark.kind)},     {QStringLiteral("a"), pointJson(mark.a)},
        {QStringLiteral("b"), pointJson(mark.b)},     {QStringLiteral("points"), points},
        {QStringLiteral("group"), mark.group},        {QStringLiteral("number"), mark.number},
        {QStringLiteral("objective"), mark.objective}};
    // Left out when the mark has no scale, so that markFrom can tell "none" from a stored 0.
    if (mark.micronsPerPixel)
        object.insert(QStringLiteral("micronsPerPixel"), *mark.micronsPerPixel);
    return object;
}

// Refuses a mark whose kind, points or scale do not read, but mends the plain counters: a group,
// number or objective that is missing or negative becomes 0.
std::optional<MeasurementMark> markFrom(const QJsonObject& object) {
    MeasurementMark mark;
    // A kind that is missing or not a whole number reads as -1. The range check has to come before
    // the cast, which would accept any number.
    const int kind = object.value(QStringLiteral("kind")).toInt(-1);
    if (kind < MeasurementMark::Distance || kind > MeasurementMark::Counter)
        return std::nullopt;
    mark.kind = MeasurementMark::Kind(kind);
    const std::optional<QPointF> a = pointFrom(object.value(QStringLiteral("a")));
    const std::optional<QPointF> b = pointFrom(object.value(QStringLiteral("b")));
    if (!a || !b)
        return std::nullopt;
    mark.a = *a;
    mark.b = *b;
    for (const QJsonValue& value : object.value(QStringLiteral("points")).toArray()) {
        const std::optional<QPointF> p = pointFrom(value);
        if (!p)
            return std::nullopt;
        mark.points << *p;
    }
    mark.group = std::max(0, object.value(QStringLiteral("group")).toInt());
    mark.number = std::max(0, object.value(QStringLiteral("number")).toInt());
    mark.objective = std::max(0, object.value(QStringLiteral("objective")).toInt());
    if (object.contains(QStringLiteral("micronsPerPixel"))) {
        // The key is present here, so a value that is not a number turns into -1 and rejects the
        // mark; 0 is let through.
        const double scale = object.value(QStringLiteral("micronsPerPixel")).toDouble(-1);
        if (!std::isfinite(scale) || scale < 0)
            return std::nullopt;
        mark.micronsPerPixel = scale;
    }
    return mark;
}

}  // namespace

// Only the folder of calibrationPath matters: "data/a.json" and "data/b.json" share one draft.
QString MeasurementDraft::pathFor(const QString& calibrationPath) {
    return QFileInfo(calibrationPath).dir().filePath(QStringLiteral("measurements-v1.draft.json"));
}

// Every frame is encoded in memory before the file is touched, so a frame that fails leaves an
// earlier draft as it was.
bool MeasurementDraft::save(const QString& calibrationPath, const MeasurementDraft& draft,
                            QString* error) {
    QJsonArray frames;
    for (const Frame& f : draft.frames) {
        QByteArray png;
        QBuffer buffer(&png);
        // A null image cannot be saved as PNG, so a single empty frame makes the whole save fail.
        if (!buffer.open(QIODevice::WriteOnly) || !f.frame.image.save(&buffer, "PNG")) {
            if (error)
                *error = QStringLiteral(
                    "Не удалось сохранить незавершённые замеры: кадр не "
                    "записывается.");
            return false;
        }
        QJsonArray marks;
        for (const MeasurementMark& mark : f.marks)
            marks << markJson(mark);
        // JSON holds only text, hence base64, which makes 4 characters of every 3 bytes. The read
        // limit in load applies to this larger size.
        frames << QJsonObject{{QStringLiteral("image"), QString::fromLatin1(png.toBase64())},
                              {QStringLiteral("channel"), f.frame.channel},
                              {QStringLiteral("demo"), f.frame.demo},
                              {QStringLiteral("objective"), f.objective},
                              {QStringLiteral("nextNumber"), f.nextNumber},
                              {QStringLiteral("photoName"), f.photoName},
                              {QStringLiteral("marks"), marks}};
    }
    const QJsonObject root{
        {QStringLiteral("schema"), 1},
        {QStringLiteral("frames"), frames},
        {QStringLiteral("shown"), draft.shown},
        {QStringLiteral("millimetres"), draft.millimetres},
        {QStringLiteral("classes"), QJsonArray::fromStringList(draft.counterClasses)}};
    QString reason;
    if (!writeFileAtomically(pathFor(calibrationPath), QJsonDocument(root).toJson(), &reason)) {
        if (error)
            *error = QStringLiteral("Не удалось сохранить незавершённые замеры: %1").arg(reason);
        return false;
    }
    return true;
}

std::optional<MeasurementDraft> MeasurementDraft::load(const QString& calibrationPath) {
    QFile file(pathFor(calibrationPath));
    // The size is checked before readAll, so an oversized file is never taken into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > draftReadLimit)
        return std::nullopt;
    // Text that is not JSON yields an empty object, whose schema reads as 0 and is turned away by
    // the next check.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    if (root.value(QStringLiteral("schema")).toInt() != 1)
        return std::nullopt;
    MeasurementDraft draft;
    for (const QJsonValue& value : root.value(QStringLiteral("frames")).toArray()) {
        const QJsonObject object = value.toObject();
        Frame f;
        f.frame.image = QImage::fromData(
            QByteArray::fromBase64(object.value(QStringLiteral("image")).toString().toLatin1()),
            "PNG");
        // Skipping just this frame would shift the ones after it, and the stored index of the
        // shown frame would point at another.
        if (f.frame.image.isNull())
            return std::nullopt;
        f.frame.channel = object.value(QStringLiteral("channel")).toString();
        f.frame.demo = object.value(QStringLiteral("demo")).toBool();
        f.objective = std::max(0, object.value(QStringLiteral("objective")).toInt());
        f.photoName = object.value(QStringLiteral("photoName")).toString();
        f.nextNumber = std::max(1, object.value(QStringLiteral("nextNumber")).toInt(1));
        for (const QJsonValue& m : object.value(QStringLiteral("marks")).toArray()) {
            const std::optional<MeasurementMark> mark = markFrom(m.toObject());
            // A half draft would mislead: one mark that does not read drops it all.
            if (!mark)
                return std::nullopt;
            f.marks << *mark;
            // The next number stays above each number in use, whatever the file says: a stored 2
            // with marks 1, 2 and 5 ends as 6.
            f.nextNumber = std::max(f.nextNumber, mark->number + 1);
        }
        draft.frames << f;
    }
    if (draft.frames.isEmpty())
        return std::nullopt;
    // The upper bound needs at least one frame, which the check above ensures. With three frames a
    // stored 7 becomes 2 and -1 becomes 0.
    draft.shown =
        qBound(0, root.value(QStringLiteral("shown")).toInt(), int(draft.frames.size()) - 1);
    draft.millimetres = root.value(QStringLiteral("millimetres")).toBool();
    // An entry that is not a string is kept as an empty name, so the classes after it keep their
    // positions.
    for (const QJsonValue& value : root.value(QStringLiteral("classes")).toArray())
        draft.counterClasses << value.toString();
    return draft;
}

void MeasurementDraft::remove(const QString& calibrationPath) {
    QFile::remove(pathFor(calibrationPath));
}
