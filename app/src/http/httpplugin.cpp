// The HTTP client plugin: the program loads this library, and libcurl and the TLS stack with
// it, when it makes its first request (httpclientloader.cpp).
#include "tneutil/httpclient.h"

extern "C" __attribute__((visibility("default"))) tneutil::HttpClient* qorv_new_http_client() {
    return tneutil::NewHttpClient().release();
}
