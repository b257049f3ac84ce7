/*
 * Shows the broadcast's settings and state, and starts or stops it. The widgets hold what the user
 * types, while the Broadcast and its keys hold what is in force; refresh() copies that state into
 * the widgets whenever one of their signals arrives, and toggled() carries the typed values the
 * other way. Stored secrets come in later, through the fetched() signal. The dialog keeps only a
 * reference, so the Broadcast has to outlive it.
 */
#include "share/broadcast_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "share/broadcast.h"
#include "share/broadcast_address.h"

BroadcastDialog::BroadcastDialog(Broadcast& broadcast, QWidget* parent)
    : QDialog(parent), broadcast(broadcast) {
    // open() finds an existing dialog by this name, so the two strings must change together.
    setObjectName(QStringLiteral("broadcastDialog"));
    setWindowTitle(QStringLiteral("Трансляция"));
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral(
        "Изображение с микроскопа уходит на сервер трансляции (RTMP или SRT), а оттуда — "
        "зрителям. Запись видео и показ классу при этом продолжаются."));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* form = new QFormLayout;
    server = new QLineEdit(broadcast.server());
    server->setObjectName(QStringLiteral("broadcastServer"));
    server->setAccessibleName(QStringLiteral("Адрес сервера трансляции"));
    server->setPlaceholderText(QStringLiteral("rtmp://сервер/live или srt://сервер:порт"));
    server->setMinimumWidth(360);
    // Only what memory holds is filled in here; the secret store is asked at the end of the
    // constructor.
    key = new QLineEdit(broadcast.keys().known(broadcast.server()));
    key->setObjectName(QStringLiteral("broadcastKey"));
    key->setAccessibleName(QStringLiteral("Ключ трансляции"));
    key->setEchoMode(QLineEdit::Password);
    passphrase = new QLineEdit(broadcast.keys().knownPassphrase(broadcast.server()));
    passphrase->setObjectName(QStringLiteral("broadcastPassphrase"));
    passphrase->setAccessibleName(QStringLiteral("Пароль SRT"));
    passphrase->setEchoMode(QLineEdit::Password);
    bitrate = new QSpinBox;
    bitrate->setObjectName(QStringLiteral("broadcastBitrate"));
    bitrate->setAccessibleName(QStringLiteral("Битрейт трансляции"));
    // The range comes before the value: a spin box clamps setValue() to its current range, which
    // is 0 to 99 by default.
    bitrate->setRange(Broadcast::minBitrateKbps, Broadcast::maxBitrateKbps);
    bitrate->setSingleStep(500);
    bitrate->setSuffix(QStringLiteral(" кбит/с"));
    bitrate->setValue(broadcast.bitrateKbps());
    form->addRow(QStringLiteral("Адрес сервера:"), server);
    form->addRow(QStringLiteral("Ключ трансляции:"), key);
    form->addRow(QStringLiteral("Пароль SRT:"), passphrase);
    form->addRow(QStringLiteral("Битрейт:"), bitrate);
    layout->addLayout(form);
    // This label and the status below stay empty until the refresh() that ends the constructor.
    keyStorage = new QLabel;
    keyStorage->setObjectName(QStringLiteral("broadcastKeyNote"));
    keyStorage->setWordWrap(true);
    layout->addWidget(keyStorage);
    status = new QLabel;
    status->setObjectName(QStringLiteral("broadcastStatus"));
    status->setAccessibleName(QStringLiteral("Состояние трансляции"));
    status->setWordWrap(true);
    layout->addWidget(status);
    auto* buttons = new QDialogButtonBox;
    // Made in the order the box shows them: the box hands Tab to the first it shows, and Tab
    // would skip a button made before that one.
    toggle = buttons->addButton(QStringLiteral("Начать трансляцию"), QDialogButtonBox::ActionRole);
    // In Russian whether or not Qt's own translation is installed.
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    toggle->setObjectName(QStringLiteral("broadcastToggle"));
    // A button with the reject role makes the box emit rejected(); one with the action role does
    // not, nor accepted(), so the toggle needs its own connection.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(toggle, &QPushButton::clicked, this, &BroadcastDialog::toggled);
    layout->addWidget(buttons);

    connect(&broadcast, &Broadcast::stateChanged, this, &BroadcastDialog::refresh);
    connect(&broadcast, &Broadcast::message, this, &BroadcastDialog::refresh);
    connect(&broadcast.keys(), &BroadcastKeys::storeChanged, this, &BroadcastDialog::refresh);
    connect(&broadcast.keys(), &BroadcastKeys::fetched, this,
            [this](const QString& from, const QString& found, const QString& foundPassphrase) {
                // The user may have edited the address while the store was answering, so the reply
                // counts only if it belongs to the server now typed. split() is needed because the
                // field may still contain a key. Fields already filled are left alone.
                if (from == BroadcastAddress::split(server->text()).server) {
                    if (key->text().isEmpty())
                        key->setText(found);
                    if (passphrase->text().isEmpty())
                        passphrase->setText(foundPassphrase);
                }
                refresh();
            });
    // A secret already in memory makes the request needless, and without a server there is no
    // entry to ask for.
    if (!broadcast.server().isEmpty() && key->text().isEmpty() && passphrase->text().isEmpty())
        broadcast.keys().fetch(broadcast.server());
    refresh();
}

// `parent` must not be null; it owns the dialog. `broadcast` is used only when the dialog is made:
// a later call with the same parent returns the existing one, still bound to the first Broadcast.
BroadcastDialog* BroadcastDialog::open(Broadcast& broadcast, QWidget* parent) {
    auto* dialog = parent->findChild<BroadcastDialog*>(QStringLiteral("broadcastDialog"),
                                                       Qt::FindDirectChildrenOnly);
    if (!dialog)
        dialog = new BroadcastDialog(broadcast, parent);
    dialog->show();
    // A dialog that is already open may lie behind other windows; this brings it forward.
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

QString BroadcastDialog::statusText() const {
    return status->text();
}

QString BroadcastDialog::keyNote() const {
    return keyStorage->text();
}

void BroadcastDialog::toggled() {
    if (broadcast.isOn()) {
        broadcast.stop();
        return;
    }
    BroadcastAddress::Parts typed = BroadcastAddress::split(server->text());
    // A key or passphrase pasted with the address moves to its own field, out of the settings.
    if (!typed.key.isEmpty() && key->text().isEmpty())
        key->setText(typed.key);
    if (!typed.passphrase.isEmpty() && passphrase->text().isEmpty())
        passphrase->setText(typed.passphrase);
    server->setText(typed.server);
    QString why;
    if (!broadcast.start(typed.server, key->text(), bitrate->value(), &why, passphrase->text())) {
        // No refresh() on this path: it would replace the reason with the broadcast's own status
        // text.
        status->setText(why);
        return;
    }
    refresh();
}

// Reads everything anew from the broadcast, so it can answer any of the connected signals in any
// order.
void BroadcastDialog::refresh() {
    const bool on = broadcast.isOn();
    toggle->setText(on ? QStringLiteral("Остановить трансляцию")
                       : QStringLiteral("Начать трансляцию"));
    // The values cannot be edited while the broadcast runs. The casts give the list one element
    // type.
    for (QWidget* field : {static_cast<QWidget*>(server), static_cast<QWidget*>(key),
                           static_cast<QWidget*>(passphrase), static_cast<QWidget*>(bitrate)})
        field->setEnabled(!on);
    keyStorage->setText(broadcast.keys().storageText());
    status->setText(broadcast.statusText().isEmpty() ? QStringLiteral("Трансляция не идёт.")
                                                     : broadcast.statusText());
}
