#pragma once

// The adjustable image parameters. The numbers are fixed: the panel builds object names from
// them ("cameraSlider_0" is brightness) and treats 0 and 1 as its main parameters. `Other` is any
// further standard control the device offers; such a control is told apart by its V4L2 id.
enum class CameraProperty : int {
    Brightness = 0,
    Contrast = 1,
    Saturation = 2,
    Sharpness = 3,
    Gamma = 4,
    WhiteBalance = 5,
    Gain = 6,
    Exposure = 7,
    Focus = 8,
    BacklightCompensation = 9,
    Hue = 10,
    PowerLineFrequency = 11,
    Other = 12,
};

// The parameters of the fixed table, Brightness to PowerLineFrequency.
constexpr int cameraPropertyCount = 12;
