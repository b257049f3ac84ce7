#include "camera_controls/native_camera_controls.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <utility>

#include "camera_controls/file_descriptor.h"

namespace {

struct Definition {
    CameraProperty property;
    quint32 control;
    quint32 autoControl;
    const char* label;
};

const Definition definitions[] = {
    {CameraProperty::Brightness, V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS, "Яркость"},
    {CameraProperty::Contrast, V4L2_CID_CONTRAST, 0, "Контраст"},
    {CameraProperty::Saturation, V4L2_CID_SATURATION, 0, "Насыщенность"},
    {CameraProperty::Sharpness, V4L2_CID_SHARPNESS, 0, "Чёткость"},
    {CameraProperty::Gamma, V4L2_CID_GAMMA, 0, "Гамма"},
    {CameraProperty::WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE,
     "Баланс белого"},
    {CameraProperty::Gain, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN, "Усиление"},
    {CameraProperty::Exposure, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, "Экспозиция"},
    {CameraProperty::Focus, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, "Фокус"},
    {CameraProperty::BacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION, 0,
     "Компенсация засветки"},
};
static_assert(sizeof(definitions) / sizeof(definitions[0]) == cameraPropertyCount);

const char* const noCameraText = "Подключите USB-микроскоп и начните просмотр.";
const char* const notCameraText = "Выбранное устройство не является видеокамерой.";
const char* const noCaptureText = "Устройство не предоставляет изображение камеры.";
const char* const noControlsText =
    "Камера недоступна или не предоставляет настройки изображения через V4L2.";
const char* const unsupportedPropertyText = "Этот параметр не поддерживается камерой.";
const char* const goneParameterText = "Параметр больше недоступен. Проверьте подключение камеры.";
const char* const unsupportedValueText = "Это значение не поддерживается камерой.";

// A driver may be interrupted by a signal at any point; only a clean zero counts as success.
bool xioctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result == 0;
}

bool setControl(int fd, quint32 id, qint32 value) {
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return xioctl(fd, VIDIOC_S_CTRL, &c);
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

bool deviceGone(int code) {
    return code == ENXIO || code == EBADF || code == ENODEV;
}

}  // namespace

struct NativeCameraControls::State {
    FileDescriptor fd;
    CameraControls controls;
};

struct NativeCameraControls::AutoMode {
    bool available = false;
    bool writable = false;
    bool enabled = false;
    qint32 current = 0;
    qint32 manualValue = 0;
    qint32 autoValue = 0;
};

bool NativeCameraControls::readControl(int fd, int index, CameraControl* out, int* failedErrno) {
    const Definition& row = definitions[index];
    *failedErrno = 0;
    if (fd < 0)
        return false;
    v4l2_queryctrl query{};
    query.id = row.control;
    if (!xioctl(fd, VIDIOC_QUERYCTRL, &query)) {
        *failedErrno = errno;
        return false;
    }
    if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_WRITE_ONLY))
        return false;
    v4l2_control current{};
    current.id = row.control;
    if (!xioctl(fd, VIDIOC_G_CTRL, &current)) {
        *failedErrno = errno;
        return false;
    }
    if (query.type != V4L2_CTRL_TYPE_INTEGER && query.type != V4L2_CTRL_TYPE_BOOLEAN)
        return false;
    if (query.minimum > query.maximum || query.step <= 0)
        return false;
    if (current.value < query.minimum || current.value > query.maximum)
        return false;
    if (query.flags & V4L2_CTRL_FLAG_READ_ONLY)
        return false;

    const auto m = queryMode(fd, row.autoControl);
    const bool inactive = query.flags & (V4L2_CTRL_FLAG_GRABBED | V4L2_CTRL_FLAG_INACTIVE);
    if (inactive && !(m.available && (m.writable || m.enabled)))
        return false;

    CameraControl c;
    c.property = row.property;
    c.label = QString::fromUtf8(row.label);
    c.minimum = query.minimum;
    c.maximum = query.maximum;
    c.step = query.step;
    c.defaultValue = query.default_value;
    c.value = current.value;
    c.manualAvailable = !inactive || (m.writable && m.enabled);
    c.autoAvailable = m.available && (m.writable || m.enabled);
    c.automatic = m.available && m.enabled;
    c.defaultValid = c.accepts(c.defaultValue);
    *out = c;
    return true;
}

NativeCameraControls::NativeCameraControls() : d(std::make_unique<State>()) {}

NativeCameraControls::~NativeCameraControls() {
    close();
}

