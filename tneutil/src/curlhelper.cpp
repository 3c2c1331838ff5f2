/*
 * CCURLHelper drives one libcurl easy handle, which Init creates on first use along with its
 * defaults. A request is built by the setters (URL, method, body, queued headers), then run by
 * Perform. During the transfer, the static callbacks pass body bytes to OnWrite, header lines to
 * OnHeader, and progress to the cancel token. Queued request headers and collected response
 * headers last for one Perform only. Options set on the handle persist across requests, because
 * Init applies its defaults only when it creates the handle.
 */
#include "tneutil/curlhelper.h"

#include <algorithm>
#include <cctype>

#include <wx/intl.h>

#include "tneutil/exception.h"
#include "tneutil/utf8.h"

namespace tneutil {

namespace {

// A transfer that moves less than a byte a second for this long is abandoned.
constexpr long kStallSeconds = 60;
// Limits of one request, until a user of the class sets its own: the whole time, and the
// size of the reply body.
constexpr long kRequestSeconds = 120;
// 16 << 20 is 16777216 bytes, 16 MiB.
constexpr size_t kMaxReplyBytes = 16 << 20;

std::string Utf8(const wxString& text) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    // An empty string when the conversion produced no data.
    return bytes.data() ? std::string(bytes.data(), bytes.length()) : std::string();
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A header name as the map keeps it: lower case (ASCII names, as HTTP has them, without a
// detour through wide strings).
std::string HeaderKey(const std::string& name) {
    // Non-ASCII names go through wide strings to lower case, then back to UTF-8.
    if (!IsAscii(name))
        return Utf8(DecodeUtf8(name).Lower());
    std::string key = name;
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace

void GetSystemProxy(const std::string&, bool& useProxy, std::string&, int&) {
    // Always reports no proxy, so SetURL always takes its no-proxy branch.
    useProxy = false;
}

// m_maxReply is set before any Init, so the handle's first size limit already uses it.
CCURLHelper::CCURLHelper() : m_maxReply(kMaxReplyBytes) {}

CCURLHelper::~CCURLHelper() {
    if (m_handle)
        curl_easy_cleanup(m_handle);
}

void CCURLHelper::Init() {
    // Each request starts counting reply bytes from zero, because Perform calls Init.
    m_received = 0;
    if (m_handle)
        return;
    m_handle = curl_easy_init();
    if (!m_handle)
        throw Exception("failed to init curl", -1);
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, m_connectTimeout);
    // 2 makes libcurl check that the server certificate names the host being contacted.
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &CCURLHelper::WriteCallback);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &CCURLHelper::HeaderCallback);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    // The progress callback is how a cancelled transfer learns of it.
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &CCURLHelper::ProgressCallback);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
    // Keeps libcurl from using signals for timeouts, which matters when transfers run on several
    // threads.
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    // HTTP/1.1 keeps the response header names as the server spells them.
    curl_easy_setopt(m_handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Together with LOW_SPEED_TIME, a transfer below one byte a second for kStallSeconds is
    // aborted.
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, kRequestSeconds);
    // libcurl applies this to a size the server announces; OnWrite enforces the same limit on
    // bytes actually received.
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxReply));
}

void CCURLHelper::SetRequestLimits(long seconds, size_t maxReplyBytes) {
    Init();
    // Also read by OnWrite, which enforces the cap on bytes already received.
    m_maxReply = maxReplyBytes;
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, seconds);
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxReplyBytes));
}

void CCURLHelper::SetStallSeconds(long seconds) {
    Init();
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, seconds);
}

void CCURLHelper::TrustOnly(const std::string& caBundle) {
    Init();
    // Points both the server's and the proxy's certificate checks at the one bundle, then clears
    // the directories so no other stored authority is trusted.
    for (const CURLoption file : {CURLOPT_CAINFO, CURLOPT_PROXY_CAINFO})
        curl_easy_setopt(m_handle, file, caBundle.c_str());
    for (const CURLoption directory : {CURLOPT_CAPATH, CURLOPT_PROXY_CAPATH})
        curl_easy_setopt(m_handle, directory, static_cast<const char*>(nullptr));
}

void CCURLHelper::SetCancel(std::shared_ptr<const CancelToken> cancel) {
    m_cancel = std::move(cancel);
}

void CCURLHelper::SetUserAgent(const char* agent) {
    Init();
    curl_easy_setopt(m_handle, CURLOPT_USERAGENT, agent);
}

CURL* CCURLHelper::GetHandle() {
    Init();
    return m_handle;
}

void CCURLHelper::SetURL(const std::string& url) {
    Init();
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    std::string host;
    int port = 0;
    GetSystemProxy(url, m_useProxy, host, port);
    // Proxies are skipped for URLs containing localhost or 192.168., matched anywhere in the text.
    if (m_useProxy && url.find("localhost") == std::string::npos &&
        url.find("192.168.") == std::string::npos) {
        curl_easy_setopt(m_handle, CURLOPT_PROXY, (host + ":" + std::to_string(port)).c_str());
        return;
    }
    m_useProxy = false;
    curl_easy_setopt(m_handle, CURLOPT_PROXY, "");  // also ignores the environment's proxies
}

void CCURLHelper::SetGet() {
    Init();
    curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
}

void CCURLHelper::SetPostBody(const std::string& body) {
    Init();
    // The size must be set before COPYPOSTFIELDS: libcurl then copies exactly that many bytes, so
    // the body may hold zero bytes and need not outlive the call.
    curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(m_handle, CURLOPT_COPYPOSTFIELDS, body.data());
}

