/*
 * Reads and changes a camera's image parameters through V4L2 ioctls on a /dev/videoN node it opens
 * itself. open() checks the node, looks for further controls and calls refresh(), which rebuilds
 * the offered list by running readControl() on each parameter. Both setters end in setParameter(),
 * which reads the control afresh, switches its automatic mode where needed, writes and refreshes
 * again. They share one State, so nothing can be read or written before open() has succeeded.
 * Failures are told twice: in Russian to the user and in English to the developer log.
 */
#include "camera_controls/native_camera_controls.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <utility>

#include "camera_controls/camera_controls_log.h"
#include "camera_controls/file_descriptor.h"

namespace {

// One fixed parameter: the V4L2 control that holds its value and the one that switches its
// automatic mode. An autoControl of 0 means there is no such mode, and queryMode() then reports
// none.
struct Definition {
    CameraProperty property;
    quint32 control;
    quint32 autoControl;
    const char* label;
    const char* name;  // for the developer log
};

// The rows must keep the order of CameraProperty, because set() uses the property's number as an
// index: 5 has to be white balance. The static_assert below checks the count, not the order.
const Definition definitions[] = {
    {CameraProperty::Brightness, V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS, "Яркость",
     "brightness"},
    {CameraProperty::Contrast, V4L2_CID_CONTRAST, 0, "Контраст", "contrast"},
    {CameraProperty::Saturation, V4L2_CID_SATURATION, 0, "Насыщенность", "saturation"},
    {CameraProperty::Sharpness, V4L2_CID_SHARPNESS, 0, "Чёткость", "sharpness"},
    {CameraProperty::Gamma, V4L2_CID_GAMMA, 0, "Гамма", "gamma"},
    {CameraProperty::WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE,
     "Баланс белого", "white balance"},
    {CameraProperty::Gain, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN, "Усиление", "gain"},
    {CameraProperty::Exposure, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, "Экспозиция",
     "exposure"},
    {CameraProperty::Focus, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, "Фокус", "focus"},
    {CameraProperty::BacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION, 0,
     "Компенсация засветки", "backlight compensation"},
    {CameraProperty::Hue, V4L2_CID_HUE, V4L2_CID_HUE_AUTO, "Оттенок", "hue"},
    {CameraProperty::PowerLineFrequency, V4L2_CID_POWER_LINE_FREQUENCY, 0, "Подавление мерцания",
     "power line frequency"},
};

// Russian names of further standard user controls a camera may offer; any other is shown by the
// device's own name.
struct KnownLabel {
    quint32 control;
    const char* label;
};
const KnownLabel knownLabels[] = {
    {V4L2_CID_HFLIP, "Отразить по горизонтали"}, {V4L2_CID_VFLIP, "Отразить по вертикали"},
    {V4L2_CID_COLORFX, "Цветовой эффект"},       {V4L2_CID_CHROMA_AGC, "Автоусиление цвета"},
    {V4L2_CID_COLOR_KILLER, "Подавление цвета"}, {V4L2_CID_BLACK_LEVEL, "Уровень чёрного"},
    {V4L2_CID_RED_BALANCE, "Баланс красного"},   {V4L2_CID_BLUE_BALANCE, "Баланс синего"},
    {V4L2_CID_CHROMA_GAIN, "Усиление цвета"},    {V4L2_CID_ILLUMINATORS_1, "Подсветка 1"},
    {V4L2_CID_ILLUMINATORS_2, "Подсветка 2"},
};

// The anti-flicker menu in the words of the interface (V4L2_CID_POWER_LINE_FREQUENCY_*).
const char* const powerLineEntries[] = {"Выключено", "50 Гц", "60 Гц", "Автоматически"};

// A menu may announce a huge index range; only this many entries are probed.
constexpr int maxMenuEntries = 64;
// set() checks an index against cameraPropertyCount alone, so with fewer rows than that it could
// reach a further control or run past the end of the parameter list.
static_assert(sizeof(definitions) / sizeof(definitions[0]) == cameraPropertyCount);

// One parameter the backend reads: a row of the table above, or a further control the device
// offers.
struct Parameter {
    CameraProperty property;
    quint32 control;
    // Further controls have 0 here and so are offered without an automatic mode.
    quint32 autoControl;
    QString label;
    QByteArray name;  // for the developer log
};

// The starting parameter list. findFurtherControls() only appends to it, so indexes 0 to 11 stay
// equal to the CameraProperty numbers.
QList<Parameter> tableParameters() {
    QList<Parameter> list;
    for (const Definition& row : definitions)
        list.append({row.property, row.control, row.autoControl, QString::fromUtf8(row.label),
                     QByteArray(row.name)});
    return list;
}

const char* const noCameraText = "Подключите USB-микроскоп и начните просмотр.";
const char* const notCameraText = "Выбранное устройство не является видеокамерой.";
const char* const noCaptureText = "Устройство не предоставляет изображение камеры.";
const char* const noControlsText =
    "Камера недоступна или не предоставляет настройки изображения через V4L2.";
const char* const unsupportedPropertyText = "Этот параметр не поддерживается камерой.";
const char* const goneParameterText = "Параметр больше недоступен. Проверьте подключение камеры.";
const char* const unsupportedValueText = "Это значение не поддерживается камерой.";

// A driver may be interrupted by a signal at any point; the call is simply made again.
int retriedIoctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
}

