// Photographs and video from the main window.
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QTimer>

#include "app/settings_dialog.h"
#include "app/user_file_name.h"
#include "app/window.h"

void Window::savePhoto() {
    if (!capture.hasCurrentFrame())
        return;
    const QString& photoDir = photoFolder();
    if (!QDir().mkpath(photoDir)) {
        notify(QStringLiteral(
                   "Не удалось открыть папку фотографий. Выберите другую папку в настройках."),
               true);
        return;
    }
    const QString path = QDir(photoDir).filePath(
        UserFileName::make(QStringLiteral("Tessa-"), QStringLiteral(".png")));
    if (saveFullResolutionPhoto(path))
        return;
    QString error;
    const QImage frame = capture.currentFrame(&error);
    if (frame.isNull()) {
        log(error);
        notify(QStringLiteral("Не удалось сохранить фото. Проверьте папку в настройках."), true);
        return;
    }
    writePhoto(photoPicture(frame), path, false);
}

void Window::writePhoto(const QImage& picture, const QString& path, bool namingSize) {
    // A PNG of a grainy frame takes up to a second and more to encode: beside the event loop,
    // one at a time and in their order, so that the live view goes on.
    photoWriter.setMaxThreadCount(1);
    photoWriter.start([this, picture, path, namingSize] {
        QString error;
        const bool saved = Capture::writePng(picture, path, &error);
        QMetaObject::invokeMethod(
            this,
            [this, picture, path, namingSize, saved, error] {
                if (saved) {
                    settingsDialog->keepPhotoFolder();
                    log(namingSize ? QStringLiteral("Фото сохранено: %1 (%2 × %3)")
                                         .arg(path)
                                         .arg(picture.width())
                                         .arg(picture.height())
                                   : QStringLiteral("Фото сохранено: %1").arg(path));
                    notify(QStringLiteral("Фото сохранено! Откройте «Фото и видео», чтобы "
                                          "посмотреть его."),
                           false);
                } else {
                    log(error);
                    notify(QStringLiteral("Не удалось сохранить фото. Проверьте папку в настройках."),
                           true);
                }
                updateControls();
            },
            Qt::QueuedConnection);
    });
}

void Window::finishPhotos() {
    photoWriter.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Window::openPhotos() {
    const QString& photoDir = photoFolder();
    if (!QDir().mkpath(photoDir)) {
        notify(QStringLiteral("Не удалось открыть папку фотографий."), true);
        return;
    }
    if (dialogs.hasFolderHandler() && dialogs.openUrl(QUrl::fromLocalFile(photoDir)))
        return;
    // Nothing here opens folders: the user gets the path to find them by other means.
    dialogs.copyText(QDir::toNativeSeparators(photoDir));
    log(QStringLiteral("Папка фото не открылась: нет программы для папок. %1").arg(photoDir));
    notify(QStringLiteral("Не удалось открыть папку фотографий. Она здесь: %1 (путь скопирован).")
               .arg(QDir::toNativeSeparators(photoDir)),
           true);
}

void Window::toggleRecording() {
    if (recording.isActive()) {
        recording.stop();
        return;
    }
    recording.start(
        QDir(photoFolder())
            .filePath(UserFileName::make(QStringLiteral("Tessa-video-"), QStringLiteral(".mp4"))));
    updateControls();
}

void Window::closeEvent(QCloseEvent* event) {
    if (!recording.isActive()) {
        event->accept();
        return;
    }
    // The video is finished first; the recorder's `finished` closes the window afterwards.
    event->ignore();
    closeAfterRecording = true;
    recording.stop();
    updateControls();
}

void Window::closeForSignal() {
    // Open dialogs first (their own event loops return), innermost first; one that stays open
    // is left alone rather than looped on.
    for (int i = 0; i < 8; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == this || !modal->close())
            break;
    }
    if (recording.isActive())
        connect(
            &recording, &VideoRecording::finished, this,
            [this] { QTimer::singleShot(0, this, &QWidget::close); }, Qt::SingleShotConnection);
    close();
}
