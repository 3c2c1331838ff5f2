// The program's use of libfido2: listing the attached authenticators and running a command
// on one. The program reaches these through its FIDO plugin (fidoloader.cpp), so that
// libfido2 and the libraries it pulls in load at their first use; tests link them directly.
#include <fido.h>
#include <wx/log.h>

#include "fidocommands.h"
#include "fidodevices.h"

namespace {

// Longest wait for one answer: an authenticator answers PIN commands at once, while a reset
// may wait for the user to touch it.
constexpr int kAnswerWaitMs = 5000;
constexpr int kResetWaitMs = 30000;

void LogFailure(const char* call, int code) {
    wxLogWarning("%s: %s (0x%x)", call, fido_strerr(code), code);
}

int Run(fido_dev_t* dev, FidoCommand command, const char* pin, const char* oldPin) {
    switch (command) {
    case FidoCommand::Reset: fido_dev_set_timeout(dev, kResetWaitMs); return fido_dev_reset(dev);
    case FidoCommand::SetPin: return fido_dev_set_pin(dev, pin, nullptr);
    case FidoCommand::ChangePin: return fido_dev_set_pin(dev, pin, oldPin);
    }
    return FIDO_ERR_INVALID_ARGUMENT;
}

// The stage and answer of a command on an open device.
FidoOutcome RunOnOpenDevice(fido_dev_t* dev, FidoCommand command, const char* pin,
                            const char* oldPin) {
    if (fido_dev_protocol(dev) != 2)
        return {FidoOutcome::Stage::NotFido2, 0};
    if ((fido_dev_flags(dev) & FIDO_CAP_CBOR) == 0)
        return {FidoOutcome::Stage::NotCompatible, 0};
    const int rc = Run(dev, command, pin, oldPin);
    if (rc != FIDO_OK)
        LogFailure(command == FidoCommand::Reset ? "fido_dev_reset" : "fido_dev_set_pin", rc);
    return {FidoOutcome::Stage::Ran, rc};
}

}  // namespace

std::vector<seams::FidoDevice> ListFidoHidDevices() {
    std::vector<seams::FidoDevice> found;
    fido_dev_info_t* list = fido_dev_info_new(kMaxFidoDevices);
    if (list == nullptr) {
        wxLogError("fido_dev_info_new");
        return found;
    }
    size_t count = 0;
    const int rc = fido_dev_info_manifest(list, kMaxFidoDevices, &count);
    if (rc != FIDO_OK)
        wxLogWarning("fido_dev_info_manifest: %s (0x%x)", fido_strerr(rc), rc);
    for (size_t i = 0; i < count; ++i) {
        const fido_dev_info_t* info = fido_dev_info_ptr(list, i);
        const char* path = fido_dev_info_path(info);
        const char* product = fido_dev_info_product_string(info);
        found.push_back({path ? path : "", product ? product : ""});
    }
    fido_dev_info_free(&list, kMaxFidoDevices);
    return found;
}

FidoOutcome RunFidoCommand(const seams::FidoDevice& device, FidoCommand command, const char* pin,
                           const char* oldPin) {
    fido_dev_t* dev = fido_dev_new();
    if (dev == nullptr) {
        wxLogError("fido_dev_new");
        return {FidoOutcome::Stage::NoHandle, FIDO_ERR_INTERNAL};
    }
    if (device.io != nullptr)
        fido_dev_set_io_functions(dev, device.io);
    if (device.transport != nullptr)
        fido_dev_set_transport_functions(dev, device.transport);
    fido_dev_set_timeout(dev, kAnswerWaitMs);

    FidoOutcome outcome;
    const int opened = fido_dev_open(dev, device.path.c_str());
    if (opened != FIDO_OK) {
        LogFailure("fido_dev_open", opened);
        outcome = {FidoOutcome::Stage::OpenFailed, opened};
    } else {
        outcome = RunOnOpenDevice(dev, command, pin, oldPin);
        const int closed = fido_dev_close(dev);
        if (closed != FIDO_OK)
            LogFailure("fido_dev_close", closed);
    }
    fido_dev_free(&dev);
    return outcome;
}
