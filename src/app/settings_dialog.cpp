/*
 * Builds the settings window, three tabs over one shared Workbench, and passes the user's changes
 * to that bench as they are made, so there is no separate apply step. The constructor builds the
 * tabs, then calls showCameras(), which also runs again on every Workbench::camerasChanged. Data
 * goes both ways: a pick in a list is handed to the bench by its row, and the bench's state comes
 * back into the lists with their signals blocked, so a refresh is not taken for a pick. When the
 * dialog finishes, the bench is told whether it was accepted.
 */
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

#include "app/camera_selection.h"
#include "app/disabled_reason.h"
#include "app/journal.h"
#include "app/styled_label.h"
#include "app/window_dialogs.h"
#include "app/workbench.h"

namespace {

// Row 0 of the mode list, in the first fill and in showCameras() alike. Because both use the same
// text, a camera list without formats compares equal and the mode list is not rebuilt.
const QString kAutomaticMode = QStringLiteral("Автоматически — рекомендуется");

// A folder dialog asked to start in a folder that does not exist opens in the process's working
// directory; the photo folder is only made by the first photograph, so start next to it instead.
QString nearestExistingFolder(const QString& path) {
    // Climbs one level at a time until a folder exists: with /home/u/Pictures present but no Tessa
    // in it, /home/u/Pictures/Tessa gives /home/u/Pictures. A plain file on the way is climbed
    // past too, and an empty path comes back empty.
    QString folder = path;
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        // The root is its own parent, so without this stop a path whose root does not exist would
        // loop forever.
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

// Adds one tab and returns the layout to fill. The page has no parent until addTab() hands it to
// the tab widget, which then owns it and what its layout holds. Tabs stand in the order of the
// calls.
QVBoxLayout* page(QTabWidget* tabs, const QString& title, int spacing) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(spacing);
    tabs->addTab(widget, title);
    return layout;
}

QLabel* section(const QString& text) {
    return styledLabel(text, QStringLiteral("body"));
}
QLabel* note(const QString& text) {
    return styledLabel(text, QStringLiteral("muted"));
}

}  // namespace

SettingsDialog::SettingsDialog(Workbench& bench, const WindowDialogs& dialogs, QWidget* parent)
    : QDialog(parent), bench(bench), dialogs(dialogs) {
    setWindowTitle(QStringLiteral("Настройки Тессы"));
    resize(620, 610);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 20);
    layout->setSpacing(16);
    layout->addWidget(
        styledLabel(QStringLiteral("Всё по вашему вкусу"), QStringLiteral("heading")));
    tabs = new QTabWidget;
    layout->addWidget(tabs, 1);
    // Must stay the first tab built: presentCameraTab() selects it by index 0. It also creates the
    // two lists that showCameras() fills below.
    buildMicroscopeTab(tabs);
    buildFilesTab(tabs);
    buildDiagnosticsTab(tabs);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* done = new QPushButton(QStringLiteral("Готово"));
    done->setObjectName(QStringLiteral("primary"));
    // Return in any field closes the dialog, as the button says; not the first button met.
    done->setDefault(true);
    done->setFixedWidth(130);
    bottom->addWidget(done);
    layout->addLayout(bottom);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // Escape and the window's close button finish the dialog as rejected, so they report false and
    // only an accept reports true. The member is written as this->bench because the plain name
    // here is the constructor's parameter, which the lambda does not capture.
    connect(this, &QDialog::finished, this,
            [this](int result) { this->bench.finishCameraCheck(result == QDialog::Accepted); });
    connect(&bench, &Workbench::camerasChanged, this, &SettingsDialog::showCameras);
    // The signal tells of later changes only, so the cameras already known are shown by this first
    // call.
    showCameras();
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
    autoStart->setChecked(bench.settings().autoConnect());
    groupLayout->addWidget(autoStart);
    groupLayout->addWidget(note(QStringLiteral(
        "Если камера занята, закройте другие приложения, которые могут использовать её.")));
    microscope->addWidget(group);
    microscope->addStretch();

    // The initial values are in place; from here on every change is the user's and is stored.
    connect(cameraList, &QComboBox::currentIndexChanged, this,
            [this](int index) { this->bench.chooseCamera(index); });
    // Row 0 is the automatic mode and the camera's formats follow it, so row 0 gives -1 and row 3
    // gives format 2. showCameras() adds the 1 back.
    connect(formatList, &QComboBox::currentIndexChanged, this,
            [this](int index) { this->bench.chooseMode(index - 1); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { this->bench.refreshDevices(); });
    connect(autoStart, &QCheckBox::toggled, this,
            [this](bool on) { this->bench.settings().setAutoConnect(on); });
}

