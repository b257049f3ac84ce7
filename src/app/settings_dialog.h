#pragma once

#include <QCameraDevice>
#include <QCameraFormat>
#include <QDialog>
#include <QList>

#include "app/camera_record.h"
#include "search/image_search.h"

class Journal;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class Settings;
struct WindowDialogs;

// "Настройки Тессы": the camera and its image mode, automatic connection, the photo folder, the
// search engine and the diagnostics journal. Every change the user makes is stored at once; what
// the window must act on reaches it as a signal.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(Settings& settings, const Journal& journal, const WindowDialogs& dialogs,
                   QWidget* parent);

    // Refills the camera list from the media layer's devices. A refill is not a choice of the
    // user: the entry selected before stays selected if it is still there, else the stored
    // camera, else the first recognised microscope.
    void setCameras(const QList<QCameraDevice>& devices);
    // A camera to select in place of the current and the stored one as soon as a refill lists
    // it, unless the user chooses another first (the command line's); not stored.
    void setPreferredCamera(const QByteArray& id);
    // The selected camera; a null device when the list is empty.
    QCameraDevice camera() const;
    bool hasCamera() const;
    // The index of the selected camera in cameraDevices(); -1 when none.
    int selectedIndex() const;
    // The selected mode; a null format for the automatic choice.
    QCameraFormat format() const;
    // The selected camera's stable identity; empty when nothing is selected.
    QString cameraKey() const;
    // The selected camera had a stored mode it no longer offers (the automatic entry is shown).
    bool storedModeUnavailable() const { return modeUnavailable; }
    // Recognised as the microscope (its USB identity or its name).
    bool isRecognised(int index) const;
    // Recognised, or accepted by the user as the microscope.
    bool isMicroscope(int index) const;
    // The first listed camera that is not the microscope; -1 when there is none.
    int otherCamera() const;
    // Selects the camera at `index` as the user's own choice: stored, and remembered as the
    // microscope where it is not recognised as one.
    void chooseCamera(int index);
    const QList<CameraRecord>& cameraRecords() const { return records; }

    bool autoConnect() const;
    ImageSearch::Engine engine() const;
    QString engineText() const;
    const QString& photoFolder() const { return folder; }
    // A folder the window saved into; stored as the user's choice.
    void keepPhotoFolder();

    void setEngineEnabled(bool enabled);
    void setCameraListsEnabled(bool enabled);

    // The devices of the last refill, in the list's order.
    const QList<QCameraDevice>& cameraDevices() const { return devices; }

    // A camera check begins: closing the dialog ends it, and `checkFinished` then says whether to
    // connect (the user pressed "Готово", or a view was running before the check).
    void beginCameraCheck(bool resumeView);
    // Shows the dialog on its camera tab, the camera list focused.
    void presentCameraTab();
    bool cameraCheckPending() const { return checkPending; }
    // Shows the dialog where the user left it.
    void present();

signals:
    void cameraChosen();
    void refreshRequested();
    void engineChanged();
    void exportRequested();
    void checkFinished(bool connect);
    // Closed outside a camera check.
    void closed();

private:
    void buildMicroscopeTab(QTabWidget* tabs);
    void buildFilesTab(QTabWidget* tabs);
    void buildDiagnosticsTab(QTabWidget* tabs, const Journal& journal);
    void fillFormats();
    void storeChoice();
    void chooseFolder();
    void finish(int result);

    Settings& settings;
    const WindowDialogs& dialogs;
    QList<QCameraDevice> devices;
    QList<CameraRecord> records;  // the same cameras as plain values, with their USB identity
    bool modeUnavailable = false;
    QList<QCameraFormat> formats;
    QString folder;
    QByteArray preferred;
    bool preferredPending = false;
    bool checkPending = false;
    bool resumeAfterCheck = false;

    QTabWidget* tabs = nullptr;
    QComboBox* cameraList = nullptr;
    QComboBox* formatList = nullptr;
    QPushButton* refreshButton = nullptr;
    QCheckBox* autoStart = nullptr;
    QLabel* folderLabel = nullptr;
    QComboBox* engineList = nullptr;
    QPlainTextEdit* journalView = nullptr;
};
