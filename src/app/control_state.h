#pragma once

#include <QSize>
#include <QString>

// What every control of the main window shows, computed from the state of the capture, the
// recorder and the search. The window applies the result to its widgets; keeping the rules here
// lets them be checked without a camera.
struct ControlState {
    struct Inputs {
        bool running = false;     // a capture session has been started and not ended
        bool fresh = false;       // a current frame (at most 9 999 ms old)
        bool usbReady = false;    // fresh, the source is USB and running
        bool selectable = false;  // the camera list has a valid current entry
        bool showingGuide = true;
        bool searchBusy = false;
        bool recording = false;
        bool finalising = false;
        bool closeAfterRecording = false;
        QString elapsed;         // the recorder's time, "00:00"
        QSize frameSize;         // the latest frame's size
        QString engineText;      // the engine list's current text
        bool microscope = true;  // the selected camera is recognised or accepted as the microscope
        QString otherCamera;     // nothing selectable: a present camera not recognised, to offer
        bool accessDenied = false;  // nothing selectable: a camera node the user may not open
        bool noFrames = false;      // the live picture stopped (no frame for 2 s)
        int retryAttempt = 0;       // the retry under way or waited for, from 1; 0: none
        int retryCount = 0;
        bool seriesRunning = false;
    };

    bool cameraButtonEnabled = false;
    bool panelLive = false;  // the camera panel gets the current camera; otherwise an empty id
    QString toggleText;
    bool toggleEnabled = false;
    bool viewBarVisible = false;
    bool identifyEnabled = false;
    QString identifyText;
    QString identifyTip;  // while a search runs: the button cancels it
    bool engineEnabled = true;
    QString searchHint;
    bool cameraListsEnabled = true;
    QString cameraListsReason;  // why the camera and quality lists are off
    bool connectEnabled = false;
    bool connectUsesOther = false;  // the button offers the camera not recognised
    QString connectText;
    QString connectIcon;
    bool recordEnabled = false;
    QString recordText;
    QString recordIcon;
    QString recordIconColor;
    QString recordStyle;
    bool photoEnabled = false;
    bool measureEnabled = false;
    bool viewControlsEnabled = false;
    bool previewWaiting = false;
    // Why the buttons that need a live picture are off (photo, video, measuring, the camera
    // panel, the view bar, the search); empty while they are on. Shown in their tooltips.
    QString unavailableReason;
    QString connectReason;  // why the main button is off; empty while it is on
    // The connection guide's step and problem text that go with a problem card; -1: the guide
    // is left as the user has it.
    int guideStep = -1;
    QString guideProblem;
    QString status;
    QString heading;
    QString body;
    // The card's heading and body ask something of the user (a problem, or a step to take):
    // with the side column narrow they show at the image's edge.
    bool needsUser = false;
    // Something is off (no frames, retrying, no access, another camera).
    bool problem = false;

    static ControlState compute(const Inputs& in);
};