QString errnoName(int code) {
    // strerrorname_np() is a glibc extension giving the symbolic name, such as ENODEV, whatever
    // the locale. It returns null for a code it does not know, which is then shown as a number.
    if (const char* name = ::strerrorname_np(code))
        return QString::fromLatin1(name);
    return QStringLiteral("errno %1").arg(code);
}

QString hex(quint32 id) {
    return QStringLiteral("0x%1").arg(id, 8, 16, QLatin1Char('0'));
}

// The request and the control it was about, as a developer would look them up in videodev2.h.
QString describeRequest(unsigned long request, const void* arg) {
    // The request decides which struct arg is cast to, so a request added here must be paired with
    // the type its callers pass.
    switch (request) {
        case VIDIOC_QUERYCAP:
            return QStringLiteral("VIDIOC_QUERYCAP");
        case VIDIOC_QUERYCTRL:
            return QStringLiteral("VIDIOC_QUERYCTRL ") +
                   hex(static_cast<const v4l2_queryctrl*>(arg)->id);
        case VIDIOC_G_CTRL:
            return QStringLiteral("VIDIOC_G_CTRL ") +
                   hex(static_cast<const v4l2_control*>(arg)->id);
        case VIDIOC_S_CTRL: {
            const auto* c = static_cast<const v4l2_control*>(arg);
            return QStringLiteral("VIDIOC_S_CTRL %1 = %2").arg(hex(c->id)).arg(c->value);
        }
        case VIDIOC_QUERYMENU: {
            const auto* m = static_cast<const v4l2_querymenu*>(arg);
            return QStringLiteral("VIDIOC_QUERYMENU %1 entry %2").arg(hex(m->id)).arg(m->index);
        }
        default:
            return QStringLiteral("ioctl %1").arg(hex(quint32(request)));
    }
}

// Makes one ioctl and writes its failure to the developer log. Only a clean zero counts as
// success. errno is left as the failed call set it, for the caller's message. With a set of
// lines already written, a failure already in it is not written again.
bool loggedIoctl(int fd, const QByteArray& device, unsigned long request, void* arg,
                 QSet<QString>* written) {
    const int result = retriedIoctl(fd, request, arg);
    if (result == 0)
        return true;
    // Saved at once, because building the strings and logging them may change errno.
    const int code = errno;
    const QString what = describeRequest(request, arg);
    // A positive result is not an errno failure, so the number itself is reported.
    const QString outcome = result > 0 ? QStringLiteral("returned %1").arg(result)
                                       : QStringLiteral("failed: ") + errnoName(code);
    const QString line =
        QStringLiteral("%1 on %2 %3").arg(what, QString::fromLocal8Bit(device), outcome);
    // The whole line is the key: the same control failing with a different errno is a new line and
    // is logged again.
    if (!written || !written->contains(line)) {
        if (written)
            written->insert(line);
        // EINVAL from a query is the driver's way of saying it has no such control or entry.
        const bool absent = result < 0 && code == EINVAL &&
                            (request == VIDIOC_QUERYCTRL || request == VIDIOC_QUERYMENU);
        if (absent)
            qCInfo(lcControls).noquote() << line;
        else
            qCWarning(lcControls).noquote() << line;
    }
    errno = code;
    return false;
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// The codes that mean the descriptor no longer leads to a camera, as opposed to a camera turning
// down one request. deviceError() has to give the same three its "disconnected" text.
bool deviceGone(int code) {
    return code == ENXIO || code == EBADF || code == ENODEV;
}

}  // namespace

