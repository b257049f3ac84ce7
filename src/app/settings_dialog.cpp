#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/camera_identity.h"
#include "app/camera_selection.h"
#include "app/journal.h"
#include "app/label.h"
#include "app/platform_ui.h"
#include "app/settings.h"
#include "app/window_dialogs.h"

namespace {

const QString kAutomaticMode = QStringLiteral("Автоматически — рекомендуется");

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

QVBoxLayout* page(QTabWidget* tabs, const QString& title, int spacing) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(spacing);
    tabs->addTab(widget, title);
    return layout;
}

QLabel* section(const QString& text) {
    return label(text, QStringLiteral("body"));
}
QLabel* note(const QString& text) {
    return label(text, QStringLiteral("muted"));
}

}  // namespace

SettingsDialog::SettingsDialog(Settings& settings, const Journal& journal,
                               const WindowDialogs& dialogs, QWidget* parent)
    : QDialog(parent), settings(settings), dialogs(dialogs), folder(settings.photoDir()) {
    setWindowTitle(QStringLiteral("Настройки Тессы"));
    resize(620, 610);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 20);
    layout->setSpacing(16);
    layout->addWidget(label(QStringLiteral("Всё по вашему вкусу"), QStringLiteral("heading")));
    tabs = new QTabWidget;
    layout->addWidget(tabs, 1);
    buildMicroscopeTab(tabs);
    buildFilesTab(tabs);
    buildDiagnosticsTab(tabs, journal);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* done = new QPushButton(QStringLiteral("Готово"));
    done->setObjectName(QStringLiteral("primary"));
    done->setFixedWidth(130);
    bottom->addWidget(done);
    layout->addLayout(bottom);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(this, &QDialog::finished, this, &SettingsDialog::finish);
}

void SettingsDialog::buildMicroscopeTab(QTabWidget* tabs) {
    QVBoxLayout* microscope = page(tabs, QStringLiteral("Микроскоп"), 12);
    auto* group = new QWidget;
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(10);
    QLabel* cameraLabel = section(QStringLiteral("Камера"));
    groupLayout->addWidget(cameraLabel);
    cameraList = new QComboBox;
    cameraLabel->setBuddy(cameraList);
    cameraList->setAccessibleName(QStringLiteral("USB-камера"));
    cameraList->setPlaceholderText(QStringLiteral("Выберите камеру"));
    groupLayout->addWidget(cameraList);
    refreshButton = new QPushButton(QStringLiteral("Обновить список камер"));
    groupLayout->addWidget(refreshButton);
    QLabel* formatLabel = section(QStringLiteral("Качество изображения"));
    groupLayout->addWidget(formatLabel);
    formatList = new QComboBox;
    formatLabel->setBuddy(formatList);
    formatList->setAccessibleName(QStringLiteral("Режим изображения"));
    formatList->addItem(kAutomaticMode);
    groupLayout->addWidget(formatList);
    autoStart = new QCheckBox(QStringLiteral("Начинать просмотр при подключении Тессы"));
    autoStart->setChecked(settings.autoConnect());
    groupLayout->addWidget(autoStart);
    groupLayout->addWidget(note(QStringLiteral(
        "Если камера занята, закройте другие приложения, которые могут использовать её.")));
    microscope->addWidget(group);
    microscope->addStretch();

    // The initial values are in place; from here on every change is the user's and is stored.
    connect(cameraList, &QComboBox::currentIndexChanged, this, [this] {
        fillFormats();
        preferredPending = false;
        storeChoice();
        emit cameraChosen();
    });
    connect(formatList, &QComboBox::currentIndexChanged, this, [this](int index) {
        const int mode = index - 1;
        settings.setCameraMode(
            cameraKey(), mode >= 0 && mode < formats.size()
                             ? CameraSelection::modeKey(CameraRecord::Mode::from(formats.at(mode)))
                             : QString());
        modeUnavailable = false;
    });
    connect(refreshButton, &QPushButton::clicked, this, &SettingsDialog::refreshRequested);
    connect(autoStart, &QCheckBox::toggled, this, [this](bool on) { settings.setAutoConnect(on); });
}

