// Faults and counters of the virtual microscope, for end-to-end tests that run under
// tools/virtual-microscope/run.
//
// The preload library is loaded into the test process by the launcher, so a command is a plain
// function call into it: it has taken effect (node removed, flag set) when the call returns.
// Outside the launcher every command returns false and node() is empty.
//
//   #include "virtual_microscope/virtual_microscope_control.h"
//   QVERIFY(VirtualMicroscopeControl::unplug());
//   ...
//   QVERIFY(VirtualMicroscopeControl::plug());
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>

class VirtualMicroscopeControl {
public:
    enum class Device { Microscope, Webcam };

    struct Counters {
        bool valid = false;
        quint64 produced = 0;     // frames the device made while streaming
        quint64 dequeued = 0;     // frames handed to a reader by VIDIOC_DQBUF
        quint64 overwritten = 0;  // filled frames replaced by a newer one before anyone took them
        quint64 dropped = 0;      // frames made while the reader held every buffer
    };

    // The node of the microscope ("/dev/video<N>"), empty when not running under the launcher.
    static QByteArray node() { return qgetenv("VIRTUAL_MICROSCOPE"); }
    // The node of the second, non-microscope camera ("HD Webcam"), empty unless --webcam.
    static QByteArray webcamNode() { return qgetenv("VIRTUAL_MICROSCOPE_WEBCAM"); }
    static bool available() { return !node().isEmpty(); }

    // Frames stop coming (the descriptor stays open and silent) until resume(). A frame that was
    // being made when it was called is finished before it returns; frames already made still
    // wait to be dequeued (see newestFrame().waiting).
    static bool stall(Device d = Device::Microscope) { return command("stall", d); }
    static bool resume(Device d = Device::Microscope) { return command("resume", d); }
    // The node disappears from /dev and every call on an open descriptor answers ENODEV;
    // plug() brings the node back (descriptors opened before stay dead, as with real hardware).
    static bool unplug(Device d = Device::Microscope) { return command("unplug", d); }
    static bool plug(Device d = Device::Microscope) { return command("plug", d); }
    // EBUSY on VIDIOC_S_FMT and VIDIOC_REQBUFS.
    static bool setBusy(bool on, Device d = Device::Microscope) {
        return command(on ? "busy on" : "busy off", d);
    }
    // EACCES on open().
    static bool setDenied(bool on, Device d = Device::Microscope) {
        return command(on ? "deny on" : "deny off", d);
    }
    // Motion-JPEG frames made from now on come damaged: "order" (a scan before any frame
    // header, 11 bytes), "garbage" (nothing readable between the start and end markers), "size"
    // (the frame header declares twice the mode's width); "off" ends it.
    static bool setDamage(const QByteArray& kind, Device d = Device::Microscope) {
        return command("damage " + kind, d);
    }
    // Motion-JPEG with or without its Huffman tables (DHT), from the next frame made on.
    static bool setHuffmanTables(bool on, Device d = Device::Microscope) {
        return command(on ? "huffman on" : "huffman off", d);
    }
    // Every control back to its default value.
    static bool resetControls(Device d = Device::Microscope) { return command("reset", d); }
    // The stage of a run with --stage, in micrometres from the specimen's centre (pan to the
    // right, tilt up), as V4L2_CID_PAN_ABSOLUTE and V4L2_CID_TILT_ABSOLUTE set it.
    static bool setStage(int pan, int tilt) {
        return command(QByteArray("stage ") + QByteArray::number(pan) + ' ' +
                       QByteArray::number(tilt));
    }
    // Plugged in, streaming, neither busy nor denied, frames whole: what a test leaves behind
    // for the next.
    static bool clearFaults(Device d = Device::Microscope) {
        const bool plugged = plug(d), resumed = resume(d);
        return plugged && resumed && setBusy(false, d) && setDenied(false, d) &&
               setDamage("off", d);
    }

    // The USB identity in the run's sysfs view ("055e:a182", a serial, a port path such as
    // "1-2" or "3-1.4"). While plugged in, the entries change at once, as a device that was
    // pulled and plugged in between two looks would.
    static bool setUsbId(const QByteArray& vendorProduct, Device d = Device::Microscope) {
        return command("usb-id " + vendorProduct, d);
    }
    static bool setSerial(const QByteArray& serial, Device d = Device::Microscope) {
        return command("serial " + serial, d);
    }
    static bool setPort(const QByteArray& port, Device d = Device::Microscope) {
        return command("port " + port, d);
    }
    // Whether the node has its sysfs entries: the run has a sysfs view and the device is plugged
    // in.
    static bool hasSysfs() {
        const QByteArray n = node();
        return !n.isEmpty() && QFile::exists(QStringLiteral("/sys/dev/char/81:%1/uevent")
                                                 .arg(QString::fromLatin1(n.mid(10))));
    }

