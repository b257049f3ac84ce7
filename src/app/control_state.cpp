/*
 * Computes the state of the main window's controls from one set of inputs, without touching a
 * widget or keeping anything between calls. The first part sets the buttons and lists one by one;
 * a chain of cases then picks the status, heading and body, and the first case that fits wins. The
 * order matters at two points: the case of another camera changes the main button set earlier, and
 * the closing lines read the button's final state to explain why it is off.
 */
#include "app/control_state.h"

#include "visual/palette.h"

ControlState ControlState::compute(const Inputs& in) {
    ControlState s;
    s.cameraButtonEnabled = in.fresh;
    s.panelLive = in.fresh;

    s.toggleText =
        in.showingGuide ? QStringLiteral("К изображению") : QStringLiteral("Как подключить");
    // Leaving the guide needs a picture to go to, while opening it is possible at any time.
    s.toggleEnabled = in.showingGuide ? in.fresh : true;
    s.viewBarVisible = !in.showingGuide;

    // Enabled while a search runs too: a click then cancels it.
    s.identifyEnabled = in.usbReady || in.searchBusy;
    s.identifyTip =
        in.searchBusy ? QStringLiteral("Нажмите ещё раз, чтобы отменить поиск") : QString();
    s.identifyText = in.searchBusy ? QStringLiteral("Ищем похожее…")
                                   : QStringLiteral("Что я вижу\nв микроскоп?");
    // The engine cannot be changed under a search that is already running.
    s.engineEnabled = !in.searchBusy;
    s.searchHint =
        in.usbReady
            ? QStringLiteral("Снимок отправится в %1.\nНужен доступ в Интернет.").arg(in.engineText)
            : QStringLiteral("Подключите микроскоп кабелем, чтобы искать похожие изображения.");

    // While viewing, another camera or quality restarts the view; a recording or a series
    // would lose its camera.
    s.cameraListsEnabled = !in.recording && !in.finalising && !in.seriesRunning;
    // A series is named first when it runs beside a recording. Saving the finished video shares
    // the recording's text, since the lists are locked until that ends too.
    if (!s.cameraListsEnabled)
        s.cameraListsReason =
            in.seriesRunning ? QStringLiteral(
                                   "Во время серии камеру и качество сменить нельзя: остановите "
                                   "серию.")
                             : QStringLiteral(
                                   "Во время записи камеру и качество сменить нельзя: остановите "
                                   "запись.");
    // A running session can be stopped even when the camera list no longer has a valid entry.
    s.connectEnabled = in.running || in.selectable;
    s.connectText =
        in.running ? QStringLiteral("Остановить просмотр") : QStringLiteral("Начать просмотр");
    s.connectIcon = in.running ? QStringLiteral("stop") : QStringLiteral("play");

    // Saving comes before the other cases, so the button stays off until the file is finished,
    // whatever the recording flag says.
    if (in.finalising) {
        s.recordEnabled = false;
        s.recordText = QStringLiteral("Сохранение…");
    } else if (!in.recording && !in.fresh) {
        // Reached only when nothing is being recorded. A recording whose picture has stopped goes
        // to the last case, so it can still be ended.
        s.recordEnabled = false;
        s.recordText = QStringLiteral("Записать видео");
    } else {
        // When the window is to close after the recording, the stop is already under way and the
        // button takes no further click.
        s.recordEnabled = !in.closeAfterRecording;
        s.recordText = in.recording ? QStringLiteral("Остановить · %1").arg(in.elapsed)
                                    : QStringLiteral("Записать видео");
    }
    s.recordIcon = in.recording ? QStringLiteral("stop") : QStringLiteral("video");
    s.recordIconColor = QLatin1String(in.recording ? Palette::primary : Palette::iconInk);
    // Outside a recording the style is empty, which gives the button back its ordinary look once
    // applied.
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
    // A session without a current frame covers both the first connection and a picture lost for
    // too long.
    s.previewWaiting = in.running && !in.fresh;

    if (in.finalising)
        s.unavailableReason = QStringLiteral("Видео ещё сохраняется.");
    // Comes after the saving text and overwrites it: without a picture, that is the reason to
    // tell. With a current frame and nothing being saved the reason stays empty.
    if (!in.fresh) {
        if (in.running)
            s.unavailableReason = QStringLiteral("Ждём изображение с камеры.");
        else if (in.selectable)
            s.unavailableReason = QStringLiteral("Нет изображения: нажмите «Начать просмотр».");
        else
            s.unavailableReason = QStringLiteral("Нет изображения: подключите микроскоп кабелем.");
    }

    // A frame counts as current for up to 9 999 ms, but noFrames is set after 2 s. With the last
    // frame 5 s old both are true, so this case has to come before the live one, which would
    // otherwise report a picture that has stopped.
    if (in.fresh && in.noFrames) {
        s.status = QStringLiteral("Нет кадров от камеры");
        s.heading = QStringLiteral("Нет кадров от камеры");
        s.body = QStringLiteral(
            "Изображение остановилось. Ждём кадры; если они не придут, программа подключится "
            "снова сама.");
    } else if (in.fresh) {
        s.status = QStringLiteral("● В эфире · %1 × %2")
                       .arg(in.frameSize.width())
                       .arg(in.frameSize.height());
        s.heading = QStringLiteral("Всё готово");
        s.body = in.microscope ? QStringLiteral(
                                     "Микроскоп подключён кабелем. Можно делать фото и искать "
                                     "похожие изображения.")
                               : QStringLiteral(
                                     "Камера подключена кабелем. Можно делать фото и искать "
                                     "похожие изображения.");
    } else if (in.running && in.retryAttempt > 0) {
        // The retry has opened a session and waits for its first frame. The next case is the pause
        // between attempts, when no session runs but the camera is still in the list.
        s.status = QStringLiteral("Подключаемся…");
        s.heading = QStringLiteral("Подключаемся снова");
        s.body = QStringLiteral("Попытка %1 из %2: ждём изображение.")
                     .arg(in.retryAttempt)
                     .arg(in.retryCount);
    } else if (in.retryAttempt > 0 && in.selectable) {
        s.status = QStringLiteral("Пробуем снова…");
        s.heading = QStringLiteral("Подключаемся снова");
        s.body = QStringLiteral(
                     "Попытка %1 из %2 через несколько секунд. Можно подождать или нажать "
                     "«Начать просмотр».")
                     .arg(in.retryAttempt)
                     .arg(in.retryCount);
    } else if (in.running) {
        // No retry is counted here, so this is the first attempt; the retry cases above have to
        // come first or their texts would never show.
        s.status = QStringLiteral("Подключаемся…");
        s.heading = QStringLiteral("Подключаемся");
        s.body = in.microscope ? QStringLiteral("Ждём первое изображение с вашего микроскопа.")
                               : QStringLiteral("Ждём первое изображение с камеры.");
    } else if (in.selectable) {
        s.status = QStringLiteral("Ожидаем микроскоп");
        s.heading =
            in.microscope ? QStringLiteral("Микроскоп найден") : QStringLiteral("Камера найдена");
        s.body = in.microscope
                     ? QStringLiteral("Нажмите «Начать просмотр», чтобы заглянуть в микромир.")
                     : QStringLiteral(
                           "Нажмите «Начать просмотр», чтобы увидеть изображение "
                           "камеры.");
    } else if (in.accessDenied) {
        // From here on nothing runs and nothing can be selected. A refused node is reported before
        // another camera is offered, as it may be the microscope itself.
        s.status = QStringLiteral("Нет доступа");
        s.heading = QStringLiteral("Нет доступа к камере");
        // Short enough for the narrowest sidebar; the notice gives the command.
        s.body = QStringLiteral(
            "Вашей учётной записи нельзя открывать камеру. Добавьте себя в группу video и "
            "войдите в систему снова.");
        // Sets the guide's step along with the card; cases that leave it at -1 do not move the
        // guide.
        s.guideStep = 1;
        s.guideProblem = s.body;
    } else if (!in.otherCamera.isEmpty()) {
        s.status = QStringLiteral("Ожидаем микроскоп");
        s.heading = QStringLiteral("Найдена другая камера");
        s.body = QStringLiteral(
                     "«%1» не похожа на микроскоп. Если это он, нажмите «Использовать "
                     "эту камеру».")
                     .arg(in.otherCamera);
        // The button was set to off above, because there is neither a session nor a selectable
        // entry. It is turned on for the offered camera, and connectUsesOther tells the click
        // apart from an ordinary start.
        s.connectEnabled = true;
        s.connectUsesOther = true;
        s.connectText = QStringLiteral("Использовать эту камеру");
        s.guideStep = 1;
        s.guideProblem =
            QStringLiteral(
                "Найдена камера «%1», но она не похожа на микроскоп. Если это он, нажмите "
                "«Использовать эту камеру» слева; иначе подключите микроскоп кабелем.")
                .arg(in.otherCamera);
    } else {
        s.status = QStringLiteral("Ожидаем микроскоп");
        s.heading = QStringLiteral("Начнём с кабеля");
        s.body = QStringLiteral(
            "Подключите и включите Тессу. Если появится выбор режима, "
            "выберите камеру.");
    }
    // Repeats the conditions of the problem cases above: a stopped picture, a retry, and a refused
    // or unrecognised camera. A case added to or moved in the chain has to be matched here, or the
    // card's text and this flag disagree.
    s.problem = (in.fresh && in.noFrames) ||
                (!in.fresh && in.retryAttempt > 0 && (in.running || in.selectable)) ||
                (!in.fresh && !in.running && !in.selectable &&
                 (in.accessDenied || !in.otherCamera.isEmpty()));
    // While the first picture is on its way there is nothing to do but wait.
    s.needsUser = s.problem || (!in.fresh && !in.running);
    // Has to stay after the chain, which may have turned the button on for another camera; the
    // reason then remains empty.
    if (!s.connectEnabled)
        s.connectReason = in.accessDenied
                              ? QStringLiteral("Нет доступа к камере: см. подсказку справа.")
                              : QStringLiteral("Камера не найдена: подключите микроскоп кабелем.");
    return s;
}
