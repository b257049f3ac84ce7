#pragma once

#include <QString>

// The program's colours, named after what they paint. The home screen and the measuring windows
// were drawn with slightly different shades of the same roles (text, borders, the red of the
// main action); both sets are kept.
// Every text colour reads on the surfaces it is set on with a contrast of at least 4.5:1, as
// WCAG's level AA asks of text below 18 pt; the muted greys and greens are as dark as that needs
// and no darker, so they still read as secondary. tst_palette lists the pairs.
//
// Each entry is X(name, value). A value is "#RRGGBB", or "#AARRGGBB" for the few translucent
// colours that are painted in code only (QColor reads both; style sheets use only the former).
#define TESSA_PALETTE(X)                                                        \
    /* Shared by every surface. */                                              \
    X(white, "#ffffff")                                                         \
    X(primaryDisabled, "#dca1ad")                                               \
    /* Home screen: the main window and the dialogs that inherit its sheet. */  \
    X(homeBackground, "#f4f4f0")                                                \
    X(homeText, "#263843")                                                      \
    X(cardBorder, "#e2e7e4")                                                    \
    X(searchCard, "#eaf3f2")                                                    \
    X(searchCardBorder, "#d3e7e2")                                              \
    X(tipCard, "#eeeee7")                                                       \
    X(eyebrow, "#626d70")                                                       \
    X(heading, "#243b41")                                                       \
    X(homeMuted, "#626d6f")                                                     \
    X(body, "#52666c")                                                          \
    X(statusText, "#5d6e72")                                                    \
    X(statusBackground, "#f0f4f2")                                              \
    X(buttonBorder, "#dde4e0")                                                  \
    X(buttonHover, "#f5f8f4")                                                   \
    X(buttonHoverBorder, "#cbd6d0")                                             \
    X(tint, "#e8ede7")                                                          \
    X(checked, "#e0efea")                                                       \
    X(checkedText, "#22594e")                                                   \
    X(checkedBorder, "#aacdbe")                                                 \
    X(disabledText, "#a3afb1")                                                  \
    X(disabledBackground, "#f8f9f6")                                            \
    X(disabledBorder, "#e6ebe7")                                                \
    X(primary, "#cc1935")                                                       \
    X(primaryHover, "#b6112d")                                                  \
    X(primaryPressed, "#9d0e27")                                                \
    X(primaryDisabledText, "#f1e3e6")                                           \
    X(modeButton, "#f0f3ef")                                                    \
    X(modeButtonText, "#5e706f")                                                \
    X(tooltip, "#253d40")                                                       \
    X(selection, "#deeee5")                                                     \
    X(selectionText, "#265d48")                                                 \
    X(tab, "#eef2ec")                                                           \
    X(logBackground, "#f5f7f4")                                                 \
    X(scrollHandle, "#cdd8d2")                                                  \
    /* Home screen, set on single widgets. */                                   \
    X(brandInk, "#253b42")                                                      \
    X(brandTagline, "#3f7165")                                                  \
    X(headerDivider, "#d6ded6")                                                 \
    X(hintBackground, "#edf4f0")                                                \
    X(hintBorder, "#cfdfd6")                                                    \
    X(nextTip, "#447364")                                                       \
    X(notice, "#596f65")                                                        \
    X(noticeError, "#b42840")                                                   \
    X(recording, "#fff0f1")                                                     \
    X(recordingText, "#b51d35")                                                 \
    X(recordingBorder, "#dd8c9a")                                               \
    X(iconInk, "#435366")                                                       \
    X(searchEmblem, "#2b7465")                                                  \
    /* Measuring windows: the measurement window and the calibration wizard. */ \
    X(dialogBackground, "#f6f7f3")                                              \
    X(dialogText, "#263e42")                                                    \
    X(dialogLabel, "#314b50")                                                   \
    X(dialogMuted, "#5c6d68")                                                   \
    X(problem, "#b32941")                                                       \
    X(fieldBorder, "#d9e3de")                                                   \
    X(dialogButtonText, "#2d4c49")                                              \
    X(dialogHover, "#eaf3ee")                                                   \
    X(dialogChecked, "#dcefe7")                                                 \
    X(dialogAccent, "#83b9a4")                                                  \
    X(dialogDisabled, "#edf0eb")                                                \
    X(dialogDisabledText, "#99a69f")                                            \
    X(dialogPrimary, "#ca1735")                                                 \
    X(dialogPrimaryHover, "#b3142f")                                            \
    X(dialogPrimaryDisabledText, "#f4e8eb")                                     \
    X(stepCurrent, "#a51d38")                                                   \
    X(stepDone, "#237d69")                                                      \
    X(stepLater, "#64746e")                                                     \
    X(previewCard, "#e5eeea")                                                   \
    /* The measuring canvas and the saved measurement photograph. */            \
    X(canvasBackground, "#172b32")                                              \
    X(canvasText, "#cadbd7")                                                    \
    X(mark, "#81f2df")                                                          \
    X(markSelected, "#ffe19b")                                                  \
    X(markHalo, "#d20a1e23")                                                    \
    X(handleRim, "#142d33")                                                     \
    X(markLabel, "#e610282e")                                                   \
    X(captionBand, "#173b38")                                                   \
    /* The connection guide and the manual. */                                  \
    X(guideBackground, "#fbfcf8")                                               \
    X(guideHero, "#263f42")                                                     \
    X(guideSub, "#65776f")                                                      \
    X(guideTitle, "#2b4941")                                                    \
    X(guideText, "#405b51")                                                     \
    X(guideNote, "#67786b")                                                     \
    X(guideFeedback, "#38715b")                                                 \
    X(guideStepBorder, "#dbe5dc")                                               \
    X(guideStepText, "#62796c")                                                 \
    X(guideStepChecked, "#deeee1")                                              \
    X(guideStepCheckedBorder, "#8eb99f")                                        \
    X(guideStepCheckedText, "#265e44")                                          \
    X(guideIllustration, "#e9f1ed")                                             \
    X(guideIllustrationInk, "#41806c")                                          \
    X(guideIllustrationText, "#527264")                                         \
    X(helpBrand, "#285b50")                                                     \
    X(manualText, "#304a45")                                                    \
    X(manualHeading, "#24473e")                                                 \
    X(manualSection, "#326753")                                                 \
    X(manualLead, "#657a6f")                                                    \
    X(manualLink, "#247561")                                                    \
    X(manualRule, "#dce7df")                                                    \
    X(manualTableHead, "#eaf3ed")                                               \
    X(manualBorder, "#dfe8df")                                                  \
    X(manualContents, "#edf3ed")                                                \
    X(manualContentsText, "#416052")                                            \
    X(manualContentsSelected, "#d5e9dd")                                        \
    X(manualContentsSelectedText, "#215642")                                    \
    /* The camera's image controls. */                                          \
    X(cameraPanel, "#fbfcf9")                                                   \
    X(cameraPanelBorder, "#b8ccc3")                                             \
    X(cameraText, "#24352e")                                                    \
    X(cameraField, "#d4dfd8")                                                   \
    X(cameraDisabledText, "#8fa39a")                                            \
    X(cameraDisabled, "#f2f5f1")                                                \
    X(cameraAccent, "#397763")                                                  \
    X(cameraAccentBorder, "#2d6555")                                            \
    X(cameraIndicatorDisabled, "#eef2ef")                                       \
    X(cameraIndicatorDisabledBorder, "#c3d1ca")                                 \
    X(cameraAccentDisabled, "#a5b8ae")                                          \
    X(cameraButton, "#eef4f0")                                                  \
    X(cameraButtonHover, "#e2ece6")                                             \
    X(cameraButtonPressed, "#d9e5df")                                           \
    X(cameraButtonDisabledText, "#93a79d")                                      \
    X(cameraSliderFill, "#4b8978")                                              \
    X(cameraSliderFillDisabled, "#b9c9c1")                                      \
    X(cameraStatus, "#60796d")                                                  \
    /* The page the browser opens for the image search. */                      \
    X(handOverPage, "#f6f5f1")                                                  \
    X(handOverText, "#243346")                                                  \
    X(handOverLink, "#b71731")

namespace Palette {

#define TESSA_PALETTE_CONSTANT(name, value) inline constexpr char name[] = value;
TESSA_PALETTE(TESSA_PALETTE_CONSTANT)
#undef TESSA_PALETTE_CONSTANT

// The colour of that name ("primary"), or an empty string for a name the palette lacks.
QString colour(const QString& name);

// A style sheet written with "@name" in place of each colour, e.g. "color:@homeText;", with every
// such word replaced by the named colour. A word the palette lacks stays as it is, so the broken
// rule is easy to find.
QString styleSheet(const QString& sheet);

}  // namespace Palette