    // How many descriptors stream from the device now, in any process of the run (a reader that
    // met an unplug and closed its descriptor no longer counts); -1 outside the launcher.
    static int streaming(Device d = Device::Microscope) {
        QMap<QByteArray, QByteArray> fields;
        return reply("status", d, &fields) ? fields.value("streaming", "-1").toInt() : -1;
    }

    static Counters counters(Device d = Device::Microscope) {
        Counters c;
        QMap<QByteArray, QByteArray> fields;
        // "produced=12 dequeued=11 overwritten=0 dropped=0"
        if (!reply("counters", d, &fields))
            return c;
        c.produced = fields.value("produced").toULongLong();
        c.dequeued = fields.value("dequeued").toULongLong();
        c.overwritten = fields.value("overwritten").toULongLong();
        c.dropped = fields.value("dropped").toULongLong();
        c.valid = true;
        return c;
    }

    // The newest frame a reader dequeued and the picture it was made with: the values of the
    // controls as the picture shows them (an automatic mode shows its neutral value: focus 300,
    // white balance 4600 K, exposure 250, brightness and gain 0).
    struct Frame {
        bool valid = false;
        quint64 dequeued = 0;  // frames dequeued since the run started (as counters())
        quint64 sequence = 0;  // the frame's V4L2 sequence number
        int brightness = 0;
        int contrast = 0;
        int saturation = 0;
        int gamma = 0;
        int temperature = 0;
        int gain = 0;
        int exposure = 0;
        int focus = 0;
        int pan = 0;  // the stage's position (--stage only)
        int tilt = 0;
        int waiting = 0;  // frames made, or being made, that no reader has dequeued yet
    };

    // A reader that dequeues and hands frames on in one go (Qt's camera on the GUI thread) has,
    // between two events, received exactly the frame described here. After stall() has returned,
    // no frame is in the making, so waiting reaching 0 means every frame made has been dequeued.
    static Frame newestFrame(Device d = Device::Microscope) {
        Frame f;
        QMap<QByteArray, QByteArray> fields;
        // "dequeued=40 sequence=39 brightness=0 ... focus=300 waiting=1"
        if (!reply("frame", d, &fields))
            return f;
        f.dequeued = fields.value("dequeued").toULongLong();
        f.sequence = fields.value("sequence").toULongLong();
        f.brightness = fields.value("brightness").toInt();
        f.contrast = fields.value("contrast").toInt();
        f.saturation = fields.value("saturation").toInt();
        f.gamma = fields.value("gamma").toInt();
        f.temperature = fields.value("temperature").toInt();
        f.gain = fields.value("gain").toInt();
        f.exposure = fields.value("exposure").toInt();
        f.focus = fields.value("focus").toInt();
        f.pan = fields.value("pan").toInt();
        f.tilt = fields.value("tilt").toInt();
        f.waiting = fields.value("waiting").toInt();
        f.valid = true;
        return f;
    }

    // Any command of tools/virtual-microscope/ctl ("stall", "busy on", ...).
    static bool command(const QByteArray& text, Device d = Device::Microscope,
                        QByteArray* reply = nullptr) {
        QByteArray full = text;
        if (d == Device::Webcam)
            full += " webcam";
        using Entry = int (*)(const char*, char*, size_t);
        if (auto entry =
                reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, "virtual_microscope_command"))) {
            char buffer[512] = {};
            const int rc = entry(full.constData(), buffer, sizeof buffer);
            if (reply)
                *reply = QByteArray(buffer);
            return rc == 0;
        }
        // Not preloaded into this process (for example started by a helper): ask the ctl command.
        const QString ctl = QString::fromLocal8Bit(qgetenv("VIRTUAL_MICROSCOPE_CTL"));
        if (ctl.isEmpty())
            return false;
        QProcess process;
        process.start(ctl, QString::fromLatin1(full).split(QLatin1Char(' ')));
        if (!process.waitForFinished(10000))
            return false;
        if (reply)
            *reply = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

private:
    // A command whose reply is "key=value key=value ...", as the ctl commands print it.
    static bool reply(const QByteArray& text, Device d, QMap<QByteArray, QByteArray>* fields) {
        QByteArray answer;
        if (!command(text, d, &answer))
            return false;
        for (const QByteArray& field : answer.trimmed().split(' ')) {
            const int eq = field.indexOf('=');
            if (eq > 0)
                fields->insert(field.left(eq), field.mid(eq + 1));
        }
        return true;
    }
};
