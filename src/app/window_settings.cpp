// The settings dialog of the main window, the diagnostics journal and its report.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTime>
#include <QVBoxLayout>

#include "app/app_version.h"
#include "app/camera_record.h"
#include "app/diagnostics_report.h"
#include "app/label.h"
#include "app/window.h"

namespace {

// A folder dialog asked to start in a folder that does not exist opens in the process's working
// directory; the photo folder is only made by the first photograph, so start next to it instead.
QString nearestExistingFolder(const QString& path) {
    QString folder = path;
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

QWidget* page(QTabWidget* tabs, const QString& title, int spacing, QVBoxLayout** layout) {
    auto* widget = new QWidget;
    *layout = new QVBoxLayout(widget);
    (*layout)->setContentsMargins(18, 18, 18, 18);
    (*layout)->setSpacing(spacing);
    tabs->addTab(widget, title);
    return widget;
}

QLabel* section(const QString& text) {
    return label(text, QStringLiteral("body"));
}
QLabel* note(const QString& text) {
    return label(text, QStringLiteral("muted"));
}

}  // namespace

void Window::createSettings() {
    settingsDialog = new QDialog(this);
    settingsDialog->setWindowTitle(QStringLiteral("Настройки Тессы"));
    settingsDialog->resize(620, 610);
    auto* layout = new QVBoxLayout(settingsDialog);
    layout->setContentsMargins(22, 20, 22, 20);
    layout->setSpacing(16);
    layout->addWidget(label(QStringLiteral("Всё по вашему вкусу"), QStringLiteral("heading")));
    settingsTabs = new QTabWidget;
    layout->addWidget(settingsTabs, 1);

    QVBoxLayout* microscope = nullptr;
    page(settingsTabs, QStringLiteral("Микроскоп"), 12, &microscope);
    auto* group = new QWidget;
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(10);
    groupLayout->addWidget(section(QStringLiteral("Камера")));
    cameraList = new QComboBox;
    cameraList->setAccessibleName(QStringLiteral("USB-камера"));
    cameraList->setPlaceholderText(QStringLiteral("Выберите камеру"));
    groupLayout->addWidget(cameraList);
    refreshButton = new QPushButton(QStringLiteral("Обновить список камер"));
    groupLayout->addWidget(refreshButton);
    groupLayout->addWidget(section(QStringLiteral("Качество изображения")));
    formatList = new QComboBox;
    formatList->setAccessibleName(QStringLiteral("Режим изображения"));
    formatList->addItem(QStringLiteral("Автоматически — рекомендуется"));
    groupLayout->addWidget(formatList);
    autoStart = new QCheckBox(QStringLiteral("Начинать просмотр при подключении Тессы"));
    autoStart->setChecked(settings.value(QStringLiteral("autoUsb"), true).toBool());
    groupLayout->addWidget(autoStart);
    groupLayout->addWidget(note(QStringLiteral(
        "Если камера занята, закройте другие приложения, которые могут использовать её.")));
    microscope->addWidget(group);
    microscope->addStretch();

    QVBoxLayout* files = nullptr;
    page(settingsTabs, QStringLiteral("Фото, видео и поиск"), 12, &files);
    files->addWidget(section(QStringLiteral("Куда сохранять фото и видео")));
    folderLabel = note(photoDir);
    // A path, never markup, whatever characters the folder name has.
    folderLabel->setTextFormat(Qt::PlainText);
    folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    files->addWidget(folderLabel);
    auto* folderButton = new QPushButton(QStringLiteral("Выбрать папку…"));
    files->addWidget(folderButton);
    files->addSpacing(18);
    files->addWidget(section(QStringLiteral("Поиск «Что я вижу в микроскоп?»")));
    engineList = new QComboBox;
    engineList->setAccessibleName(QStringLiteral("Поисковик"));
    engineList->addItems({QStringLiteral("Яндекс"), QStringLiteral("Google")});
    engineList->setCurrentIndex(settings.value(QStringLiteral("searchEngine"), 0).toInt() == 1 ? 1
                                                                                               : 0);
    files->addWidget(engineList);
    files->addWidget(
        note(QStringLiteral("По вашему нажатию снимок отправится в выбранный поисковик. Результаты "
                            "откроются в браузере. "
                            "Нужен Интернет; функция доступна при подключении кабелем.")));
    files->addStretch();

    QVBoxLayout* diagnostics = nullptr;
    page(settingsTabs, QStringLiteral("Диагностика"), 10, &diagnostics);
    diagnostics->addWidget(
        section(QStringLiteral("Если что-то не работает, сохраните диагностику для разбора.")));
    journalView = new QPlainTextEdit;
    journalView->setReadOnly(true);
    journalView->setMaximumBlockCount(300);
    diagnostics->addWidget(journalView, 1);
    auto* exportButton = new QPushButton(QStringLiteral("Сохранить диагностику…"));
    diagnostics->addWidget(exportButton);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* done = new QPushButton(QStringLiteral("Готово"));
    done->setObjectName(QStringLiteral("primary"));
    done->setFixedWidth(130);
    bottom->addWidget(done);
    layout->addLayout(bottom);

    // The initial values are in place; from here on every change is the user's and is stored.
    connect(cameraList, &QComboBox::currentIndexChanged, this, [this] {
        refreshFormats();
        settings.setValue(QStringLiteral("cameraId"), cameraList->currentData().toByteArray());
        updateControls();
    });
    connect(refreshButton, &QPushButton::clicked, this, &Window::refreshDevices);
    connect(autoStart, &QCheckBox::toggled, this,
            [this](bool on) { settings.setValue(QStringLiteral("autoUsb"), on); });
    connect(folderButton, &QPushButton::clicked, this, &Window::chooseFolder);
    connect(engineList, &QComboBox::currentIndexChanged, this, [this](int index) {
        settings.setValue(QStringLiteral("searchEngine"), index);
        updateControls();
    });
    connect(exportButton, &QPushButton::clicked, this, &Window::exportLog);
    connect(done, &QPushButton::clicked, settingsDialog, &QDialog::accept);
    connect(settingsDialog, &QDialog::finished, this, &Window::settingsFinished);
}

void Window::showCameraSettings() {
    hint->hide();
    updateOptionalPanels();
    cameraCheckPending = true;
    autoConnectDone = true;
    resumeViewAfterCheck = capture.isRunning();
    search.cancel();
    if (capture.isRunning())
        capture.stop();
    refreshDevices();
    settingsTabs->setCurrentIndex(0);
    settingsDialog->show();
    settingsDialog->raise();
    settingsDialog->activateWindow();
    cameraList->setFocus();
}

void Window::settingsFinished(int result) {
    if (!cameraCheckPending) {
        resumeViewAfterCheck = false;
        updateControls();
        return;
    }
    const bool resume = resumeViewAfterCheck;
    cameraCheckPending = false;
    resumeViewAfterCheck = false;
    if (result == QDialog::Accepted || resume)
        connectSource();
    else
        updateControls();
}

void Window::chooseFolder() {
    const QString folder = dialogs.folder(settingsDialog, QStringLiteral("Папка фото и видео"),
                                          nearestExistingFolder(photoDir));
    if (folder.isEmpty())
        return;
    photoDir = folder;
    settings.setValue(QStringLiteral("photoDir"), photoDir);
    folderLabel->setText(photoDir);
}

void Window::log(const QString& message) {
    if (!journalView)
        return;
    journalView->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                                 QStringLiteral("  ") + message);
}

void Window::exportLog() {
    // A bare name would open the dialog in the process's working directory.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString path =
        dialogs.saveFile(settingsDialog, QStringLiteral("Сохранить диагностику"),
                         QDir(folder).filePath(QStringLiteral("Tessa-diagnostics.txt")),
                         QStringLiteral("Текст (*.txt)"));
    if (path.isEmpty())
        return;
    const QByteArray bytes =
        DiagnosticsReport::text(QLatin1String(kAppVersion), QString::fromLatin1(qVersion()),
                                QDateTime::currentDateTime(),
                                CameraRecord::from(QMediaDevices::videoInputs()),
                                journalView->toPlainText())
            .toUtf8();
    QSaveFile file(path);
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (saved)
        notify(QStringLiteral("Диагностика сохранена."), false);
    else
        dialogs.warning(settingsDialog, QStringLiteral("Не удалось сохранить диагностику"),
                        file.errorString());
}
