#pragma once

#include <QString>

// The main window's style sheet. It sets the palette of the home screen; the window's children
// and the dialogs it parents inherit it.
QString windowStyleSheet();
