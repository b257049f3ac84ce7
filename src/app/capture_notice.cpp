/*
 * Sorts a message by its wording, first match first; the running state matters only for a message
 * that none of the wordings fits.
 */
#include "app/capture_notice.h"

CaptureNotice::Kind CaptureNotice::classify(const QString& text, bool running) {
    if (text.startsWith(QStringLiteral("Изображение получено")))
        return Kind::Ready;
    if (text.startsWith(QStringLiteral("Нет доступа к камере")))
        return Kind::AccessDenied;
    if (text.contains(QStringLiteral("Ошибка")) || text.contains(QStringLiteral("не получены")))
        return Kind::OpenFailure;
    return running ? Kind::JournalOnly : Kind::Error;
}
