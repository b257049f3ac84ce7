#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class Workbench;
struct WindowDialogs;

// "Настройки Тессы": the camera and its image mode, automatic connection, the photo folder, the
// search engine and the diagnostics journal. It shows and edits the workbench's camera list;
// every other change the user makes is stored at once.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(Workbench& bench, const WindowDialogs& dialogs, QWidget* parent);

    void setEngineEnabled(bool enabled);
    void setCameraListsEnabled(bool enabled, const QString& reason = QString());

    // Shows the dialog on its camera tab, the camera list focused.
    void presentCameraTab();
    // Shows the dialog where the user left it.
    void present();

signals:
    void exportRequested();

private:
    void buildMicroscopeTab(QTabWidget* tabs);
    void buildFilesTab(QTabWidget* tabs);
    void buildDiagnosticsTab(QTabWidget* tabs);
    // Shows the workbench's cameras and modes; not a choice of the user.
    void showCameras();
    void chooseFolder();

    Workbench& bench;
    const WindowDialogs& dialogs;

    QTabWidget* tabs = nullptr;
    QComboBox* cameraList = nullptr;
    QComboBox* formatList = nullptr;
    QPushButton* refreshButton = nullptr;
    QCheckBox* autoStart = nullptr;
    QLabel* folderLabel = nullptr;
    QComboBox* engineList = nullptr;
    QPlainTextEdit* journalView = nullptr;
};