// What belongs to one open camera. close() puts every member back to its starting value, so
// nothing learnt from one camera carries over to the next.
struct NativeCameraControls::State {
    FileDescriptor fd;
    QByteArray device;  // the node path, for the developer log
    // The result of the last refresh(); empty after one that found nothing usable.
    CameraControls controls;
    // readControl() and setParameter() take indexes into this list, so it must not be reordered
    // while a camera is open.
    QList<Parameter> parameters = tableParameters();
    // Read failures already logged for this descriptor: the panel re-reads every 1.2 s, and a
    // camera that lacks a control would otherwise repeat the same lines for as long as the panel
    // is shown. Writes are the user's own actions and are always logged.
    QSet<QString> loggedReads;
    // The last summary refresh() logged, kept so that an unchanged one is not repeated.
    QString loggedControls;

    bool ioctl(unsigned long request, void* arg) {
        return loggedIoctl(fd.get(), device, request, arg,
                           request == VIDIOC_S_CTRL ? nullptr : &loggedReads);
    }
    // On false, errno still holds the cause, and callers must hand it to deviceError() before
    // making another call.
    bool setControl(quint32 id, qint32 value) {
        v4l2_control c{};
        c.id = id;
        c.value = value;
        return ioctl(VIDIOC_S_CTRL, &c);
    }
};

// Why readControl() turned a parameter down. The reason goes to the log; the errno lets refresh()
// and setParameter() tell a lost camera from a control that is merely unusable.
struct NativeCameraControls::Refusal {
    int errnoCode = 0;  // of a failed ioctl; 0 when the camera answered but the control is unusable
    const char* reason = "";
};

// What queryMode() learnt about an automatic mode. While available is false the rest must not be
// relied on, since a query that stops halfway may already have filled in some fields.
struct NativeCameraControls::AutoMode {
    bool available = false;
    bool writable = false;
    bool enabled = false;
    // The raw value, not just on or off, so that setParameter() can put back the exact mode after
    // a failed write, such as aperture priority (3) rather than full automatic (0).
    qint32 current = 0;
    qint32 manualValue = 0;
    qint32 autoValue = 0;
};

