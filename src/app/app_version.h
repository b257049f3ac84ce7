#pragma once

// The program's version: window title, About box, first journal line, diagnostics report and the
// application object all read it from here.
inline constexpr char kAppVersion[] = "1.2.0.26";
