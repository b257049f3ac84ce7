// The photo folder, and closing the main window while a video is being recorded.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "app/user_file_name.h"
#include "app/window.h"
#include "files/durable_file.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_dialog.h"
#include "measurement/measurement_tiff.h"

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

void Window::saveScaledTiff() {
    const MeasurementFrame frame = measurementFrame();
    if (!frame.valid()) {
        notify(QStringLiteral("Нет кадра для TIFF: начните просмотр."), true);
        return;
    }
    const int objective = bench.settings().measurementObjective();
    const std::optional<Calibration> calibration = bench.calibrations().find(objective, frame);
    if (!calibration) {
        notify(QStringLiteral("Для объектива %1× нет калибровки в этих условиях: масштаб в TIFF "
                              "не записать. Выполните калибровку.")
                   .arg(objective),
               true);
        return;
    }
    // Taken now: the chooser may stay open while the live image goes on.
    QString problem;
    const QByteArray tiff = scaledTiff(frame.image, calibration->micronsPerPixel, &problem);
    const QString proposed =
        QDir(photoFolder())
            .filePath(UserFileName::make(QStringLiteral("Tessa-"), QStringLiteral(".tif")));
    QString path = dialogs.saveFile(this, QStringLiteral("Сохранить TIFF с масштабом"), proposed,
                                    QStringLiteral("TIFF с масштабом (*.tif *.tiff)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".tif");
    QString writeError;
    const bool saved = !tiff.isEmpty() && QDir().mkpath(QFileInfo(path).absolutePath()) &&
                       writeFileAtomically(path, tiff, &writeError);
    if (!saved) {
        log(QStringLiteral("TIFF с масштабом не сохранён: %1 %2").arg(problem, writeError));
        notify(QStringLiteral("Не удалось сохранить TIFF. Проверьте папку и права на запись."),
               true);
        return;
    }
    notify(QStringLiteral("TIFF с масштабом сохранён: %1.").arg(QFileInfo(path).fileName()), false);
}

void Window::closeEvent(QCloseEvent* event) {
    // Otherwise the video is finished first; the workbench's `closeWanted` closes the window
    // afterwards.
    if (bench.readyToClose())
        event->accept();
    else
        event->ignore();
}

void Window::closeForSignal() {
    // A calibration being saved is finished first: the wizard waits for its outcome and does
    // not close before it has it.
    bench.calibrations().waitForSaves();
    QCoreApplication::sendPostedEvents();
    // Open dialogs first (their own event loops return), innermost first; one that stays open
    // is left alone rather than looped on.
    // None of them asks its usual question: nobody is there to answer, and a question would hold
    // the program until the session kills it. The wizard keeps what was confirmed as a draft.
    for (int i = 0; i < 8; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == this)
            break;
        if (auto* wizard = qobject_cast<CalibrationWizard*>(modal)) {
            wizard->closeForSignal();
        } else if (auto* measuring = qobject_cast<MeasurementDialog*>(modal)) {
            // Open measurements are kept as a draft for the next opening.
            measuring->closeForSignal();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            // A message box without an escape button refuses a close; its caller reads a
            // rejection as "no", which never throws work away.
            if (!dialog->close())
                dialog->done(QDialog::Rejected);
        } else if (!modal->close()) {
            break;
        }
    }
    bench.closeForSignal();
    close();
}