void SettingsDialog::buildFilesTab(QTabWidget* tabs) {
    QVBoxLayout* files = page(tabs, QStringLiteral("Фото, видео и поиск"), 12);
    files->addWidget(section(QStringLiteral("Куда сохранять фото и видео")));
    folderLabel = note(folder);
    // A path, never markup, whatever characters the folder name has.
    folderLabel->setTextFormat(Qt::PlainText);
    folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    files->addWidget(folderLabel);
    auto* folderButton = new QPushButton(QStringLiteral("Выбрать папку…"));
    files->addWidget(folderButton);
    files->addSpacing(18);
    QLabel* engineLabel = section(QStringLiteral("Поиск «Что я вижу в микроскоп?»"));
    files->addWidget(engineLabel);
    engineList = new QComboBox;
    engineLabel->setBuddy(engineList);
    engineList->setAccessibleName(QStringLiteral("Поисковик"));
    engineList->addItems({QStringLiteral("Яндекс"), QStringLiteral("Google")});
    engineList->setCurrentIndex(settings.googleSearch() ? 1 : 0);
    files->addWidget(engineList);
    files->addWidget(
        note(QStringLiteral("По вашему нажатию снимок отправится в выбранный поисковик. Результаты "
                            "откроются в браузере. "
                            "Нужен Интернет; функция доступна при подключении кабелем.")));
    files->addStretch();

    connect(folderButton, &QPushButton::clicked, this, &SettingsDialog::chooseFolder);
    connect(engineList, &QComboBox::currentIndexChanged, this, [this](int index) {
        settings.setGoogleSearch(index == 1);
        emit engineChanged();
    });
}

void SettingsDialog::buildDiagnosticsTab(QTabWidget* tabs, const Journal& journal) {
    QVBoxLayout* diagnostics = page(tabs, QStringLiteral("Диагностика"), 10);
    QLabel* journalLabel =
        section(QStringLiteral("Если что-то не работает, сохраните диагностику для разбора."));
    diagnostics->addWidget(journalLabel);
    journalView = new QPlainTextEdit;
    journalLabel->setBuddy(journalView);
    journalView->setReadOnly(true);
    journalView->setMaximumBlockCount(Journal::kMaxLines);
    for (const QString& line : journal.lines())
        journalView->appendPlainText(line);
    diagnostics->addWidget(journalView, 1);
    auto* exportButton = new QPushButton(QStringLiteral("Сохранить диагностику…"));
    diagnostics->addWidget(exportButton);

    connect(&journal, &Journal::appended, journalView, &QPlainTextEdit::appendPlainText);
    connect(exportButton, &QPushButton::clicked, this, &SettingsDialog::exportRequested);
}

void SettingsDialog::setCameras(const QList<QCameraDevice>& list) {
    QByteArray remembered =
        cameraList->currentIndex() >= 0 ? cameraList->currentData().toByteArray() : QByteArray();
    if (preferredPending && CameraSelection::contains(CameraRecord::from(list), preferred)) {
        remembered = preferred;
        preferredPending = false;
    }
    const QSignalBlocker block(cameraList);
    devices = list;
    records = CameraRecord::from(devices);
    cameraList->clear();
    for (const QCameraDevice& device : std::as_const(devices))
        // Plain text: a device name is the driver's, never markup.
        cameraList->addItem(device.description().trimmed(), device.id());

    const CameraSelection::Stored stored{remembered, settings.cameraKey(), settings.cameraId(),
                                         settings.acceptedCamera()};
    const int index = CameraSelection::choose(records, stored, [](const CameraRecord& camera) {
        return CameraSelection::recognised(camera, PlatformUi::sysfsRootDefault());
    });
    cameraList->setCurrentIndex(index);
    fillFormats();
}

void SettingsDialog::storeChoice() {
    const int index = cameraList->currentIndex();
    settings.setCameraId(cameraList->currentData().toByteArray());
    if (index < 0 || index >= records.size())
        return;
    const QString key = CameraIdentity::key(records, index, settings);
    settings.setCameraKey(key);
    // Choosing a camera replaces an earlier "use this camera": a camera that is not recognised
    // becomes the accepted one, the microscope itself needs none.
    const bool recognised =
        CameraSelection::recognised(records.at(index), PlatformUi::sysfsRootDefault());
    settings.setAcceptedCamera(recognised ? QString() : key);
}

QString SettingsDialog::cameraKey() const {
    return hasCamera() ? CameraIdentity::key(records, cameraList->currentIndex(), settings)
                       : QString();
}

