// One libcurl easy handle for HTTPS requests: request headers, response headers,
// status and the user's error texts.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/hashmap.h>
#include <wx/stream.h>
#include <wx/string.h>

#include "tneutil/cancel.h"
#include "tneutil/object.h"

namespace tneutil {

// Whether a system proxy applies to `url`, and which; this system knows none.
void GetSystemProxy(const wxString& url, bool& useProxy, wxString& host, int& port);

class CCURLHelper : private CTNEObject {
public:
    CCURLHelper();
    CCURLHelper(const CCURLHelper&) = delete;
    CCURLHelper& operator=(const CCURLHelper&) = delete;
    ~CCURLHelper() override;

    void SetTimeout(long seconds) { m_connectTimeout = seconds; }  // before the first request
    // Every later request ends after `seconds` in all, and fails with
    // CURLE_FILESIZE_EXCEEDED when its reply body would pass `maxReplyBytes`.
    void SetRequestLimits(long seconds, size_t maxReplyBytes);
    // Trusts only the CAs in the PEM file `caBundle` (not libcurl's default CA directory).
    void TrustOnly(const std::string& caBundle);
    // Once `cancel` is cancelled, a transfer under way ends and later ones fail at once,
    // with CURLE_ABORTED_BY_CALLBACK.
    void SetCancel(std::shared_ptr<const CancelToken> cancel);
    void SetUserAgent(const char* agent);
    CURL* GetHandle();
    void SetURL(const wxString& url);
    // Sets a header of the next request; names are compared without regard to case. An
    // empty value keeps libcurl from sending such a header of its own.
    void AddHeader(const wxString& name, const wxString& value);
    // Runs the transfer with the body written to `out`. The request headers added since
    // the last transfer are sent with this one only.
    CURLcode Perform(wxOutputStream& out);
    long GetResponseCode();
    // The value of a header of the last response (names compared without regard to case).
    wxString GetResponseHeader(const wxString& name) const;
    wxString GetErrorText(CURLcode code) const;
    wxString UrlEscape(const wxString& text);

protected:
    virtual size_t OnWrite(const char* data, size_t size, size_t count);
    virtual size_t OnHeader(const char* data, size_t size, size_t count);
    virtual void Init();

private:
    static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
    static int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    wxStringToStringHashMap m_responseHeaders;  // keyed by the lower-case name
    std::vector<std::pair<wxString, wxString>> m_requestHeaders;
    CURL* m_handle = nullptr;
    std::shared_ptr<const CancelToken> m_cancel = std::make_shared<CancelToken>();
    size_t m_received = 0;
    size_t m_maxReply;
    bool m_replyTooLarge = false;
    wxOutputStream* m_out = nullptr;
    bool m_useProxy = false;
    long m_connectTimeout = 15;
};

}  // namespace tneutil
