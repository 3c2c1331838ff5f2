// The program's HTTP client comes from a plugin of its own (libqorv-http.so in the toolkit's
// plugins directory), loaded when the first client is made: libcurl and the TLS stack it
// pulls in (some thirty libraries) are not loaded while the program starts.
#include <mutex>
#include <string>

#include "plugins.h"
#include "tneutil/exception.h"
#include "tneutil/httpclient.h"
#include "tneutil/utf8.h"

namespace {

using Factory = tneutil::HttpClient* (*)();

const char* const kPluginFile = "libqorv-http.so";
const char* const kFactory = "qorv_new_http_client";

// The plugin's factory, loaded once; throws when the plugin cannot be loaded.
Factory PluginFactory() {
    static std::once_flag loaded;
    static Factory factory = nullptr;
    static std::string failure;
    std::call_once(loaded, [] {
        factory = reinterpret_cast<Factory>(LoadPluginEntry(kPluginFile, kFactory, failure));
    });
    if (factory == nullptr)
        throw tneutil::Exception(wxString::Format("The HTTP client could not be loaded: %s",
                                                  tneutil::ShowableUtf8(failure)),
                                 -1);
    return factory;
}

}  // namespace

std::unique_ptr<tneutil::HttpClient> tneutil::NewHttpClient() {
    return std::unique_ptr<HttpClient>(PluginFactory()());
}
