#pragma once

// The program's version: window title, About box, first journal line, diagnostics report and the
// application object all read it from here. The value is the project version of the top-level
// CMakeLists.txt, the same one the search and the manual export carry, so it is set in one place.
#ifndef TESSA_VERSION
#error "TESSA_VERSION must come from the build (src/app/CMakeLists.txt)"
#endif
inline constexpr char kAppVersion[] = TESSA_VERSION;
