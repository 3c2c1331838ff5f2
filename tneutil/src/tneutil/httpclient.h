// The HTTP client as its users see it: one connection's requests, their headers, status and
// the user's error texts. URLs, headers and bodies are bytes (UTF-8 where they are text), as
// they go over the wire: nothing on the way to libcurl converts them. libcurl does the work behind
// it (CCURLHelper); the program loads that part, with the TLS stack it pulls in, only when it makes
// its first request.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include <wx/stream.h>
#include <wx/string.h>

#include "tneutil/cancel.h"

namespace tneutil {

class HttpClient {
public:
    virtual ~HttpClient() = default;

    virtual void SetTimeout(long seconds) = 0;  // connecting; before the first request
    // Every later request ends after `seconds` in all, and fails with
    // CURLE_FILESIZE_EXCEEDED when its reply body would pass `maxReplyBytes`.
    virtual void SetRequestLimits(long seconds, size_t maxReplyBytes) = 0;
    // A transfer that moves no byte for `seconds` fails.
    virtual void SetStallSeconds(long seconds) = 0;
    // Trusts only the CAs in the PEM file `caBundle` (not libcurl's default CA directory).
    virtual void TrustOnly(const std::string& caBundle) = 0;
    // Once `cancel` is cancelled, a transfer under way ends and later ones fail at once,
    // with CURLE_ABORTED_BY_CALLBACK.
    virtual void SetCancel(std::shared_ptr<const CancelToken> cancel) = 0;
    virtual void SetUserAgent(const char* agent) = 0;
    virtual void SetURL(const std::string& url) = 0;
    // The next requests are GETs, or POSTs of `body` (copied).
    virtual void SetGet() = 0;
    virtual void SetPostBody(const std::string& body) = 0;
    // Sets a header of the next request; names are compared without regard to case. An
    // empty value keeps libcurl from sending such a header of its own.
    virtual void AddHeader(const std::string& name, const std::string& value) = 0;
    // Runs the transfer with the body written to `out`. The request headers added since
    // the last transfer are sent with this one only.
    virtual CURLcode Perform(wxOutputStream& out) = 0;
    virtual long GetResponseCode() = 0;
    // The value of a header of the last response (names compared without regard to case).
    virtual std::string GetResponseHeader(const std::string& name) const = 0;
    // What went wrong, in a few words on one line, ready to be shown.
    virtual wxString GetErrorText(CURLcode code) const = 0;
    virtual std::string UrlEscape(const std::string& text) = 0;
};

// A new client. Whoever links the server client chooses where it comes from: the program
// loads it from its plugin, tests and tools link it in directly (tneutil_curl). Throws
// tneutil::Exception when no client can be made.
std::unique_ptr<HttpClient> NewHttpClient();

}  // namespace tneutil
