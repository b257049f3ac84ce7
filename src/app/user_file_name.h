#pragma once

#include <QDateTime>
#include <QString>

// Names of the files the user gets: prefix, local time to the millisecond, eight random hex
// digits so that two files of the same millisecond still differ, extension.
class UserFileName {
public:
    static QString make(const QString& prefix, const QString& extension,
                        const QDateTime& when = QDateTime::currentDateTime());
};
