#pragma once

#include <QDialog>

class Broadcast;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// «Трансляция…»: the server's address, the stream key and an SRT server's passphrase (both
// hidden as they are typed), the bitrate,
// where the key is kept, what the broadcast is doing, and the button that starts or stops it.
// Closing the dialog leaves the broadcast running.
class BroadcastDialog : public QDialog {
    Q_OBJECT
public:
    explicit BroadcastDialog(Broadcast& broadcast, QWidget* parent = nullptr);

    // Shows the one dialog of `broadcast` under `parent`, made at the first call.
    static BroadcastDialog* open(Broadcast& broadcast, QWidget* parent);

    QLineEdit* serverField() const { return server; }
    QLineEdit* keyField() const { return key; }
    QLineEdit* passphraseField() const { return passphrase; }
    QSpinBox* bitrateField() const { return bitrate; }
    QPushButton* toggleControl() const { return toggle; }
    QString statusText() const;
    QString keyNote() const;

private:
    void refresh();
    void toggled();

    Broadcast& broadcast;
    QLineEdit* server = nullptr;
    QLineEdit* key = nullptr;
    QLineEdit* passphrase = nullptr;
    QSpinBox* bitrate = nullptr;
    QLabel* keyStorage = nullptr;
    QLabel* status = nullptr;
    QPushButton* toggle = nullptr;
};