bool SettingsDialog::isRecognised(int index) const {
    return index >= 0 && index < records.size() &&
           CameraSelection::recognised(records.at(index), PlatformUi::sysfsRootDefault());
}

bool SettingsDialog::isMicroscope(int index) const {
    if (index < 0 || index >= records.size())
        return false;
    if (isRecognised(index))
        return true;
    const QString accepted = settings.acceptedCamera();
    return !accepted.isEmpty() && CameraIdentity::find(records, accepted) == index;
}

int SettingsDialog::otherCamera() const {
    for (int i = 0; i < records.size(); ++i)
        if (!isMicroscope(i))
            return i;
    return -1;
}

void SettingsDialog::chooseCamera(int index) {
    if (index < 0 || index >= devices.size())
        return;
    if (cameraList->currentIndex() == index)
        storeChoice();
    else
        cameraList->setCurrentIndex(index);
}

void SettingsDialog::setPreferredCamera(const QByteArray& id) {
    preferred = id;
    preferredPending = !id.isEmpty();
}

void SettingsDialog::fillFormats() {
    // A refill is not the user's choice of mode: nothing is stored from here.
    const QSignalBlocker block(formatList);
    formatList->clear();
    formats.clear();
    modeUnavailable = false;
    formatList->addItem(kAutomaticMode);
    if (!hasCamera())
        return;
    formats = camera().videoFormats();
    QList<CameraRecord::Mode> modes;
    for (const QCameraFormat& format : std::as_const(formats)) {
        modes.append(CameraRecord::Mode::from(format));
        formatList->addItem(CameraSelection::modeText(modes.last()));
    }
    const QString stored = settings.cameraMode(cameraKey());
    const int mode = CameraSelection::findMode(modes, stored);
    formatList->setCurrentIndex(mode + 1);
    modeUnavailable = !stored.isEmpty() && mode < 0;
}

bool SettingsDialog::hasCamera() const {
    const int index = cameraList->currentIndex();
    return index >= 0 && index < devices.size();
}

int SettingsDialog::selectedIndex() const {
    return hasCamera() ? cameraList->currentIndex() : -1;
}

QCameraDevice SettingsDialog::camera() const {
    return hasCamera() ? devices.at(cameraList->currentIndex()) : QCameraDevice();
}

QCameraFormat SettingsDialog::format() const {
    const int mode = formatList->currentIndex();
    return mode >= 1 && mode - 1 < formats.size() ? formats.at(mode - 1) : QCameraFormat();
}

bool SettingsDialog::autoConnect() const {
    return autoStart->isChecked();
}

ImageSearch::Engine SettingsDialog::engine() const {
    return engineList->currentIndex() == 1 ? ImageSearch::Engine::Google
                                           : ImageSearch::Engine::Yandex;
}

QString SettingsDialog::engineText() const {
    return engineList->currentText();
}

void SettingsDialog::keepPhotoFolder() {
    settings.setPhotoDir(folder);
}

void SettingsDialog::setEngineEnabled(bool enabled) {
    engineList->setEnabled(enabled);
}

void SettingsDialog::setCameraListsEnabled(bool enabled) {
    cameraList->setEnabled(enabled);
    formatList->setEnabled(enabled);
    refreshButton->setEnabled(enabled);
}

void SettingsDialog::beginCameraCheck(bool resumeView) {
    checkPending = true;
    resumeAfterCheck = resumeView;
}

void SettingsDialog::presentCameraTab() {
    tabs->setCurrentIndex(0);
    present();
    cameraList->setFocus();
}

void SettingsDialog::present() {
    show();
    raise();
    activateWindow();
}

void SettingsDialog::finish(int result) {
    if (!checkPending) {
        resumeAfterCheck = false;
        emit closed();
        return;
    }
    const bool resume = resumeAfterCheck;
    checkPending = false;
    resumeAfterCheck = false;
    emit checkFinished(result == QDialog::Accepted || resume);
}

void SettingsDialog::chooseFolder() {
    const QString chosen =
        dialogs.folder(this, QStringLiteral("Папка фото и видео"), nearestExistingFolder(folder));
    if (chosen.isEmpty())
        return;
    folder = chosen;
    settings.setPhotoDir(folder);
    folderLabel->setText(folder);
}
