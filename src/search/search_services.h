#pragma once

#include <QUrl>

// Where the two search services live. Every address the program sends to, or lets the browser
// post to, comes from here; tests point them at a loopback server instead.
struct SearchServices {
    // Yandex image search: the upload goes to its "/images/search" and so does the result page.
    QUrl yandex = QUrl(QStringLiteral("https://yandex.ru"));
    // Google Lens: the hand-over page's form posts to "/v3/upload?hl=ru" on this host.
    QUrl lensUpload = QUrl(QStringLiteral("https://lens.google.com"));
    // Shown on the hand-over page for uploading the saved picture by hand.
    QUrl lensHome = QUrl(QStringLiteral("https://lens.google.com/"));
};