void SettingsDialog::buildFilesTab(QTabWidget* tabs) {
    QVBoxLayout* files = page(tabs, QStringLiteral("Фото, видео и поиск"), 12);
    files->addWidget(section(QStringLiteral("Куда сохранять фото и видео")));
    folderLabel = note(bench.photoFolder());
    // A path, never markup, whatever characters the folder name has.
    folderLabel->setTextFormat(Qt::PlainText);
    folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    files->addWidget(folderLabel);
    auto* folderButton = new QPushButton(QStringLiteral("Выбрать папку…"));
    files->addWidget(folderButton);
    auto* fullResolution = new QCheckBox(QStringLiteral("Фото в максимальном разрешении"));
    fullResolution->setChecked(bench.settings().fullResolutionPhoto());
    files->addWidget(fullResolution);
    files->addWidget(note(QStringLiteral(
        "Фото снимается в самом большом режиме камеры; просмотр на мгновение замирает. Во "
        "время записи видео фото снимается в размере просмотра.")));
    connect(fullResolution, &QCheckBox::toggled, this,
            [this](bool on) { this->bench.settings().setFullResolutionPhoto(on); });
    files->addSpacing(18);
    QLabel* engineLabel = section(QStringLiteral("Поиск «Что я вижу в микроскоп?»"));
    files->addWidget(engineLabel);
    engineList = new QComboBox;
    engineLabel->setBuddy(engineList);
    engineList->setAccessibleName(QStringLiteral("Поисковик"));
    // The order matters: row 1 is taken as Google both when the stored engine is shown and when a
    // pick is passed on.
    engineList->addItems({QStringLiteral("Яндекс"), QStringLiteral("Google")});
    // Set before the signal is connected below, so showing the current engine does not set it
    // again.
    engineList->setCurrentIndex(bench.engine() == ImageSearch::Engine::Google ? 1 : 0);
    files->addWidget(engineList);
    files->addWidget(
        note(QStringLiteral("По вашему нажатию снимок отправится в выбранный поисковик. Результаты "
                            "откроются в браузере. "
                            "Нужен Интернет; функция доступна при подключении кабелем.")));
    files->addStretch();

    connect(folderButton, &QPushButton::clicked, this, &SettingsDialog::chooseFolder);
    connect(engineList, &QComboBox::currentIndexChanged, this, [this](int index) {
        bench.setEngine(index == 1 ? ImageSearch::Engine::Google : ImageSearch::Engine::Yandex);
    });
}

void SettingsDialog::buildDiagnosticsTab(QTabWidget* tabs) {
    const Journal& journal = bench.journal();
    QVBoxLayout* diagnostics = page(tabs, QStringLiteral("Диагностика"), 10);
    QLabel* journalLabel =
        section(QStringLiteral("Если что-то не работает, сохраните диагностику для разбора."));
    diagnostics->addWidget(journalLabel);
    journalView = new QPlainTextEdit;
    journalLabel->setBuddy(journalView);
    journalView->setReadOnly(true);
    // The view drops its oldest blocks from the top past this count, so a window left open does
    // not grow without limit.
    journalView->setMaximumBlockCount(Journal::kMaxLines);
    for (const QString& line : journal.lines())
        journalView->appendPlainText(line);
    diagnostics->addWidget(journalView, 1);
    auto* exportButton = new QPushButton(QStringLiteral("Сохранить диагностику…"));
    diagnostics->addWidget(exportButton);

    // Connected after the lines already held were copied, so the view continues from them. With
    // the view as receiver, the connection ends when the view is destroyed.
    connect(&journal, &Journal::appended, journalView, &QPlainTextEdit::appendPlainText);
    connect(exportButton, &QPushButton::clicked, this, &SettingsDialog::exportRequested);
}

