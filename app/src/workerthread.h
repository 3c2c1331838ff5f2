// The main window's worker threads: RSA key generation in the token, the daemon
// certificate request and the program version check (CWorkerThread), and the firmware
// update relayed by the server (CRPCWorkerThread). A worker never touches a window: it
// reports by queueing thread events on its receiver, and deletes itself when it is done.
//
// Starting protocol: `new` the worker, fill the fields its operation reads, call
// CreateWorker (which deletes it when no thread can be made), then Run(). Nobody keeps a
// pointer to a running worker.
#pragma once

#include <functional>
#include <memory>
#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/thread.h>

#include "workerlink.h"

class UpdateRPC;

// CWorkerThread's operations (the extra long of its result event).
enum WorkerOperation {
    OP_GENERATE_KEY_PAIR = 0,   // RSA key pair in the token; the payload holds the public PEM,
                                // or the CK_RV of a failure
    OP_REQUEST_CERTIFICATE = 1, // a daemon certificate request to the update server
    OP_CHECK_VERSION = 2,       // is there a newer program? the text is its download URL
    OP_CHECK_FOR_UPDATES = 3,   // the update command's checks; the payload holds an UpdateCheck
};

// What the update command's checks found: a newer program, else the firmware of the device
// named by the worker's serial number (when there is one).
struct UpdateCheck {
    bool programOutdated = false;
    std::string downloadUrl;        // of the newer program
    std::string serialNumber;       // the device asked about; empty: none was
    bool firmwareAvailable = false;
    std::string message;            // the server's text on the firmware
};

class CWorkerThread : public wxThread {
public:
    CWorkerThread(WorkerParent parent, int operation);
    ~CWorkerThread() override;  // wipes the password

    std::string userPassword;  // UTF-8
    std::string keyLabel;      // UTF-8
    std::string email;         // UTF-8
    std::string csr;           // PEM
    std::string serialNumber;  // UTF-8, the selected device-list entry, or the device whose
                               // firmware the update command asks about
    std::string keyId;         // UTF-8, the CKA_ID text
    bool privateKey = false;
    bool extractable = false;
    int keySize = 0;           // RSA modulus bits
    CK_SLOT_ID slot = 0;
    const WorkerParent parent;
    const int operation;

    // Cancels the operation's server work.
    const std::shared_ptr<tneutil::CancelToken>& cancel() const { return m_token.cancel(); }

protected:
    ExitCode Entry() override;

private:
    // Runs the operation; the text receives its result. True on success.
    bool Perform(std::string& text, wxThreadEvent& event);
    // The update server's client, stopped with this worker's cancel token.
    std::unique_ptr<UpdateRPC> ServerClient() const;

    WorkerToken m_token;
};

class CRPCWorkerThread : public wxThread {
public:
    explicit CRPCWorkerThread(WorkerParent parent);

    const WorkerParent parent;
    std::string serialNumber;  // UTF-8, the device to update

protected:
    ExitCode Entry() override;

private:
    WorkerToken m_token;
};

// Makes the system thread of a new worker. When that fails, the worker is deleted and
// std::runtime_error("Can't create thread!") is thrown.
void CreateWorker(wxThread* worker);

namespace seams {

// wxThread::Create, which a test can make fail.
extern std::function<wxThreadError(wxThread&)> createThread;

}  // namespace seams
