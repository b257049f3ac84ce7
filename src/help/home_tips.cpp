/*
 * Reads a JSON list of tips and deals them out in shuffled cycles. The constructor fills the list,
 * deals the first tip and only then starts the timer, whose timeout runs the same next() slot as a
 * request by hand. That slot walks a shuffled list of indexes into the tips and shuffles anew once
 * it is used up.
 */
#include "help/home_tips.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRandomGenerator>

#include <algorithm>
#include <numeric>

#include "help/help_log.h"

QString HomeTips::fallbackTip() {
    return QStringLiteral("Начните с малого увеличения и плавно настройте резкость на микроскопе.");
}

HomeTips::HomeTips(QObject* parent) : HomeTips(defaultResource(), defaultInterval, parent) {}

HomeTips::HomeTips(const QString& resource, int intervalMs, QObject* parent)
    : QObject(parent), timer(this) {
    tips = load(resource);
    // next() takes the first index of a new cycle without a check, so the list must hold at least
    // one tip before it runs.
    if (tips.isEmpty()) {
        qCWarning(lcHelp, "no usable tip in %s; showing the fallback tip",
                  qUtf8Printable(resource));
        tips.append(fallbackTip());
    } else {
        qCInfo(lcHelp, "%d tips loaded from %s", int(tips.size()), qUtf8Printable(resource));
    }
    // Nobody can be connected to this object yet, so the first changed() reaches no receiver; the
    // initial text has to be read through currentTip().
    next();
    timer.setObjectName(QStringLiteral("homeTipsTimer"));
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(intervalMs);
    connect(&timer, &QTimer::timeout, this, &HomeTips::next);
    timer.start();
}

QStringList HomeTips::load(const QString& resource) {
    QStringList result;
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcHelp, "tips %s cannot be read: %s", qUtf8Printable(resource),
                  qUtf8Printable(file.errorString()));
        return result;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcHelp, "tips %s do not parse: %s at offset %d", qUtf8Printable(resource),
                  qUtf8Printable(parseError.errorString()), int(parseError.offset));
        return result;
    }
    if (!document.isArray()) {
        qCWarning(lcHelp, "tips %s hold no array", qUtf8Printable(resource));
        return result;
    }
    const QJsonArray array = document.array();
    for (const QJsonValue& value : array) {
        // toString() gives an empty string for a value that is not a string, so numbers, objects
        // and nulls are dropped like blanks.
        const QString tip = value.toString().trimmed();
        if (tip.isEmpty() || result.contains(tip))
            continue;
        result.append(tip);
    }
    return result;
}

void HomeTips::next() {
    int index;
    // The order starts out empty, so the very first call goes straight to the shuffle.
    if (position < order.size()) {
        index = order.at(int(position));
        ++position;
    } else {
        order.resize(tips.size());
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
        // A new cycle never opens with the tip that closed the previous one.
        if (order.size() > 1 && order.first() == last)
            std::swap(order[0], order[1]);
        index = order.first();
        // Entry 0 has just been dealt; the next call goes on with entry 1.
        position = 1;
    }
    last = index;
    current = tips.at(index);
    emit changed(current);
    // A tip chosen by hand stays on screen for a full interval.
    if (timer.isActive())
        timer.start();
}