// Queries one parameter without changing anything on the camera. *out is filled only when the
// control can be offered; otherwise it stays untouched and *refusal says why.
bool NativeCameraControls::readControl(State& state, int index, CameraControl* out,
                                       Refusal* refusal) {
    const Parameter& row = state.parameters.at(index);
    *refusal = Refusal();
    auto refuse = [refusal](const char* reason, int code = 0) {
        refusal->reason = reason;
        refusal->errnoCode = code;
        return false;
    };
    if (!state.fd.isOpen())
        return refuse("no camera open");
    v4l2_queryctrl query{};
    query.id = row.control;
    if (!state.ioctl(VIDIOC_QUERYCTRL, &query))
        return refuse("not found", errno);
    // Tested before the value is asked for: a write-only control has none to give, and a disabled
    // one is to be left alone.
    if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_WRITE_ONLY))
        return refuse("disabled or write-only");
    v4l2_control current{};
    current.id = row.control;
    if (!state.ioctl(VIDIOC_G_CTRL, &current))
        return refuse("unreadable", errno);
    if (query.type != V4L2_CTRL_TYPE_INTEGER && query.type != V4L2_CTRL_TYPE_BOOLEAN &&
        query.type != V4L2_CTRL_TYPE_MENU)
        return refuse("neither integer, boolean nor menu");
    // Drivers need not give a menu a step; its entries are whole numbers anyway.
    if (query.type == V4L2_CTRL_TYPE_MENU && query.step <= 0)
        query.step = 1;
    // This check and the next guarantee that an offered control has minimum <= value <= maximum
    // and a step above 0. A value of 300 on a range of 0..255 drops the control; it is not
    // clamped.
    if (query.minimum > query.maximum || query.step <= 0)
        return refuse("no usable range");
    if (current.value < query.minimum || current.value > query.maximum)
        return refuse("value outside its range");
    if (query.flags & V4L2_CTRL_FLAG_READ_ONLY)
        return refuse("read-only");

    const auto m = queryMode(state, row.autoControl);
    // A control is often inactive just because its automatic mode is on, as an exposure time is
    // under automatic exposure. It is therefore kept if that mode is on or can be switched, and
    // refused only when there is no such mode to explain it.
    const bool inactive = query.flags & (V4L2_CTRL_FLAG_GRABBED | V4L2_CTRL_FLAG_INACTIVE);
    if (inactive && !(m.available && (m.writable || m.enabled)))
        return refuse("inactive with no automatic mode to switch off");

    CameraControl c;
    if (query.type == V4L2_CTRL_TYPE_MENU) {
        c.type = CameraControl::Type::Menu;
        // The counter has 64 bits because a maximum of 2147483647 would overflow a 32-bit one at
        // the last increment.
        for (qint64 i = query.minimum; i <= query.maximum && c.menu.size() < maxMenuEntries; ++i) {
            v4l2_querymenu entry{};
            entry.id = row.control;
            entry.index = quint32(i);
            // Menus may have gaps, and a driver answers EINVAL for each. The call bypasses
            // state.ioctl() so that these expected failures are not logged.
            if (retriedIoctl(state.fd.get(), VIDIOC_QUERYMENU, &entry) != 0)
                continue;
            const auto* chars = reinterpret_cast<const char*>(entry.name);
            QString name = QString::fromUtf8(chars, int(::strnlen(chars, sizeof entry.name)));
            // Only the four indexes that have a text above are renamed; any later entry keeps the
            // driver's own name.
            if (row.control == V4L2_CID_POWER_LINE_FREQUENCY && i >= 0 && i < 4)
                name = QString::fromUtf8(powerLineEntries[i]);
            c.menu.append({int(i), name});
        }
        if (c.menu.isEmpty())
            return refuse("menu without entries");
    } else if (query.type == V4L2_CTRL_TYPE_BOOLEAN) {
        c.type = CameraControl::Type::Boolean;
    }
    c.property = row.property;
    c.id = row.control;
    c.label = row.label;
    c.minimum = query.minimum;
    c.maximum = query.maximum;
    c.step = query.step;
    c.defaultValue = query.default_value;
    c.value = current.value;
    // A manual value is possible at once, or after setParameter() has switched the automatic mode
    // off. For an inactive exposure time with its mode on, this is true if the mode can be written
    // and false if it is locked.
    c.manualAvailable = !inactive || (m.writable && m.enabled);
    // A mode that is on but locked still counts as available, so that the control is reported as
    // automatic rather than as having no such mode.
    c.autoAvailable = m.available && (m.writable || m.enabled);
    c.automatic = m.available && m.enabled;
    // Comes after the other fields because accepts() is asked of this same object. A default it
    // turns down is only marked as not valid; the control stays on offer.
    c.defaultValid = c.accepts(c.defaultValue);
    *out = c;
    return true;
}

NativeCameraControls::NativeCameraControls() : d(std::make_unique<State>()) {}

NativeCameraControls::~NativeCameraControls() {
    // The descriptor would close itself anyway; this way the closing is logged too.
    close();
}

