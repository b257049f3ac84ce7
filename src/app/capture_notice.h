#pragma once

#include <QString>

// How a message of the capture session reaches the user besides the journal.
class CaptureNotice {
public:
    enum class Kind {
        Ready,         // the first image: the friendly ready notice
        OpenFailure,   // the camera could not be opened or sent nothing: notice and the guide
        AccessDenied,  // the user has no right to the camera: its own remedy, notice and guide
        Error,         // shown as it is, in the error colour
        JournalOnly,   // progress of a running session
    };

    // `running` is the capture's state when the message is handled.
    static Kind classify(const QString& text, bool running);

    // The live session stopped receiving frames.
    static bool isStall(const QString& text) {
        return text.startsWith(QStringLiteral("Передача изображения прервалась"));
    }

    static QString readyText() {
        return QStringLiteral("Микроскоп готов. Сделайте первое открытие!");
    }
    // The camera could not be opened or sent nothing, without saying it is taken.
    static QString noPictureText() {
        return QStringLiteral(
            "Не удалось получить изображение. Проверьте кабель и режим камеры и попробуйте снова.");
    }
    static QString busyCauseText() {
        return QStringLiteral("Камера занята другой программой: закройте её.");
    }
    // The camera answered that another program uses it.
    static QString openFailureText() {
        return QStringLiteral(
            "Не удалось открыть микроскоп. Закройте другие программы камеры и попробуйте снова.");
    }
};
