#pragma once

#include <memory>

#include "camera_controls/camera_control_backend.h"

// The image parameters of a V4L2 camera, changed through a descriptor of its own beside the one
// the live capture streams from, so every change shows at once in the picture.
class NativeCameraControls : public CameraControlBackend {
public:
    NativeCameraControls();
    ~NativeCameraControls() override;
    NativeCameraControls(const NativeCameraControls&) = delete;
    NativeCameraControls& operator=(const NativeCameraControls&) = delete;

    bool open(const QByteArray& device, QString* error) override;
    void close() override;
    CameraControls controls() const override;
    bool refresh(QString* error) override;
    bool set(CameraProperty property, int value, bool automatic, QString* error) override;
    bool setControl(quint32 id, int value, bool automatic, QString* error) override;

private:
    struct State;
    struct AutoMode;
    struct Refusal;
    // Reads one parameter; false when it cannot be offered, and *refusal says why.
    bool setParameter(int index, int value, bool automatic, QString* error);
    // The standard user controls beyond the fixed table that the open camera offers.
    void findFurtherControls();
    static bool readControl(State& state, int index, CameraControl* out, Refusal* refusal);
    static AutoMode queryMode(State& state, quint32 id);
    static QString deviceError(int code);

    std::unique_ptr<State> d;
};
