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

    // The first-run hint about choosing the camera has been shown once.
    bool cameraHintShown() const;
    void setCameraHintShown();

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

private:
    QSettings store;
};
