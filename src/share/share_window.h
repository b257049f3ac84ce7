#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class ShareService;

// The window the teacher moves to the projector while sharing: the address in large type, its
// QR code, the access code, the port when the wanted one was taken, how many are watching, and
// «Остановить показ». Closing it leaves the sharing running; the main window's button opens it
// again.
class ShareWindow : public QWidget {
    Q_OBJECT
public:
    explicit ShareWindow(ShareService& service, QWidget* parent = nullptr);

    // Starts sharing from `port` unless it runs, and shows the window; false with the Russian
    // reason when no port was free.
    bool begin(quint16 port, QString* error);

    QString addressText() const;
    QString codeText() const;
    QString portNote() const;
    QString viewersText() const;
    QPushButton* stopControl() const { return stopButton; }
    // «Указка»: the teacher's pointer on the pupils' pages.
    QPushButton* pointerControl() const { return pointerButton; }
    // The QR code as shown; null while not sharing.
    QImage qrImage() const { return qr; }
    // «Трансляция…», which opens the broadcast's dialog.
    QPushButton* broadcastControl() const { return broadcastButton; }

private:
    void refresh();

    ShareService& service;
    QLabel* address = nullptr;
    QLabel* qrLabel = nullptr;
    QLabel* code = nullptr;
    QLabel* port = nullptr;
    QLabel* viewers = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* pointerButton = nullptr;
    QImage qr;
    QPushButton* broadcastButton = nullptr;
};

// "1 зритель", "2 зрителя", "5 зрителей".
QString viewerCountText(int n);
