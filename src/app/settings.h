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

    // Focus series: how many focus steps, and how long the focus motor gets to settle after each
    // step before the next frame counts.
    int stackSteps() const;
    void setStackSteps(int steps);
    int stackSettleMs() const;
    void setStackSettleMs(int ms);

    // Forgets every stored setting.
    void reset();

private:
    QSettings store;
};
