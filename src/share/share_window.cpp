/*
 * Shows the state of a ShareService in a window whose widgets are built once and whose texts are
 * rewritten by refresh(). The service's running and viewer signals lead to refresh(), which reads
 * everything anew from the service, so the window keeps no sharing state beyond what it displays.
 * begin() is the way in: it starts the service if needed and brings the window to the front. The
 * buttons act on the service, and its signals then bring the window up to date.
 */
#include "share/share_window.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "share/broadcast_dialog.h"
#include "share/share_qr.h"
#include "share/share_service.h"

QString viewerCountText(int n) {
    const int tens = n % 100, ones = n % 10;
    const char* word = "зрителей";
    // The last two digits are tested first because 11 to 14 take the default word whatever their
    // last digit: 22 gives "22 зрителя", but 12 gives "12 зрителей" and 111 gives "111 зрителей".
    // 21 passes the test and gives "21 зритель".
    if (tens < 11 || tens > 14) {
        if (ones == 1)
            word = "зритель";
        else if (ones >= 2 && ones <= 4)
            word = "зрителя";
    }
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(word));
}

ShareWindow::ShareWindow(ShareService& service, QWidget* parent)
    : QWidget(parent, Qt::Window), service(service) {
    setObjectName(QStringLiteral("shareWindow"));
    setWindowTitle(QStringLiteral("Показ классу"));
    // Escape closes it like every dialog; the sharing goes on, as when the window manager closes
    // it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits the key to focus inside this window, so Escape pressed in another window of the
    // program does not close this one.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(14);
    auto* hint = new QLabel(QStringLiteral("Откройте на телефоне или ноутбуке в этой же сети:"));
    hint->setStyleSheet(QStringLiteral("font-size:18px;"));
    address = new QLabel;
    address->setObjectName(QStringLiteral("shareAddress"));
    address->setAccessibleName(QStringLiteral("Адрес страницы показа"));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address->setStyleSheet(QStringLiteral("font-size:40px;font-weight:700;"));
    address->setWordWrap(true);
    qrLabel = new QLabel;
    qrLabel->setObjectName(QStringLiteral("shareQrCode"));
    qrLabel->setAccessibleName(QStringLiteral("QR-код адреса страницы показа"));
    qrLabel->setAlignment(Qt::AlignCenter);
    code = new QLabel;
    code->setObjectName(QStringLiteral("shareCode"));
    code->setAccessibleName(QStringLiteral("Код доступа"));
    code->setStyleSheet(QStringLiteral("font-size:32px;font-weight:700;letter-spacing:4px;"));
    port = new QLabel;
    port->setObjectName(QStringLiteral("sharePortNote"));
    port->setWordWrap(true);
    viewers = new QLabel;
    viewers->setObjectName(QStringLiteral("shareViewers"));
    viewers->setAccessibleName(QStringLiteral("Сколько смотрят"));
    viewers->setStyleSheet(QStringLiteral("font-size:20px;"));
    stopButton = new QPushButton(QStringLiteral("Остановить показ"));
    stopButton->setObjectName(QStringLiteral("stopSharing"));
    stopButton->setMinimumHeight(44);
    pointerButton = new QPushButton(QStringLiteral("Указка"));
    pointerButton->setObjectName(QStringLiteral("sharePointer"));
    pointerButton->setAccessibleName(QStringLiteral("Указка для учеников"));
    pointerButton->setToolTip(
        QStringLiteral("Ученики видят метку там, куда вы наводите мышь на изображении"));
    pointerButton->setCheckable(true);
    pointerButton->setMinimumHeight(44);
    // The two connections keep button and mode equal in both directions. They do not loop:
    // setPointerMode() returns when the mode is unchanged, and setChecked() emits toggled only on
    // a real change.
    connect(pointerButton, &QPushButton::toggled, &service, &ShareService::setPointerMode);
    connect(&service, &ShareService::pointerModeChanged, pointerButton, &QPushButton::setChecked);
    for (QWidget* w :
         {static_cast<QWidget*>(hint), static_cast<QWidget*>(address),
          static_cast<QWidget*>(qrLabel), static_cast<QWidget*>(code), static_cast<QWidget*>(port),
          static_cast<QWidget*>(viewers), static_cast<QWidget*>(stopButton)})
        layout->addWidget(w);
    // Inserting at the stop button's index pushes that button down, so the pointer button lands
    // just above it.
    layout->insertWidget(layout->indexOf(stopButton), pointerButton);
    // stop() emits runningChanged on this thread, so refresh() has already put up the stopped
    // texts by the time the window closes.
    connect(stopButton, &QPushButton::clicked, this, [this] {
        this->service.stop();
        close();
    });
    connect(&service, &ShareService::viewersChanged, this, &ShareWindow::refresh);
    connect(&service, &ShareService::runningChanged, this, &ShareWindow::refresh);
    // The service may already be sharing when the window is built, so the first fill cannot wait
    // for a signal. It has to come after the labels and the two buttons that refresh() writes to
    // exist.
    refresh();
    // A remote lesson or an event: the same picture to a streaming server, page or not.
    broadcastButton = new QPushButton(QStringLiteral("Трансляция…"));
    broadcastButton->setObjectName(QStringLiteral("broadcastButton"));
    broadcastButton->setMinimumHeight(44);
    // Added last, below the stop button. refresh() never touches it, so it stays enabled while
    // sharing is stopped.
    layout->addWidget(broadcastButton);
    connect(broadcastButton, &QPushButton::clicked, this,
            [this] { BroadcastDialog::open(this->service.broadcast(), this); });
}

