// The HTTP client linked in directly: libcurl started once for the process, then one
// CCURLHelper per client.
#include <mutex>

#include <wx/log.h>

#include "tneutil/curlhelper.h"

std::unique_ptr<tneutil::HttpClient> tneutil::NewHttpClient() {
    static std::once_flag started;
    std::call_once(started, [] {
        if (curl_global_init(CURL_GLOBAL_ALL) != 0)
            wxLogError("Global init failed");
    });
    return std::make_unique<CCURLHelper>();
}