void SettingsDialog::showCameras() {
    // clear(), addItem() and setCurrentIndex() can all emit currentIndexChanged, which would reach
    // chooseCamera() or chooseMode() as if the user had picked a row. Both lists stay blocked
    // until this method returns.
    const QSignalBlocker blockCameras(cameraList);
    const QSignalBlocker blockModes(formatList);
    const QList<QCameraDevice>& devices = bench.cameraDevices();
    // Compares position by position, not as a set: the row number is what chooseCamera() receives,
    // so two cameras that merely swapped places need a rebuild. A changed name under the same id
    // does too.
    bool same = cameraList->count() == devices.size();
    for (int i = 0; same && i < devices.size(); ++i)
        same = cameraList->itemData(i).toByteArray() == devices.at(i).id() &&
               cameraList->itemText(i) == devices.at(i).description().trimmed();
    // Rebuilt only when the cameras changed: a choice of the user arrives here from the list's
    // own signal.
    if (!same) {
        cameraList->clear();
        for (const QCameraDevice& device : devices)
            // Plain text: a device name is the driver's, never markup.
            cameraList->addItem(device.description().trimmed(), device.id());
    }
    // Done even when the list was kept, since the selection may have changed without it. An index
    // of -1 selects nothing and shows the placeholder.
    cameraList->setCurrentIndex(bench.selectedIndex());
    QStringList modes = {kAutomaticMode};
    for (const QCameraFormat& format : bench.cameraFormats())
        modes << CameraSelection::modeText(CameraRecord::Mode::from(format));
    QStringList shown;
    for (int i = 0; i < formatList->count(); ++i)
        shown << formatList->itemText(i);
    // The camera list is re-read every few seconds; a list rebuilt each time would tell a
    // screen reader of a new entry each time.
    if (modes != shown) {
        formatList->clear();
        formatList->addItems(modes);
    }
    // The reverse of the mode list's handler: -1 selects the automatic row 0, and format 2 selects
    // row 3.
    formatList->setCurrentIndex(bench.selectedMode() + 1);
}

void SettingsDialog::setEngineEnabled(bool enabled) {
    engineList->setEnabled(enabled);
}

// Switches the camera list, the mode list and the refresh button together; the auto-start box
// stays usable. The reason is handed on whether enabled is true or false, so it has to suit the
// state being set.
void SettingsDialog::setCameraListsEnabled(bool enabled, const QString& reason) {
    cameraList->setEnabled(enabled);
    formatList->setEnabled(enabled);
    refreshButton->setEnabled(enabled);
    // The casts give the braced list one element type; the loop could not deduce it from different
    // widget pointers.
    for (QWidget* control : {static_cast<QWidget*>(cameraList), static_cast<QWidget*>(formatList),
                             static_cast<QWidget*>(refreshButton)})
        showDisabledReason(control, reason);
}

void SettingsDialog::presentCameraTab() {
    // The tab is switched and the window shown before focus is asked for, so the list is on the
    // visible page by then. While the list is disabled, setFocus() does nothing.
    tabs->setCurrentIndex(0);
    present();
    cameraList->setFocus();
}

void SettingsDialog::present() {
    // show() alone does not bring forward a window that is already open behind another, hence the
    // two calls after it. It also returns at once, so the result arrives through finished.
    show();
    raise();
    activateWindow();
}

void SettingsDialog::chooseFolder() {
    const QString chosen = dialogs.folder(this, QStringLiteral("Папка фото и видео"),
                                          nearestExistingFolder(bench.photoFolder()));
    // An empty answer means no folder was chosen; the bench and the label keep the old one.
    if (chosen.isEmpty())
        return;
    bench.setPhotoFolder(chosen);
    // The label was filled once when the tab was built and does not follow the bench, so it is
    // updated by hand.
    folderLabel->setText(chosen);
}