bool ShareWindow::begin(quint16 wanted, QString* error) {
    // A service that already runs keeps its port; `wanted` and `error` are then unused. When the
    // start fails, the window is not shown.
    if (!service.isRunning() && !service.start(wanted, error))
        return false;
    // Needed when sharing was already running, since no signal comes then; it also reads the
    // machine's addresses again, which may have changed since the window was last open.
    refresh();
    // show() alone does nothing for a window that is already open behind others, hence the raise
    // and the activation.
    show();
    raise();
    activateWindow();
    return true;
}

QString ShareWindow::addressText() const {
    return address->text();
}
QString ShareWindow::codeText() const {
    return code->text();
}
QString ShareWindow::portNote() const {
    return port->text();
}
QString ShareWindow::viewersText() const {
    return viewers->text();
}

// Brings every text and button state in line with the service. It is safe to repeat, as each call
// overwrites the last one's output, and stop() can trigger it twice, once for the viewers and once
// for the running state.
void ShareWindow::refresh() {
    if (!service.isRunning()) {
        address->setText(QStringLiteral("Показ остановлен"));
        qrLabel->clear();
        // Dropped together with the label's picture, so qrImage() returns null while nothing is
        // shared.
        qr = QImage();
        code->clear();
        port->clear();
        viewers->clear();
        stopButton->setEnabled(false);
        // Only the enabled state is set here; the check mark is cleared by pointerModeChanged,
        // which the service emits after runningChanged.
        pointerButton->setEnabled(false);
        return;
    }
    // One string feeds both the large address and the QR code, so the two cannot name different
    // hosts. The cut below relies on the "/?code=" that pageUrl() writes.
    const QString url = service.pageUrl();
    // In large type without the code, which has its own line; the QR code carries both.
    address->setText(url.left(url.indexOf(QLatin1String("/?code="))));
    code->setText(QStringLiteral("Код доступа: ") + QString::fromLatin1(service.code()));
    // Filled only when the ports differ: with 8080 wanted and 8081 obtained, the note names 8080
    // as taken and 8081 as the one in use.
    port->setText(service.port() == service.wantedPort()
                      ? QString()
                      : QStringLiteral("Порт %1 занят другой программой, показ идёт на порту %2.")
                            .arg(service.wantedPort())
                            .arg(service.port()));
    // A hidden label takes no room in the layout, so no gap is left when there is nothing to note.
    port->setVisible(!port->text().isEmpty());
    viewers->setText(QStringLiteral("Смотрят: ") + viewerCountText(service.viewers()));
    // The image is kept beside the pixmap made from it, so qrImage() returns the code as it was
    // generated.
    qr = ShareQr::image(url, 8);
    qrLabel->setPixmap(QPixmap::fromImage(qr));
    stopButton->setEnabled(true);
    pointerButton->setEnabled(true);
}
