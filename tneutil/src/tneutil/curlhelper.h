// The HTTP client over one libcurl easy handle.
#pragma once

#include <curl/curl.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/stream.h>
#include <wx/string.h>

#include "tneutil/httpclient.h"
#include "tneutil/object.h"

namespace tneutil {

// Whether a system proxy applies to `url`, and which; this system knows none.
void GetSystemProxy(const std::string& url, bool& useProxy, std::string& host, int& port);

// Reaches libcurl only through the HttpClient interface; CTNEObject is a private base, so callers
// cannot use the object as one. Copying is deleted because each object holds one raw libcurl
// handle.
class CCURLHelper : private CTNEObject, public HttpClient {
public:
    CCURLHelper();
    CCURLHelper(const CCURLHelper&) = delete;
    CCURLHelper& operator=(const CCURLHelper&) = delete;
    ~CCURLHelper() override;

    // Only stores the value; it replaces the 15-second default below.
    void SetTimeout(long seconds) override { m_connectTimeout = seconds; }
    void SetRequestLimits(long seconds, size_t maxReplyBytes) override;
    void SetStallSeconds(long seconds) override;
    void TrustOnly(const std::string& caBundle) override;
    void SetCancel(std::shared_ptr<const CancelToken> cancel) override;
    void SetUserAgent(const char* agent) override;
    CURL* GetHandle();  // the libcurl handle itself, for a test that watches a transfer
    void SetURL(const std::string& url) override;
    void SetGet() override;
    void SetPostBody(const std::string& body) override;
    void AddHeader(const std::string& name, const std::string& value) override;
    CURLcode Perform(wxOutputStream& out) override;
    long GetResponseCode() override;
    std::string GetResponseHeader(const std::string& name) const override;
    wxString GetErrorText(CURLcode code) const override;
    std::string UrlEscape(const std::string& text) override;

protected:
    // Protected and virtual, so a subclass can take the body bytes or the header lines itself; the
    // static callbacks below have libcurl's C signature and receive a `void*` user pointer.
    virtual size_t OnWrite(const char* data, size_t size, size_t count);
    virtual size_t OnHeader(const char* data, size_t size, size_t count);
    virtual void Init();

private:
    static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
    static int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    // The lower-case key makes GetResponseHeader find a name in any case; a map keeps one value
    // per name, so a repeated header leaves a single entry.
    std::map<std::string, std::string> m_responseHeaders;  // UTF-8, keyed by the lower-case name
    std::vector<std::pair<std::string, std::string>> m_requestHeaders;  // of the next transfer
    CURL* m_handle = nullptr;
    // Starts as a token of the object's own, so a transfer has one to check before SetCancel is
    // called.
    std::shared_ptr<const CancelToken> m_cancel = std::make_shared<CancelToken>();
    // Reply bytes counted so far, measured against m_maxReply; m_replyTooLarge marks a reply cut
    // off by that limit.
    size_t m_received = 0;
    size_t m_maxReply;
    bool m_replyTooLarge = false;
    // The stream of the transfer under way; not owned, since Perform receives it by reference.
    wxOutputStream* m_out = nullptr;
    bool m_useProxy = false;
    long m_connectTimeout = 15;
};

}  // namespace tneutil
