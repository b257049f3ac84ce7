// What the main window remembers per camera: the image parameters the user set in the camera
// panel, written back after every start of the camera.
#include "app/developer_log.h"
#include "app/settings_dialog.h"
#include "app/window.h"
#include "camera_controls/camera_panel.h"
#include "camera_controls/control_replay.h"
#include "camera_controls/native_camera_controls.h"

void Window::connectMemory() {
    connect(cameraPanel, &CameraPanel::controlChanged, this,
            [this](quint32 id, int value, bool automatic) {
                settings.setCameraControl(currentCameraKey, {id, value, automatic});
            });
    connect(cameraPanel, &CameraPanel::defaultsRestored, this,
            [this] { settings.clearCameraControls(currentCameraKey); });
}

void Window::replayCameraControls() {
    const QList<Settings::StoredControl> stored = settings.cameraControls(currentCameraKey);
    if (stored.isEmpty())
        return;
    QList<StoredCameraControl> list;
    for (const Settings::StoredControl& c : stored)
        list.append({c.id, c.value, c.automatic});
    // Qt set up the camera's controls afresh when it opened the camera and set its mode (turning
    // automatic white balance on, among others); by the first frame it is done with them.
    NativeCameraControls controls;
    QString error;
    if (!controls.open(currentCameraId, &error)) {
        qCWarning(lcApp).noquote() << "stored image parameters not applied:" << error;
        log(QStringLiteral("Сохранённые настройки камеры не применены: %1").arg(error));
        return;
    }
    QStringList failed;
    const int written = replayControls(controls, list, &failed);
    controls.close();
    qCInfo(lcApp) << "stored image parameters applied:" << written << "of" << list.size();
    log(failed.isEmpty() ? QStringLiteral("Сохранённые настройки камеры применены.")
                         : QStringLiteral("Сохранённые настройки камеры применены, кроме: %1.")
                               .arg(failed.join(QStringLiteral(", "))));
}
