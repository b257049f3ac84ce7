/*
 * Joins the parts as given and adds no dot, so the extension has to bring its own.
 */
#include "app/user_file_name.h"

#include <QUuid>

QString UserFileName::make(const QString& prefix, const QString& extension, const QDateTime& when) {
    const QString random = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    return prefix + when.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('-') +
           random + extension;
}