bool NativeCameraControls::open(const QByteArray& device, QString* error) {
    // The previous camera goes first, so after any failure below nothing is open, not even the old
    // one.
    close();
    // Anchored at the very end: a plain "$" would also let a trailing newline through.
    static const QRegularExpression nodePath(
        QRegularExpression::anchoredPattern(QStringLiteral("/dev/video[0-9]+")));
    // The path checked has to be the path opened, and ::open() stops reading at a zero byte, so an
    // id holding one is refused. An empty id does not match the pattern and ends here as well.
    if (device.contains('\0') || !nodePath.match(QString::fromUtf8(device)).hasMatch()) {
        qCWarning(lcControls) << "refused camera id" << device << "- not a /dev/videoN node";
        setError(error, QString::fromUtf8(noCameraText));
        return false;
    }

    // Held here until the node proved to be a camera: every refusal below closes it again.
    FileDescriptor node;
    do {
        // O_NONBLOCK keeps the opening from waiting on the device and O_CLOEXEC keeps the
        // descriptor out of programs started later. The holder is empty at every reset(), so no
        // close() can disturb errno before the loop tests it.
        node.reset(::open(device.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    } while (!node.isOpen() && errno == EINTR);
    if (!node.isOpen()) {
        // Kept because logging may change errno before deviceError() needs it.
        const int code = errno;
        qCWarning(lcControls, "cannot open %s for image controls: %s", device.constData(),
                  qPrintable(errnoName(code)));
        setError(error, deviceError(code));
        return false;
    }

    struct stat info {};
    // Asked of the descriptor and not of the path, so the answer is about the node just opened
    // even if the path has come to name another.
    if (::fstat(node.get(), &info) != 0) {
        qCWarning(lcControls, "fstat of %s failed: %s", device.constData(),
                  qPrintable(errnoName(errno)));
        setError(error, QString::fromUtf8(notCameraText));
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        qCWarning(lcControls, "%s is not a character device", device.constData());
        setError(error, QString::fromUtf8(notCameraText));
        return false;
    }
    v4l2_capability caps{};
    // The State does not own the node yet, so the plain helper is used in place of State::ioctl().
    if (!loggedIoctl(node.get(), device, VIDIOC_QUERYCAP, &caps, nullptr)) {
        setError(error, QString::fromUtf8(notCameraText));
        return false;
    }
    // The capabilities field covers the whole physical device, device_caps this node alone. A
    // camera's metadata node can list video capture in the first and lack it in the second, so the
    // second is used whenever the driver fills it in.
    const quint32 word =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (!(word & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
        qCWarning(lcControls, "%s offers no video capture (capabilities %s)", device.constData(),
                  qPrintable(hex(word)));
        setError(error, QString::fromUtf8(noCaptureText));
        return false;
    }

    // From here on the State owns the node, and a failure has to undo that through close().
    d->fd = std::move(node);
    d->device = device;
    // The fields are fixed-size arrays that a driver need not terminate.
    auto text = [](const __u8* field, size_t size) {
        const auto* chars = reinterpret_cast<const char*>(field);
        return QString::fromUtf8(chars, int(::strnlen(chars, size)));
    };
    qCInfo(lcControls, "opened %s for image controls: driver %s, card \"%s\", bus %s",
           device.constData(), qPrintable(text(caps.driver, sizeof caps.driver)),
           qPrintable(text(caps.card, sizeof caps.card)),
           qPrintable(text(caps.bus_info, sizeof caps.bus_info)));
    // Has to come before refresh(), which reads only the parameters already in the list.
    findFurtherControls();
    QString message;
    // A camera without a single usable control counts as not opened, because refresh() returns
    // false for an empty list.
    if (!refresh(&message)) {
        setError(error, message);
        close();
        return false;
    }
    return true;
}

// Walks the device's controls and appends those of the user class that the table does not cover.
// Controls of other classes, such as zoom in the camera class, are passed over.
void NativeCameraControls::findFurtherControls() {
    d->parameters = tableParameters();
    QSet<quint32> known;
    for (const Parameter& p : std::as_const(d->parameters)) {
        known.insert(p.control);
        // Automatic mode switches count as known too: they are operated through their parameter
        // and must not turn up as controls of their own.
        known.insert(p.autoControl);
    }
    v4l2_queryctrl query{};
    // With this flag the driver returns the first control whose id is above the rest of the word
    // and puts that id into query.id.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // The walk ends with EINVAL after the last control; a bound guards against a driver that
    // never says so.
    for (int guard = 0; guard < 512; ++guard) {
        // Not logged, since the failure that ends the walk is expected.
        if (retriedIoctl(d->fd.get(), VIDIOC_QUERYCTRL, &query) != 0)
            break;
        const quint32 id = query.id;
        // An inactive control is still listed here. Its state may change later, so readControl()
        // judges it anew at every refresh.
        const bool offered =
            V4L2_CTRL_ID2CLASS(id) == V4L2_CTRL_CLASS_USER && !known.contains(id) &&
            !(query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) &&
            (query.type == V4L2_CTRL_TYPE_INTEGER || query.type == V4L2_CTRL_TYPE_BOOLEAN ||
             query.type == V4L2_CTRL_TYPE_MENU);
        if (offered) {
            QString label;
            for (const KnownLabel& k : knownLabels)
                if (k.control == id)
                    label = QString::fromUtf8(k.label);
            const auto* chars = reinterpret_cast<const char*>(query.name);
            // The driver's own name is kept for the log even when a Russian label is shown, and
            // becomes the label when there is none.
            const QByteArray own(chars, int(::strnlen(chars, sizeof query.name)));
            if (label.isEmpty())
                label = QString::fromUtf8(own);
            d->parameters.append({CameraProperty::Other, id, 0, label, own});
        }
        // The struct now holds the driver's answer, so it is cleared before the next request; the
        // id was saved above to continue from there.
        query = v4l2_queryctrl{};
        query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
}

// May be called with nothing open: it then logs nothing and only resets the State.
void NativeCameraControls::close() {
    if (d->fd.isOpen())
        qCInfo(lcControls, "closed %s", d->device.constData());
    d->fd.reset();
    d->device.clear();
    d->controls.clear();
    d->parameters = tableParameters();
    d->loggedReads.clear();
    d->loggedControls.clear();
}

CameraControls NativeCameraControls::controls() const {
    // Answers from the last refresh() without asking the camera, so the values are as old as that
    // call.
    return d->controls;
}

// Reads every parameter again and replaces the list as a whole, so a control that has become
// unusable drops out. One refused control is no failure; false means that none is left.
bool NativeCameraControls::refresh(QString* error) {
    CameraControls list;
    int lostErrno = 0;
    QStringList found;
    QStringList refused;
    for (int index = 0; index < d->parameters.size(); ++index) {
        CameraControl c;
        Refusal refusal;
        const QString name = QString::fromUtf8(d->parameters.at(index).name);
        if (readControl(*d, index, &c, &refusal)) {
            list.append(c);
            found.append(QStringLiteral("%1 %2..%3/%4%5")
                             .arg(name)
                             .arg(c.minimum)
                             .arg(c.maximum)
                             .arg(c.step)
                             .arg(c.autoAvailable ? QStringLiteral(" with auto") : QString()));
        } else {
            refused.append(QStringLiteral("%1 (%2)").arg(name, QLatin1String(refusal.reason)));
            if (deviceGone(refusal.errnoCode))
                lostErrno = refusal.errnoCode;
        }
    }
    // Stored before the test for an empty list, so after a failed refresh controls() is empty too
    // and does not go on showing old values.
    d->controls = list;

    // Written when what the camera offers changes, not on every re-read.
    const QString device = QString::fromLocal8Bit(d->device);
    const QString separator = QStringLiteral(", ");
    QString line;
    if (!d->fd.isOpen()) {
        line = QStringLiteral("image controls read with no camera open");
    } else if (list.isEmpty()) {
        line = QStringLiteral("no usable image controls on %1: %2")
                   .arg(device, refused.join(separator));
        if (lostErrno)
            line += QStringLiteral("; device gone: ") + errnoName(lostErrno);
    } else {
        line = QStringLiteral("%1 image controls on %2: %3")
                   .arg(list.size())
                   .arg(device, found.join(separator));
        if (!refused.isEmpty())
            line += QStringLiteral("; not offered: ") + refused.join(separator);
    }
    // The line holds ranges but no current values, such as "brightness 0..255/1", so moving a
    // slider does not produce a new one.
    if (line != d->loggedControls) {
        d->loggedControls = line;
        if (list.isEmpty())
            qCWarning(lcControls).noquote() << line;
        else
            qCInfo(lcControls).noquote() << line;
    }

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
    // Other (12) is refused here, as it stands for many controls; those are set by id through
    // setControl().
    if (index < 0 || index >= cameraPropertyCount) {
        qCWarning(lcControls, "set refused: unknown parameter %d", index);
        setError(error, QString::fromUtf8(unsupportedPropertyText));
        return false;
    }
    return setParameter(index, value, automatic, error);
}

// Matches value controls only. The id of an automatic mode switch is not found here; that mode is
// asked for with the automatic flag on its parameter.
bool NativeCameraControls::setControl(quint32 id, int value, bool automatic, QString* error) {
    for (int index = 0; index < d->parameters.size(); ++index)
        if (d->parameters.at(index).control == id)
            return setParameter(index, value, automatic, error);
    qCWarning(lcControls, "set refused: control %s not offered", qPrintable(hex(id)));
    setError(error, QString::fromUtf8(unsupportedPropertyText));
    return false;
}

// Carries out a change for both setters. It relies on a fresh reading and not on the stored list,
// which may be out of date. True means that nothing was refused and that the refresh() afterwards
// still found controls; with automatic set, value is ignored.
bool NativeCameraControls::setParameter(int index, int value, bool automatic, QString* error) {
    // A copy: the list of parameters is not touched below, but a reference would not say so.
    const Parameter row = d->parameters.at(index);
    const char* const name = row.name.constData();

    CameraControl fresh;
    Refusal refusal;
    if (!readControl(*d, index, &fresh, &refusal)) {
        qCWarning(lcControls, "set %s refused: %s", name, refusal.reason);
        const int failed = refusal.errnoCode;
        setError(error,
                 deviceGone(failed) ? deviceError(failed) : QString::fromUtf8(goneParameterText));
        return false;
    }

    if (automatic) {
        if (!fresh.autoAvailable) {
            qCWarning(lcControls, "set %s to automatic refused: no usable automatic mode", name);
            setError(error, QString::fromUtf8(unsupportedValueText));
            return false;
        }
        const AutoMode m = queryMode(*d, row.autoControl);
        // Compared with autoValue and not with enabled: a camera in full automatic exposure (0)
        // that also offers aperture priority (3) counts as not there yet and is switched to 3.
        if (!m.available || m.current == m.autoValue)
            return refresh(error);
        // No system call failed here, so there is no errno to go by: the camera simply does not
        // take the change at the moment.
        if (!m.writable) {
            qCWarning(lcControls, "set %s to automatic refused: mode control %s not writable", name,
                      qPrintable(hex(row.autoControl)));
            setError(error, deviceError(0));
            return false;
        }
        if (!d->setControl(row.autoControl, m.autoValue)) {
            setError(error, deviceError(errno));
            return false;
        }
        return refresh(error);
    }

    // Checked before the mode is touched, so a value the camera cannot take does not cost the user
    // the automatic mode.
    if (!fresh.manualAvailable || !fresh.accepts(value)) {
        if (!fresh.manualAvailable)
            qCWarning(lcControls, "set %s = %d refused: no manual value possible now", name, value);
        else
            qCWarning(lcControls, "set %s = %d refused: not on %d..%d in steps of %d", name, value,
                      fresh.minimum, fresh.maximum, fresh.step);
        setError(error, QString::fromUtf8(unsupportedValueText));
        return false;
    }
    const AutoMode m = queryMode(*d, row.autoControl);
    bool switchedOff = false;
    // The mode has to be off before the value is written, since a driver may refuse a value its
    // automatic mode controls. With exposure in mode 3 and a manualValue of 1, first 1 goes to the
    // mode control, then the value to the exposure time.
    if (m.available && m.current != m.manualValue) {
        if (!m.writable) {
            qCWarning(lcControls, "set %s = %d refused: mode control %s not writable", name, value,
                      qPrintable(hex(row.autoControl)));
            setError(error, deviceError(0));
            return false;
        }
        if (!d->setControl(row.autoControl, m.manualValue)) {
            setError(error, deviceError(errno));
            return false;
        }
        switchedOff = true;
    }
    // A driver may adjust the value it is given, so refresh() reads back what was really stored.
    if (d->setControl(row.control, value))
        return refresh(error);

    // The message is built first because the writes and queries below would overwrite errno.
    setError(error, deviceError(errno));
    // Leave the camera as it was before the call rather than stuck in manual mode.
    if (switchedOff && d->setControl(row.autoControl, m.current))
        qCInfo(lcControls, "set %s: automatic mode put back to %d after the failed write", name,
               m.current);
    // Brings the list back in line with the camera; the scratch text keeps the cause reported
    // above from being replaced.
    QString scratch;
    refresh(&scratch);
    return false;
}

// Finds out whether a control works as an automatic mode switch and which raw values mean manual
// and automatic. Every early return leaves available false, which callers take as having no
// automatic mode.
NativeCameraControls::AutoMode NativeCameraControls::queryMode(State& state, quint32 id) {
    AutoMode m;
    if (id == 0 || !state.fd.isOpen())
        return m;
    v4l2_queryctrl query{};
    query.id = id;
    if (!state.ioctl(VIDIOC_QUERYCTRL, &query))
        return m;
    if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_WRITE_ONLY))
        return m;
    v4l2_control current{};
    current.id = id;
    if (!state.ioctl(VIDIOC_G_CTRL, &current))
        return m;
    m.current = current.value;

    // The exposure mode is a menu, not a boolean, and a camera need not offer all its entries, so
    // each candidate is probed before it is chosen.
    if (id == V4L2_CID_EXPOSURE_AUTO) {
        if (query.type != V4L2_CTRL_TYPE_MENU)
            return m;
        auto present = [&](qint32 index) {
            if (index < query.minimum || index > query.maximum)
                return false;
            v4l2_querymenu entry{};
            entry.id = id;
            entry.index = quint32(index);
            return state.ioctl(VIDIOC_QUERYMENU, &entry);
        };
        // Shutter priority can stand in for manual, because the exposure time is still set by hand
        // there and only the iris is automatic.
        if (present(V4L2_EXPOSURE_MANUAL))
            m.manualValue = V4L2_EXPOSURE_MANUAL;
        else if (present(V4L2_EXPOSURE_SHUTTER_PRIORITY))
            m.manualValue = V4L2_EXPOSURE_SHUTTER_PRIORITY;
        else
            return m;
        // With entries 1 and 3 on offer, manualValue becomes 1 and autoValue 3; with 0 and 1 they
        // become 1 and 0. Without one entry of each kind there is nothing to switch between.
        if (present(V4L2_EXPOSURE_APERTURE_PRIORITY))
            m.autoValue = V4L2_EXPOSURE_APERTURE_PRIORITY;
        else if (present(V4L2_EXPOSURE_AUTO))
            m.autoValue = V4L2_EXPOSURE_AUTO;
        else
            return m;
        // Both modes in which the camera picks the exposure time count as on, whichever of them
        // became autoValue.
        m.enabled = m.current == V4L2_EXPOSURE_AUTO || m.current == V4L2_EXPOSURE_APERTURE_PRIORITY;
    } else {
        // A usable switch must be able to hold both 0 and 1.
        if (query.type != V4L2_CTRL_TYPE_BOOLEAN || query.minimum > 0 || query.maximum < 1)
            return m;
        m.manualValue = 0;
        m.autoValue = 1;
        m.enabled = m.current != 0;
    }
    m.available = true;
    // A locked or inactive mode can be read but not changed, so it is available without being
    // writable.
    m.writable = !(query.flags &
                   (V4L2_CTRL_FLAG_GRABBED | V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE));
    return m;
}

// Turns an errno into a text for the user. Code 0, which setParameter() passes when no call
// failed, falls to the default text, as does any code not listed.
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
