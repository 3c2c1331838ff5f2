#include "workerthread.h"

#include <openssl/crypto.h>
#include <stdexcept>
#include <wx/any.h>
#include <wx/app.h>

#include "UpdateRPC.h"
#include "cryptoutils.h"
#include "logtarget.h"
#include "secrets.h"

namespace seams {

std::function<wxThreadError(wxThread&)> createThread = [](wxThread& thread) {
    return thread.Create();
};

}  // namespace seams

namespace {

// A worker's byte-string text as the window shows it: in the user's locale, or as UTF-8
// when the locale cannot hold it.
wxString ToWindowText(const std::string& text) {
    wxString converted(text.c_str(), wxConvLibc);
    if (converted.empty() && !text.empty())
        converted = wxString::FromUTF8(text);
    return converted;
}

// Frees this thread's OpenSSL state now (the crypto services and the HTTPS client use it),
// rather than in a thread-exit handler that could run while the process is exiting.
void ReleaseThreadState() {
    OPENSSL_thread_stop();
}

}  // namespace

void CreateWorker(wxThread* worker) {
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
        std::string pem;
        CK_RV rv;
        {
            CryptoUtils crypto(dynamic_cast<varkel::ILogTarget*>(wxAppConsole::GetInstance()));
            rv = crypto.GenerateRSAKeyPair(text, slot, userPassword, keyLabel, keyId, keySize,
                                           privateKey, extractable, pem);
        }
        if (rv != CKR_OK)
            return false;
        event.SetPayload(pem);
        return true;
    }
    case OP_REQUEST_CERTIFICATE: {
        UpdateRPC rpc(ID_WORKER_EVENT);
        return rpc.GetCert(serialNumber, email, csr, text);
    }
    case OP_CHECK_VERSION: {
        UpdateRPC rpc(ID_WORKER_EVENT);
        return rpc.CheckVersion(text);
    }
    default:
        return false;
    }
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
    event.SetInt(succeeded ? kWorkerSucceeded : kWorkerFailed);
    event.SetExtraLong(operation);
    event.SetString(ToWindowText(text));
    wxQueueEvent(parent.get(), event.Clone());
    ReleaseThreadState();
    return nullptr;
}

CRPCWorkerThread::CRPCWorkerThread(WorkerParent parent)
    : wxThread(wxTHREAD_DETACHED), parent(std::move(parent)) {}

wxThread::ExitCode CRPCWorkerThread::Entry() {
    m_token.EndsWithThisThread();
    std::string text;
    try {
        UpdateRPC rpc(ID_RPC_WORKER_EVENT);
        rpc.owner = parent.get();
        rpc.PerformUpdate(serialNumber, text);
    } catch (const std::exception& e) {
        text = e.what();
    }
    wxThreadEvent event(wxEVT_THREAD, ID_RPC_WORKER_EVENT);
    event.SetInt(kWorkerSucceeded);
    event.SetString(ToWindowText(text));
    wxQueueEvent(parent.get(), event.Clone());
    ReleaseThreadState();
    return nullptr;
}
