/*
 * Stores time-stamped messages, dropping the oldest at 300, and signals each line after storing
 * it.
 */
#include "app/journal.h"

#include <QTime>

Journal::Journal(QObject* parent) : QObject(parent) {}

void Journal::append(const QString& message) {
    const QString line =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + message;
    if (stored.size() >= kMaxLines)
        stored.removeFirst();
    stored << line;
    emit appended(line);
}
