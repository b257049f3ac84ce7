/*
 * Turns the program's arguments into an action with its text and start options, and serves the
 * camera options with a printable list and a lookup. Nothing is printed or ended here: parse hands
 * back the help, the version or an error message as text, and the caller acts on it. The
 * identities printed by cameraList are keys that findCamera accepts again.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include "app/app_version.h"
#include "app/camera_identity.h"

CommandLine CommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Бравик Duz — Тесса: живое изображение USB-микроскопа, фото, видео и "
                       "измерения."));
    // Help and version are ordinary options here, with texts of their own; they take effect
    // through the isSet tests below.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Показать эту справку и выйти."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Показать версию программы и выйти."));
    const QCommandLineOption camera(
        QStringLiteral("camera"),
        QStringLiteral("Начать с этой камеры (путь устройства, например /dev/video2, или её "
                       "постоянное имя из --list-cameras). Выбор не сохраняется."),
        QStringLiteral("ID"));
    const QCommandLineOption noAuto(QStringLiteral("no-auto-connect"),
                                    QStringLiteral("Не подключаться к микроскопу самостоятельно."));
    const QCommandLineOption reset(
        QStringLiteral("reset-settings"),
        QStringLiteral("Сбросить настройки (после подтверждения в терминале). Калибровки, фото и "
                       "видео не затрагиваются."));
    const QCommandLineOption list(
        QStringLiteral("list-cameras"),
        QStringLiteral("Показать подключённые камеры (постоянное имя, путь устройства, название, "
                       "распознана ли как микроскоп) и выйти."));
    parser.addOptions({help, version, list, camera, noAuto, reset});

    CommandLine line;
    // parse() returns false on an unknown option or a missing value, where process() would print
    // the message and end the program itself.
    if (!parser.parse(arguments)) {
        line.action = Action::Error;
        line.text =
            parser.errorText() +
            QStringLiteral("\nСправка: %1 --help")
                .arg(arguments.isEmpty() ? QStringLiteral("bravik-lab-tessa") : arguments.first());
        // An error returns before the options are read, so camera stays empty and autoConnect
        // stays true.
        return line;
    }
    // The program takes no positional arguments, so a device path given without --camera ends here
    // as an error instead of being ignored.
    if (!parser.positionalArguments().isEmpty()) {
        line.action = Action::Error;
        line.text = QStringLiteral("Лишний аргумент: %1").arg(parser.positionalArguments().first());
        return line;
    }
    // The order settles what happens when several of these are given: "--reset-settings --help"
    // shows the help and resets nothing, and "--reset-settings --list-cameras" only lists. With
    // none of them the action stays Run.
    if (parser.isSet(help)) {
        line.action = Action::Help;
        line.text = parser.helpText();
    } else if (parser.isSet(version)) {
        line.action = Action::Version;
        // The GNU form: name and version, copyright, licence, warranty.
        line.text = QStringLiteral(
                        "Бравик Duz — Тесса %1\n"
                        "Copyright © 2026–2027 Бравик\n"
                        "Лицензия GPLv3+: GNU GPL версии 3 или новее "
                        "<https://gnu.org/licenses/gpl.html>.\n"
                        "Это свободное ПО: вы можете изменять и распространять его.\n"
                        "Нет НИКАКИХ ГАРАНТИЙ в пределах действующего "
                        "законодательства.\n")
                        .arg(QLatin1String(kAppVersion));
    } else if (parser.isSet(list)) {
        line.action = Action::ListCameras;
    } else if (parser.isSet(reset)) {
        line.action = Action::ResetSettings;
    }
    // Local 8-bit is the encoding findCamera and unknownCameraText decode again. Without --camera
    // the value is empty, which findCamera answers with -1.
    line.camera = parser.value(camera).toLocal8Bit();
    line.autoConnect = !parser.isSet(noAuto);
    return line;
}

QString CommandLine::cameraList(const QList<CameraRecord>& cameras,
                                const std::function<bool(const CameraRecord&)>& recognised) {
    if (cameras.isEmpty())
        return QStringLiteral("Камеры не найдены.\n");
    QString text = QStringLiteral("Постоянное имя\tУстройство\tНазвание\tМикроскоп\n");
    for (int i = 0; i < cameras.size(); ++i) {
        const CameraRecord& camera = cameras.at(i);
        // The key needs the whole list, because a twin among the cameras adds the port to it. The
        // four texts are filled in by one arg call, so a percent sign in a key or a camera name is
        // not taken for a marker.
        text += QStringLiteral("%1\t%2\t%3\t%4\n")
                    .arg(CameraIdentity::key(cameras, i), QString::fromLocal8Bit(camera.id),
                         camera.description.trimmed(),
                         recognised && recognised(camera) ? QStringLiteral("распознан")
                                                          : QStringLiteral("не распознан"));
    }
    return text;
}

int CommandLine::findCamera(const QList<CameraRecord>& cameras, const QByteArray& wanted) {
    if (wanted.isEmpty())
        return -1;
    // The exact id is tried before anything else, so a device path finds its own camera without
    // going through the identities.
    for (int i = 0; i < cameras.size(); ++i)
        if (cameras.at(i).id == wanted)
            return i;
    // A path is only ever a path: "/dev/video9" must not fall back to a camera of some kind.
    if (wanted.startsWith('/'))
        return -1;
    // A stable identity may also match another camera of the same kind: a key ending in "@1-2"
    // finds the camera on that port, or the first of its kind when the port is empty.
    return CameraIdentity::find(cameras, QString::fromLocal8Bit(wanted));
}

QString CommandLine::unknownCameraText(const QByteArray& wanted) {
    return QStringLiteral(
               "Камера «%1» из командной строки не найдена, камера выбрана автоматически. Список "
               "камер: --list-cameras.")
        .arg(QString::fromLocal8Bit(wanted));
}
