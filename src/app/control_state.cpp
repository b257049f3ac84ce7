#include "app/control_state.h"

#include "visual/palette.h"

ControlState ControlState::compute(const Inputs& in) {
    ControlState s;
    s.cameraButtonEnabled = in.fresh;
    s.panelLive = in.fresh;

    s.toggleText =
        in.showingGuide ? QStringLiteral("К изображению") : QStringLiteral("Как подключить");
    s.toggleEnabled = in.showingGuide ? in.fresh : true;
    s.viewBarVisible = !in.showingGuide;

    s.identifyEnabled = in.usbReady && !in.searchBusy;
    s.identifyText = in.searchBusy ? QStringLiteral("Ищем похожее…")
                                   : QStringLiteral("Что я вижу\nв микроскоп?");
    s.engineEnabled = !in.searchBusy;
    s.searchHint =
        in.usbReady
            ? QStringLiteral("Снимок отправится в %1.\nНужен доступ в Интернет.").arg(in.engineText)
            : QStringLiteral("Подключите микроскоп кабелем, чтобы искать похожие изображения.");

    s.cameraListsEnabled = !in.running;
    s.connectEnabled = in.running || in.selectable;
    s.connectText =
        in.running ? QStringLiteral("Остановить просмотр") : QStringLiteral("Начать просмотр");
    s.connectIcon = in.running ? QStringLiteral("stop") : QStringLiteral("play");

    if (in.finalising) {
        s.recordEnabled = false;
        s.recordText = QStringLiteral("Сохранение…");
    } else if (!in.recording && !in.fresh) {
        s.recordEnabled = false;
        s.recordText = QStringLiteral("Записать видео");
    } else {
        s.recordEnabled = !in.closeAfterRecording;
        s.recordText = in.recording ? QStringLiteral("Остановить · %1").arg(in.elapsed)
                                    : QStringLiteral("Записать видео");
    }
    s.recordIcon = in.recording ? QStringLiteral("stop") : QStringLiteral("video");
    s.recordIconColor = QLatin1String(in.recording ? Palette::primary : Palette::iconInk);
    s.recordStyle = in.recording ? QStringLiteral(
                                       "QPushButton{background:%1;color:%2;border:1px solid %3;"
                                       "font-weight:600;}")
                                       .arg(QLatin1String(Palette::recording),
                                            QLatin1String(Palette::recordingText),
                                            QLatin1String(Palette::recordingBorder))
                                 : QString();

    s.photoEnabled = in.fresh;
    s.measureEnabled = in.fresh;
    s.viewControlsEnabled = in.fresh;
    s.previewWaiting = in.running && !in.fresh;

    if (in.fresh) {
        s.status = QStringLiteral("● В эфире · %1 × %2")
                       .arg(in.frameSize.width())
                       .arg(in.frameSize.height());
        s.heading = QStringLiteral("Всё готово");
        s.body = QStringLiteral(
            "Микроскоп подключён кабелем. Можно делать фото и искать похожие "
            "изображения.");
    } else if (in.running) {
        s.status = QStringLiteral("Подключаемся…");
        s.heading = QStringLiteral("Подключаемся");
        s.body = QStringLiteral("Ждём первое изображение с вашего микроскопа.");
    } else if (in.selectable) {
        s.status = QStringLiteral("Ожидаем микроскоп");
        s.heading = QStringLiteral("Микроскоп найден");
        s.body = QStringLiteral("Нажмите «Начать просмотр», чтобы заглянуть в микромир.");
    } else {
        s.status = QStringLiteral("Ожидаем микроскоп");
        s.heading = QStringLiteral("Начнём с кабеля");
        s.body = QStringLiteral(
            "Подключите и включите Тессу. Если появится выбор режима, "
            "выберите камеру.");
    }
    return s;
}
