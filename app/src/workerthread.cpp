/*
 * Runs the worker operations on detached threads, each reporting its outcome as one thread event
 * queued on the shared receiver. Entry binds the token to the thread and runs the work. Exceptions
 * become the event's text. The int is set to succeeded, failed or cancelled, and the thread's
 * OpenSSL state is freed last. Server clients carry the worker's cancel token, so a failure after
 * cancellation is reported as cancelled.
 */
#include "workerthread.h"

#include <openssl/crypto.h>
#include <stdexcept>
#include <wx/any.h>
#include <wx/app.h>

#include "UpdateRPC.h"
#include "cryptoutils.h"
#include "logtarget.h"
#include "secrets.h"
#include "tneutil/utf8.h"

namespace seams {

std::function<wxThreadError(wxThread&)> createThread = [](wxThread& thread) {
    return thread.Create();
};

}  // namespace seams

namespace {

const char* const kFirmwareUpdateFailed = "The firmware update failed.";

// Frees this thread's OpenSSL state now (the crypto services and the HTTPS client use it),
// rather than in a thread-exit handler that could run while the process is exiting.
void ReleaseThreadState() {
    OPENSSL_thread_stop();
}

}  // namespace

void CreateWorker(wxThread* worker) {
    // The worker never ran, so it is deleted here; the caller must not use the pointer after the
    // throw.
    if (seams::createThread(*worker) != wxTHREAD_NO_ERROR) {
        delete worker;
        throw std::runtime_error("Can't create thread!");
    }
}

CWorkerThread::CWorkerThread(WorkerParent parent, int operation)
    : wxThread(wxTHREAD_DETACHED), parent(std::move(parent)), operation(operation) {}

CWorkerThread::~CWorkerThread() {
    WipeString(userPassword);
}

bool CWorkerThread::Perform(std::string& text, wxThreadEvent& event) {
    switch (operation) {
    case OP_GENERATE_KEY_PAIR: {
        // Set before the work, so that an exception from the crypto code still leaves a CK_RV in
        // the event.
        event.SetPayload(CK_RV(CKR_FUNCTION_FAILED));  // until the token answers
        std::string pem;
        CK_RV rv;
        {
            CryptoUtils crypto(dynamic_cast<varkel::ILogTarget*>(wxAppConsole::GetInstance()));
            rv = crypto.GenerateRSAKeyPair(text, slot, userPassword, keyLabel, keyId, keySize,
                                           privateKey, extractable, pem);
        }
        if (rv != CKR_OK) {
            event.SetPayload(rv);
            return false;
        }
        event.SetPayload(pem);
        return true;
    }
    case OP_REQUEST_CERTIFICATE:
        return ServerClient()->GetCert(serialNumber, email, csr, text);
    case OP_CHECK_VERSION:
        return ServerClient()->CheckVersion(text);
    case OP_CHECK_FOR_UPDATES: {
        const std::unique_ptr<UpdateRPC> rpc = ServerClient();
        UpdateCheck check;
        check.programOutdated = rpc->CheckVersion(check.downloadUrl);
        // Firmware is asked about only when the program is current and a device was named;
        // otherwise the check holds the version result alone.
        if (!check.programOutdated && !serialNumber.empty()) {
            check.serialNumber = serialNumber;
            check.firmwareAvailable = rpc->CheckForUpdate(serialNumber, check.message);
        }
        event.SetPayload(check);
        return true;
    }
    default:
        return false;
    }
}

std::unique_ptr<UpdateRPC> CWorkerThread::ServerClient() const {
    auto rpc = std::make_unique<UpdateRPC>(ID_WORKER_EVENT);
    rpc->SetCancel(m_token.cancel());
    return rpc;
}

wxThread::ExitCode CWorkerThread::Entry() {
    m_token.EndsWithThisThread();
    std::string text;
    wxThreadEvent event(wxEVT_THREAD, ID_WORKER_EVENT);
    bool succeeded = false;
    try {
        succeeded = Perform(text, event);
    } catch (const std::exception& e) {
        text = e.what();
        succeeded = false;
    }
    // A failure after cancellation becomes cancelled, which shows nothing; a success stays a
    // success even when cancelled late.
    if (!succeeded && m_token.cancel()->IsCancelled())
        event.SetInt(kWorkerCancelled);
    else
        event.SetInt(succeeded ? kWorkerSucceeded : kWorkerFailed);
    // The operation rides in the extra long, so the window knows how to read the payload and text.
    event.SetExtraLong(operation);
    event.SetString(tneutil::DecodeUtf8(text));  // what is not UTF-8 is replaced, not lost
    // A clone is queued because the receiver takes ownership of it; the local event ends at
    // return.
    wxQueueEvent(parent.get(), event.Clone());
    // Runs after the event is queued, so no OpenSSL work of this thread follows it.
    ReleaseThreadState();
    return nullptr;
}

CRPCWorkerThread::CRPCWorkerThread(WorkerParent parent)
    : wxThread(wxTHREAD_DETACHED), parent(std::move(parent)) {}

wxThread::ExitCode CRPCWorkerThread::Entry() {
    m_token.EndsWithThisThread();
    std::string text;
    bool updated = false;
    try {
        UpdateRPC rpc(ID_RPC_WORKER_EVENT);
        rpc.owner = parent.get();
        rpc.SetCancel(m_token.cancel());
        updated = rpc.PerformUpdate(serialNumber, text);
    } catch (const std::exception& e) {
        text = e.what();
    }
    if (!updated && text.empty())
        text = kFirmwareUpdateFailed;  // a failure never looks like a silent success
    wxThreadEvent event(wxEVT_THREAD, ID_RPC_WORKER_EVENT);
    // For this id, kWorkerSucceeded (-1) marks the end of the update whatever its outcome; the
    // text tells the outcome.
    event.SetInt(kWorkerSucceeded);
    event.SetString(tneutil::DecodeUtf8(text));  // what is not UTF-8 is replaced, not lost
    wxQueueEvent(parent.get(), event.Clone());
    ReleaseThreadState();
    return nullptr;
}
