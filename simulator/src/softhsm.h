// SoftHSM2, which stores the simulated devices' tokens: loaded at run time, started on the
// state directory's own configuration, and addressed by its tokens' serials.
#pragma once

#include "sim_state.h"

#include <mutex>
#include <p11-kit/pkcs11.h>
#include <string>

namespace qorvsim {

CK_FUNCTION_LIST* hsm();  // SoftHSM2's function list; null when it cannot be loaded

// SoftHSM2 running for the application, between its C_Initialize and C_Finalize.
CK_RV hsmStartForApp(const std::string& dir);
void hsmStopForApp();
bool appInitialised();
std::string appDir();  // the state directory of the application's C_Initialize

// Keeps SoftHSM2 running for an internal operation (a vendor call or a test control),
// starting and stopping it when the application has not. Holds the module lock.
class HsmUse {
public:
    explicit HsmUse(const std::string& dir);
    ~HsmUse();
    HsmUse(const HsmUse&) = delete;
    HsmUse& operator=(const HsmUse&) = delete;
    CK_RV rv() const { return m_rv; }

private:
    std::lock_guard<std::recursive_mutex> m_lock;
    bool m_started = false;
    CK_RV m_rv = CKR_OK;
};

// Stops SoftHSM2 while token files are swapped under it (false when another copy of this
// module runs it), and starts it again.
bool hsmSuspend();
CK_RV hsmResume();

// SoftHSM2 slot of the token with this serial (SoftHSM2 must be running).
CK_RV hsmSlotOf(const std::string& hsmSerial, CK_SLOT_ID& out);
// Serial of the SoftHSM2 token in this slot ("" when unknown).
std::string hsmSerialOf(CK_SLOT_ID hsmSlot);
void forgetSlotMap();

// Initialises a new SoftHSM2 token in its spare slot; returns the new token's serial.
CK_RV hsmCreateToken(const std::string& soPin, const std::string& label, std::string& serialOut);
// Wipes a token in place (its serial and slot stay), then gives it the new SO PIN.
CK_RV hsmWipeToken(CK_SLOT_ID slot, const std::string& currentSoPin, const std::string& newSoPin,
                   const std::string& label);
// Sets the user PIN with an SO login.
CK_RV hsmInitUserPin(CK_SLOT_ID slot, const std::string& soPin, const std::string& userPin);

// A 32-byte blank-padded field (label, manufacturer) from text.
void padField(CK_UTF8CHAR* field, size_t size, const std::string& text);
std::string trimField(const CK_UTF8CHAR* field, size_t size);

}  // namespace qorvsim
