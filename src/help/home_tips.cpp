#include "help/home_tips.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRandomGenerator>

#include <algorithm>
#include <numeric>

QString HomeTips::fallbackTip() {
    return QStringLiteral("Начните с малого увеличения и плавно настройте резкость на микроскопе.");
}

HomeTips::HomeTips(QObject* parent) : HomeTips(defaultResource(), defaultInterval, parent) {}

HomeTips::HomeTips(const QString& resource, int intervalMs, QObject* parent)
    : QObject(parent), timer(this) {
    tips = load(resource);
    if (tips.isEmpty())
        tips.append(fallbackTip());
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
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue& value : array) {
        const QString tip = value.toString().trimmed();
        if (tip.isEmpty() || result.contains(tip))
            continue;
        result.append(tip);
    }
    return result;
}

void HomeTips::next() {
    int index;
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
        position = 1;
    }
    last = index;
    current = tips.at(index);
    emit changed(current);
    // A tip chosen by hand stays on screen for a full interval.
    if (timer.isActive())
        timer.start();
}