void CCURLHelper::AddHeader(const std::string& name, const std::string& value) {
    // Names compare case-insensitively: setting an existing header replaces its value and keeps
    // its first spelling.
    const std::string key = HeaderKey(name);
    for (auto& header : m_requestHeaders) {
        if (HeaderKey(header.first) == key) {
            header.second = value;
            return;
        }
    }
    m_requestHeaders.emplace_back(name, value);
}

CURLcode CCURLHelper::Perform(wxOutputStream& out) {
    m_out = &out;
    Init();
    m_responseHeaders.clear();
    m_replyTooLarge = false;
    // A request cancelled before it starts returns the same code as one cancelled mid-transfer,
    // and drops the queued headers.
    if (m_cancel->IsCancelled()) {
        m_out = nullptr;
        m_requestHeaders.clear();
        return CURLE_ABORTED_BY_CALLBACK;
    }
    curl_slist* list = nullptr;
    for (const auto& header : m_requestHeaders) {
        curl_slist* grown = curl_slist_append(list, (header.first + ": " + header.second).c_str());
        // If an append fails, the list built so far is kept and that header is left out.
        if (grown)
            list = grown;
    }
    // Queued headers apply to this request only; the next one starts with none.
    m_requestHeaders.clear();
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, list);
    const CURLcode result = curl_easy_perform(m_handle);
    // Detached from the handle before the list is freed, so the handle never points to freed
    // memory.
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(list);
    m_out = nullptr;
    // OnWrite's refusal surfaces from libcurl as a write error; it is reported as an oversize
    // reply so GetErrorText can say so.
    return m_replyTooLarge && result == CURLE_WRITE_ERROR ? CURLE_FILESIZE_EXCEEDED : result;
}

long CCURLHelper::GetResponseCode() {
    long code = 0;
    // -1 when there is no handle or the query fails.
    if (!m_handle || curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        return -1;
    return code;
}

std::string CCURLHelper::GetResponseHeader(const std::string& name) const {
    const auto found = m_responseHeaders.find(HeaderKey(name));
    // An absent header and an empty value both come back as an empty string.
    return found == m_responseHeaders.end() ? std::string() : found->second;
}

wxString CCURLHelper::GetErrorText(CURLcode code) const {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY: return _("Could not resolve proxy server");
    case CURLE_COULDNT_RESOLVE_HOST: return _("Could not resolve server host name");
    case CURLE_COULDNT_CONNECT:
        return m_useProxy ? _("Connection to server or proxy server failed")
                          : _("Connection to server failed");
    case CURLE_OPERATION_TIMEDOUT: return _("Connection to server timed out");
    case CURLE_FILESIZE_EXCEEDED: return _("The server's reply is too large");
    case CURLE_ABORTED_BY_CALLBACK: return _("The transfer was cancelled");
    // Other codes use libcurl's own text, with any line breaks escaped.
    default: return ShowableUtf8(curl_easy_strerror(code), LineBreaks::Escaped);
    }
}

std::string CCURLHelper::UrlEscape(const std::string& text) {
    Init();
    // A length of 0 makes libcurl measure the string itself; the result must be released with
    // curl_free.
    char* escaped = curl_easy_escape(m_handle, text.c_str(), 0);
    if (!escaped)
        return std::string();
    const std::string result = escaped;
    curl_free(escaped);
    return result;
}

size_t CCURLHelper::OnWrite(const char* data, size_t, size_t count) {
    // m_received never exceeds m_maxReply, so the subtraction cannot wrap: with 16777216 allowed
    // and 16777000 received, a 500-byte chunk exceeds the 216 left.
    if (count > m_maxReply - m_received) {
        m_replyTooLarge = true;
        return 0;
    }
    m_received += count;
    if (m_out) {
        m_out->Write(data, count);
        // Returning 0 for a short stream write makes libcurl end the transfer with a write error.
        if (m_out->GetLastError() == wxSTREAM_WRITE_ERROR)
            return 0;
    }
    return count;
}

size_t CCURLHelper::OnHeader(const char* data, size_t, size_t count) {
    const char* const kSpace = " \t\r\n\v\f";
    std::string line(data, count);
    line.erase(line.find_last_not_of(kSpace) + 1);
    const size_t colon = line.find(':');
    // Lines without a colon, such as the status line and the blank line ending the headers, are
    // ignored.
    if (colon == std::string::npos)
        return count;
    std::string name = line.substr(0, colon);
    name.erase(name.find_last_not_of(kSpace) + 1);
    // min turns npos, from a value that is empty or all blanks, into an empty value.
    const size_t start = std::min(line.find_first_not_of(" \t", colon + 1), line.size());
    const std::string value = line.substr(start);
    if (!IsUtf8(name) || !IsUtf8(value))
        return count;
    const auto [found, added] = m_responseHeaders.emplace(HeaderKey(name), value);
    // A repeated header joins its values with commas in arrival order.
    if (!added)
        found->second += "," + value;
    return count;
}

size_t CCURLHelper::WriteCallback(char* data, size_t size, size_t count, void* user) {
    // user is the helper registered through CURLOPT_WRITEDATA in Init; libcurl passes size as 1,
    // so count is the byte count.
    return static_cast<CCURLHelper*>(user)->OnWrite(data, size, count);
}

size_t CCURLHelper::HeaderCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<CCURLHelper*>(user)->OnHeader(data, size, count);
}

int CCURLHelper::ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Any non-zero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<CCURLHelper*>(user)->m_cancel->IsCancelled() ? 1 : 0;
}

}  // namespace tneutil
