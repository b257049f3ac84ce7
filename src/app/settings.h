#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

// Every stored setting of the program, each key with its type, default and the values it may
// take in one table (settings.cpp). The key names and stored formats are those earlier versions
// wrote, so existing settings keep working; a value a hand-edited or old file holds is clamped
// into its range or, where no nearby value means the same, read as the default. Nothing else in
// the program touches QSettings.
class Settings : public QObject {
    Q_OBJECT
public:
    explicit Settings(QObject* parent = nullptr);

    // The camera last connected or chosen in the settings (its Qt device id); empty if none.
    QByteArray cameraId() const;
    void setCameraId(const QByteArray& id);

    // The same camera by its stable identity (vendor, product, serial, card name), which
    // survives a re-plug into another port where the device id does not.
    QString cameraKey() const;
    void setCameraKey(const QString& identity);

    // A camera not recognised as the microscope that the user chose to use as it (its identity);
    // empty if none.
    QString acceptedCamera() const;
    void setAcceptedCamera(const QString& identity);

    // The image mode chosen for a camera ("1280x720@30 Jpeg"); empty for the automatic choice.
    QString cameraMode(const QString& camera) const;
    void setCameraMode(const QString& camera, const QString& mode);

    // The image parameters the user set on a camera, by V4L2 control id: a manual value, or the
    // parameter's automatic mode.
    struct StoredControl {
        quint32 id = 0;
        int value = 0;
        bool automatic = false;
    };
    QList<StoredControl> cameraControls(const QString& camera) const;
    void setCameraControl(const QString& camera, const StoredControl& control);
    void clearCameraControls(const QString& camera);

    // Connect by itself when the microscope is plugged in.
    bool autoConnect() const;
    void setAutoConnect(bool on);

    // Where photos and videos go; the default lies in the user's pictures folder and is not
    // stored until the user chooses a folder or a photo is saved there. A relative path (only a
    // hand-edited file holds one) is taken from the home folder, never the working folder.
    QString photoDir() const;
    void setPhotoDir(const QString& folder);
    static QString defaultPhotoDir();

    // 1 is Google; anything else, stored by whatever means, is Yandex.
    bool googleSearch() const;
    void setGoogleSearch(bool google);

    // The objective last used in the measuring windows.
    int measurementObjective() const;
    void setMeasurementObjective(int magnification);

    // The live view mirrored left to right and top to bottom (a prism or a reversing lens).
    bool mirrorHorizontal() const;
    void setMirrorHorizontal(bool on);
    bool mirrorVertical() const;
    void setMirrorVertical(bool on);
    // Photos, recordings and series are mirrored like the view; off: as the camera delivers them.
    bool mirrorMedia() const;
    void setMirrorMedia(bool on);

    // The scale bar over the live image, and burned into photos, where a calibration applies.
    bool liveScaleBar() const;
    void setLiveScaleBar(bool on);
    bool photoScaleBar() const;
    void setPhotoScaleBar(bool on);

    // The first-run hint about choosing the camera has been shown once.
    bool cameraHintShown() const;
    void setCameraHintShown();

    // The main window shows only the image, the view bar and the action row.
    bool focusLayout() const;
    void setFocusLayout(bool on);
    // The main window's left column shows whole rather than as a rail of icons.
    bool sidebarExpanded() const;
    void setSidebarExpanded(bool on);

    // Focus series: how many focus steps, and how long the focus motor gets to settle after each
    // step before the next frame counts.
    int stackSteps() const;
    void setStackSteps(int steps);
    int stackSettleMs() const;
    void setStackSettleMs(int ms);

    // The port the classroom page is offered on first (the next free one when it is taken).
    int sharePort() const;
    void setSharePort(int port);

    // The broadcast's server address (never its key) and bitrate in kilobits a second.
    QString broadcastServer() const;
    void setBroadcastServer(const QString& server);
    int broadcastBitrate() const;
    void setBroadcastBitrate(int kbps);

    // The last time-lapse series: seconds between shots, how it ends (0 after a count of shots,
    // 1 after a duration, 2 when stopped), that count and that duration in seconds, what it
    // makes (0 photos, 1 a video, 2 both) and the video's frames per second.
    struct Series {
        int intervalSeconds = 10;
        int limit = 0;
        int count = 60;
        int durationSeconds = 3600;
        int output = 0;
        int playbackRate = 15;
    };
    Series series() const;
    void setSeries(const Series& series);

    // A photo is taken in the camera's largest mode even while the live view streams a smaller
    // one.
    bool fullResolutionPhoto() const;
    void setFullResolutionPhoto(bool on);

    // Forgets every stored setting.
    void reset();

signals:
    // What an accessor reads under this key has changed through this object. The key is the
    // one the file holds ("liveScaleBar", "seriesInterval"; for a camera, with its identity
    // percent-encoded, "cameras/<camera>/mode", and "cameras/<camera>/controls" for all of its
    // controls at once). Not emitted when the value set equals the one read, nor for changes
    // made by another process.
    void changed(const QString& key);

private:
    static QString cameraGroup(const QString& camera);
    // The value under a key as the table accepts it, else the key's default.
    QVariant read(const QString& key) const;
    // Stores a value as the table accepts it; an invalid QVariant, or a value the table does not
    // accept, removes the key. True when what read() returns has changed.
    bool update(const QString& key, const QVariant& value);
    // update(), telling of the change.
    void write(const QString& key, const QVariant& value);

    mutable QSettings store;  // mutable: listing a group's keys means entering the group
};