bool NativeCameraControls::open(const QByteArray& device, QString* error) {
    close();
    // Anchored at the very end: a plain "$" would also let a trailing newline through.
    static const QRegularExpression nodePath(
        QRegularExpression::anchoredPattern(QStringLiteral("/dev/video[0-9]+")));
    if (device.contains('\0') || !nodePath.match(QString::fromUtf8(device)).hasMatch()) {
        setError(error, QString::fromUtf8(noCameraText));
        return false;
    }

    // Held here until the node proved to be a camera: every refusal below closes it again.
    FileDescriptor node;
    do {
        node.reset(::open(device.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    } while (!node.isOpen() && errno == EINTR);
    if (!node.isOpen()) {
        setError(error, deviceError(errno));
        return false;
    }

    struct stat info {};
    if (::fstat(node.get(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        setError(error, QString::fromUtf8(notCameraText));
        return false;
    }
    v4l2_capability caps{};
    if (!xioctl(node.get(), VIDIOC_QUERYCAP, &caps)) {
        setError(error, QString::fromUtf8(notCameraText));
        return false;
    }
    const quint32 word =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (!(word & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
        setError(error, QString::fromUtf8(noCaptureText));
        return false;
    }

    d->fd = std::move(node);
    QString message;
    if (!refresh(&message)) {
        setError(error, message);
        close();
        return false;
    }
    return true;
}

void NativeCameraControls::close() {
    d->fd.reset();
    d->controls.clear();
}

CameraControls NativeCameraControls::controls() const {
    return d->controls;
}

bool NativeCameraControls::refresh(QString* error) {
    CameraControls list;
    int lostErrno = 0;
    for (int index = 0; index < cameraPropertyCount; ++index) {
        CameraControl c;
        int failed = 0;
        if (readControl(d->fd.get(), index, &c, &failed))
            list.append(c);
        else if (deviceGone(failed))
            lostErrno = failed;
    }
    d->controls = list;
    if (list.isEmpty()) {
        // An unplugged camera answers every query with ENODEV; telling the user the camera has
        // no settings would send them looking in the wrong place.
        setError(error, lostErrno ? deviceError(lostErrno) : QString::fromUtf8(noControlsText));
        return false;
    }
    return true;
}

bool NativeCameraControls::set(CameraProperty property, int value, bool automatic, QString* error) {
    const int index = int(property);
    if (index < 0 || index >= cameraPropertyCount) {
        setError(error, QString::fromUtf8(unsupportedPropertyText));
        return false;
    }
    const Definition& row = definitions[index];
    const int fd = d->fd.get();

    CameraControl fresh;
    int failed = 0;
    if (!readControl(fd, index, &fresh, &failed)) {
        setError(error,
                 deviceGone(failed) ? deviceError(failed) : QString::fromUtf8(goneParameterText));
        return false;
    }

    if (automatic) {
        if (!fresh.autoAvailable) {
            setError(error, QString::fromUtf8(unsupportedValueText));
            return false;
        }
        const AutoMode m = queryMode(fd, row.autoControl);
        if (!m.available || m.current == m.autoValue)
            return refresh(error);
        // No system call failed here, so there is no errno to go by: the camera simply does not
        // take the change at the moment.
        if (!m.writable) {
            setError(error, deviceError(0));
            return false;
        }
        if (!setControl(fd, row.autoControl, m.autoValue)) {
            setError(error, deviceError(errno));
            return false;
        }
        return refresh(error);
    }

    if (!fresh.manualAvailable || !fresh.accepts(value)) {
        setError(error, QString::fromUtf8(unsupportedValueText));
        return false;
    }
    const AutoMode m = queryMode(fd, row.autoControl);
    bool switchedOff = false;
    if (m.available && m.current != m.manualValue) {
        if (!m.writable) {
            setError(error, deviceError(0));
            return false;
        }
        if (!setControl(fd, row.autoControl, m.manualValue)) {
            setError(error, deviceError(errno));
            return false;
        }
        switchedOff = true;
    }
    if (setControl(fd, row.control, value))
        return refresh(error);

    setError(error, deviceError(errno));
    // Leave the camera as it was before the call rather than stuck in manual mode.
    if (switchedOff)
        setControl(fd, row.autoControl, m.current);
    QString scratch;
    refresh(&scratch);
    return false;
}

NativeCameraControls::AutoMode NativeCameraControls::queryMode(int fd, quint32 id) {
    AutoMode m;
    if (id == 0 || fd < 0)
        return m;
    v4l2_queryctrl query{};
    query.id = id;
    if (!xioctl(fd, VIDIOC_QUERYCTRL, &query))
        return m;
    if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_WRITE_ONLY))
        return m;
    v4l2_control current{};
    current.id = id;
    if (!xioctl(fd, VIDIOC_G_CTRL, &current))
        return m;
    m.current = current.value;

    if (id == V4L2_CID_EXPOSURE_AUTO) {
        if (query.type != V4L2_CTRL_TYPE_MENU)
            return m;
        auto present = [&](qint32 index) {
            if (index < query.minimum || index > query.maximum)
                return false;
            v4l2_querymenu entry{};
            entry.id = id;
            entry.index = quint32(index);
            return xioctl(fd, VIDIOC_QUERYMENU, &entry);
        };
        if (present(V4L2_EXPOSURE_MANUAL))
            m.manualValue = V4L2_EXPOSURE_MANUAL;
        else if (present(V4L2_EXPOSURE_SHUTTER_PRIORITY))
            m.manualValue = V4L2_EXPOSURE_SHUTTER_PRIORITY;
        else
            return m;
        if (present(V4L2_EXPOSURE_APERTURE_PRIORITY))
            m.autoValue = V4L2_EXPOSURE_APERTURE_PRIORITY;
        else if (present(V4L2_EXPOSURE_AUTO))
            m.autoValue = V4L2_EXPOSURE_AUTO;
        else
            return m;
        m.enabled = m.current == V4L2_EXPOSURE_AUTO || m.current == V4L2_EXPOSURE_APERTURE_PRIORITY;
    } else {
        if (query.type != V4L2_CTRL_TYPE_BOOLEAN || query.minimum > 0 || query.maximum < 1)
            return m;
        m.manualValue = 0;
        m.autoValue = 1;
        m.enabled = m.current != 0;
    }
    m.available = true;
    m.writable = !(query.flags &
                   (V4L2_CTRL_FLAG_GRABBED | V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE));
    return m;
}

QString NativeCameraControls::deviceError(int code) {
    switch (code) {
        case EACCES:
        case EPERM:
            return QStringLiteral(
                "Нет доступа к камере. Проверьте разрешения пользователя и закройте другие "
                "программы камеры.");
        case ENXIO:
        case EBADF:
        case ENODEV:
            return QStringLiteral("Микроскоп отключён. Подключите его и начните просмотр снова.");
        default:
            return QStringLiteral(
                "Камера не приняла изменение. Проверьте подключение и попробуйте снова.");
    }
}
