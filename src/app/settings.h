#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>

// Every stored setting of the program, each key with its type and default in one place. The key
// names and stored formats are those earlier versions wrote, so existing settings keep working.
// Nothing else in the program touches QSettings.
class Settings {
public:
    Settings();

    // The camera last connected or chosen in the settings (its Qt device id); empty if none.
    QByteArray cameraId() const;
    void setCameraId(const QByteArray& id);

    // Connect by itself when the microscope is plugged in.
    bool autoConnect() const;
    void setAutoConnect(bool on);

    // Where photos and videos go; the default lies in the user's pictures folder and is not
    // stored until the user chooses a folder or a photo is saved there.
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

    // Forgets every stored setting.
    void reset();

private:
    QSettings store;
};
